// Hands what the sweep finds and moves to the delete run's recorder, set
// by the core for the run.
#include <sys/stat.h>

#include "platform/linux/internal.h"
#include "platform/trash_records.h"

namespace platform {

namespace {
// Keeps one borrowed pointer that the sweep's directory notes pass through. While it is null both
// Note functions return at once, so a run without a recorder pays only for the test.
MoveRecorder* recorder = nullptr;
}

void SetMoveRecorder(MoveRecorder* moveRecorder) { recorder = moveRecorder; }

namespace linux_platform {

MoveRecorder* CurrentMoveRecorder() { return recorder; }

void NoteStartDirectoryAncestors(const std::string& directory,
                                 const std::vector<struct stat>& walked) {
    if (recorder == nullptr) return;
    std::string path = "/";
    std::size_t at = 1;
    // For "/home/ann/tmp" with three entries walked, this reports "/home/" with walked[0] and
    // "/home/ann/" with walked[1]; the last entry, the start directory itself, is left out.
    // Writing i + 1 keeps an empty vector from wrapping below zero.
    for (std::size_t i = 0; i + 1 < walked.size(); ++i) {
        const std::size_t end = directory.find('/', at);
        if (end == std::string::npos) break;
        path.append(directory, at, end + 1 - at);
        at = end + 1;
        recorder->Entered(
            path, DirectoryFacts{walked[i].st_uid, walked[i].st_gid, walked[i].st_mode & 07777u},
            true);
    }
}

void NoteDirectoryEntered(const std::string& directory, const struct statx& status) {
    if (recorder == nullptr) return;
    recorder->Entered(
        directory, DirectoryFacts{status.stx_uid, status.stx_gid, status.stx_mode & 07777u}, false);
}

}  // namespace linux_platform

}  // namespace platform
