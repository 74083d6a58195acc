// What the options of a sweep ask of a listed entry beyond its listing: is
// a file locked, is an emptied directory removable, are the times there.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    const FileDescriptor fd(
        openat(file.directoryFd, file.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return SystemError("rmdir", directoryPath, errno);
    // Another user may have put a directory of hers under the name.
    if (!IsListedEntry(fd.Get(), entry)) return SystemError("rmdir", directoryPath, ESTALE);
    if (unlinkat(file.directoryFd, file.name.c_str(), AT_REMOVEDIR) != 0)
        return errno == ENOTEMPTY || errno == EEXIST ? Error{}
                                                     : SystemError("rmdir", directoryPath, errno);
    removed = true;
    return Error{};
}

}  // namespace platform
