/*
 * Checks the clock and the number of files before a delete run moves them. CheckClock returns a
 * line when the clock looks wrong, and leaves in RunState the latest change time the sweep may
 * accept. CountBeforeMoving sweeps once in counting mode and leaves there the limit and whether it
 * was passed. The functions that build log lines read those same fields, so they must run before
 * the fields are set again.
 */
#include "run/guards.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "log/run_log.h"
#include "platform/platform.h"
#include "records/recorded_runs.h"
#include "sweep/run_state.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

// A FILETIME counts units of 100 nanoseconds from 1601, so times here are held in that unit and
// can be compared directly.
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr std::int64_t kDayTicks = 86400 * kTicksPerSecond;
// Past this, a count times 100 could overflow.
constexpr std::int64_t kMostFiles = 999999999;

// Takes seconds since 1970: 0 gives 116444736000000000.
std::int64_t TicksOfSeconds(std::int64_t seconds) {
    return (seconds + kSecondsFrom1601To1970) * kTicksPerSecond;
}

// Local time, as the records' start is read: "2026-12-18 01:33:57".
std::string TimeText(std::int64_t ticks) {
    // Unsigned, so that the cast and the shift below give the low and high halves of a FILETIME.
    const auto bits = static_cast<std::uint64_t>(ticks);
    SYSTEMTIME local;
    if (!FileTimeToLocalSystemTime(
            FILETIME{static_cast<DWORD>(bits), static_cast<DWORD>(bits >> 32)}, local))
        return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.wYear, local.wMonth,
                  local.wDay, local.wHour, local.wMinute, local.wSecond);
    return text;
}

std::string LimitText() {
    const SweepOptions& options = RunState.Options;
    return "--at-most " + std::to_string(options.atMost) + (options.atMostPercent ? "%" : "");
}

}  // namespace

// "5%" gives 5 with percent set; "0", "101%", "-5" and "" are refused. The outputs may have been
// written even when the result is false.
bool ParseAtMost(const std::string& value, std::int64_t& atMost, bool& percent) {
    percent = !value.empty() && value.back() == '%';
    const std::string digits = value.substr(0, value.size() - (percent ? 1 : 0));
    // Nine digits at most, which also keeps std::stoll within range.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    atMost = std::stoll(digits);
    return atMost > 0 && atMost <= (percent ? 100 : kMostFiles);
}

std::string CheckClock() {
    // No time is later than this, so with --clock-ok the limit stops no entry.
    RunState.ChangedAfterLimit = INT64_MAX;
    if (RunState.Options.clockOk) return "";
    const std::int64_t nowSeconds = UnixTimeMilliseconds() / 1000;
    const std::int64_t now = TicksOfSeconds(nowSeconds);
    // A change stamped more than a day after now: the clock went back.
    RunState.ChangedAfterLimit = now + kDayTicks;
    std::vector<records::RecordedRun> runs;
    // Read as the records read it when they stamped their start.
    const std::int64_t recordNow = std::time(nullptr);
    // Records that cannot be read tell nothing of the clock.
    if (!records::ListRecordedRuns(false, runs) && !runs.empty() &&
        recordNow < runs.front().startSeconds)
        return "Clock: " + TimeText(TicksOfSeconds(recordNow)) +
               " is earlier than the start of run " + runs.front().id + " (" +
               TimeText(TicksOfSeconds(runs.front().startSeconds)) + ")";
    // The log's stamp, from its opening, is the file system's clock: a day
    // apart, one is wrong.
    FILETIME stamped;
    // An error here means there is no stamp to compare, and the check is passed over.
    if (!LogFileWriteTime(stamped)) {
        const std::int64_t written = static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(stamped.dwHighDateTime) << 32) | stamped.dwLowDateTime);
        // Either direction counts, but a difference of exactly one day passes.
        if (written - now > kDayTicks || now - written > kDayTicks)
            return "Clock: " + TimeText(now) +
                   " is more than a day from the file system's clock, which stamped the log " +
                   TimeText(written);
    }
    return "";
}

// The limit was set to now plus a day, so taking the day off gives back the time CheckClock read.
std::string ChangedLateLine() {
    std::string line = "Clock: " + TimeText(RunState.ChangedAfterLimit - kDayTicks) +
                       " is more than a day earlier than the last change of ";
    AppendLogPath(line, RunState.ChangedLate);
    return line + " (" + TimeText(RunState.ChangedLateTicks) + ")";
}

// For delete runs: DeleteMode is true afterwards, whatever it was before, and also when the sweep
// fails.
Error CountBeforeMoving(const std::string& path, SweepResult& result) {
    RunState.Counting = true;
    RunState.DeleteMode = false;
    Error error = SweepDirectory(path, result);
    RunState.Counting = false;
    RunState.DeleteMode = true;
    const std::int64_t count = RunState.FileCount;
    const std::int64_t examined = RunState.Examined;
    const SweepOptions& options = RunState.Options;
    // Division rounds down: 5% of 199 examined is 995 / 100 = 9, and 5% of 19 is 0, so a single
    // file would trip it.
    const std::int64_t limit =
        options.atMostPercent ? examined * options.atMost / 100 : options.atMost;
    // Reaching the limit is allowed; with a limit of 9 the tenth file trips it. A count that did
    // not complete never does.
    RunState.BreakerTripped = result == SweepResult::Completed && count > limit;
    RunState.MoveLimit = limit;
    // A tripped count is kept for BreakerLine; otherwise the real pass counts its files from zero.
    if (!RunState.BreakerTripped) RunState.FileCount = 0;
    return error;
}

std::string BreakerLine() {
    const std::int64_t count = RunState.FileCount;
    const std::int64_t examined = RunState.Examined;
    // Guards against dividing by zero. Rounded down as well, so 10 of 199 reads as 5% although it
    // exceeds --at-most 5%.
    const std::int64_t percent = examined > 0 ? count * 100 / examined : 0;
    return "Breaker: " + std::to_string(count) + (count == 1 ? " file (" : " files (") +
           std::to_string(percent) + "% of " + std::to_string(examined) +
           ") would have moved, more than " + LimitText() + ": nothing moved";
}

// Shows the option beside the number of files it came to, as in "--at-most 5% (9 files)";
// FileCount is by now the real pass's own.
std::string LimitReachedLine() {
    return "Breaker: more files selected than when counted, more than " + LimitText() + " (" +
           std::to_string(RunState.MoveLimit) + " files): run stopped, " +
           std::to_string(RunState.FileCount) + " moved";
}
