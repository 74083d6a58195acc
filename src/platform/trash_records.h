// What the run records ask of the OS: a private store of record files, the
// trash's entries for the files a run moved, and the directories an undo
// puts files back into. The records' format and every decision about them
// (which entry still belongs to a run, what undo and purge may do) are the
// core's (src/records/); this header holds only mechanics. No OS header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

// A file's identity: its volume, its number there, and its birth time in
// nanoseconds where the file system keeps one (0 where not), since a freed
// number is soon given to a new file.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t number = 0;
    std::int64_t birth = 0;
};
inline bool operator==(const FileId& a, const FileId& b) {
    return a.volume == b.volume && a.number == b.number && a.birth == b.birth;
}
inline bool operator!=(const FileId& a, const FileId& b) { return !(a == b); }

// Owner, group and permission bits of a directory (zero where the OS has none).
struct DirectoryFacts {
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;
};
// What a directory's mode, as DirectoryFacts holds it, lets others do: the
// undo's rule asks, the OS knows the bits (all false where it has none).
// Whether `mode` grants a permission that `recorded` did not.
bool GrantsMoreThan(std::uint32_t mode, std::uint32_t recorded);
// Whether `mode` lets its group in at all.
bool LetsGroupIn(std::uint32_t mode);
// Whether `recorded` kept others from renaming what they do not own (the
// sticky bit) and `mode`, which lets others than the owner write, no longer
// does.
bool LostSticky(std::uint32_t mode, std::uint32_t recorded);

// What else a directory the run removed had, beyond its owner, group and
// mode, so that an undo makes it again as it was. Its extended attributes
// are bytes the OS alone reads (its access lists among them, where it keeps
// them so).
struct DirectoryAttribute {
    std::string name;
    std::string value;
};
struct DirectoryProperties {
    std::vector<DirectoryAttribute> attributes;
    std::int64_t accessTime = 0;  // nanoseconds since 1970
    std::int64_t modifyTime = 0;
};

// --- The store of records ----------------------------------------------------
// One file per run, in a directory private to the user. A handle is held by
// one open record; the OS locks it, so that one run or command at a time
// works on it.
using RecordHandle = std::intptr_t;
constexpr RecordHandle kNoRecord = -1;

// The store's path, for messages ("" when the user has no place for one).
std::string RecordStorePath();
// Opens the store, made (private to the user) when `make`; `exists` false,
// with no error, when there is none and not `make`.
Error OpenRecordStore(bool make, bool& exists);
// The names in the store, in no order.
Error ListRecordNames(std::vector<std::string>& names);
// A new, empty record `name`, locked; `taken` (no error) when the name is.
Error CreateRecord(const std::string& name, RecordHandle& record, bool& taken);
// A record of the user's own, locked; `busy` (no error) when another process
// holds it and `skipBusy`, else an error "in use by a run still going".
Error OpenRecord(const std::string& name, bool skipBusy, RecordHandle& record, bool& busy);
// A record opened for reading alone, with no lock: a run still going is
// listed too. An error when it is no regular file.
Error OpenRecordToRead(const std::string& name, RecordHandle& record);
struct RecordFacts {
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;  // since 1970
};
Error RecordFactsOf(RecordHandle record, RecordFacts& facts);
// Up to `most` bytes from `offset`.
Error ReadRecord(RecordHandle record, std::int64_t offset, std::size_t most, std::string& bytes);
// Every byte at the end, or an error.
Error AppendToRecord(RecordHandle record, std::string_view bytes);
Error CloseRecord(RecordHandle record);
Error RemoveRecord(const std::string& name);
// Appends a line to "purged.log" beside the records, made private to the
// user: what was deleted for good stays on record.
Error AppendToPurgeLog(std::string_view line);

// --- The trash's entries -------------------------------------------------------
// Where a moved file lies, as a record names it.
struct TrashEntry {
    std::string trash;         // the trash directory; on Windows the Recycle Bin of a volume
    std::string name;          // the file's name in it
    std::string originalPath;  // where the file came from, its links resolved
    std::string deletionDate;  // as the trash's index holds it
    FileId file;               // the moved file
    FileId index;              // the trash's own index entry for it; zero where none
    // Where the trash keeps no index entry of its own (the Recycle Bin): the
    // file's size and last-write time (seconds since 1970) as the run saw
    // them, -1 where the record holds none; and the key of the item the core
    // took for the run's, the only one the mechanics then act on.
    std::int64_t size = -1;
    std::int64_t modified = -1;
    std::string item;
};

// What the trash holds now where a record says a file went.
struct TrashEntryFacts {
    Error trashProblem;  // the trash itself cannot be used: nothing else is set
    bool fileFound = false;
    FileId file;
    std::int64_t size = 0;
    bool indexFound = false;
    FileId index;
    // Read only when asked: the index entry's original path (absolute, or
    // relative to the top of its file system), its deletion date, and what
    // follows them (a run's mark; always empty where `keepsMarks` is false).
    bool indexRead = false;
    std::string indexPath;
    std::string indexDate;
    std::string indexTail;
};

// Whether this OS's trash keeps a run's mark in each index entry; where it
// does not, the index entry is the run's while it names the recorded
// original path and deletion date.
bool TrashKeepsMarks();
TrashEntryFacts LookAtTrashEntry(const TrashEntry& entry, bool readIndex);
// A directory an undo puts files back into (OpenDirectoryForUndo): closed
// when it is destroyed or another takes its place, so that no way out of an
// undo leaves it open. Empty until one is opened.
class UndoDirectory {
  public:
    UndoDirectory() = default;
    UndoDirectory(UndoDirectory&& other) noexcept : handle_(other.handle_) {
        other.handle_ = kNone;
    }
    UndoDirectory& operator=(UndoDirectory&& other) noexcept {
        if (this != &other) {
            Reset(other.handle_);
            other.handle_ = kNone;
        }
        return *this;
    }
    UndoDirectory(const UndoDirectory&) = delete;
    UndoDirectory& operator=(const UndoDirectory&) = delete;
    ~UndoDirectory() { Reset(kNone); }

    explicit operator bool() const { return handle_ != kNone; }
    // The OS mechanics' own handle: only they know what it is.
    std::intptr_t Handle() const { return handle_; }
    // Takes a handle the OS mechanics opened, closing the one held.
    void Reset(std::intptr_t handle) {
        if (handle_ != kNone) CloseOpened(handle_);
        handle_ = handle;
    }

  private:
    static constexpr std::intptr_t kNone = -1;
    // Each OS's mechanics close their own kind of handle.
    static void CloseOpened(std::intptr_t handle);
    std::intptr_t handle_ = kNone;
};

// Puts the file back under `baseName` in `directory` (from
// OpenDirectoryForUndo), never over another file, and drops its index entry;
// `taken` (with an error) when the name is another file's.
Error RestoreTrashEntry(const TrashEntry& entry, const UndoDirectory& directory,
                        const std::string& baseName, bool& taken);
// Whether a file can be put back under another name than its own (the
// Recycle Bin puts an item back only where it came from).
bool RestoresUnderAnotherName();
// Deletes the file for good, then its index entry.
Error EraseTrashEntry(const TrashEntry& entry);
// Drops an index entry whose file never reached the trash.
Error DropTrashIndex(const TrashEntry& entry);
// Every index entry of `trash` whose tail holds `tailPart`, with its name
// (entry.name) and its facts read; for the moves a killed run never wrote
// down. An index entry left empty, with no file, made since
// `sinceSeconds`, was a killed run's: it is dropped.
Error ForEachMarkedEntry(
    const std::string& trash, const std::string& tailPart, std::int64_t sinceSeconds,
    const std::function<void(const std::string& name, const TrashEntryFacts& facts)>& visit);

// The room left on the file system of `path` (a trash), as an unprivileged
// user may use it, and its whole size: for a purge that frees just enough.
struct FreeSpaceFacts {
    std::int64_t freeBytes = 0;
    std::int64_t totalBytes = 0;
};
Error FreeSpace(const std::string& path, FreeSpaceFacts& facts);

// --- A trash that keeps neither marks nor index entries (the Recycle Bin) ---
// What it shows of one item: all there is to tell it from another. Each
// value as far as the trash shows it, as the range its text stands for (a
// size in whole KB, a time to the minute); an empty range (from > to) where
// the text cannot be read.
struct ShownTrashItem {
    std::string key;           // everything shown, as one text: the item to the mechanics
    std::string name;          // the trash's name for it
    std::string originalPath;  // as a record names it
    std::string deletionDate;  // as the trash shows it and a record keeps it
    std::int64_t deletedFrom = 0, deletedTo = -1;  // seconds since 1970
    std::int64_t sizeFrom = 0, sizeTo = -1;        // bytes
    bool modifiedShown = false;
    std::int64_t modifiedFrom = 0, modifiedTo = -1;  // seconds since 1970
    FileId file;  // the item's own file, where the trash names one; else zero
};
// Every item the trash of `entry` shows from the entry's original path.
Error ShownTrashItems(const TrashEntry& entry, std::vector<ShownTrashItem>& items);

// --- The way back -----------------------------------------------------------
// What an undo requires of each directory from the root down to a file's own.
class WayBackRule {
  public:
    virtual ~WayBackRule() = default;
    // How a missing directory is made again; null: as the directory above
    // it is owned, mode 0700.
    virtual const DirectoryFacts* Recorded(const std::string& path) const = 0;
    // Why the walk may not go through the existing directory `path` (ending
    // in the separator), found as `now` under a directory found as `above`;
    // empty when it may.
    virtual std::string Refusal(const std::string& path, const DirectoryFacts& now,
                                const DirectoryFacts& above) const = 0;
    // A directory the walk may not go through (refused, or no longer a
    // directory) is made again beside it, under a free name: the
    // `attempt`th name to try for `name` (from 1); empty: none is made.
    virtual std::string NameInstead(const std::string&, int) const { return ""; }
    // The name of the directory made instead of `path` in this undo, empty
    // while there is none; told of each one made.
    virtual std::string MadeInstead(const std::string&) const { return ""; }
    virtual void NoteMadeInstead(const std::string&, const std::string&) {}
    // What else a missing directory is made again with, where the run that
    // removed it recorded it; null: its facts alone.
    virtual const DirectoryProperties* RecordedProperties(const std::string& /*path*/) const {
        return nullptr;
    }
    // A property of a directory made again that could not be given back
    // ("acl(path): reason"): the directory was left closed to all but its
    // owner.
    virtual void NotGivenBack(const Error& /*error*/) const {}
};
// Opens the directory `path`, walked from the root without following a
// link, making missing ones when `make`, and, where the OS can put a file
// back elsewhere, one that may not be gone through again under a free name
// in the last directory that may. `missing` when one is missing or is to be
// made instead, and not `make`. The handle stays on the directory walked to;
// `directory` stays empty when none is opened.
Error OpenDirectoryForUndo(const std::string& path, bool make, WayBackRule& rule,
                           UndoDirectory& directory, bool& missing);
// Gives the directories made again their recorded times, once every file is
// back in them: each file put back, each directory made inside, changes them.
void GiveBackDirectoryTimes(const WayBackRule& rule);
// The identity of `name` in an opened directory; false when there is none.
bool IdentityIn(const UndoDirectory& directory, const std::string& name, FileId& identity);

// --- A delete run's moves ----------------------------------------------------
// Where a file went, as the OS made its move.
struct TrashPlacement {
    TrashEntry entry;
};

// Told of each move by the mechanics of a delete run, so that the record is
// written around it: set by the core before the sweep, cleared after.
class MoveRecorder {
  public:
    virtual ~MoveRecorder() = default;
    // Before anything of a file from `directory` goes into `trash`: a
    // failure here stops the move, and the run.
    virtual Error Prepare(const std::string& trash, const std::string& directory) = 0;
    // The move is about to be made (or, where the OS moves first, was made);
    // returns the mark the trash's index entry ends with, where it keeps one,
    // held until the next call: noting a move costs no allocation.
    virtual const std::string& Note(const TrashPlacement& placement) = 0;
    // The file just noted did not move (or went back).
    virtual void Retract() = 0;
    // The sweep entered `directory`, found as `facts`; the start directory's
    // ancestors are told first, with `above` set.
    virtual void Entered(const std::string& directory, const DirectoryFacts& facts, bool above) = 0;
    // The empty directory `directory` is about to be removed: what an undo
    // needs to make it again goes into the record first, or it stays.
    virtual Error Removing(const std::string& /*directory*/,
                           const DirectoryProperties& /*properties*/) {
        return Error{};
    }
};
void SetMoveRecorder(MoveRecorder* recorder);

}  // namespace platform
