#include "sweep/sweep.h"

#include <cstring>
#include <vector>

#include "log/date_text.h"
#include "log/run_log.h"
#include "platform/platform.h"
#include "records/run_recording.h"
#include "recycle/recycle.h"
#include "sweep/file_age.h"
#include "sweep/progress.h"
#include "sweep/run_state.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

RunStateRecord RunState;

namespace {

constexpr DWORD kNotAFileMask = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_VOLUME_LABEL | FILE_ATTRIBUTE_DIRECTORY;

// Closes the level's search however the level ends.
class SearchGuard {
  public:
    explicit SearchGuard(HANDLE search) : search_(search) {}
    ~SearchGuard() { FindClose(search_); }
    SearchGuard(const SearchGuard&) = delete;
    SearchGuard& operator=(const SearchGuard&) = delete;

  private:
    HANDLE search_;
};

bool IsDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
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
    std::vector<std::string> recycleList{1};
};

SweepScratch scratch;

// Logs, recycles and counts one eligible file; false when the shell refused it.
bool HandleEligibleFile(const std::string& fullPath, const DateValue& fileDate) {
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
        scratch.recycleList.front().assign(fullPath);
        const int result = RecycleFiles(scratch.recycleList);
        // A move whose record of the run could not be written ends the run
        // as a log that cannot be written does.
        if (result != 0 && !records::RunRecordProblem().empty())
            throw RunLogError(records::RunRecordProblem());
        if (result != 0) {
            // "retruned" as the logs have always spelt it: scripts match it.
            EndRunWithError("*** ERROR *** " + std::to_string(result) +
                                " retruned from SHFileOperation; processes terminated",
                            "trash(" + fullPath + "): " + ErrorCodeText(result));
            return false;
        }
    }
    ++RunState.FileCount;
    return true;
}

SweepResult SweepLevel(const std::string& path) {
    WriteLogPathLine("Begin directory: ", path);
    WriteEmptyLine();
    NoteDirectory();

    WIN32_FIND_DATA record;
    const HANDLE search = FindFirstFileA(path + "*.*", record);
    if (search == INVALID_HANDLE_VALUE) {
        const int error = LastErrorCode();
        EndRunWithError("*** ERROR with FindFirstFile function, processes aborted",
                        "list(" + path + "): " + ErrorCodeText(error));
        return SweepResult::Aborted;
    }
    SearchGuard searchGuard(search);

    do {
        const char* name = record.cFileName;
        NoteEntry();
        if (IsDotEntry(name)) {
            // passed over
        } else if (record.dwFileAttributes == FILE_ATTRIBUTE_DIRECTORY) {
            // Only a plain directory is entered: not read-only, hidden, a link
            // or a mount point. One past the listing's limits is passed over,
            // so that no tree another user makes can stop the run.
            if (RunState.Recurse && record.notEnteredBecause != nullptr) {
                WriteDiagnostic("list(" + path + name + DirectorySeparator() + "): not entered, " +
                                record.notEnteredBecause);
            } else if (RunState.Recurse &&
                       SweepLevel(path + name + DirectorySeparator()) == SweepResult::Aborted) {
                return SweepResult::Aborted;
            }
        } else if ((record.dwFileAttributes & kNotAFileMask) == 0) {
            const DateValue fileDate = scratch.dates.Convert(record.ftLastWriteTime);
            if (IsEligible(DayDifference(fileDate, RunState.RunDate), RunState.AgeDays)) {
                scratch.fullPath.assign(path);
                scratch.fullPath += name;
                if (!HandleEligibleFile(scratch.fullPath, fileDate)) return SweepResult::Aborted;
            }
        }
        // Cleared between entries, as the listing has always been read: a
        // shorter next name then never carries the tail of a longer one.
        std::memset(record.cFileName, 0, sizeof record.cFileName);
    } while (FindNextFileA(search, record));

    WriteLogPathLine("End directory: ", path);
    WriteEmptyLine();
    return SweepResult::Completed;
}

}  // namespace

SweepResult SweepDirectory(const std::string& path) {
    // Each run starts afresh: the formats and the time zone may have changed.
    scratch = SweepScratch{};
    return SweepLevel(path);
}
