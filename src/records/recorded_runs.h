// What --runs, --undo and --purge do with the recorded runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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
    // An undo put back only some of its files (--only): the rest are still
    // the run's.
    bool partlyUndone = false;
};
// Every recorded run, newest first; the trash is looked at only `withTrash`.
platform::Error ListRecordedRuns(bool withTrash, std::vector<RecordedRun>& runs);

struct RunOutcome {
    std::int64_t files = 0;  // restored or deleted (or would be)
    std::int64_t bytes = 0;
    std::int64_t failed = 0;  // named through WriteDiagnostic
    std::int64_t held = 0;    // left in the trash by a purge: an undo could not put them back
    bool recordRemoved = false;
    std::int64_t leftOut = 0;  // not chosen by an undo's --only
};
// Told of each file that would be put back or deleted, in a report-only
// undo or purge: its original path and size.
using FileLister = std::function<void(const std::string& path, std::int64_t size)>;
// Told of each file an undo put back under another path than its own: the
// original path and where it is now.
using PutBackLister = std::function<void(const std::string& path, const std::string& now)>;
// Whether an undo puts back the file that had the path `path`.
using PathChooser = std::function<bool(const std::string& path)>;
// Puts back every file of the run still in the trash and still the same file
// (of those `only` chooses, where it is set).
platform::Error UndoRecordedRun(const std::string& id, bool reportOnly, RunOutcome& outcome,
                                const FileLister& list = nullptr,
                                const PutBackLister& elsewhere = nullptr,
                                const PathChooser& only = nullptr);
// What --purge --free asks of the file system of each trash it deletes in:
// so many bytes free, or so many percent of it.
class RoomToFree {
  public:
    RoomToFree(std::int64_t bytes, int percent, bool reportOnly)
        : bytes_(bytes), percent_(percent), reportOnly_(reportOnly) {}
    struct Room {
        std::int64_t before = 0;  // when first asked
        std::int64_t total = 0;
        std::int64_t deleted = 0;  // by this purge (or to be)
        bool enough = false;
        bool failed = false;  // its free space could not be told: nothing is deleted there
    };
    // Whether the file system of `trash` has the room asked for: now, or,
    // report-only, once what this purge would delete is gone.
    bool Enough(const std::string& trash);
    void Deleted(const std::string& trash, std::int64_t bytes) { rooms_[trash].deleted += bytes; }
    // Free now, or, report-only, as expected.
    std::int64_t FreeNow(const std::string& trash);
    const std::map<std::string, Room>& Rooms() const { return rooms_; }

  private:
    Room& Find(const std::string& trash);
    std::int64_t bytes_;
    int percent_;  // -1: bytes_
    bool reportOnly_;
    std::map<std::string, Room> rooms_;
};
// Deletes for good what of the run is still in the trash, but for the files
// an undo could not put back, then its record once nothing of it is left,
// and notes what it deleted in the purge log. With `room`, only while its
// trash's file system lacks the room asked for.
platform::Error PurgeRecordedRun(const std::string& id, bool reportOnly, RunOutcome& outcome,
                                 const FileLister& list = nullptr, RoomToFree* room = nullptr);

}  // namespace records
