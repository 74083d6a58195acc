/*
 * Measures runs and renders the figures as labelled text series. MeasureRun resets the shared
 * counters in RunState, calls the run and copies out what it left there, so runs must be measured
 * one after another, not at the same time. MetricsText walks the table of metrics and writes a
 * line per run under each, the value made by the row's own function. WriteMetricsFile hands over
 * the finished text in one piece.
 */
#include "run/metrics.h"

#include <cstdio>
#include <utility>

#include "platform/platform.h"
#include "run/json_text.h"
#include "sweep/run_state.h"

namespace {

// `value` is a plain function pointer, so the lambdas in the table cannot capture: what they print
// must come from the RunMetrics they are given.
struct Metric {
    const char* name;
    const char* help;
    std::string (*value)(const RunMetrics& run);
};

// Milliseconds as seconds with three decimals, exact in any magnitude.
std::string SecondsText(std::int64_t milliseconds) {
    // The sign is kept apart because the division would lose it: -5 has 0 whole seconds, and is
    // written "-0.005".
    const char* sign = milliseconds < 0 ? "-" : "";
    // Negated as unsigned, since the smallest 64-bit value has no positive counterpart in the
    // signed type.
    const std::uint64_t magnitude = milliseconds < 0 ? 0 - static_cast<std::uint64_t>(milliseconds)
                                                     : static_cast<std::uint64_t>(milliseconds);
    char text[32];
    std::snprintf(text, sizeof text, "%s%llu.%03llu", sign,
                  static_cast<unsigned long long>(magnitude / 1000),
                  static_cast<unsigned long long>(magnitude % 1000));
    return text;
}

const Metric kMetrics[] = {
    {"agedrop_last_run_timestamp_seconds",
     "When the last run started, in seconds since 1970 (UTC).",
     [](const RunMetrics& run) { return SecondsText(run.startedUnixMilliseconds); }},
    {"agedrop_last_run_duration_seconds", "How long the last run took.",
     [](const RunMetrics& run) { return SecondsText(run.durationMilliseconds); }},
    {"agedrop_files_selected", "Files the last run selected (moved, or eligible with -n).",
     [](const RunMetrics& run) { return std::to_string(run.filesSelected); }},
    {"agedrop_files_moved", "Files the last run moved (none with -n).",
     [](const RunMetrics& run) { return std::to_string(run.filesMoved); }},
    {"agedrop_bytes_moved", "Bytes of the files the last run moved.",
     [](const RunMetrics& run) { return std::to_string(run.bytesMoved); }},
    {"agedrop_exit_status",
     "The last run's exit status (0 completed, 1 error line, 2 arguments, "
     "3 log).",
     [](const RunMetrics& run) { return std::to_string(run.exitStatus); }},
};

}  // namespace

RunMetrics MeasureRun(std::string labelName, std::string labelValue,
                      const std::function<int()>& run) {
    RunMetrics metrics;
    metrics.labelName = std::move(labelName);
    metrics.labelValue = std::move(labelValue);
    // From nothing: a run refused for its arguments counts nothing.
    RunState.FileCount = 0;
    RunState.BytesMoved = 0;
    RunState.PassedOver = 0;
    RunState.RunId.clear();
    // A report-only command sets this to false; filesMoved is decided by it below.
    RunState.DeleteMode = true;
    metrics.startedUnixMilliseconds = platform::UnixTimeMilliseconds();
    // The duration comes from the monotonic clock, so setting the system's time during a run does
    // not distort it.
    const std::int64_t started = platform::MonotonicMilliseconds();
    metrics.exitStatus = run();
    metrics.durationMilliseconds = platform::MonotonicMilliseconds() - started;
    metrics.filesSelected = RunState.FileCount;
    // With 12 files selected and DeleteMode false, filesSelected is 12 and filesMoved 0.
    // BytesMoved is copied without this test, so a report-only run has to leave it at 0 itself.
    metrics.filesMoved = RunState.DeleteMode ? RunState.FileCount : 0;
    metrics.bytesMoved = RunState.BytesMoved;
    return metrics;
}

void AppendLabelValue(std::string& text, std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    text += '"';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = byte >= 0x80 ? Utf8SequenceLength(bytes.substr(i)) : 1;
        if (length == 0) {
            // The array has no terminating NUL, hence the explicit size in the append.
            const char escape[] = {'%', kHex[byte >> 4], kHex[byte & 15]};
            text.append(escape, sizeof escape);
        } else if (byte == '\\' || byte == '"') {
            text += '\\';
            text += static_cast<char>(byte);
        } else if (byte == '\n') {
            text += "\\n";
        } else {
            text.append(bytes.substr(i, length));
            i += length - 1;
        }
    }
    text += '"';
}

std::string MetricsText(const std::vector<RunMetrics>& runs) {
    std::string text;
    // Metrics are the outer loop because the format wants the lines of one metric together. Two
    // runs give HELP, TYPE and two series for each metric; no runs give HELP and TYPE alone.
    for (const Metric& metric : kMetrics) {
        text += std::string("# HELP ") + metric.name + " " + metric.help + "\n";
        text += std::string("# TYPE ") + metric.name + " gauge\n";
        for (const RunMetrics& run : runs) {
            text += metric.name;
            // The label's name is written as it is, without escapes, so it must already be a valid
            // one.
            text += "{" + run.labelName + "=";
            AppendLabelValue(text, run.labelValue);
            text += "} " + metric.value(run) + "\n";
        }
    }
    return text;
}

bool WriteMetricsFile(const std::string& path, const std::vector<RunMetrics>& runs) {
    const platform::Error error = platform::WriteFileAtomically(path, MetricsText(runs));
    if (error) platform::WriteDiagnostic(error.text);
    return !error;
}
