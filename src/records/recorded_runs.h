// What --runs, --undo and --purge do with the recorded runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/platform.h"

namespace records {

struct RecordedRun {
    std::string id;
    platform::SYSTEMTIME started;  // local time
    long long startSeconds = 0;    // the same, in seconds since 1970 (UTC)
    std::string startDirectory;
    std::optional<long long> days;  // none where the record does not say
    std::string flags;
    std::int64_t filesMoved = 0;
    std::int64_t filesInTrash = 0;  // still there and still the same file
    std::int64_t bytesInTrash = 0;
    // Of those, the files an undo could not put back, and why: no purge
    // deletes them.
    struct HeldFile {
        std::string path;
        std::string why;
    };
    std::vector<HeldFile> held;
};
// Every recorded run, newest first; the trash is looked at only `withTrash`.
platform::Error ListRecordedRuns(bool withTrash, std::vector<RecordedRun>& runs);

struct RunOutcome {
    std::int64_t files = 0;  // restored or deleted (or would be)
    std::int64_t bytes = 0;
    std::int64_t failed = 0;  // named through WriteDiagnostic
    std::int64_t held = 0;    // left in the trash by a purge: an undo could not put them back
    bool recordRemoved = false;
};
// Told of each file that would be put back or deleted, in a report-only
// undo or purge: its original path and size.
using FileLister = std::function<void(const std::string& path, std::int64_t size)>;
// Told of each file an undo put back under another path than its own: the
// original path and where it is now.
using PutBackLister = std::function<void(const std::string& path, const std::string& now)>;
// Puts back every file of the run still in the trash and still the same file.
platform::Error UndoRecordedRun(const std::string& id, bool reportOnly, RunOutcome& outcome,
                                const FileLister& list = nullptr,
                                const PutBackLister& elsewhere = nullptr);
// Deletes for good what of the run is still in the trash, but for the files
// an undo could not put back, then its record once nothing of it is left,
// and notes what it deleted in the purge log.
platform::Error PurgeRecordedRun(const std::string& id, bool reportOnly, RunOutcome& outcome,
                                 const FileLister& list = nullptr);

}  // namespace records
