// What the options of a sweep ask of a listed entry beyond its listing: is
// a file locked, is an emptied directory removable, are the times there.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
        return Error{EOPNOTSUPP,
                     "created(" + directoryPath + "): its file system keeps no creation times"};
    return Error{};
}

// A lock of either kind, flock or POSIX (fcntl, lockf), held by any process.
Error CheckLocked(ListingHandle listing, const ListingEntry& entry, bool& locked) {
    static ListedFile file;  // its strings kept between files
    ListedFileOf(listing, entry, file);
    locked = false;
    const FileDescriptor fd(openat(file.directoryFd, file.name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return SystemError("lock", PathOf(listing, entry), errno);
    if (!IsListedEntry(fd.Get(), entry)) return SystemError("lock", PathOf(listing, entry), ESTALE);
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return SystemError("lock", PathOf(listing, entry), errno);
        locked = true;
        return Error{};
    }
    flock(fd.Get(), LOCK_UN);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fcntl(fd.Get(), F_OFD_GETLK, &probe) != 0)
        return SystemError("lock", PathOf(listing, entry), errno);
    locked = probe.l_type != F_UNLCK;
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
