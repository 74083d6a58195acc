#include "run/run_driver.h"

#include "log/date_text.h"
#include "log/run_log.h"
#include "platform/platform.h"
#include "records/run_recording.h"
#include "run/agedrop_main.h"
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

}  // namespace

int RunDriver(const std::string& startDirectory, const std::string& path) {
    const std::string baseName = ProgramBaseName();
    try {
        OpenRunLog(startDirectory, baseName);
        WriteHeaderBlock(baseName);
        RunState.FileCount = 0;
        StartProgress();
        records::RunRecording recording;
        if (RunState.DeleteMode)
            recording.Begin(path,
                            records::RunSettings{RunState.AgeDays, RunState.Recurse ? "-r" : ""});
        const SweepResult result = SweepDirectory(path);
        if (RunState.DeleteMode) {
            if (const Error error = recording.End()) throw RunLogError(error.text);
        }
        const std::string logPath = RunLogPath(startDirectory, baseName);
        EndProgress(RunState.FileCount, RunState.DeleteMode, logPath.c_str(), recording.Id());
        if (result == SweepResult::Aborted) return kExitAborted;
        WriteSummaryBlock();
        CloseRunLog();
        return kExitCompleted;
    } catch (const RunLogError& error) {
        AbandonProgress();
        ShowMessage(std::string(error.what()), true);
        return kExitLogFailure;
    }
}
