// What the options of a sweep ask of a listed entry beyond its listing: is
// a file locked, is an emptied directory removable, are the times there.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "platform/linux/file_descriptor.h"
#include "platform/linux/internal.h"
#include "platform/platform.h"

namespace platform {

using namespace linux_platform;  // NOLINT(google-build-using-namespace)

namespace {

std::string PathOf(ListingHandle listing, const ListingEntry& entry) {
    return ListingPath(listing) + std::string(entry.name);
}

// Whether `fd` is still the entry listed: its name may have been taken by
// another file since.
bool IsListedEntry(int fd, const ListingEntry& entry) {
    FileIdentity identity;
    return IdentityAt(fd, "", identity) && AsFileId(identity) == entry.identity;
}

// The kernel's table of locks and leases: each line names its file as
// "MAJ:MIN:INODE", the device's numbers in hex, after the kind and the
// holder ("1: FLOCK  ADVISORY  WRITE 25295 fe:00:10952930 0 EOF").
bool ParseLockedFile(const char* line, const char* end, std::pair<dev_t, ino_t>& file) {
    for (const char* word = line; word < end;) {
        const char* wordEnd = std::find(word, end, ' ');
        if (std::count(word, wordEnd, ':') == 2) {
            unsigned major = 0, minor = 0;
            unsigned long long inode = 0;
            int used = 0;
            const std::string text(word, wordEnd);
            if (std::sscanf(text.c_str(), "%x:%x:%llu%n", &major, &minor, &inode, &used) == 3 &&
                static_cast<std::size_t>(used) == text.size()) {
                file = {makedev(major, minor), static_cast<ino_t>(inode)};
                return true;
            }
        }
        word = wordEnd + 1;
    }
    return false;
}

// The files some lock or lease is on, sorted; 0, or the errno of the read.
int ReadLockTable(std::vector<std::pair<dev_t, ino_t>>& files) {
    static std::string text;  // its room kept between directories
    files.clear();
    text.clear();
    const FileDescriptor fd(open("/proc/locks", O_RDONLY | O_CLOEXEC));
    if (!fd) return errno;
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    for (std::size_t at = 0; at < text.size();) {
        std::size_t lineEnd = text.find('\n', at);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        std::pair<dev_t, ino_t> file;
        if (ParseLockedFile(text.data() + at, text.data() + lineEnd, file)) files.push_back(file);
        at = lineEnd + 1;
    }
    std::sort(files.begin(), files.end());
    return 0;
}

// The device the kernel's tables name the file system of `directoryFd` by,
// that of its mount: not always the one stat gives (btrfs gives each
// subvolume a device of its own). 0 when it cannot be told.
dev_t TableDevice(int directoryFd) {
    struct statx status {};
    if (statx(directoryFd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0 ||
        (status.stx_mask & STATX_MNT_ID) == 0)
        return 0;
    static std::map<std::uint64_t, dev_t> known;  // mounts stay as they are for a run
    const auto found = known.find(status.stx_mnt_id);
    if (found != known.end()) return found->second;
    const FileStream mounts(std::fopen("/proc/self/mountinfo", "re"));
    if (!mounts) return 0;
    dev_t device = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, mounts.get()) != nullptr) {
        unsigned long long id = 0;
        unsigned major = 0, minor = 0;
        if (std::sscanf(line, "%llu %*u %u:%u", &id, &major, &minor) == 3 &&
            id == status.stx_mnt_id) {
            device = makedev(major, minor);
            break;
        }
        // The rest of a line longer than the buffer is not a line of its own.
        while (std::strchr(line, '\n') == nullptr && std::fgets(line, sizeof line, mounts.get())) {
        }
    }
    known[status.stx_mnt_id] = device;
    return device;
}

// The table as read for one directory's files.
struct HeldFiles {
    ListingHandle listing = 0;
    std::string directory;
    dev_t tableDevice = 0;
    std::vector<std::pair<dev_t, ino_t>> files;
    int error = 0;

    bool Holds(dev_t device, ino_t inode) const {
        return std::binary_search(files.begin(), files.end(), std::make_pair(device, inode));
    }
};

// Whether the directory open as `fd` holds nothing but "." and "..": only
// then is anything written into the record for it. 0 or an errno.
int IsEmpty(int fd, bool& empty) {
    alignas(8) char buffer[4096];
    empty = true;
    for (;;) {
        const long length = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (length < 0) return errno;
        if (length == 0) return 0;
        for (long at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                empty = false;
                return 0;
            }
        }
    }
}

}  // namespace

bool KeepsChangeTimes() { return true; }
bool CanTellLockedFiles() { return true; }

Error CheckCreationTimes(const std::string& directoryPath) {
    struct statx status {};
    if (statx(AT_FDCWD, directoryPath.c_str(), 0, STATX_BTIME, &status) != 0)
        return SystemError("created", directoryPath, errno);
    if ((status.stx_mask & STATX_BTIME) == 0)
        return SystemError("created", directoryPath, EOPNOTSUPP,
                           "its file system keeps no creation times");
    return Error{};
}

// Any lock or lease any process holds (flock, POSIX, open file description,
// lease, delegation), as the kernel's table of them tells: the file is
// neither locked nor opened to find out, which would refuse another
// process's lock for that moment or break its lease. Read once for each
// directory the sweep checks files of, since locks come and go as it runs.
Error CheckLocked(ListingHandle listing, const ListingEntry& entry, bool& locked) {
    static HeldFiles held;
    static ListedFile file;  // its strings kept between files
    locked = false;
    if (held.listing != listing || held.directory != ListingPath(listing)) {
        ListedFileOf(listing, entry, file);
        held.listing = listing;
        held.directory = ListingPath(listing);
        held.tableDevice = TableDevice(file.directoryFd);
        held.error = ReadLockTable(held.files);
    }
    if (held.error != 0)
        return SystemError("lock", PathOf(listing, entry), held.error,
                           ("/proc/locks: " + std::string(std::strerror(held.error))).c_str());
    const FileIdentity identity = AsFileIdentity(entry.identity);
    locked = held.Holds(identity.device, identity.inode) ||
             (held.tableDevice != 0 && held.Holds(held.tableDevice, identity.inode));
    return Error{};
}

Error RemoveEmptyDirectory(ListingHandle parent, const ListingEntry& entry,
                           const std::string& directoryPath, bool& removed) {
    removed = false;
    static ListedFile file;
    ListedFileOf(parent, entry, file);
    MoveRecorder* recorder = CurrentMoveRecorder();
    // Open for reading where its attributes go into the record.
    const FileDescriptor fd(
        openat(file.directoryFd, file.name.c_str(),
               (recorder != nullptr ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return SystemError("rmdir", directoryPath, errno);
    // Another user may have put a directory of hers under the name.
    if (!IsListedEntry(fd.Get(), entry)) return SystemError("rmdir", directoryPath, ESTALE);
    if (recorder != nullptr) {
        bool empty = false;
        if (const int error = IsEmpty(fd.Get(), empty))
            return SystemError("rmdir", directoryPath, error);
        if (!empty) return Error{};
        DirectoryProperties properties;
        if (const int error = ReadDirectoryAttributes(fd.Get(), properties))
            return SystemError("xattr", directoryPath, error);
        if (!EnteredTimes(file.identity, properties)) {
            struct statx status {};
            if (statx(fd.Get(), "", AT_EMPTY_PATH, STATX_ATIME | STATX_MTIME, &status) != 0)
                return SystemError("rmdir", directoryPath, errno);
            properties.accessTime =
                static_cast<std::int64_t>(status.stx_atime.tv_sec) * 1000000000 +
                status.stx_atime.tv_nsec;
            properties.modifyTime =
                static_cast<std::int64_t>(status.stx_mtime.tv_sec) * 1000000000 +
                status.stx_mtime.tv_nsec;
        }
        if (Error error = recorder->Removing(file.canonicalDirectory + file.name + "/", properties))
            return error;
    }
    if (unlinkat(file.directoryFd, file.name.c_str(), AT_REMOVEDIR) != 0)
        return errno == ENOTEMPTY || errno == EEXIST ? Error{}
                                                     : SystemError("rmdir", directoryPath, errno);
    removed = true;
    return Error{};
}

}  // namespace platform
