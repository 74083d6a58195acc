// Linux implementation of platform.h: the directory listing. A listing
// hands the sweep each entry with its kind and time, from one statx per
// entry (judged in entry_facts.cpp), and keeps the descriptor a move or a
// descent starts from.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/file_descriptor.h"
#include "platform/linux/internal.h"
#include "platform/linux/look_ahead.h"
#include "platform/platform.h"

namespace platform {
using linux_platform::AsFileId;
using linux_platform::AsFileIdentity;
using linux_platform::FileDescriptor;
using linux_platform::FileIdentity;
using linux_platform::IdentityFromStatx;
using linux_platform::SystemError;

namespace {

// The start directory as the query opened it; the sweep starts from this
// very descriptor, so the path is resolved once.
linux_platform::SafeDirectory queriedDirectory;
std::string queriedPath;

}  // namespace

Error DirectoryQuery(const std::string& directoryPath, std::string& firstEntry) {
    queriedPath = directoryPath;
    // A directory that opens for listing always has its "." entry.
    const bool opened = linux_platform::OpenDirectorySafely(directoryPath, false, queriedDirectory);
    firstEntry = opened ? "." : "";
    if (opened || queriedDirectory.problem.empty()) return Error{};
    return Error{queriedDirectory.error, queriedDirectory.problem};
}

// --- Directory listing -----------------------------------------------------

namespace {

struct LinuxDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

constexpr std::size_t kListingBufferSize = 16 * 1024;

// Any user can make a tree of any depth for next to nothing, and each level
// costs the sweep an open directory, a stack frame and its whole path twice
// in the log: a sub-directory past these bounds is not entered (and named),
// rather than running out of stack or memory, or ending the run for every
// directory that sorts after it.
constexpr std::size_t kMaxDepth = 1000;
constexpr std::size_t kMaxPathLength = 32 * 1024;

// What a survey of the listing examined before the directory's first
// sub-directory, handed over again in the reading that follows it. The
// bound keeps a directory of millions of files from costing more than a
// second examination of the rest.
constexpr std::size_t kMaxReplayBytes = 8 * 1024 * 1024;

struct Recorded {
    ListingEntry entry;  // its name is empty: the text is in `names`
    std::size_t nameAt = 0;
    std::size_t nameLength = 0;
};

struct Replay {
    std::vector<Recorded> entries;
    std::string names;
    std::size_t next = 0;
    std::size_t bytes = 0;
};

struct Search {
    linux_platform::ListedDirectory directory;
    FileIdentity identity;
    // As it was entered, before its listing and the run's moves.
    std::int64_t enteredAccess = 0;
    std::int64_t enteredModify = 0;
    std::string path;                // as the caller named it, ends in "/"
    std::string canonicalDirectory;  // links resolved, ends in "/"
    std::size_t depth = 1;           // the start directory's listing is 1
    std::unique_ptr<char[]> buffer{new char[kListingBufferSize]};
    std::size_t bufferAt = 0;
    std::size_t bufferEnd = 0;
    // The directory's offset of the entry at `bufferAt`, and of the entry
    // last handed over: where a reading can start again.
    std::int64_t position = 0;
    std::int64_t entryPosition = 0;
    Replay replay;
    bool replaying = false;
    bool ended = false;  // the replay holds every entry: nothing left to read
};

std::vector<std::unique_ptr<Search>> openSearches;

// The directory whose listing closed last: the sweep may remove it next.
struct ClosedSearch {
    FileIdentity identity;
    std::int64_t enteredAccess = 0;
    std::int64_t enteredModify = 0;
} closedSearch;

std::int64_t Nanoseconds(const struct statx_timestamp& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

Search& SearchOf(ListingHandle listing) { return *reinterpret_cast<Search*>(listing); }

// The window of entries being examined: always in the listing being read,
// and never past its next directory, so that no entry is examined before
// the sweep walks a sub-directory (which can take hours) and then used.
Search* windowOwner = nullptr;
std::size_t windowSize = 0;
std::size_t windowTaken = 0;

// Gives the entries of the window that were not taken back to their
// listing, to be read again.
void CloseWindow() {
    if (windowOwner == nullptr) return;
    const int savedErrno = errno;
    linux_platform::StopExamining();
    if (windowTaken < windowSize) {
        const linux_platform::ExaminedEntry& untaken =
            linux_platform::LookAheadSlots()[windowTaken];
        windowOwner->bufferAt = untaken.offset;
        windowOwner->position = untaken.position;
    }
    windowOwner = nullptr;
    errno = savedErrno;
}

// Starts a window on the next entries of the listing; false at its end.
bool OpenWindow(Search& search) {
    CloseWindow();
    linux_platform::ExaminedEntry* slots = linux_platform::LookAheadSlots();
    std::size_t count = 0;
    while (count == 0) {
        if (search.bufferAt >= search.bufferEnd) {
            const long length = syscall(SYS_getdents64, search.directory.fd.Get(),
                                        search.buffer.get(), kListingBufferSize);
            if (length <= 0) return false;
            search.bufferAt = 0;
            search.bufferEnd = static_cast<std::size_t>(length);
        }
        while (search.bufferAt < search.bufferEnd && count < linux_platform::kLookAheadWindow) {
            const auto* entry =
                reinterpret_cast<const LinuxDirent64*>(search.buffer.get() + search.bufferAt);
            const std::size_t offset = search.bufferAt;
            search.bufferAt += entry->d_reclen;
            const char* name = entry->d_name;
            linux_platform::ExaminedEntry& slot = slots[count++];
            slot.name = name;
            slot.offset = offset;
            slot.position = search.position;
            search.position = entry->d_off;
            slot.dot = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
            // The type is only a hint here; the statx decides.
            if (!slot.dot && (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)) break;
        }
    }
    linux_platform::StartExamining(search.directory.fd.Get(), count);
    windowOwner = &search;
    windowSize = count;
    windowTaken = 0;
    return true;
}

const char* NotEnteredBecause(const Search& search, std::string_view name) {
    if (search.depth >= kMaxDepth) return "deeper than 1000 levels";
    if (search.path.size() + name.size() + 1 > kMaxPathLength)
        return "its path would pass 32768 bytes";
    return nullptr;
}

// An entry the sweep only passes over, with nothing known of it.
void SetUnknown(ListingEntry& entry, EntryKind kind, PassOver passOver) {
    entry.kind = kind;
    entry.passOver = passOver;
    entry.lastWrite = FILETIME{};
    entry.lastAccess = FILETIME{};
    entry.lastChange = FILETIME{};
    entry.creation = FILETIME{};
    entry.size = 0;
    entry.identity = FileId{};
    entry.owner = 0;
}

void SetTimes(const struct statx& status, ListingEntry& entry) {
    using linux_platform::ToFileTime;
    entry.lastWrite = ToFileTime(status.stx_mtime);
    entry.lastAccess = ToFileTime(status.stx_atime);
    entry.lastChange = ToFileTime(status.stx_ctime);
    const std::uint64_t none = linux_platform::kUnconvertibleFileTime;
    entry.creation = (status.stx_mask & STATX_BTIME) != 0
                         ? ToFileTime(status.stx_btime)
                         : FILETIME{static_cast<DWORD>(none), static_cast<DWORD>(none >> 32)};
    entry.size = static_cast<std::int64_t>(status.stx_size);
}

// Fills `entry` with the next entry of the listing; false at its end. The
// name stays in the listing's buffer: no entry costs a copy.
bool ReadEntry(Search& search, ListingEntry& entry) {
    if (search.replaying) {
        Replay& replay = search.replay;
        if (replay.next < replay.entries.size()) {
            const Recorded& recorded = replay.entries[replay.next++];
            entry = recorded.entry;
            entry.name =
                std::string_view(replay.names).substr(recorded.nameAt, recorded.nameLength);
            return true;
        }
        search.replaying = false;
    }
    if (search.ended) return false;
    entry.passOverText = nullptr;
    for (;;) {
        if (windowOwner != &search || windowTaken >= windowSize) {
            if (!OpenWindow(search)) return false;
        }
        const linux_platform::ExaminedEntry& examined = linux_platform::TakeExamined(windowTaken++);
        search.entryPosition = examined.position;
        entry.name = examined.name;
        if (examined.dot) {
            SetUnknown(entry, EntryKind::Directory, PassOver::None);
            return true;
        }
        if (examined.error != 0) {
            if (examined.error == ENOENT) continue;  // gone since it was listed
            // Listed but not examinable: never selected.
            SetUnknown(entry, EntryKind::Other, PassOver::NotExamined);
            return true;
        }
        const FileIdentity identity = IdentityFromStatx(examined.status);
        entry.identity = AsFileId(identity);
        JudgeEntry(search.directory, examined.name, examined.status, identity, entry);
        SetTimes(examined.status, entry);
        entry.owner = examined.status.stx_uid;
        if (entry.kind == EntryKind::Directory && entry.passOver == PassOver::None) {
            entry.passOverText = NotEnteredBecause(search, entry.name);
            if (entry.passOverText != nullptr) entry.passOver = PassOver::BeyondLimits;
        }
        return true;
    }
}

// The start directory, named by its path: the one the query opened, or one
// opened now the same safe way. Not open, with errno set, when it cannot be.
FileDescriptor OpenNamedDirectory(const std::string& directoryPath,
                                  std::string& canonicalDirectory) {
    linux_platform::ReadRunner();
    linux_platform::SafeDirectory directory;
    if (queriedDirectory.fd && directoryPath == queriedPath) {
        directory = std::move(queriedDirectory);  // the search owns it now
    } else if (!linux_platform::OpenDirectorySafely(directoryPath, false, directory)) {
        errno = directory.error;
        return FileDescriptor();
    }
    if (directory.insideTrash) {
        errno = EPERM;  // the trash is never swept
        return FileDescriptor();
    }
    canonicalDirectory = directory.path;
    linux_platform::NoteStartDirectoryAncestors(directory.path, directory.directories);
    return std::move(directory.fd);
}

// Why the directory just opened as `fd` may not be listed (an errno), or 0.
// A sub-directory must be the very one listed (`expected`): a tree that
// changes under the run cannot lead the sweep out of it.
int RefusalOf(int fd, const FileIdentity* expected, struct statx& status) {
    if (statx(fd, "", AT_EMPTY_PATH,
              STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO | STATX_BTIME |
                  STATX_ATIME | STATX_MTIME,
              &status) != 0)
        return errno;
    const FileIdentity identity = IdentityFromStatx(status);
    if (expected != nullptr && !(identity == *expected)) return ESTALE;
    if (linux_platform::IsExcluded(identity)) return EPERM;  // the trash is never swept
    // Listed but not searchable: no entry could be examined, so the run
    // would seem to find nothing.
    if (!linux_platform::Permits(status, X_OK)) return EACCES;
    return 0;
}

// Makes the directory opened as `fd` a listing, and reads its first entry.
Error StartListing(std::unique_ptr<Search> search, FileDescriptor fd, const FileIdentity* expected,
                   ListingHandle& listing, ListingEntry& first) {
    struct statx status {};
    if (const int refusal = RefusalOf(fd.Get(), expected, status))
        return SystemError("list", search->path, refusal);
    search->directory.device = IdentityFromStatx(status).device;
    search->directory.owner = status.stx_uid;
    search->directory.sticky = (status.stx_mode & S_ISVTX) != 0;
    search->directory.fd = std::move(fd);
    search->identity = IdentityFromStatx(status);
    search->enteredAccess = Nanoseconds(status.stx_atime);
    search->enteredModify = Nanoseconds(status.stx_mtime);
    search->depth = openSearches.size() + 1;
    linux_platform::NoteDirectoryEntered(search->canonicalDirectory, status);
    errno = 0;
    if (!ReadEntry(*search, first)) {
        // A directory removed since it was listed has not even its "." entry.
        return SystemError("list", search->path, errno != 0 ? errno : ENOENT);
    }
    openSearches.push_back(std::move(search));
    listing = reinterpret_cast<ListingHandle>(openSearches.back().get());
    return Error{};
}

Error CheckLimits(const std::string& directoryPath) {
    if (openSearches.size() >= kMaxDepth || directoryPath.size() > kMaxPathLength)
        return SystemError("list", directoryPath, ENAMETOOLONG);
    return Error{};
}

}  // namespace

Error OpenListing(const std::string& directoryPath, ListingHandle& listing, ListingEntry& first) {
    if (Error error = CheckLimits(directoryPath)) return error;
    auto search = std::make_unique<Search>();
    search->path = directoryPath;
    FileDescriptor fd = OpenNamedDirectory(directoryPath, search->canonicalDirectory);
    if (!fd) return SystemError("list", directoryPath, errno);
    return StartListing(std::move(search), std::move(fd), nullptr, listing, first);
}

Error OpenSubListing(ListingHandle parent, const ListingEntry& entry,
                     const std::string& directoryPath, ListingHandle& listing,
                     ListingEntry& first) {
    if (Error error = CheckLimits(directoryPath)) return error;
    const Search& above = SearchOf(parent);
    const std::string name(entry.name);
    auto search = std::make_unique<Search>();
    search->path = directoryPath;
    search->canonicalDirectory = above.canonicalDirectory + name + "/";
    // Relative to the listing, never through a link.
    FileDescriptor fd(openat(above.directory.fd.Get(), name.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return SystemError("list", directoryPath, errno);
    const FileIdentity expected = AsFileIdentity(entry.identity);
    return StartListing(std::move(search), std::move(fd), &expected, listing, first);
}

bool NextEntry(ListingHandle listing, ListingEntry& entry) {
    return ReadEntry(SearchOf(listing), entry);
}

namespace {

// Keeps `entry` for the reading after the survey; false once the survey
// has come to an entry that must be examined afresh, or to the bound.
bool Record(Replay& replay, const ListingEntry& entry) {
    const bool dot = entry.name == "." || entry.name == "..";
    // A sub-directory is entered as the sweep comes to it, and entering it
    // may take hours: nothing listed after it is used as examined before.
    if (entry.kind == EntryKind::Directory && entry.passOver == PassOver::None && !dot)
        return false;
    replay.bytes += sizeof(Recorded) + entry.name.size();
    if (replay.bytes > kMaxReplayBytes) return false;
    Recorded& recorded = replay.entries.emplace_back();
    recorded.entry = entry;
    recorded.entry.name = std::string_view();
    recorded.nameAt = replay.names.size();
    recorded.nameLength = entry.name.size();
    replay.names += entry.name;
    return true;
}

}  // namespace

Error SurveyListing(ListingHandle listing, ListingEntry& entry,
                    const std::function<void(const ListingEntry&)>& survey) {
    Search& search = SearchOf(listing);
    search.replay = Replay{};
    search.replaying = false;
    // Where the second reading goes on once the replay is over; none when
    // the replay holds the whole listing.
    bool recording = true;
    std::int64_t resumeAt = 0;
    do {
        if (recording && !Record(search.replay, entry)) {
            recording = false;
            resumeAt = search.entryPosition;
        }
        survey(entry);
    } while (ReadEntry(search, entry));
    CloseWindow();
    search.replaying = true;
    search.ended = recording;
    if (!recording) {
        if (lseek(search.directory.fd.Get(), resumeAt, SEEK_SET) < 0)
            return SystemError("list", search.path, errno);
        search.bufferAt = 0;
        search.bufferEnd = 0;
        search.position = resumeAt;
    }
    errno = 0;
    if (!ReadEntry(search, entry))
        return SystemError("list", search.path, errno != 0 ? errno : ENOENT);
    return Error{};
}

void CloseListing(ListingHandle listing) {
    Search* search = &SearchOf(listing);
    if (windowOwner == search) CloseWindow();
    closedSearch = ClosedSearch{search->identity, search->enteredAccess, search->enteredModify};
    // Closes its directory too.
    openSearches.erase(std::find_if(openSearches.begin(), openSearches.end(),
                                    [search](const auto& open) { return open.get() == search; }));
}

namespace linux_platform {

void ListedFileOf(ListingHandle listing, const ListingEntry& entry, ListedFile& file) {
    const Search& search = SearchOf(listing);
    file.directoryFd = search.directory.fd.Get();
    file.canonicalDirectory.assign(search.canonicalDirectory);
    file.name.assign(entry.name);
    file.identity = AsFileIdentity(entry.identity);
}

const std::string& ListingPath(ListingHandle listing) { return SearchOf(listing).path; }

bool EnteredTimes(const FileIdentity& identity, DirectoryProperties& properties) {
    if (!(closedSearch.identity == identity)) return false;
    properties.accessTime = closedSearch.enteredAccess;
    properties.modifyTime = closedSearch.enteredModify;
    return true;
}

}  // namespace linux_platform

}  // namespace platform
