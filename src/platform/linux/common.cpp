// Small pieces the Linux implementation files share.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/internal.h"

namespace platform::linux_platform {

// The birth time, in nanoseconds, is filled in only when stx_mask says the filesystem supplied
// one.
FileIdentity IdentityFromStatx(const struct statx& status) {
    FileIdentity identity{makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino, 0};
    if ((status.stx_mask & STATX_BTIME) != 0)
        identity.birthTime = status.stx_btime.tv_sec * 1000000000LL + status.stx_btime.tv_nsec;
    return identity;
}

// An empty name asks about directoryFd itself. On failure, identity and mode are left untouched;
// mode may be null when the caller does not need it.
bool IdentityAt(int directoryFd, const char* name, FileIdentity& identity, unsigned* mode) {
    struct statx status {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    if (statx(directoryFd, name, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &status) != 0)
        return false;
    identity = IdentityFromStatx(status);
    if (mode != nullptr) *mode = status.stx_mode;
    return true;
}

// The code is passed in rather than read from errno, which a call in between could change. A given
// reason replaces the system's wording but not the code.
Error SystemError(const char* operation, const std::string& path, int error, const char* reason) {
    const std::string said = reason != nullptr ? reason : std::strerror(error);
    return Error{error, std::string(operation) + "(" + path + "): " + said, said};
}

// A relative value in the variable or in HOME is ignored. The variable's value is returned as it
// is, while underHome is added only to a home directory; with no home found, the result is empty.
std::string XdgDirectory(const char* variable, const char* underHome) {
    const char* set = std::getenv(variable);
    if (set != nullptr && set[0] == '/') return set;
    const char* home = std::getenv("HOME");
    std::string homeDirectory = home != nullptr && home[0] == '/' ? home : "";
    if (homeDirectory.empty()) {
        const passwd* user = getpwuid(getuid());
        if (user != nullptr && user->pw_dir != nullptr) homeDirectory = user->pw_dir;
    }
    return homeDirectory.empty() ? "" : homeDirectory + "/" + underHome;
}

// Returns null when there is no problem. The link test can only match a status taken without
// following links.
const char* OwnDirectoryProblem(const struct stat& status) {
    if (S_ISLNK(status.st_mode)) return "a symbolic link";
    if (!S_ISDIR(status.st_mode)) return "not a directory";
    if (status.st_uid != geteuid()) return "not owned by you";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by others";
    return nullptr;
}

// Returns 0 or an errno value. After a short write it goes on with the rest: 4 of 10 bytes written
// leaves 6 to go.
int WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        // Without this, a write that makes no progress would repeat forever.
        if (written == 0) return ENOSPC;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

}  // namespace platform::linux_platform
