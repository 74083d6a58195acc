// What --metrics writes: the last run of each job, or the one run, in the
// Prometheus text format, for a collector such as node-exporter's textfile
// collector.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct RunMetrics {
    // The series' one label: job="spool.conf:3", or directory="/var/tmp/".
    std::string labelName;
    std::string labelValue;
    std::int64_t startedUnixMilliseconds = 0;
    std::int64_t durationMilliseconds = 0;
    std::int64_t filesSelected = 0;
    std::int64_t filesMoved = 0;
    std::int64_t bytesMoved = 0;
    int exitStatus = 0;
    bool breakerArmed = false;  // --at-most given
    bool breakerTripped = false;
};

// Runs `run` (which returns its exit status) and measures it: its start, its
// duration, and the counters it left in RunState.
RunMetrics MeasureRun(std::string labelName, std::string labelValue,
                      const std::function<int()>& run);

// `bytes` as a label value, quotes included, appended to `text`: '\', '"'
// and a line feed take the format's escapes; a byte that is not part of
// valid UTF-8, which the format cannot carry, is written "%XX".
void AppendLabelValue(std::string& text, std::string_view bytes);
// Every metric with its HELP and TYPE lines, one series per run.
std::string MetricsText(const std::vector<RunMetrics>& runs);
// Writes the file at once (see WriteFileAtomically); a failure is named on
// the diagnostics and changes no run's status. False when it failed.
bool WriteMetricsFile(const std::string& path, const std::vector<RunMetrics>& runs);
