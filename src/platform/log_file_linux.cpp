// Linux implementation of platform.h: the run's log file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux_internal.h"
#include "platform/platform.h"

namespace platform {
using linux_platform::ErrorText;

// --- Log file --------------------------------------------------------------

namespace {

int logFd = -1;
std::string logPath;

}  // namespace

namespace {

// Another run writing the same log would destroy it. A write lock of the
// open file description needs the file open for writing, so a user who can
// only read the log cannot hold it to stop root's runs.
bool LockForThisRun(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

}  // namespace

bool CreateLogFile(const std::string& directory, const std::string& fileName, std::string& error) {
    const std::string path = directory + "/" + fileName;
    // In the working directory itself, never through its path text, which
    // another user may have turned into a link since the run started.
    // O_NONBLOCK keeps a fifo at that name from blocking the open; O_NOFOLLOW
    // refuses a link. The file is emptied only once it is known to be ours.
    const int fd = openat(AT_FDCWD, fileName.c_str(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        // ENXIO: a fifo with no reader.
        error = errno == ELOOP   ? "open(" + path + "): is a symbolic link"
                : errno == ENXIO ? "open(" + path + "): not a regular file"
                                 : ErrorText("open", path, errno);
        return false;
    }
    struct statx status {};
    std::string refusal;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_NLINK | STATX_UID | STATX_INO | STATX_BTIME,
              &status) != 0 ||
        !S_ISREG(status.stx_mode))
        refusal = "not a regular file";
    else if (status.stx_nlink > 1)  // emptying it would empty the file of another name too
        refusal = "has more than one link";
    else if (status.stx_uid != geteuid())  // its owner could read or change what the run writes
        refusal = "owned by another user";
    if (!refusal.empty()) {
        error = "open(" + path + "): " + refusal;
        close(fd);
        return false;
    }
    if (!LockForThisRun(fd)) {
        error = errno == EAGAIN || errno == EACCES ? "lock(" + path + "): log in use by another run"
                                                   : ErrorText("lock", path, errno);
        close(fd);
        return false;
    }
    if (ftruncate(fd, 0) != 0) {
        error = ErrorText("ftruncate", path, errno);
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, 0);
    logFd = fd;
    logPath = path;
    // The log is never selected, even where it lies in the swept tree.
    linux_platform::ExcludeFromSweep(linux_platform::IdentityFromStatx(status));
    return true;
}

bool WriteLogFile(const char* data, std::size_t size, std::string& error) {
    if (const int failure = linux_platform::WriteAll(logFd, data, size)) {
        error = ErrorText("write", logPath, failure);
        return false;
    }
    return true;
}

bool CloseLogFile(std::string& error) {
    const int fd = logFd;
    logFd = -1;
    if (close(fd) != 0) {
        error = ErrorText("close", logPath, errno);
        return false;
    }
    return true;
}

}  // namespace platform
