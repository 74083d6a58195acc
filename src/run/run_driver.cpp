#include "run/run_driver.h"

#include <string>
#include <vector>

#include "log/date_text.h"
#include "log/run_log.h"
#include "platform/platform.h"
#include "records/run_recording.h"
#include "run/agedrop_main.h"
#include "run/guards.h"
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

// Line by line as the log takes them; "" for an empty line.
Error WriteLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (Error error = WriteLogLine(line)) return error;
    return Error{};
}

Error WriteHeaderBlock(const std::string& baseName) {
    std::vector<std::string> lines{
        baseName + " activity log for " + ClockText(), "",
        "Files older than " + std::to_string(RunState.AgeDays) + " days will be deleted"};
    if (RunState.Recurse) lines.insert(lines.end(), {"", "Sub-directories included in search"});
    if (!RunState.DeleteMode)
        lines.insert(lines.end(), {"", "Non-update, files will not be deleted"});
    // A log says how it was made.
    if (RunState.Options.any())
        lines.insert(lines.end(), {"", "Options: " + RunState.Options.given});
    lines.emplace_back();
    return WriteLines(lines);
}

Error WriteSummaryBlock() {
    return WriteLines({"",
                       ClockText() + "  " +
                           (RunState.DeleteMode ? "Number of files deleted: "
                                                : "Number of files eligible for deletion: ") +
                           std::to_string(RunState.FileCount),
                       ""});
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
void ShowJsonOutcome(const std::string& path, const SweepOutcome& outcome, std::int64_t startedAt,
                     bool reportOnly) {
    JsonObject object;
    object.StringOrNull("run", outcome.runId)
        .String("start_directory", path)
        .Number("days", RunState.AgeDays)
        .Bool("recursive", RunState.Recurse)
        .Bool("report_only", reportOnly)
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
    // Only with the breaker: the object of any other run stays as it was.
    if (RunState.Options.atMost > 0) object.Bool("breaker_tripped", RunState.BreakerTripped);
    ShowJsonObject(object.Text());
}

// A guard's line, in the log and on standard error.
Error WriteGuardLine(const std::string& line) {
    if (Error error = WriteLogLine(line)) return error;
    if (Error error = WriteEmptyLine()) return error;
    WriteDiagnostic(line);
    return Error{};
}

// The run ended on the error line its sweep wrote.
void EndOnErrorLine(SweepOutcome& outcome) {
    AbandonProgress();
    outcome.errorLine = LastLogLine();
    outcome.exitStatus = kExitAborted;
}

// What guards a delete run before it moves a file: `goesOn` to sweep on,
// else the run is over (`outcome`), its log closed. With a breaker that
// tripped, the run lists as a report-only run would.
Error GuardDeleteRun(const std::string& path, const std::string& clockLine, SweepOutcome& outcome,
                     bool& goesOn) {
    goesOn = false;
    SweepResult result = SweepResult::Completed;
    if (clockLine.empty() && RunState.Options.atMost > 0) {
        if (Error error = CountBeforeMoving(path, result)) return error;
        if (result == SweepResult::Aborted) {
            EndOnErrorLine(outcome);
            return Error{};
        }
    }
    if (!clockLine.empty() || result == SweepResult::Stopped) {
        if (Error error = WriteGuardLine((clockLine.empty() ? ChangedLateLine() : clockLine) +
                                         ": nothing moved"))
            return error;
        outcome.exitStatus = kExitClock;
    } else if (RunState.BreakerTripped) {
        if (Error error = WriteGuardLine(BreakerLine())) return error;
        RunState.DeleteMode = false;
        RunState.FileCount = 0;
        outcome.exitStatus = kExitBreaker;
        SweepResult listed = SweepResult::Completed;
        if (Error error = SweepDirectory(path, listed)) return error;
        if (listed == SweepResult::Aborted) {
            EndOnErrorLine(outcome);
            return Error{};
        }
    } else {
        goesOn = true;
        return Error{};
    }
    if (RunState.DeleteMode) RunState.FileCount = 0;
    EndProgress(RunState.FileCount, RunState.DeleteMode, outcome.logPath.c_str(), "");
    if (Error error = WriteSummaryBlock()) return error;
    return CloseRunLog();
}

// Opens the log, sweeps and closes it; the exit status in `outcome`. The
// error: the log or the record could not be written, and the run ends there
// (the record left without its end, for the next tidying to complete).
Error SweepLogged(const std::string& startDirectory, const std::string& path, const LogTarget& log,
                  records::RunRecording& recording, SweepOutcome& outcome) {
    const std::string baseName = ProgramBaseName();
    if (Error error = OpenRunLog(startDirectory, log.name, log.append)) return error;
    if (Error error = WriteHeaderBlock(baseName)) return error;
    StartProgress();
    const std::string clockLine = CheckClock();
    if (RunState.DeleteMode) {
        bool goesOn = false;
        if (Error error = GuardDeleteRun(path, clockLine, outcome, goesOn)) return error;
        if (!goesOn) return Error{};
        recording.Begin(path, records::RunSettings{RunState.AgeDays, RunState.Recurse ? "-r" : ""});
    }
    SweepResult result = SweepResult::Completed;
    if (Error error = SweepDirectory(path, result)) return error;
    if (RunState.DeleteMode) {
        if (Error error = recording.End()) return error;
    }
    outcome.runId = recording.Id();
    EndProgress(RunState.FileCount, RunState.DeleteMode, outcome.logPath.c_str(), outcome.runId);
    if (result == SweepResult::Aborted) {
        outcome.errorLine = LastLogLine();
        outcome.exitStatus = kExitAborted;
        return Error{};
    }
    if (result == SweepResult::Stopped) {
        const bool limit = RunState.LimitReached;
        if (Error error = WriteGuardLine(limit ? LimitReachedLine()
                                               : ChangedLateLine() + ": run stopped, " +
                                                     std::to_string(RunState.FileCount) + " moved"))
            return error;
        outcome.exitStatus = limit ? kExitBreaker : kExitClock;
    } else if (!RunState.DeleteMode && (!clockLine.empty() || RunState.ClockWrong)) {
        // A report-only run moves nothing anyway: it says so, and ends as usual.
        if (Error error = WriteGuardLine(clockLine.empty() ? ChangedLateLine() : clockLine))
            return error;
    }
    if (Error error = WriteSummaryBlock()) return error;
    if (log.namesRun && !outcome.runId.empty()) {
        if (Error error = WriteLogLine(RunAndUndo(outcome.runId))) return error;
        if (Error error = WriteEmptyLine()) return error;
    }
    return CloseRunLog();
}

void SweepWithLog(const std::string& startDirectory, const std::string& path, const LogTarget& log,
                  SweepOutcome& outcome) {
    outcome.logPath = RunLogPath(startDirectory, log.name);
    // Outlives the sweep: a run stopped by its record still names its id.
    records::RunRecording recording;
    if (const Error error = SweepLogged(startDirectory, path, log, recording, outcome)) {
        AbandonProgress();
        ShowRunMessage(error.text, true);
        outcome.runId = recording.Id();
        outcome.failure = error.text;
        outcome.exitStatus = kExitLogFailure;
    }
}

}  // namespace

int RunDriver(const std::string& startDirectory, const std::string& path, const LogTarget& log) {
    const std::int64_t startedAt = MonotonicMilliseconds();
    RunState.FileCount = 0;
    RunState.PassedOver = 0;
    RunState.BytesMoved = 0;
    RunState.Examined = 0;
    RunState.MoveLimit = -1;
    RunState.LimitReached = false;
    RunState.ChangedAfterLimit = INT64_MAX;
    RunState.ClockWrong = false;
    RunState.ChangedLate.clear();
    RunState.Counting = false;
    RunState.BreakerTripped = false;
    const bool reportOnly = !RunState.DeleteMode;
    SweepOutcome outcome;
    SweepWithLog(startDirectory, path, log, outcome);
    RunState.RunId = outcome.runId;
    if (RunState.Options.json) ShowJsonOutcome(path, outcome, startedAt, reportOnly);
    return outcome.exitStatus;
}
