// Linux implementation of platform.h: the files of --jobs and --metrics.
// Root runs the jobs it reads: a job file, and the directory that holds it,
// must be such that no other user could have written them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/linux/file_descriptor.h"
#include "platform/linux/internal.h"
#include "platform/platform.h"

namespace platform {
using linux_platform::DirectoryStream;
using linux_platform::FileDescriptor;
using linux_platform::SafeDirectory;
using linux_platform::SystemError;

namespace {

constexpr std::size_t kMostJobFileBytes = 1 << 20;
// A name of 64 random bits is taken only by chance; a few tries are plenty.
constexpr int kTemporaryNameTries = 8;

// Root's or the runner's, and writable by no one else; empty when it is.
std::string ForeignWriterProblem(const struct stat& status) {
    if (status.st_uid != 0 && status.st_uid != geteuid())
        return "owned by user " + std::to_string(status.st_uid) + ", neither root nor you";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by others (chmod go-w)";
    return "";
}

std::string Absolute(const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : CurrentDirectory() + "/" + path;
}

// Opens the directory of an absolute or relative path by the start path's
// rule: no link of another user's followed on the way.
Error OpenSafely(const std::string& directory, FileDescriptor& fd) {
    SafeDirectory opened;
    if (!linux_platform::OpenDirectorySafely(Absolute(directory), false, opened)) {
        if (!opened.problem.empty()) return Error{opened.error, opened.problem};
        return SystemError("open", directory, opened.error);
    }
    fd = std::move(opened.fd);
    return Error{};
}

void SplitPath(const std::string& path, std::string& directory, std::string& name) {
    const std::size_t slash = path.find_last_of('/');
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The whole of the regular file `name` of the open directory, checked on the
// descriptor it was read from.
Error ReadJobFile(int directoryFd, const std::string& path, const char* name, std::string& text) {
    // O_NONBLOCK: a fifo of that name must not stop the run.
    FileDescriptor fd(openat(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP) return SystemError("open", path, ELOOP, "is a symbolic link");
        return SystemError("open", path, errno);
    }
    struct stat status {};
    if (fstat(fd.Get(), &status) != 0) return SystemError("stat", path, errno);
    const std::string problem = !S_ISREG(status.st_mode) ? "not a regular file"
                                : static_cast<std::size_t>(status.st_size) > kMostJobFileBytes
                                    ? "larger than 1 MiB"
                                    : ForeignWriterProblem(status);
    if (!problem.empty()) return SystemError("open", path, 0, problem.c_str());
    char buffer[8192];
    ssize_t got = 0;
    while ((got = read(fd.Get(), buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return SystemError("read", path, errno);
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMostJobFileBytes)
            return SystemError("read", path, 0, "larger than 1 MiB");
    }
    return Error{};
}

}  // namespace

Error ReadJobFiles(const std::string& directory,
                   const std::function<bool(const std::string&)>& isJobFile,
                   std::vector<JobFileText>& files) {
    files.clear();
    FileDescriptor fd;
    if (const Error error = OpenSafely(directory, fd)) return error;
    struct stat status {};
    if (fstat(fd.Get(), &status) != 0) return SystemError("stat", directory, errno);
    const std::string problem = ForeignWriterProblem(status);
    if (!problem.empty()) return SystemError("jobs", directory, 0, problem.c_str());
    // The listing reads a descriptor of its own; the files are opened from
    // the one checked.
    const DirectoryStream listing(
        FileDescriptor(openat(fd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!listing) return SystemError("list", directory, errno);
    const std::string prefix = directory + (directory.back() == '/' ? "" : "/");
    for (;;) {
        // A listing cut short by an error must not pass for the whole one:
        // the jobs of the files it missed would silently not run.
        errno = 0;
        const dirent* entry = readdir(listing.Get());
        if (entry == nullptr) {
            const int error = errno;
            if (error == 0) return Error{};
            files.clear();
            return SystemError("list", directory, error);
        }
        const std::string name = entry->d_name;
        if (name[0] == '.' || !isJobFile(name)) continue;
        struct stat entryStatus {};
        if (fstatat(fd.Get(), entry->d_name, &entryStatus, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(entryStatus.st_mode))
            continue;
        JobFileText file{name, "", Error{}};
        file.error = ReadJobFile(fd.Get(), prefix + name, entry->d_name, file.text);
        files.push_back(std::move(file));
    }
}

Error WriteFileAtomically(const std::string& path, const std::string& text) {
    std::string directory, name;
    SplitPath(path, directory, name);
    FileDescriptor directoryFd;
    if (const Error error = OpenSafely(directory, directoryFd)) return error;
    // Hidden and without the file's own ending, so that a reader of "*.prom"
    // never reads it half written; named at random, so that another user who
    // may write the directory cannot take the name before the run does.
    std::string temporary;
    FileDescriptor fd;
    for (int tries = 0; !fd && tries < kTemporaryNameTries; ++tries) {
        std::uint64_t random = 0;
        if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return SystemError("write", path, errno);
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp",
                      static_cast<unsigned long long>(random));
        temporary = "." + name + suffix;
        // Readable by all: a collector running as its own user reads it.
        fd.Reset(openat(directoryFd.Get(), temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd && errno != EEXIST) return SystemError("write", path, errno);
    }
    if (!fd) return SystemError("write", path, EEXIST);
    int failure = linux_platform::WriteAll(fd.Get(), text.data(), text.size());
    if (failure == 0 && fsync(fd.Get()) != 0) failure = errno;
    if (failure == 0) failure = fd.Close();
    if (failure == 0 &&
        renameat(directoryFd.Get(), temporary.c_str(), directoryFd.Get(), name.c_str()) != 0)
        failure = errno;
    if (failure == 0) return Error{};
    unlinkat(directoryFd.Get(), temporary.c_str(), 0);
    return SystemError("write", path, failure);
}

}  // namespace platform
