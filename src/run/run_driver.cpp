#include "run/run_driver.h"

#include "log/date_text.h"
#include "log/run_log.h"
#include "platform/platform.h"
#include "records/run_recording.h"
#include "run/agedrop_main.h"
#include "run/json_text.h"
#include "run/run_messages.h"
#include "sweep/progress.h"
#include "sweep/run_state.h"
#include "sweep/sweep.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

// The date first, then the time: two readings of the clock, as the log shows.
std::string ClockText() {
    const SYSTEMTIME date = LocalNow();
    const SYSTEMTIME time = LocalNow();
    const DateValue dateValue{date.wYear, date.wMonth, date.wDay, 0, 0, 0};
    const DateValue timeValue{time.wYear, time.wMonth,  time.wDay,
                              time.wHour, time.wMinute, time.wSecond};
    return ShortDateText(dateValue) + "  " + LongTimeText(timeValue);
}

void WriteHeaderBlock(const std::string& baseName) {
    WriteLogLine(baseName + " activity log for " + ClockText());
    WriteEmptyLine();
    WriteLogLine("Files older than " + std::to_string(RunState.AgeDays) + " days will be deleted");
    if (RunState.Recurse) {
        WriteEmptyLine();
        WriteLogLine("Sub-directories included in search");
    }
    if (!RunState.DeleteMode) {
        WriteEmptyLine();
        WriteLogLine("Non-update, files will not be deleted");
    }
    // A log says how it was made.
    if (RunState.Options.any()) {
        WriteEmptyLine();
        WriteLogLine("Options: " + RunState.Options.given);
    }
    WriteEmptyLine();
}

void WriteSummaryBlock() {
    WriteEmptyLine();
    WriteLogLine(ClockText() + "  " +
                 (RunState.DeleteMode ? "Number of files deleted: "
                                      : "Number of files eligible for deletion: ") +
                 std::to_string(RunState.FileCount));
    WriteEmptyLine();
}

// What a run came to, for --json.
struct SweepOutcome {
    int exitStatus = kExitCompleted;
    std::string logPath;
    std::string runId;      // empty: no record (report only, or nothing moved)
    std::string errorLine;  // the log's last line, when the run ended on it
    std::string failure;    // why the log or the record could not be written
};

// One object on standard output in place of the closing line, watched or not.
void ShowJsonOutcome(const std::string& path, const SweepOutcome& outcome, std::int64_t startedAt) {
    JsonObject object;
    object.StringOrNull("run", outcome.runId)
        .String("start_directory", path)
        .Number("days", RunState.AgeDays)
        .Bool("recursive", RunState.Recurse)
        .Bool("report_only", !RunState.DeleteMode)
        .String("options", RunState.Options.given)
        .Number("files_selected", RunState.FileCount)
        .Number("files_moved", RunState.DeleteMode ? RunState.FileCount : 0)
        .Number("passed_over", RunState.PassedOver)
        .Number("bytes_moved", RunState.BytesMoved)
        .Bool("ended_on_error_line", !outcome.errorLine.empty())
        .StringOrNull("error_line", outcome.errorLine)
        .StringOrNull("failure", outcome.failure)
        .Number("exit_status", outcome.exitStatus)
        .String("log", outcome.logPath)
        .Seconds("seconds", MonotonicMilliseconds() - startedAt);
    ShowJsonObject(object.Text());
}

// Opens the log, sweeps and closes it; the exit status in `outcome`.
void SweepWithLog(const std::string& startDirectory, const std::string& path, const LogTarget& log,
                  SweepOutcome& outcome) {
    const std::string baseName = ProgramBaseName();
    outcome.logPath = RunLogPath(startDirectory, log.name);
    // Outside the try: a run stopped by its record still names its id.
    records::RunRecording recording;
    try {
        OpenRunLog(startDirectory, log.name, log.append);
        WriteHeaderBlock(baseName);
        StartProgress();
        if (RunState.DeleteMode)
            recording.Begin(path,
                            records::RunSettings{RunState.AgeDays, RunState.Recurse ? "-r" : ""});
        const SweepResult result = SweepDirectory(path);
        if (RunState.DeleteMode) {
            if (const Error error = recording.End()) throw RunLogError(error.text);
        }
        outcome.runId = recording.Id();
        EndProgress(RunState.FileCount, RunState.DeleteMode, outcome.logPath.c_str(),
                    outcome.runId);
        if (result == SweepResult::Aborted) {
            outcome.errorLine = LastLogLine();
            outcome.exitStatus = kExitAborted;
            return;
        }
        WriteSummaryBlock();
        if (log.namesRun && !outcome.runId.empty()) {
            WriteLogLine(RunAndUndo(outcome.runId));
            WriteEmptyLine();
        }
        CloseRunLog();
    } catch (const RunLogError& error) {
        AbandonProgress();
        ShowRunMessage(std::string(error.what()), true);
        outcome.runId = recording.Id();
        outcome.failure = error.what();
        outcome.exitStatus = kExitLogFailure;
    }
}

}  // namespace

int RunDriver(const std::string& startDirectory, const std::string& path, const LogTarget& log) {
    const std::int64_t startedAt = MonotonicMilliseconds();
    RunState.FileCount = 0;
    RunState.PassedOver = 0;
    RunState.BytesMoved = 0;
    SweepOutcome outcome;
    SweepWithLog(startDirectory, path, log, outcome);
    RunState.RunId = outcome.runId;
    if (RunState.Options.json) ShowJsonOutcome(path, outcome, startedAt);
    return outcome.exitStatus;
}
