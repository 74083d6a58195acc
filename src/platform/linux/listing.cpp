// Linux implementation of platform.h: the directory listing. A listing
// hands the sweep each entry as an attribute word and a time, from one
// statx per entry, and keeps what it needs to move the very file listed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/linux/internal.h"
#include "platform/linux/look_ahead.h"
#include "platform/platform.h"

namespace platform {
using linux_platform::FileIdentity;
using linux_platform::IdentityAt;
using linux_platform::IdentityFromStatx;
using linux_platform::kSecondsFrom1601To1970;
using linux_platform::kTicksPerSecond;

namespace {

// The start directory as the query opened it; the sweep starts from this
// very descriptor, so the path is resolved once.
linux_platform::SafeDirectory queriedDirectory;
std::string queriedPath;

}  // namespace

std::string DirectoryQuery(const std::string& directoryPath) {
    if (queriedDirectory.fd >= 0) close(queriedDirectory.fd);
    queriedPath = directoryPath;
    // A directory that opens for listing always has its "." entry.
    return linux_platform::OpenDirectorySafely(directoryPath, false, queriedDirectory) ? "." : "";
}

std::string DirectoryQueryProblem() { return queriedDirectory.problem; }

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

struct Search {
    int fd = -1;
    std::string path;                // as the caller named it, ends in "/"
    std::string canonicalDirectory;  // links resolved, ends in "/"
    std::size_t depth = 1;           // the start directory's listing is 1
    dev_t device = 0;
    uid_t owner = 0;
    bool sticky = false;  // only owners may move files out
    std::unique_ptr<char[]> buffer{new char[kListingBufferSize]};
    std::size_t bufferAt = 0;
    std::size_t bufferEnd = 0;
    std::string currentName;
    FileIdentity currentIdentity;
};

std::vector<std::unique_ptr<Search>> openSearches;
std::vector<FileIdentity> excludedIdentities;

bool IsExcluded(const FileIdentity& identity) {
    return std::find(excludedIdentities.begin(), excludedIdentities.end(), identity) !=
           excludedIdentities.end();
}

// The runner's rights on an entry, from the mode bits the listing already
// has: root may do anything, others what the owner, group or other bits say.
// Read when a sweep starts, not per entry.
struct Runner {
    uid_t uid = 0;
    std::vector<gid_t> groups;
};

Runner runner;

void ReadRunner() {
    runner.uid = geteuid();
    runner.groups.assign(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)) + 1, 0);
    const int count = getgroups(static_cast<int>(runner.groups.size()) - 1, runner.groups.data());
    runner.groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    runner.groups.push_back(getegid());
}

const Runner& TheRunner() { return runner; }

bool Permits(const struct statx& status, unsigned wanted /* of R_OK, W_OK, X_OK */) {
    const Runner& runner = TheRunner();
    if (runner.uid == 0) return true;
    unsigned bits = status.stx_mode & 07;
    if (status.stx_uid == runner.uid)
        bits = (status.stx_mode >> 6) & 07;
    else if (std::find(runner.groups.begin(), runner.groups.end(), status.stx_gid) !=
             runner.groups.end())
        bits = (status.stx_mode >> 3) & 07;
    return (bits & wanted) == wanted;
}

bool HasAttribute(const struct statx& status, std::uint64_t attribute) {
    return (status.stx_attributes_mask & attribute) != 0 &&
           (status.stx_attributes & attribute) != 0;
}

bool IsLinkToDirectory(int parentFd, const char* name) {
    struct stat target {};
    return fstatat(parentFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

// The one place where Linux file types and names become an attribute word.
// A plain directory is exactly 0x10; a link or mount point is a reparse point;
// a dot name is hidden; a fifo, socket or device is system. A directory the
// runner cannot list, search and move files out of, or that is immutable or
// append-only, is read-only (never entered). A file the runner may not move
// (immutable, append-only, or another user's in a sticky directory) is system.
// The run's log and the trash directories in use are marked system, so they
// are never selected or entered. All of it from the one statx per entry.
DWORD AttributeWord(const Search& directory, const char* name, const struct statx& status,
                    const FileIdentity& identity) {
    const bool mountRoot = HasAttribute(status, STATX_ATTR_MOUNT_ROOT);
    const bool unchangeable =
        HasAttribute(status, STATX_ATTR_IMMUTABLE) || HasAttribute(status, STATX_ATTR_APPEND);
    DWORD attributes = 0;
    if (S_ISDIR(status.stx_mode)) {
        attributes = FILE_ATTRIBUTE_DIRECTORY;
        if (mountRoot || identity.device != directory.device)
            attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        if (unchangeable || !Permits(status, R_OK | W_OK | X_OK))
            attributes |= FILE_ATTRIBUTE_READONLY;
    } else if (S_ISLNK(status.stx_mode)) {
        attributes = FILE_ATTRIBUTE_REPARSE_POINT;
        if (IsLinkToDirectory(directory.fd, name)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (!S_ISREG(status.stx_mode)) {
        attributes = FILE_ATTRIBUTE_SYSTEM;
    } else {
        // A file mounted over another is not the directory's to give away:
        // moving it fails, and the file beneath was never listed.
        if (mountRoot) attributes |= FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SYSTEM;
        const Runner& runner = TheRunner();
        const bool othersInStickyDirectory = directory.sticky && runner.uid != 0 &&
                                             status.stx_uid != runner.uid &&
                                             directory.owner != runner.uid;
        if (unchangeable || othersInStickyDirectory) attributes |= FILE_ATTRIBUTE_SYSTEM;
    }
    if (name[0] == '.') attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (IsExcluded(identity)) attributes |= FILE_ATTRIBUTE_SYSTEM;
    return attributes;
}

FILETIME ToFileTime(const statx_timestamp& time) {
    // Signed ticks, so that a time before 1601 keeps its date. A time too far
    // either way to count in 64 bits gets the value that never converts, and
    // so the date that never selects the file.
    constexpr std::int64_t kMostSeconds = INT64_MAX / kTicksPerSecond - 1;
    std::uint64_t ticks = linux_platform::kUnconvertibleFileTime;
    if (time.tv_sec >= -kMostSeconds - kSecondsFrom1601To1970 &&
        time.tv_sec <= kMostSeconds - kSecondsFrom1601To1970) {
        const std::int64_t signedTicks =
            (time.tv_sec + kSecondsFrom1601To1970) * kTicksPerSecond + time.tv_nsec / 100;
        ticks = static_cast<std::uint64_t>(signedTicks);
    }
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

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
    if (windowTaken < windowSize)
        windowOwner->bufferAt = linux_platform::LookAheadSlots()[windowTaken].offset;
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
            const long length =
                syscall(SYS_getdents64, search.fd, search.buffer.get(), kListingBufferSize);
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
            if (std::strlen(name) >= MAX_PATH) continue;
            linux_platform::ExaminedEntry& slot = slots[count++];
            slot.name = name;
            slot.offset = offset;
            slot.dot = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
            // The type is only a hint here; the statx decides.
            if (!slot.dot && (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)) break;
        }
    }
    linux_platform::StartExamining(search.fd, count);
    windowOwner = &search;
    windowSize = count;
    windowTaken = 0;
    return true;
}

const char* NotEnteredBecause(const Search& search, const char* name) {
    if (search.depth >= kMaxDepth) return "deeper than 1000 levels";
    if (search.path.size() + std::strlen(name) + 1 > kMaxPathLength)
        return "its path would pass 32768 bytes";
    return nullptr;
}

// Fills the record with the next entry of the listing; false at its end.
bool ReadEntry(Search& search, WIN32_FIND_DATA& data) {
    data.notEnteredBecause = nullptr;
    for (;;) {
        if (windowOwner != &search || windowTaken >= windowSize) {
            if (!OpenWindow(search)) return false;
        }
        const linux_platform::ExaminedEntry& entry = linux_platform::TakeExamined(windowTaken++);
        const char* name = entry.name;
        std::memcpy(data.cFileName, name, std::strlen(name) + 1);
        search.currentName.assign(name);
        if (entry.dot) {
            data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
            data.ftLastWriteTime = FILETIME{};
            search.currentIdentity = FileIdentity{};
            return true;
        }
        if (entry.error != 0) {
            if (entry.error == ENOENT) continue;  // gone since it was listed
            // Listed but not examinable (a directory without search right):
            // never selected.
            data.dwFileAttributes = FILE_ATTRIBUTE_SYSTEM;
            data.ftLastWriteTime = FILETIME{};
            search.currentIdentity = FileIdentity{};
            return true;
        }
        search.currentIdentity = IdentityFromStatx(entry.status);
        data.dwFileAttributes = AttributeWord(search, name, entry.status, search.currentIdentity);
        data.ftLastWriteTime = ToFileTime(entry.status.stx_mtime);
        if (data.dwFileAttributes == FILE_ATTRIBUTE_DIRECTORY)
            data.notEnteredBecause = NotEnteredBecause(search, name);
        return true;
    }
}

// The innermost listing, when `directoryPath` is the entry it stands on.
// Such a sub-directory is opened relative to that listing, never through a
// link, and must be the very directory that was listed: a tree that changes
// under the run cannot lead the sweep out of it.
const Search* ListingStandingOn(const std::string& directoryPath) {
    if (openSearches.empty()) return nullptr;
    const Search& parent = *openSearches.back();
    if (directoryPath.size() != parent.path.size() + parent.currentName.size() + 1 ||
        directoryPath.compare(0, parent.path.size(), parent.path) != 0 ||
        directoryPath.compare(parent.path.size(), parent.currentName.size(), parent.currentName) !=
            0)
        return nullptr;
    return &parent;
}

// A directory named by its path: the start directory the query opened, or
// one opened now the same safe way. -1 with errno set when it cannot be.
int OpenNamedDirectory(const std::string& directoryPath, std::string& canonicalDirectory) {
    ReadRunner();
    linux_platform::SafeDirectory directory;
    if (queriedDirectory.fd >= 0 && directoryPath == queriedPath) {
        directory = queriedDirectory;
        queriedDirectory.fd = -1;  // the search owns it now
    } else if (!linux_platform::OpenDirectorySafely(directoryPath, false, directory)) {
        errno = directory.error;
        return -1;
    }
    if (directory.insideTrash) {
        close(directory.fd);
        errno = EPERM;  // the trash is never swept
        return -1;
    }
    canonicalDirectory = directory.path;
    linux_platform::NoteStartDirectoryAncestors(directory.path, directory.directories);
    return directory.fd;
}

}  // namespace

HANDLE FindFirstFileA(const std::string& pattern, WIN32_FIND_DATA& data) {
    const std::string wildcard = "*.*";
    if (pattern.size() < wildcard.size() ||
        pattern.compare(pattern.size() - wildcard.size(), wildcard.size(), wildcard) != 0) {
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    const std::string directoryPath = pattern.substr(0, pattern.size() - wildcard.size());
    if (openSearches.size() >= kMaxDepth || directoryPath.size() > kMaxPathLength) {
        errno = ENAMETOOLONG;
        return INVALID_HANDLE_VALUE;
    }

    auto search = std::make_unique<Search>();
    const Search* parent = ListingStandingOn(directoryPath);
    int fd = -1;
    if (parent != nullptr) {
        fd = openat(parent->fd, parent->currentName.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        search->canonicalDirectory = parent->canonicalDirectory + parent->currentName + "/";
    } else {
        fd = OpenNamedDirectory(directoryPath, search->canonicalDirectory);
    }
    if (fd < 0) return INVALID_HANDLE_VALUE;
    search->fd = fd;
    search->path = directoryPath;
    search->depth = openSearches.size() + 1;

    struct statx status {};
    if (statx(fd, "", AT_EMPTY_PATH,
              STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO | STATX_BTIME,
              &status) != 0) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    if (parent != nullptr && !(IdentityFromStatx(status) == parent->currentIdentity)) {
        close(fd);
        errno = ESTALE;  // not the directory that was listed
        return INVALID_HANDLE_VALUE;
    }
    if (IsExcluded(IdentityFromStatx(status))) {
        close(fd);
        errno = EPERM;  // the trash is never swept
        return INVALID_HANDLE_VALUE;
    }
    // Listed but not searchable: no entry could be examined, so the run
    // would seem to find nothing.
    if (!Permits(status, X_OK)) {
        close(fd);
        errno = EACCES;
        return INVALID_HANDLE_VALUE;
    }
    search->device = IdentityFromStatx(status).device;
    search->owner = status.stx_uid;
    search->sticky = (status.stx_mode & S_ISVTX) != 0;
    linux_platform::NoteDirectoryEntered(search->canonicalDirectory, status);
    errno = 0;
    if (!ReadEntry(*search, data)) {
        if (errno == 0) errno = ENOENT;  // a directory removed since it was listed
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    openSearches.push_back(std::move(search));
    return reinterpret_cast<HANDLE>(openSearches.back().get());
}

bool FindNextFileA(HANDLE handle, WIN32_FIND_DATA& data) {
    return ReadEntry(*reinterpret_cast<Search*>(handle), data);
}

void FindClose(HANDLE handle) {
    auto* search = reinterpret_cast<Search*>(handle);
    if (windowOwner == search) CloseWindow();
    close(search->fd);
    openSearches.erase(std::find_if(openSearches.begin(), openSearches.end(),
                                    [search](const auto& open) { return open.get() == search; }));
}

namespace linux_platform {

bool FindListedFile(const std::string& path, ListedFile& file) {
    for (auto open = openSearches.rbegin(); open != openSearches.rend(); ++open) {
        const Search& search = **open;
        if (path.size() <= search.path.size() ||
            path.compare(0, search.path.size(), search.path) != 0)
            continue;
        if (path.find('/', search.path.size()) != std::string::npos) continue;
        file.directoryFd = search.fd;
        file.canonicalDirectory.assign(search.canonicalDirectory);
        file.name.assign(path, search.path.size());
        if (file.name == search.currentName) {
            file.identity = search.currentIdentity;
        } else {
            if (!IdentityAt(search.fd, file.name.c_str(), file.identity)) return false;
        }
        return true;
    }
    return false;
}

void ExcludeFromSweep(const FileIdentity& identity) {
    if (std::find(excludedIdentities.begin(), excludedIdentities.end(), identity) ==
        excludedIdentities.end())
        excludedIdentities.push_back(identity);
}

}  // namespace linux_platform

}  // namespace platform
