/*
 * Carries out the commands that act on recorded runs: listing them, putting their files back, and
 * deleting those files for good. IsRunCommand must have accepted an argument text before
 * RunCommandLines may split it and choose the command. Undo and Purge first take their flags and
 * pairs out of the words, so that the rest can be checked by its count; then they read the
 * recorded runs and have the records functions act on them. Both leave their totals in RunState,
 * where MeasureRun picks them up. Errors in the arguments and in the records end with different
 * exit statuses.
 */
#include "run/run_commands.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "records/record_text.h"
#include "records/recorded_runs.h"
#include "run/agedrop_main.h"
#include "run/json_text.h"
#include "run/numeric_text.h"
#include "run/option_table.h"
#include "run/run_messages.h"
#include "run/size_text.h"
#include "sweep/file_age.h"
#include "sweep/name_pattern.h"
#include "sweep/run_state.h"

using namespace platform;  // NOLINT(google-build-using-namespace)
using records::RecordedRun;
using records::RunOutcome;
using records::Words;

namespace {

// Takes "-n" (either case) off the end.
bool TakeReportFlag(std::vector<std::string>& words) {
    // Looks at the last word alone, and needs two words so that the form's name stays. In "--undo
    // -n 7" the "-n" remains, and Undo then refuses the three words.
    if (words.size() < 2 || (words.back() != "-n" && words.back() != "-N")) return false;
    words.pop_back();
    return true;
}

int ArgumentError(const std::string& text) {
    ShowRunMessage(text + "\r\n\r\nenter Agedrop -? for more information.", true);
    return kExitArgumentError;
}

int RecordError(const std::string& error) {
    ShowRunMessage(error, true);
    return kExitLogFailure;
}

std::string Count(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// `between` the date and the time: a blank to read, 'T' for ISO 8601.
std::string TimeText(const SYSTEMTIME& t, char between = ' ') {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                  between, t.wHour, t.wMinute, t.wSecond);
    return text;
}

// A directory name may hold any byte but "/" and NUL: control bytes would
// let it forge lines of the listing. "\" is escaped where a name may hold
// it, never where it is the directory separator (Windows).
std::string Printable(const std::string& bytes) {
    const bool separator = DirectorySeparator() == '\\';
    std::string text;
    // Read as unsigned: where char is signed, bytes from 0x80 up would be negative, compare below
    // ' ' and be escaped as control bytes.
    for (unsigned char c : bytes) {
        if (c < ' ' || c == 0x7F || (c == '\\' && !separator)) {
            char escape[8];
            // Always three octal digits, so that a digit following in the name cannot be taken for
            // part of the escape: a line feed becomes "\012", a backslash "\134".
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            text += escape;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

// One line per file a report-only undo or purge would act on.
void ListFile(const std::string& path, std::int64_t size) {
    ShowSummary(Printable(path) + "  " + std::to_string(size) + " bytes");
}

// One line per file an undo put back under another path than its own.
void ListPutBackElsewhere(const std::string& path, const std::string& now) {
    ShowSummary(Printable(path) + "  restored as " + Printable(now));
}

// One object per line, newest first, for scripts; no closing sum.
void ListRunsAsJson(const std::vector<RecordedRun>& runs) {
    for (const RecordedRun& run : runs) {
        JsonObject object;
        object.String("id", run.id).String("started", TimeText(run.started, 'T'));
        // The bytes go in as they are, not through Printable: JsonObject does its own escaping,
        // and escaping twice would change the names.
        object.String("start_directory", run.startDirectory);
        // A run whose age limit is not known has null here; the plain listing shows "?" for it.
        if (run.days)
            object.Number("days", *run.days);
        else
            object.Null("days");
        object.String("flags", run.flags)
            .Number("files_moved", run.filesMoved)
            .Number("files_in_trash", run.filesInTrash)
            .Number("bytes_in_trash", run.bytesInTrash);
        // The member is left out when nothing is held, so a script has to read its absence as an
        // empty list. The same goes for "partly_undone" when false.
        if (!run.held.empty()) {
            std::string held = "[";
            for (const RecordedRun::HeldFile& file : run.held) {
                // The array text starts as "[", so a longer one already has an element and needs
                // the comma.
                if (held.size() > 1) held += ',';
                held += JsonObject().String("path", file.path).String("why", file.why).Text();
            }
            object.Raw("held", held + "]");
        }
        if (run.partlyUndone) object.Raw("partly_undone", "true");
        ShowSummary(object.Text());
    }
}

// What --jobs and --metrics tell of an undo or a purge: the files it put
// back or deleted for good, or would.
void NoteFilesActedOn(const RunOutcome& outcome, bool reportOnly) {
    // MeasureRun reads these three after the command. It derives the files moved from DeleteMode
    // but copies the bytes, so the bytes are set to zero here: a report on 12 files counts 12
    // selected, 0 moved and 0 bytes.
    RunState.DeleteMode = !reportOnly;
    RunState.FileCount = outcome.files;
    RunState.BytesMoved = reportOnly ? 0 : outcome.bytes;
}

int ListRuns(bool json) {
    std::vector<RecordedRun> runs;
    if (const Error error = records::ListRecordedRuns(true, runs)) return RecordError(error.text);
    // With no recorded runs this prints nothing, while the plain listing still ends with its sum
    // of 0 runs.
    if (json) {
        ListRunsAsJson(runs);
        return kExitCompleted;
    }
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    for (const RecordedRun& run : runs) {
        const std::string days = run.days ? std::to_string(*run.days) : "?";
        // The start directory comes last on the line because it may hold blanks, and whatever
        // followed it could not be told apart from it.
        ShowSummary(run.id + "  " + TimeText(run.started) + "  " + days + " days" +
                    (run.flags.empty() ? "" : " " + Printable(run.flags)) + "  " +
                    Count(run.filesMoved, "file", "files") + " moved  " +
                    std::to_string(run.filesInTrash) + " in trash  " +
                    std::to_string(run.bytesInTrash) + " bytes  " +
                    (run.partlyUndone ? "partly undone  " : "") + Printable(run.startDirectory));
        // Under its run: a file an undo could not put back stays in the trash.
        for (const RecordedRun::HeldFile& file : run.held)
            ShowSummary("  held  " + Printable(file.path) + "  " + Printable(file.why));
        // The sum adds what is still in the trash, not what the runs once moved.
        files += run.filesInTrash;
        bytes += run.bytesInTrash;
    }
    ShowSummary("agedrop: " + Count(static_cast<std::int64_t>(runs.size()), "run", "runs") +
                " recorded, " + Count(files, "file", "files") + " and " +
                Count(bytes, "byte", "bytes") + " still in the trash");
    return kExitCompleted;
}

// "--only PATTERN" pairs out of `words`, each checked; false with the
// message where one is bad.
bool TakeOnlyPatterns(std::vector<std::string>& words, std::vector<std::string>& patterns,
                      std::string& problem) {
    // Starts at 1 to pass over the form's name. From "--undo --only *.log 7" the pair at 1 is
    // erased, "7" slides to index 1 and is looked at next, which is why `at` stays put after an
    // erase.
    for (std::size_t at = 1; at < words.size();) {
        if (words[at] != "--only") {
            ++at;
            continue;
        }
        // A "--only" at the very end gets an empty pattern and so the message. Otherwise the next
        // word is the pattern, whatever it looks like.
        const std::string pattern = at + 1 < words.size() ? words[at + 1] : "";
        const std::string why = pattern.empty() ? "a pattern is needed" : PatternProblem(pattern);
        if (!why.empty()) {
            problem = "Invalid '--only' argument passed: " + why;
            return false;
        }
        patterns.push_back(pattern);
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(at),
                    words.begin() + static_cast<std::ptrdiff_t>(at) + 2);
    }
    return true;
}

// As --exclude reads a pattern: the name, or with a "/" the path below the
// run's start directory ("/" between names), or from the root where the
// pattern begins with the separator.
records::PathChooser OnlyChooser(const std::vector<std::string>& patterns,
                                 const std::string& startDirectory) {
    // Without patterns the function below would refuse each path, so no chooser is made at all.
    if (patterns.empty()) return nullptr;
    // Both are captured by copy, so the chooser does not depend on how long the caller's objects
    // live.
    return [patterns, startDirectory](const std::string& path) {
        const char separator = DirectorySeparator();
        std::string whole = path;
        std::replace(whole.begin(), whole.end(), separator, '/');
        std::string start = startDirectory;
        std::replace(start.begin(), start.end(), separator, '/');
        // In a path without "/" find_last_of gives npos, and npos + 1 is 0: the whole path is the
        // name.
        const std::string name = whole.substr(whole.find_last_of('/') + 1);
        // The start directory is cut off just as it is given, so it has to end with its separator
        // for the rest to begin with a name. A path outside it is kept whole.
        const std::string below =
            whole.compare(0, start.size(), start) == 0 ? whole.substr(start.size()) : whole;
        for (const std::string& pattern : patterns) {
            const std::string& text = pattern.find('/') == std::string::npos ? name
                                      : pattern[0] == '/'                    ? whole
                                                                             : below;
            if (MatchesPattern(pattern, text)) return true;
        }
        return false;
    };
}

int Undo(std::vector<std::string> words) {
    // Taken off before the patterns are read, so "--undo --only -n" is refused for want of a
    // pattern instead of using "-n" as one.
    const bool reportOnly = TakeReportFlag(words);
    std::vector<std::string> only;
    std::string onlyProblem;
    if (!TakeOnlyPatterns(words, only, onlyProblem)) return ArgumentError(onlyProblem);
    if (words.size() > 2)
        return ArgumentError("Invalid '--undo' arguments passed: only one run may be named");
    std::vector<RecordedRun> runs;
    if (const Error error = records::ListRecordedRuns(false, runs)) return RecordError(error.text);
    std::string id;
    // Points into `runs`, which must therefore stay unchanged until the chooser has been made from
    // its start directory.
    const RecordedRun* chosen = nullptr;
    if (words.size() == 2) {
        id = words[1];
        for (const RecordedRun& run : runs)
            if (run.id == id) chosen = &run;
        // A named run that is not found is an error, even when no runs are recorded at all; an
        // undo without a name then has simply nothing to do and completes.
        if (chosen == nullptr)
            return ArgumentError("Invalid '--undo' arguments passed: no recorded run " + id);
    } else if (runs.empty()) {
        ShowSummary("agedrop: no recorded run to undo");
        return kExitCompleted;
    } else {
        id = runs.front().id;
        chosen = &runs.front();
    }
    RunOutcome outcome;
    if (const Error error =
            records::UndoRecordedRun(id, reportOnly, outcome, ListFile, ListPutBackElsewhere,
                                     OnlyChooser(only, chosen->startDirectory)))
        return RecordError(error.text);
    // Reached only when the undo returned no error; otherwise the counters stay as they were
    // before the command.
    NoteFilesActedOn(outcome, reportOnly);
    ShowSummary(
        "agedrop: run " + id + ": " + Count(outcome.files, "file", "files") +
        (reportOnly ? " would be restored" : " restored") +
        (outcome.failed > 0 ? ", " + std::to_string(outcome.failed) + " could not be" : "") +
        (outcome.leftOut > 0 ? ", " + std::to_string(outcome.leftOut) + " left for a later undo"
                             : ""));
    // Files left out by --only do not change the status: only those that could not be restored do.
    return outcome.failed > 0 ? kExitAborted : kExitCompleted;
}

// "--free SIZE" or "--free P%" after the days; false with the message
// where it is bad.
bool TakeFreeTarget(std::vector<std::string>& words, std::optional<FreeTarget>& target,
                    std::string& problem) {
    const auto free = std::find(words.begin(), words.end(), "--free");
    // Without "--free" the target stays empty, and that is how Purge knows that no room was asked
    // for.
    if (free == words.end()) return true;
    const std::string value = free + 1 != words.end() ? *(free + 1) : "";
    target.emplace();
    if (value.empty()) {
        problem = "Invalid '--free' argument passed: a value is needed";
        return false;
    }
    if (!ParseFreeTarget(value, *target, problem)) {
        problem = "Invalid '--free' argument passed: " + problem;
        return false;
    }
    // Takes the first "--free" with its value. A second one stays among the words and makes Purge
    // refuse their count.
    words.erase(free, free + 2);
    return true;
}

// Under the sum: each file system's free space, before and after, or now
// and as expected. Returns how many could not be told (named already).
std::int64_t ShowRooms(records::RoomToFree& room, bool reportOnly) {
    std::int64_t failed = 0;
    // The count returned goes into Purge's failures, so a file system whose space could not be
    // told changes the exit status too.
    for (const auto& [trash, space] : room.Rooms()) {
        if (space.failed) {
            ++failed;
            continue;
        }
        const std::int64_t after = room.FreeNow(trash);
        ShowSummary("agedrop: free where " + Printable(trash) + " lies: " +
                    Count(space.before, "byte", "bytes") + (reportOnly ? " now, " : " before, ") +
                    std::to_string(after) + (reportOnly ? " expected" : " after"));
    }
    return failed;
}

int Purge(std::vector<std::string> words, const DateValue& today) {
    const bool reportOnly = TakeReportFlag(words);
    std::optional<FreeTarget> freeTarget;
    std::string freeProblem;
    if (!TakeFreeTarget(words, freeTarget, freeProblem)) return ArgumentError(freeProblem);
    std::int32_t days = 0;
    // The count is tested first because words[1] may not exist. A fraction is rounded half to
    // even, so "6.5" means 6 days and "7.5" means 8; 0 is allowed, a negative number is not.
    if (words.size() != 2 || !NumericTextToInt32(words[1], DecimalSeparator(), days) || days < 0)
        return ArgumentError("Invalid '--purge' arguments passed: a number of days is needed");
    std::vector<RecordedRun> runs;
    if (const Error error = records::ListRecordedRuns(false, runs)) return RecordError(error.text);
    RunOutcome total;
    std::int64_t purged = 0;
    // Stays null without --free. With it, one object serves all the runs, so what one run frees
    // can count for the next.
    std::unique_ptr<records::RoomToFree> room;
    if (freeTarget) {
        room = std::make_unique<records::RoomToFree>(freeTarget->bytes, freeTarget->percent,
                                                     reportOnly);
        // The oldest first: what was trashed longest ago goes first.
        std::reverse(runs.begin(), runs.end());
    }
    for (const RecordedRun& run : runs) {
        // The run's time of day is left out, so runs started on the same date are of the same age
        // here.
        const DateValue runDate{run.started.wYear, run.started.wMonth, run.started.wDay, 0, 0, 0};
        if (!IsEligible(DayDifference(runDate, today), days)) continue;
        RunOutcome outcome;
        // An error ends the purge at this run: the runs after it are not touched and no sum is
        // shown.
        if (const Error error =
                records::PurgeRecordedRun(run.id, reportOnly, outcome, ListFile, room.get()))
            return RecordError(error.text);
        total.files += outcome.files;
        total.bytes += outcome.bytes;
        total.failed += outcome.failed;
        total.held += outcome.held;
        // Counts each run old enough that was gone through, also one that had nothing to free.
        ++purged;
    }
    NoteFilesActedOn(total, reportOnly);
    ShowSummary(
        "agedrop: " + Count(purged, "run", "runs") + " older than " + std::to_string(days) +
        " days: " + Count(total.files, "file", "files") + ", " +
        Count(total.bytes, "byte", "bytes") + (reportOnly ? " would be freed" : " freed") +
        (total.failed > 0 ? ", " + std::to_string(total.failed) + " could not be deleted" : "") +
        (total.held > 0 ? ", " + Count(total.held, "file", "files") + " held" : ""));
    // Added after the sum has been shown, so that "could not be deleted" speaks of files alone,
    // while the status below takes in both. Held files count for neither.
    if (room) total.failed += ShowRooms(*room, reportOnly);
    return total.failed > 0 ? kExitAborted : kExitCompleted;
}

}  // namespace

bool IsRunCommand(const std::string& argumentText) {
    // Whole argument texts, as "--version" is: a text that begins with a
    // blank is read as a path and an age, whatever follows.
    if (argumentText.empty() || argumentText[0] == ' ') return false;
    // An empty text has no first word, so it has to be ruled out before [0] is read.
    const FormRow* form = FindForm(Words(argumentText)[0]);
    // The other forms share the table but are not commands on recorded runs, so they get false
    // here.
    return form != nullptr &&
           (form->id == FormId::Runs || form->id == FormId::Undo || form->id == FormId::Purge);
}

int RunCommandLines(const std::string& argumentText, const DateValue& today) {
    std::vector<std::string> words = Words(argumentText);
    // The row is used without a test for nullptr: this may be called only with a text that
    // IsRunCommand accepted.
    const FormId form = FindForm(words[0])->id;
    if (form == FormId::Runs) {
        const bool json = words.size() == 2 && words[1] == "--json";
        if (words.size() != 1 && !json)
            return ArgumentError("Invalid '--runs' arguments passed: it takes only --json");
        return ListRuns(json);
    }
    if (form == FormId::Undo) return Undo(words);
    // Of the three forms that IsRunCommand lets through, only Purge is left at this point.
    return Purge(words, today);
}

int RunCommandMain(const std::string& argumentText, const DateValue& today) {
    const int status = RunCommandLines(argumentText, today);
    // Told of a failure for each status but kExitCompleted, so also when an undo restored some
    // files and failed on others.
    EndCommandOutput(status != kExitCompleted);
    return status;
}
