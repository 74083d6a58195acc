#include "sweep/sweep.h"

#include <string>
#include <string_view>

#include "log/date_text.h"
#include "log/run_log.h"
#include "platform/platform.h"
#include "records/run_recording.h"
#include "sweep/file_age.h"
#include "sweep/progress.h"
#include "sweep/run_state.h"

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

// The error line ends the log; the diagnostic tells a watching user why.
void EndRunWithError(const std::string& line, const std::string& diagnostic) {
    WriteLogLine(line);
    CloseRunLog();
    WriteDiagnostic(diagnostic);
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

// Logs, moves and counts one eligible file; false when it could not be moved.
bool HandleEligibleFile(ListingHandle listing, const ListingEntry& entry,
                        const std::string& fullPath, const DateValue& fileDate) {
    std::string& block = scratch.block;
    block.assign(RunState.DeleteMode ? "Delete      : " : "Eligible for deletion: ");
    AppendLogPath(block, fullPath);
    block += "\r\nCompare date: ";
    scratch.dateTexts.Append(block, fileDate);
    block += "\r\n\r\n";
    WriteLogText(block);
    if (RunState.DeleteMode) {
        // The file block reaches the OS before the file moves, so a run that is
        // killed never leaves a moved file out of its log.
        FlushRunLog();
        const Error error = MoveEntryToTrash(listing, entry);
        // A move whose record of the run could not be written ends the run
        // as a log that cannot be written does.
        if (error && !records::RunRecordProblem().empty())
            throw RunLogError(records::RunRecordProblem());
        if (error) {
            // "retruned" as the logs have always spelt it: scripts match it.
            EndRunWithError("*** ERROR *** " + std::to_string(error.code) +
                                " retruned from SHFileOperation; processes terminated",
                            error.text);
            return false;
        }
    }
    ++RunState.FileCount;
    return true;
}

SweepResult SweepLevel(const std::string& path, ListingHandle parent, const ListingEntry* entered);

// One entry of the listing: passed over, entered or selected.
SweepResult SweepEntry(const std::string& path, ListingHandle listing, const ListingEntry& entry) {
    if (IsDotEntry(entry.name)) return SweepResult::Completed;
    if (entry.kind == EntryKind::Directory && RunState.Recurse) {
        // Only a plain directory is entered: not read-only, hidden, a link
        // or a mount point. One past the listing's limits is passed over,
        // so that no tree another user makes can stop the run.
        if (entry.passOver == PassOver::BeyondLimits)
            WriteDiagnostic("list(" + SubPath(path, entry) + "): not entered, " +
                            entry.passOverText);
        else if (entry.passOver == PassOver::None)
            return SweepLevel(SubPath(path, entry), listing, &entry);
    } else if (IsPlain(entry, EntryKind::File)) {
        const DateValue fileDate = scratch.dates.Convert(entry.lastWrite);
        if (IsEligible(DayDifference(fileDate, RunState.RunDate), RunState.AgeDays)) {
            scratch.fullPath.assign(path);
            scratch.fullPath += entry.name;
            if (!HandleEligibleFile(listing, entry, scratch.fullPath, fileDate))
                return SweepResult::Aborted;
        }
    }
    return SweepResult::Completed;
}

// `path` ends in the separator; `entered` is its entry in `parent`'s
// listing, null for the start directory.
SweepResult SweepLevel(const std::string& path, ListingHandle parent, const ListingEntry* entered) {
    WriteLogPathLine("Begin directory: ", path);
    WriteEmptyLine();
    NoteDirectory();

    ListingHandle listing = 0;
    ListingEntry entry;
    const Error error = entered == nullptr ? OpenListing(path, listing, entry)
                                           : OpenSubListing(parent, *entered, path, listing, entry);
    if (error) {
        EndRunWithError("*** ERROR with FindFirstFile function, processes aborted", error.text);
        return SweepResult::Aborted;
    }
    const ListingGuard listingGuard(listing);
    do {
        NoteEntry();
        if (SweepEntry(path, listing, entry) == SweepResult::Aborted) return SweepResult::Aborted;
    } while (NextEntry(listing, entry));

    WriteLogPathLine("End directory: ", path);
    WriteEmptyLine();
    return SweepResult::Completed;
}

}  // namespace

SweepResult SweepDirectory(const std::string& path) {
    // Each run starts afresh: the formats and the time zone may have changed.
    scratch = SweepScratch{};
    return SweepLevel(path, 0, nullptr);
}
