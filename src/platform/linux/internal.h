// Shared between the Linux implementation files of platform.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/linux/file_descriptor.h"
#include "platform/platform.h"
#include "platform/trash_records.h"

struct statx;
struct statx_timestamp;

namespace platform {
class MoveRecorder;
}

namespace platform::linux_platform {

// File times count 100-nanosecond ticks from 1601; Linux counts from 1970.
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
// A file time read as signed ticks (see FILETIME); this one value stands for a
// time that no 64-bit count of ticks holds.
constexpr std::uint64_t kUnconvertibleFileTime = 0x8000000000000000u;

// The one way an Error is built here: "operation(path): reason", the form of
// every message of our own, with the errno
// as its code (0 for a refusal of our own) and the reason alone as its
// reason; `reason` in place of the system's words where ours say more.
Error SystemError(const char* operation, const std::string& path, int error,
                  const char* reason = nullptr);

// An XDG base directory: `variable` when it names an absolute path, else
// `underHome` in the user's home; empty when there is no home.
std::string XdgDirectory(const char* variable, const char* underHome);

// Why a directory of the user's own (a trash, the run records) cannot be
// used: whoever else could write to it could take what is moved there or
// put anything in its place. Null when it can.
const char* OwnDirectoryProblem(const struct stat& status);

// Writes every byte, going on after a signal. 0, or the errno of the write
// that failed (ENOSPC for one that wrote nothing).
int WriteAll(int fd, const char* data, std::size_t size);

// A file's identity: device and inode, and its birth time where the file
// system keeps one, since a freed inode number is soon given to a new file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    long long birthTime = 0;  // nanoseconds; 0 where unknown
};

inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.birthTime == b.birthTime;
}

FileIdentity IdentityFromStatx(const struct statx& status);

// The seam's form of an identity, and back.
inline FileId AsFileId(const FileIdentity& identity) {
    return FileId{static_cast<std::uint64_t>(identity.device),
                  static_cast<std::uint64_t>(identity.inode),
                  static_cast<std::int64_t>(identity.birthTime)};
}
inline FileIdentity AsFileIdentity(const FileId& id) {
    return FileIdentity{static_cast<dev_t>(id.volume), static_cast<ino_t>(id.number),
                        static_cast<long long>(id.birth)};
}

// The identity of `name` in `directoryFd` (of `directoryFd` itself when `name`
// is empty), never following a link. False when it cannot be read.
bool IdentityAt(int directoryFd, const char* name, FileIdentity& identity,
                unsigned* mode = nullptr);

// A directory opened from "/" one name at a time (see safe_path.cpp).
struct SafeDirectory {
    FileDescriptor fd;         // open for listing
    std::string path;          // the names walked, links replaced by their targets; ends in "/"
    bool insideTrash = false;  // at or below a trash directory
    int error = 0;             // errno, when it could not be opened
    std::string problem;       // "resolve(path): reason" for a refused link or owner
    // Each directory of `path` below "/", as the walk found it.
    std::vector<struct stat> directories;
};

// Whether a walk may step from a directory of `fromOwner` to a directory or
// link of `toOwner`: the one rule for the start path, the trashes and the
// way back of an undo.
bool IsUnsafeTransition(uid_t fromOwner, uid_t toOwner);

// Opens the absolute directory `path`, following a link only where its owner
// could have put the target there anyway. With `makeMissing`, directories
// that do not exist yet are made (mode 0700) on the way.
bool OpenDirectorySafely(const std::string& path, bool makeMissing, SafeDirectory& result);

// Whether a directory is the home trash or one of its parts.
bool IsTrashDirectory(dev_t device, ino_t inode);

// Where a listed file lives: the open directory it was listed from, and the
// directory's path with every link resolved.
struct ListedFile {
    int directoryFd = -1;            // the listing's, closed with it
    std::string canonicalDirectory;  // ends in "/"
    std::string name;
    FileIdentity identity;
};

// The file `entry`, the entry last read from `listing`, as a move needs it;
// its strings are assigned, so a file kept between moves costs no allocation.
void ListedFileOf(ListingHandle listing, const ListingEntry& entry, ListedFile& file);
// The listing's directory as its caller named it, ending in "/".
const std::string& ListingPath(ListingHandle listing);

// The directory a listing reads, as each of its entries is judged.
struct ListedDirectory {
    FileDescriptor fd;
    dev_t device = 0;
    uid_t owner = 0;
    bool sticky = false;  // only owners may move files out
};

// The runner's user and groups, read once as a sweep starts; then whether
// they may do `wanted` (of R_OK, W_OK, X_OK) on a file of this status.
void ReadRunner();
bool Permits(const struct statx& status, unsigned wanted);
// The entry's kind and why the sweep passes it over, from its one statx
// (entry_facts.cpp).
void JudgeEntry(const ListedDirectory& directory, const char* name, const struct statx& status,
                const FileIdentity& identity, ListingEntry& entry);
FILETIME ToFileTime(const struct statx_timestamp& time);

// What the sweep must never enter or select: the trash directories in use
// and the run's own log.
void ExcludeFromSweep(const FileIdentity& identity);
bool IsExcluded(const FileIdentity& identity);

// Keeps the sweep out of the home trash that exists before the run.
void RegisterExistingTrash();

// A trash directory opened once, its files/ and info/ held open: for the
// moves of a delete run, or for the entries that records name.
struct Trash {
    FileDescriptor files;
    FileDescriptor info;
    std::string topDirectory;  // empty for the home trash, whose paths are absolute
    std::string path;          // with links resolved, for the run's record
    int error = 0;             // why a move cannot use this trash, once known
    Error problem;             // why the entries of records cannot be reached
};

// The one cache of opened trashes. Those for moves are found by the top
// directory of their file system ("" for the home trash) and kept for the
// run; those for the entries of records by the path the records name, until
// CloseRecordTrashes. `fresh` when the trash was not cached yet: the caller
// opens it.
enum class TrashUse : std::uint8_t { Moves, Records };
Trash& CachedTrash(TrashUse use, const std::string& key, bool& fresh);

// The home trash, and the device it lies on (or will, once made).
Trash& HomeTrash();
dev_t HomeTrashDevice();
// The trash at the top of the file system that holds `directory` (with its
// links resolved, ending in "/"), whose device is `device`.
Trash& TopDirectoryTrashOf(const std::string& directory, dev_t device);

// Moves one file into the trash of its file system, named `path` in
// messages. The file moves only if what reaches the trash is the very file
// listed; anything else is put back. `recordFailed` when the error is the
// move recorder's, returned as it gave it.
Error MoveToTrash(const ListedFile& file, const std::string& path, bool& recordFailed);

// The sweep of a delete run entered `directory` (links resolved, ending in
// "/"), whose owner, group and mode `status` holds: an undo makes it again
// as it was, and puts nothing back into it once another user owns it.
void NoteDirectoryEntered(const std::string& directory, const struct statx& status);
// The directories above the start directory `directory`, as the start
// path's walk found them (`walked`, the last being the start directory):
// they kept others out of it as much as those the sweep entered.
void NoteStartDirectoryAncestors(const std::string& directory,
                                 const std::vector<struct stat>& walked);

// The extended attributes of the directory open as `fd` that an undo gives
// back (none where its file system keeps none); 0 or an errno.
int ReadDirectoryAttributes(int fd, DirectoryProperties& properties);
// The times of the directory whose listing closed last, as the sweep found
// them on entering it, before its listing and moves changed them; false
// when that was another directory than `identity`.
bool EnteredTimes(const FileIdentity& identity, DirectoryProperties& properties);
// Gives the directory `path`, just made again (mode 0700, the runner's) and
// open as `fd`, its recorded owner, group, attributes and mode; its times
// wait for GiveBackDirectoryTimes.
void GiveBackDirectory(int fd, const std::string& path, const DirectoryFacts& facts,
                       const DirectoryProperties* properties, const WayBackRule& rule);

// The delete run's recorder of moves; null when no record is kept.
MoveRecorder* CurrentMoveRecorder();

// Closes the trashes opened for the entries of records (trash_entries.cpp),
// once no record is open: a delete run's sweep after its tidying then holds
// no file system a killed run's files went to.
void CloseRecordTrashes();

}  // namespace platform::linux_platform
