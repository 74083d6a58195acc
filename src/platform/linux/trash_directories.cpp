// Which trash a file goes to, and whether it is safe to use: the home trash
// for files on its file system, the trash at the top of any other. A trash
// directory that another user could write, or that is a link, is refused
// with a word on standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "platform/linux/file_descriptor.h"
#include "platform/linux/internal.h"
#include "platform/linux/trash_choice.h"
#include "platform/platform.h"

namespace platform::linux_platform {
namespace {

// The directory that holds the home trash.
std::string DataHomePath() { return XdgDirectory("XDG_DATA_HOME", ".local/share"); }

std::string HomeTrashPath() {
    const std::string dataHome = DataHomePath();
    return dataHome.empty() ? "" : dataHome + "/Trash";
}

FileIdentity IdentityOf(int fd) {
    FileIdentity identity;
    IdentityAt(fd, "", identity);
    return identity;
}

// Says on standard error why a trash directory is passed over or refused:
// without it, a trash another user made first would stop every run with
// nothing but "Operation not permitted".
void ReportTrash(const std::string& path, const std::string& reason) {
    WriteDiagnostic("trash(" + path + "): " + reason);
}

// Opens (creating with mode 0700 when missing) a directory of a trash inside
// `parentFd`, never through a link, and only when it is safe to use; `path`
// names it in messages. Not open, with errno set, otherwise.
FileDescriptor OpenTrashDirectory(int parentFd, const char* name, const std::string& path) {
    if (mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST) return FileDescriptor();
    FileDescriptor fd(openat(parentFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!fd || fstat(fd.Get(), &status) != 0) return FileDescriptor();
    if (const char* problem = OwnDirectoryProblem(status)) {
        ReportTrash(path, problem);
        errno = EPERM;
        return FileDescriptor();
    }
    return fd;
}

// Opens files/ and info/ of a trash directory and keeps the sweep out of all three.
void OpenTrashParts(int trashFd, const std::string& trashPath, Trash& trash) {
    trash.files = OpenTrashDirectory(trashFd, "files", trashPath + "/files");
    if (!trash.files) {
        trash.error = errno;
        return;
    }
    trash.info = OpenTrashDirectory(trashFd, "info", trashPath + "/info");
    if (!trash.info) {
        trash.error = errno;
        return;
    }
    ExcludeFromSweep(IdentityOf(trashFd));
    ExcludeFromSweep(IdentityOf(trash.files.Get()));
    ExcludeFromSweep(IdentityOf(trash.info.Get()));
}

// The home trash, only where no other user can write the directory that
// holds it: such a user could swap the trash for a directory of their own.
Trash OpenHomeTrash() {
    Trash trash;
    const std::string dataHome = DataHomePath();
    if (dataHome.empty()) {
        trash.error = ENOENT;
        return trash;
    }
    SafeDirectory holder;
    if (!OpenDirectorySafely(dataHome, true, holder)) {
        if (!holder.problem.empty()) ReportTrash(dataHome, holder.problem);
        trash.error = holder.error;
        return trash;
    }
    const FileDescriptor holderFd(std::move(holder.fd));
    struct stat status {};
    if (fstat(holderFd.Get(), &status) != 0) {
        trash.error = errno;
    } else if ((status.st_uid != geteuid() && status.st_uid != 0) ||
               (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ReportTrash(dataHome, "writable by others");
        trash.error = EPERM;
    } else {
        const FileDescriptor trashFd =
            OpenTrashDirectory(holderFd.Get(), "Trash", dataHome + "/Trash");
        if (!trashFd) {
            trash.error = errno;
        } else {
            OpenTrashParts(trashFd.Get(), dataHome + "/Trash", trash);
            trash.path = holder.path + "Trash";
        }
    }
    return trash;
}

// $topdir/.Trash/$uid when .Trash is a real directory with the sticky bit,
// else $topdir/.Trash-$uid; each only when it is safe to use, and only where
// the walk that an undo or a purge makes from "/" reaches it again.
FileDescriptor OpenTopDirectoryTrash(int topFd, const struct stat& topStatus,
                                     const std::string& topPath, std::string& trashPath) {
    const std::string uid = std::to_string(geteuid());
    const std::string top = topPath == "/" ? "" : topPath;
    struct stat shared {};
    const bool sharedFound = fstatat(topFd, ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0;
    const TopTrashChoice choice =
        ChooseTopTrash(sharedFound ? &shared : nullptr, topStatus.st_uid, geteuid());
    if (choice.problem != nullptr) ReportTrash(top + "/.Trash", choice.problem);
    if (choice.shared) {
        const FileDescriptor sharedFd(
            openat(topFd, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sharedFd) {
            ExcludeFromSweep(IdentityOf(sharedFd.Get()));
            trashPath = top + "/.Trash/" + uid;
            FileDescriptor userFd = OpenTrashDirectory(sharedFd.Get(), uid.c_str(), trashPath);
            if (userFd) return userFd;
        }
    }
    trashPath = top + "/.Trash-" + uid;
    return OpenTrashDirectory(topFd, (".Trash-" + uid).c_str(), trashPath);
}

Trash OpenTopDirectoryTrashAt(const std::string& topDirectory, dev_t device) {
    Trash trash;
    trash.topDirectory = topDirectory;
    SafeDirectory top;
    if (!OpenDirectorySafely(topDirectory, false, top)) {
        if (!top.problem.empty()) ReportTrash(topDirectory, top.problem);
        trash.error = top.error;
        return trash;
    }
    const FileDescriptor topFd(std::move(top.fd));
    struct stat status {};
    std::string trashPath;
    if (fstat(topFd.Get(), &status) != 0) {
        trash.error = errno;
    } else if (status.st_dev != device) {
        trash.error = EXDEV;  // the mounts changed under the run
    } else if (IsUnsafeTransition(status.st_uid, geteuid())) {
        // Its owner could rename the runner's trash away, and an undo's walk
        // from her directory to the runner's would be refused.
        ReportTrash(topDirectory, "top directory owned by another user");
        trash.error = EPERM;
    } else {
        const FileDescriptor trashFd =
            OpenTopDirectoryTrash(topFd.Get(), status, topDirectory, trashPath);
        if (!trashFd) {
            trash.error = errno;
        } else {
            OpenTrashParts(trashFd.Get(), trashPath, trash);
            trash.path = top.path.substr(0, top.path.size() - 1) +
                         trashPath.substr(topDirectory == "/" ? 0 : topDirectory.size());
        }
    }
    return trash;
}

// Mount points hold "\ooo" escapes for blanks, tabs, newlines and backslashes.
std::string UnescapeMountPoint(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            result += static_cast<char>(std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            result += text[i];
        }
    }
    return result;
}

std::vector<std::string> ReadMountPoints() {
    std::vector<std::string> mountPoints;
    std::ifstream mountInfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountInfo, line)) {
        // mount ID, parent ID, major:minor, root, mount point, ...
        std::size_t at = 0;
        for (int field = 0; field < 4 && at != std::string::npos; ++field)
            at = line.find(' ', at) + 1;
        if (at == 0) continue;
        const std::size_t end = line.find(' ', at);
        mountPoints.push_back(UnescapeMountPoint(line.substr(at, end - at)));
    }
    return mountPoints;
}

std::string LongestMountPrefix(const std::vector<std::string>& mountPoints,
                               const std::string& directory) {
    std::string best = "/";
    for (const std::string& mountPoint : mountPoints) {
        const std::string prefix = mountPoint == "/" ? "/" : mountPoint + "/";
        if (directory.compare(0, prefix.size(), prefix) == 0 && mountPoint.size() >= best.size())
            best = mountPoint;
    }
    return best;
}

// The mount point that holds `directory` (which ends in "/"); later mounts
// hide earlier ones on the same point. The mount table is read again when
// the one at hand does not fit the file's device: mounts come and go.
std::string TopDirectoryOf(const std::string& directory, dev_t device) {
    static std::vector<std::string> mountPoints = ReadMountPoints();
    std::string best = LongestMountPrefix(mountPoints, directory);
    struct stat status {};
    if (stat(best.c_str(), &status) != 0 || status.st_dev != device) {
        mountPoints = ReadMountPoints();
        best = LongestMountPrefix(mountPoints, directory);
    }
    return best;
}

}  // namespace

namespace {

std::map<std::pair<TrashUse, std::string>, Trash> trashes;

}  // namespace

Trash& CachedTrash(TrashUse use, const std::string& key, bool& fresh) {
    const auto [found, added] = trashes.try_emplace({use, key});
    fresh = added;
    return found->second;
}

void CloseRecordTrashes() {
    for (auto at = trashes.begin(); at != trashes.end();)
        at = at->first.first == TrashUse::Records ? trashes.erase(at) : std::next(at);
}

Trash& HomeTrash() {
    bool fresh = false;
    Trash& trash = CachedTrash(TrashUse::Moves, "", fresh);
    if (fresh) trash = OpenHomeTrash();
    return trash;
}

dev_t HomeTrashDevice() {
    static const dev_t device = [] {
        std::string path = HomeTrashPath();
        struct stat status {};
        // The nearest existing directory tells the file system of a trash not
        // yet made.
        while (!path.empty() && stat(path.c_str(), &status) != 0)
            path = path.substr(0, path.find_last_of('/'));
        return path.empty() ? static_cast<dev_t>(-1) : status.st_dev;
    }();
    return device;
}

Trash& TopDirectoryTrashOf(const std::string& directory, dev_t device) {
    const std::string topDirectory = TopDirectoryOf(directory, device);
    bool fresh = false;
    Trash& trash = CachedTrash(TrashUse::Moves, topDirectory, fresh);
    if (fresh) trash = OpenTopDirectoryTrashAt(topDirectory, device);
    return trash;
}

namespace {

std::vector<FileIdentity> homeTrashDirectories;

}  // namespace

void RegisterExistingTrash() {
    const std::string path = HomeTrashPath();
    if (path.empty()) return;
    for (const char* part : {"", "/files", "/info"}) {
        const FileDescriptor fd(open((path + part).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd) continue;
        homeTrashDirectories.push_back(IdentityOf(fd.Get()));
        ExcludeFromSweep(homeTrashDirectories.back());
    }
}

bool IsTrashDirectory(dev_t device, ino_t inode) {
    for (const FileIdentity& identity : homeTrashDirectories)
        if (identity.device == device && identity.inode == inode) return true;
    return false;
}

}  // namespace platform::linux_platform
