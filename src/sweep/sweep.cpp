#include "sweep/sweep.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "log/date_text.h"
#include "log/run_log.h"
#include "platform/platform.h"
#include "recycle/recycle.h"
#include "sweep/file_age.h"
#include "sweep/progress.h"
#include "sweep/run_state.h"
#include "sweep/sweep_options.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

RunStateRecord RunState;

namespace {

// Closes the level's listing however the level ends.
class ListingGuard {
  public:
    explicit ListingGuard(ListingHandle listing) : listing_(listing) {}
    ~ListingGuard() { CloseListing(listing_); }
    ListingGuard(const ListingGuard&) = delete;
    ListingGuard& operator=(const ListingGuard&) = delete;

  private:
    ListingHandle listing_;
};

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

std::string SubPath(const std::string& path, const ListingEntry& entry) {
    std::string subPath;
    subPath.reserve(path.size() + entry.name.size() + 1);
    subPath += path;
    subPath += entry.name;
    subPath += DirectorySeparator();
    return subPath;
}

bool IsPlain(const ListingEntry& entry, EntryKind kind) {
    return entry.kind == kind && entry.passOver == PassOver::None;
}

// How a step of the sweep ended: on to the next, the run ended on an error
// line, stopped by a guard, or the log or the record could not be written.
struct [[nodiscard]] Step {
    Error failure;
    bool aborted = false;
    bool stopped = false;

    bool goesOn() const { return !aborted && !stopped && !failure; }
};

Step Stopped() {
    Step step;
    step.stopped = true;
    return step;
}

// The error line ends the log; the diagnostic tells a watching user why.
Step EndRunWithError(const std::string& line, const std::string& diagnostic) {
    if (Error error = WriteLogLine(line)) return Step{error};
    if (Error error = CloseRunLog()) return Step{error};
    WriteDiagnostic(diagnostic);
    return Step{Error{}, true};
}

// Kept for the whole run, so that a file costs no allocation and its date no
// conversion or formatting already done for an earlier file.
struct SweepScratch {
    LocalDateCache dates;
    DateTextCache dateTexts;
    std::string fullPath;
    std::string block;
};

SweepScratch scratch;

// Logs, moves and counts one eligible file; aborted when it could not be moved.
Step HandleEligibleFile(ListingHandle listing, const ListingEntry& entry,
                        const std::string& fullPath, const DateValue& fileDate) {
    std::string& block = scratch.block;
    block.assign(RunState.DeleteMode ? "Delete      : " : "Eligible for deletion: ");
    AppendLogPath(block, fullPath);
    block += "\r\nCompare date: ";
    scratch.dateTexts.Append(block, fileDate);
    block += "\r\n\r\n";
    if (Error error = WriteLogText(block)) return Step{error};
    if (RunState.DeleteMode) {
        // The file block reaches the OS before the file moves, so a run that is
        // killed never leaves a moved file out of its log.
        if (Error error = FlushRunLog()) return Step{error};
        RecycleResult recycled = RecycleEntry(listing, entry);
        // A move whose record of the run could not be written ends the run
        // as a log that cannot be written does.
        if (recycled.outcome == RecycleOutcome::RecordNotWritten)
            return Step{std::move(recycled.error)};
        if (recycled.outcome == RecycleOutcome::Refused) {
            // "retruned" as the logs have always spelt it: scripts match it.
            return EndRunWithError("*** ERROR *** " + std::to_string(recycled.error.code) +
                                       " retruned from SHFileOperation; processes terminated",
                                   recycled.error.text);
        }
    }
    ++RunState.FileCount;
    if (RunState.DeleteMode) RunState.BytesMoved += entry.size;
    return Step{};
}

// What one level of the sweep knows beyond its path and listing.
struct Level {
    const std::string& path;  // ends in the separator
    ListingHandle listing = 0;
    // With --keep-newest: each owner's newest files, which stay.
    std::unique_ptr<NewestFiles> newest;
    // A file moved or a directory removed here: the level may now be empty.
    bool emptiedSomething = false;
};

Step SweepLevel(const std::string& path, ListingHandle parent, const ListingEntry* entered,
                bool& emptied);

// Opens the level's listing: the start directory by its path, any other as
// the entry its parent's listing holds.
Error OpenLevel(const std::string& path, ListingHandle parent, const ListingEntry* entered,
                ListingHandle& listing, ListingEntry& first) {
    return entered == nullptr ? OpenListing(path, listing, first)
                              : OpenSubListing(parent, *entered, path, listing, first);
}

// A sub-directory this run emptied goes too, once its own sub-directories
// have; a directory empty before the run is never touched.
Error PruneIfEmptied(Level& level, const ListingEntry& entry, const std::string& subPath) {
    bool removed = false;
    if (const Error error = RemoveEmptyDirectory(level.listing, entry, subPath, removed)) {
        WriteDiagnostic(error.text);
    } else if (removed) {
        level.emptiedSomething = true;
        if (Error error = WriteLogPathLine("Removed empty directory: ", subPath)) return error;
        return WriteEmptyLine();
    }
    return Error{};
}

Step EnterDirectory(Level& level, const ListingEntry& entry) {
    // Only a plain directory is entered: not read-only, hidden, a link or a
    // mount point. One past the listing's limits is passed over, so that no
    // tree another user makes can stop the run.
    if (entry.passOver == PassOver::BeyondLimits) {
        WriteDiagnostic("list(" + SubPath(level.path, entry) + "): not entered, " +
                        entry.passOverText);
    } else if (entry.passOver == PassOver::None) {
        const std::string subPath = SubPath(level.path, entry);
        bool emptied = false;
        if (Step step = SweepLevel(subPath, level.listing, &entry, emptied); !step.goesOn())
            return step;
        if (emptied && RunState.Options.pruneEmpty && RunState.DeleteMode)
            return Step{PruneIfEmptied(level, entry, subPath)};
    }
    return Step{};
}

// Whether another process holds the selected file: then it stays, named on
// standard error, and is not logged.
bool IsHeldElsewhere(const Level& level, const ListingEntry& entry) {
    // A count takes a held file as one that moves: the breaker errs on the
    // side of moving nothing.
    if (!RunState.Options.skipLocked || RunState.Counting) return false;
    bool locked = false;
    const Error error = CheckLocked(level.listing, entry, locked);
    if (!error && !locked) return false;
    WriteDiagnostic(error ? error.text
                          : "skip(" + level.path + std::string(entry.name) +
                                "): locked by another process");
    ++RunState.PassedOver;
    return true;
}

// The clock read earlier than this entry's last change: a file "from the
// future". The change time, which only the kernel sets, not the modification
// time, which any owner may set far ahead to stop every run; Windows lists
// no change time, and there the modification time stands in.
bool ChangedTooLate(const Level& level, const ListingEntry& entry) {
    const FILETIME& time =
        entry.lastChange.dwLowDateTime != 0 || entry.lastChange.dwHighDateTime != 0
            ? entry.lastChange
            : entry.lastWrite;
    const std::int64_t ticks = Ticks(time);
    if (ticks <= RunState.ChangedAfterLimit || RunState.ClockWrong) return false;
    RunState.ClockWrong = true;
    RunState.ChangedLate.assign(level.path);
    RunState.ChangedLate += entry.name;
    RunState.ChangedLateTicks = ticks;
    return RunState.DeleteMode || RunState.Counting;
}

// One entry of the listing: passed over, entered or selected.
Step SweepEntry(Level& level, const ListingEntry& entry) {
    if (IsDotEntry(entry.name) || IsExcluded(level.path, entry.name)) return Step{};
    if (ChangedTooLate(level, entry)) return Stopped();
    if (entry.kind == EntryKind::Directory && RunState.Recurse) return EnterDirectory(level, entry);
    if (!IsPlain(entry, EntryKind::File)) return Step{};
    ++RunState.Examined;
    if ((level.newest && level.newest->IsKept(entry)) || entry.size < RunState.Options.minSize ||
        entry.size > RunState.Options.maxSize)
        return Step{};
    const DateValue fileDate = scratch.dates.Convert(CompareTime(entry));
    if (!IsEligible(DayDifference(fileDate, RunState.RunDate), RunState.AgeDays) ||
        IsHeldElsewhere(level, entry))
        return Step{};
    if (RunState.Counting) {
        ++RunState.FileCount;
        return Step{};
    }
    if (RunState.DeleteMode && RunState.MoveLimit >= 0 &&
        RunState.FileCount >= RunState.MoveLimit) {
        RunState.LimitReached = true;
        return Stopped();
    }
    scratch.fullPath.assign(level.path);
    scratch.fullPath += entry.name;
    if (Step step = HandleEligibleFile(level.listing, entry, scratch.fullPath, fileDate);
        !step.goesOn())
        return step;
    if (RunState.DeleteMode) level.emptiedSomething = true;
    return Step{};
}

// With --keep-newest, a survey of the listing finds each owner's newest
// plain files; the reading after it then decides each file in listing order.
Error FindNewest(Level& level, ListingEntry& entry) {
    if (RunState.Options.keepNewest <= 0) return Error{};
    level.newest = std::make_unique<NewestFiles>(RunState.Options.keepNewest);
    NewestFiles& newest = *level.newest;
    return SurveyListing(level.listing, entry, [&level, &newest](const ListingEntry& listed) {
        if (IsPlain(listed, EntryKind::File) && !IsExcluded(level.path, listed.name))
            newest.Add(listed);
    });
}

// `path` ends in the separator; `entered` is its entry in `parent`'s
// listing, null for the start directory. `emptied` when a file moved or a
// directory went from it.
Step SweepLevel(const std::string& path, ListingHandle parent, const ListingEntry* entered,
                bool& emptied) {
    if (!RunState.Counting) {
        if (Error error = WriteLogPathLine("Begin directory: ", path)) return Step{error};
        if (Error error = WriteEmptyLine()) return Step{error};
        NoteDirectory();
    }

    Level level{path, 0, nullptr, false};
    ListingEntry entry;
    if (const Error error = OpenLevel(path, parent, entered, level.listing, entry))
        return EndRunWithError("*** ERROR with FindFirstFile function, processes aborted",
                               error.text);
    const ListingGuard listingGuard(level.listing);
    if (const Error error = FindNewest(level, entry))
        return EndRunWithError("*** ERROR with FindFirstFile function, processes aborted",
                               error.text);
    do {
        if (!RunState.Counting) NoteEntry();
        if (Step step = SweepEntry(level, entry); !step.goesOn()) return step;
    } while (NextEntry(level.listing, entry));

    if (!RunState.Counting) {
        if (Error error = WriteLogPathLine("End directory: ", path)) return Step{error};
        if (Error error = WriteEmptyLine()) return Step{error};
    }
    emptied = level.emptiedSomething;
    return Step{};
}

}  // namespace

Error SweepDirectory(const std::string& path, SweepResult& result) {
    // Each run starts afresh: the formats and the time zone may have changed.
    scratch = SweepScratch{};
    BeginSweepOptions(path);
    bool emptied = false;
    Step step = SweepLevel(path, 0, nullptr, emptied);
    result = step.aborted   ? SweepResult::Aborted
             : step.stopped ? SweepResult::Stopped
                            : SweepResult::Completed;
    return std::move(step.failure);
}
