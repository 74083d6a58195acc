// The way back of an undo: the directory a file came from, walked from "/"
// one name at a time without following any link (the record holds it with
// its links resolved), made again where missing. The core's rule judges each
// directory found on the way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/linux/file_descriptor.h"
#include "platform/linux/internal.h"
#include "platform/trash_records.h"

namespace platform {

bool RestoresUnderAnotherName() { return true; }

bool GrantsMoreThan(std::uint32_t mode, std::uint32_t recorded) {
    return (mode & (S_IRWXU | S_IRWXG | S_IRWXO) & ~recorded) != 0;
}

bool LetsGroupIn(std::uint32_t mode) { return (mode & S_IRWXG) != 0; }

bool LostSticky(std::uint32_t mode, std::uint32_t recorded) {
    return (recorded & S_ISVTX) != 0 && (mode & S_ISVTX) == 0 && (mode & (S_IWGRP | S_IWOTH)) != 0;
}

using namespace linux_platform;  // NOLINT(google-build-using-namespace)

namespace {

DirectoryFacts FactsOf(const struct stat& status) {
    return DirectoryFacts{status.st_uid, status.st_gid, status.st_mode & 07777u};
}

// Whether `fd` is the very directory just made by this process: another
// user could have put one of root's own directories under its name
// meanwhile. The file system stamps a new directory from the coarse clock.
bool IsJustMade(int fd, const timespec& before) {
    struct statx made {};
    return statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_UID | STATX_NLINK,
                 &made) == 0 &&
           (made.stx_mask & STATX_BTIME) != 0 && made.stx_uid == geteuid() && made.stx_nlink == 2 &&
           (made.stx_btime.tv_sec > before.tv_sec ||
            (made.stx_btime.tv_sec == before.tv_sec &&
             made.stx_btime.tv_nsec >= static_cast<unsigned>(before.tv_nsec)));
}

// Makes a missing directory again: as the run found it where the record
// says (and, where the run removed it, with its attributes and times), so
// that its owner reaches her files again; else owned as the directory above
// it, mode 0700. `made` when it is the one made here. `fresh`: a name that
// is taken fails (EEXIST) rather than being opened.
FileDescriptor MakeDirectoryAgain(int parentFd, const std::string& name, const std::string& path,
                                  const WayBackRule& rule, bool& made, bool fresh = false) {
    const DirectoryFacts* recorded = rule.Recorded(path);
    timespec before{};
    clock_gettime(CLOCK_REALTIME_COARSE, &before);
    if (mkdirat(parentFd, name.c_str(), 0700) != 0 && (fresh || errno != EEXIST))
        return FileDescriptor();
    FileDescriptor fd(
        openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    made = fd && IsJustMade(fd.Get(), before);
    if (!made) return fd;
    struct stat parent {};
    if (recorded != nullptr) {
        GiveBackDirectory(fd.Get(), path, *recorded, rule.RecordedProperties(path), rule);
    } else if (geteuid() == 0 && fstat(parentFd, &parent) == 0 && parent.st_uid != 0) {
        if (fchown(fd.Get(), parent.st_uid, parent.st_gid) != 0) {
            // It stays root's, mode 0700: the file is back all the same.
        }
    }
    return fd;
}

Error Refused(const std::string& reason) { return Error{0, "undo: " + reason, reason}; }

// The next directory of the walk, made when missing and `make`; `inTheWay`
// when something else stands in its place.
Error StepInto(int fd, const std::string& name, const std::string& walked, bool make,
               const WayBackRule& rule, FileDescriptor& child, bool& made, bool& missing,
               bool& inTheWay) {
    child.Reset(openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child && errno == ENOENT && make) {
        child = MakeDirectoryAgain(fd, name, walked + "/", rule, made);
        if (!child && errno != ENOENT)
            return Refused("cannot make " + walked + ": " + std::strerror(errno));
    }
    if (child) return Error{};
    const int error = errno;
    if (error == ENOENT) {
        missing = true;
        return Refused("its directory " + walked + " is missing");
    }
    inTheWay = error == ELOOP || error == ENOTDIR;
    return Refused(inTheWay ? walked + " is no longer a directory (a link or a file)"
                            : walked + ": " + std::strerror(error));
}

// In place of a directory the walk may not go through, another beside it
// under a free name, made as the record gives it: never one that stood
// there already. `refusal` stands when none can be.
Error MakeInstead(int fd, const std::string& name, const std::string& walked, WayBackRule& rule,
                  FileDescriptor& child, const Error& refusal) {
    const std::string above = walked.substr(0, walked.size() - name.size());
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const std::string instead = rule.NameInstead(name, attempt);
        if (instead.empty()) break;
        bool made = false;
        child = MakeDirectoryAgain(fd, instead, walked + "/", rule, made, true);
        if (child && made) {
            rule.NoteMadeInstead(walked + "/", instead);
            return Error{};
        }
        if (!child && errno != EEXIST)
            return Refused("cannot make " + above + instead + ": " + std::strerror(errno));
    }
    return refusal;
}

// The directory made instead of `walked` earlier in this undo, if any.
FileDescriptor OpenMadeInstead(int fd, const std::string& walked, const WayBackRule& rule) {
    const std::string instead = rule.MadeInstead(walked + "/");
    if (instead.empty()) return FileDescriptor();
    return FileDescriptor(
        openat(fd, instead.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

Error OpenDirectoryForUndo(const std::string& path, bool make, WayBackRule& rule,
                           UndoDirectory& directory, bool& missing) {
    missing = false;
    FileDescriptor fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat current {};
    if (!fd || fstat(fd.Get(), &current) != 0) return Refused(std::strerror(errno));
    std::size_t start = 1;
    while (start < path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string name = path.substr(start, end - start);
        const std::string walked = path.substr(0, end);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") return Refused("a path with \"..\"");
        FileDescriptor child = make ? OpenMadeInstead(fd.Get(), walked, rule) : FileDescriptor();
        bool made = false;
        bool inTheWay = false;
        Error error;
        if (!child)
            error = StepInto(fd.Get(), name, walked, make, rule, child, made, missing, inTheWay);
        struct stat status {};
        if (!error && fstat(child.Get(), &status) != 0)
            return Refused(walked + ": " + std::strerror(errno));
        // One made here is as recorded, or the runner's own.
        if (!error && !made) {
            const std::string refusal =
                rule.Refusal(walked + "/", FactsOf(status), FactsOf(current));
            inTheWay = !refusal.empty();
            if (inTheWay) error = Refused(refusal);
        }
        if (error && inTheWay) {
            // What the directory above lets in is what it let in then: a
            // directory made there, as recorded, is as safe as the old one.
            missing = !make;
            if (!make) return error;
            if (Error instead = MakeInstead(fd.Get(), name, walked, rule, child, error))
                return instead;
            if (fstat(child.Get(), &status) != 0)
                return Refused(walked + ": " + std::strerror(errno));
        } else if (error) {
            return error;
        }
        fd = std::move(child);
        current = status;
    }
    directory.Reset(fd.Release());
    return Error{};
}

void UndoDirectory::CloseOpened(std::intptr_t handle) {
    const FileDescriptor closing(static_cast<int>(handle));
}

bool IdentityIn(const UndoDirectory& directory, const std::string& name, FileId& identity) {
    FileIdentity found;
    if (!IdentityAt(static_cast<int>(directory.Handle()), name.c_str(), found)) return false;
    identity = AsFileId(found);
    return true;
}

}  // namespace platform
