// Linux implementation of platform.h: the run's log file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/file_descriptor.h"
#include "platform/linux/internal.h"
#include "platform/platform.h"

namespace platform {
using linux_platform::SystemError;

// --- Log file --------------------------------------------------------------

namespace {

linux_platform::FileDescriptor logFd;
std::string logPath;

// Another run writing the same log would destroy it: the second run to
// start stops before it empties or writes anything.
bool LockForThisRun(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

// An existing file is opened as it is, so that what is refused is refused for
// what it is (the kernel's protected_regular would refuse O_CREAT on another
// user's file in a sticky directory with a bare "Permission denied"); only a
// missing one is created, and only if it is still missing.
int OpenOrCreate(const std::string& fileName) {
    // O_NONBLOCK keeps a fifo at that name from blocking the open; O_NOFOLLOW
    // refuses a link.
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = openat(AT_FDCWD, fileName.c_str(), flags);
        if (fd >= 0 || errno != ENOENT) return fd;
        // For the runner alone: anyone who could open it could read names
        // from directories closed to them, or hold a lock on it to stop runs.
        const int created = openat(AT_FDCWD, fileName.c_str(), flags | O_CREAT | O_EXCL, 0600);
        if (created >= 0 || errno != EEXIST) return created;
    }
    return -1;  // errno is EEXIST: someone keeps making and removing it
}

}  // namespace

Error CreateLogFile(const std::string& directory, const std::string& fileName, bool append) {
    const std::string path = directory + "/" + fileName;
    // In the working directory itself, never through its path text, which
    // another user may have turned into a link since the run started. The
    // file is emptied only once it is known to be ours.
    linux_platform::FileDescriptor fd(OpenOrCreate(fileName));
    if (!fd) {
        // ENXIO: a fifo with no reader.
        const int code = errno;
        return SystemError("open", path, code,
                           code == ELOOP   ? "is a symbolic link"
                           : code == ENXIO ? "not a regular file"
                                           : nullptr);
    }
    struct statx status {};
    std::string refusal;
    if (statx(fd.Get(), "", AT_EMPTY_PATH,
              STATX_TYPE | STATX_NLINK | STATX_UID | STATX_INO | STATX_BTIME, &status) != 0 ||
        !S_ISREG(status.stx_mode))
        refusal = "not a regular file";
    else if (status.stx_nlink > 1)  // emptying it would empty the file of another name too
        refusal = "has more than one link";
    else if (status.stx_uid != geteuid())  // its owner could read or change what the run writes
        refusal = "owned by another user";
    if (!refusal.empty()) return SystemError("open", path, 0, refusal.c_str());
    if (!LockForThisRun(fd.Get())) {
        const int code = errno;
        return SystemError("lock", path, code,
                           code == EWOULDBLOCK ? "log in use by another run" : nullptr);
    }
    if (!append && ftruncate(fd.Get(), 0) != 0) return SystemError("ftruncate", path, errno);
    // O_APPEND: each write goes after what the earlier jobs wrote, whatever
    // the descriptor's offset.
    fcntl(fd.Get(), F_SETFL, append ? O_APPEND : 0);
    logFd = std::move(fd);
    logPath = path;
    // The log is never selected, even where it lies in the swept tree.
    linux_platform::ExcludeFromSweep(linux_platform::IdentityFromStatx(status));
    return Error{};
}

Error WriteLogFile(const char* data, std::size_t size) {
    if (const int failure = linux_platform::WriteAll(logFd.Get(), data, size))
        return SystemError("write", logPath, failure);
    return Error{};
}

Error LogFileWriteTime(FILETIME& written) {
    struct statx status {};
    if (statx(logFd.Get(), "", AT_EMPTY_PATH, STATX_MTIME, &status) != 0)
        return SystemError("statx", logPath, errno);
    written = linux_platform::ToFileTime(status.stx_mtime);
    return Error{};
}

Error CloseLogFile() {
    if (const int failure = logFd.Close()) return SystemError("close", logPath, failure);
    return Error{};
}

}  // namespace platform
