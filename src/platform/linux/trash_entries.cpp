// The trash entries a record names, found again for --runs, --undo and
// --purge: a file in files/ and its info file in info/. The trash may be
// reached through directories a hostile user can write: each trash is opened
// once, safely, and every entry is reached from its descriptors, never
// following a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "platform/hex_text.h"
#include "platform/linux/file_descriptor.h"
#include "platform/linux/internal.h"
#include "platform/trash_records.h"

namespace platform {

using namespace linux_platform;  // NOLINT(google-build-using-namespace)

namespace {

const std::string kInfoSuffix = ".trashinfo";
// The largest info file read: its path and its mark's line, each written up
// to three times a 32 KiB path's length.
constexpr off_t kMostInfoFileBytes = 1 << 20;

// A trash directory's files/ or info/: the user's own, and no one else's to write.
bool OpenPart(int trashFd, const char* name, const std::string& path, FileDescriptor& part,
              Error& problem) {
    part.Reset(openat(trashFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!part || fstat(part.Get(), &status) != 0) {
        problem = SystemError("open", path + "/" + name, errno);
        part.Reset();
        return false;
    }
    if (const char* own = OwnDirectoryProblem(status)) {
        problem = SystemError("runs", path + "/" + name, 0, own);
        part.Reset();
        return false;
    }
    return true;
}

// Each trash opened once, for all the entries that name it, while records
// are open (CloseRecordTrashes).
const Trash& TrashAt(const std::string& path) {
    bool fresh = false;
    Trash& parts = CachedTrash(TrashUse::Records, path, fresh);
    if (!fresh) return parts;
    SafeDirectory trash;
    struct stat status {};
    if (!OpenDirectorySafely(path, false, trash)) {
        parts.problem = trash.problem.empty() ? SystemError("open", path, trash.error)
                                              : Error{trash.error, trash.problem};
        // The message names the trash: the caller names the file.
        parts.problem.reason = parts.problem.text;
        return parts;
    }
    const FileDescriptor trashFd(std::move(trash.fd));
    if (fstat(trashFd.Get(), &status) != 0 || OwnDirectoryProblem(status) != nullptr) {
        const char* problem = OwnDirectoryProblem(status);
        const std::string text =
            "trash(" + path + "): " + (problem != nullptr ? problem : "cannot be read");
        parts.problem = Error{0, text, text};
    } else if (OpenPart(trashFd.Get(), "files", path, parts.files, parts.problem)) {
        OpenPart(trashFd.Get(), "info", path, parts.info, parts.problem);
    }
    // The message names the trash: the caller names the file.
    if (parts.problem) parts.problem.reason = parts.problem.text;
    return parts;
}

bool ReadInfoText(int infoFd, const std::string& infoName, std::string& text, struct stat& status) {
    const FileDescriptor fd(
        openat(infoFd, infoName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size >= kMostInfoFileBytes)
        return false;
    text.clear();
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t length = pread(fd.Get(), buffer, sizeof buffer, offset);
        if (length < 0 && errno == EINTR) continue;
        if (length < 0) return false;
        if (length == 0) return true;
        text.append(buffer, static_cast<std::size_t>(length));
        offset += length;
    }
}

// "[Trash Info]", the path, the date, then whatever follows.
void ParseInfo(const std::string& text, TrashEntryFacts& facts) {
    const std::string head = "[Trash Info]\nPath=";
    const std::string dateKey = "\nDeletionDate=";
    const std::size_t dateAt = text.find(dateKey);
    if (text.compare(0, head.size(), head) != 0 || dateAt == std::string::npos ||
        dateAt < head.size())
        return;
    const std::size_t dateEnd = text.find('\n', dateAt + dateKey.size());
    if (dateEnd == std::string::npos ||
        !PercentDecoded(text.substr(head.size(), dateAt - head.size()), facts.indexPath))
        return;
    facts.indexDate = text.substr(dateAt + dateKey.size(), dateEnd - dateAt - dateKey.size());
    facts.indexTail = text.substr(dateEnd + 1);
}

void ReadIndex(const Trash& trash, const std::string& name, TrashEntryFacts& facts) {
    facts.indexRead = true;
    std::string text;
    struct stat status {};
    if (ReadInfoText(trash.info.Get(), name + kInfoSuffix, text, status)) ParseInfo(text, facts);
}

}  // namespace

bool TrashKeepsMarks() { return true; }

// Every trash here keeps marks: the core never asks.
Error ShownTrashItems(const TrashEntry&, std::vector<ShownTrashItem>& items) {
    items.clear();
    return Error{};
}

TrashEntryFacts LookAtTrashEntry(const TrashEntry& entry, bool readIndex) {
    TrashEntryFacts facts;
    const Trash& trash = TrashAt(entry.trash);
    if (trash.problem) {
        facts.trashProblem = trash.problem;
        return facts;
    }
    struct statx status {};
    if (statx(trash.files.Get(), entry.name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_INO | STATX_BTIME | STATX_SIZE, &status) == 0) {
        facts.fileFound = true;
        facts.file = AsFileId(IdentityFromStatx(status));
        facts.size = static_cast<std::int64_t>(status.stx_size);
    } else if (errno != ENOENT) {
        // Neither the file nor its absence is known: nothing of it is the run's.
        facts.indexRead = true;
        return facts;
    }
    FileIdentity index;
    facts.indexFound = IdentityAt(trash.info.Get(), (entry.name + kInfoSuffix).c_str(), index);
    if (facts.indexFound) facts.index = AsFileId(index);
    if (readIndex && facts.indexFound) ReadIndex(trash, entry.name, facts);
    if (readIndex) facts.indexRead = true;
    return facts;
}

Error RestoreTrashEntry(const TrashEntry& entry, const UndoDirectory& directory,
                        const std::string& baseName, bool& taken) {
    taken = false;
    const Trash& trash = TrashAt(entry.trash);
    if (trash.problem) return trash.problem;
    if (renameat2(trash.files.Get(), entry.name.c_str(), static_cast<int>(directory.Handle()),
                  baseName.c_str(), RENAME_NOREPLACE) != 0) {
        taken = errno == EEXIST;
        Error error = SystemError("rename", entry.originalPath, errno);
        if (taken) error.reason = "its name is taken by another file";
        return error;
    }
    // The file is back: an index entry left over names no file, and the
    // next tidying drops it.
    static_cast<void>(DropTrashIndex(entry));
    return Error{};
}

Error EraseTrashEntry(const TrashEntry& entry) {
    const Trash& trash = TrashAt(entry.trash);
    if (trash.problem) return trash.problem;
    if (unlinkat(trash.files.Get(), entry.name.c_str(), 0) != 0) {
        return SystemError("unlink", entry.trash + "/files/" + entry.name, errno);
    }
    // The file is gone for good: an index entry left over names no file,
    // and the next tidying drops it.
    static_cast<void>(DropTrashIndex(entry));
    return Error{};
}

Error DropTrashIndex(const TrashEntry& entry) {
    const Trash& trash = TrashAt(entry.trash);
    if (trash.problem) return trash.problem;
    const std::string infoName = entry.name + kInfoSuffix;
    if (unlinkat(trash.info.Get(), infoName.c_str(), 0) != 0)
        return SystemError("unlink", entry.trash + "/info/" + infoName, errno);
    return Error{};
}

Error ForEachMarkedEntry(
    const std::string& trashPath, const std::string& tailPart, std::int64_t sinceSeconds,
    const std::function<void(const std::string& name, const TrashEntryFacts& facts)>& visit) {
    const Trash& trash = TrashAt(trashPath);
    if (trash.problem) return trash.problem;
    // A descriptor of its own: the trash stays open for the process, and a
    // dup would share the offset where the last listing ended.
    const DirectoryStream listing(FileDescriptor(
        openat(trash.info.Get(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
    if (!listing) return SystemError("list", trashPath + "/info", errno);
    while (const dirent* item = readdir(listing.Get())) {
        const std::string infoName = item->d_name;
        if (infoName.size() <= kInfoSuffix.size() ||
            infoName.compare(infoName.size() - kInfoSuffix.size(), kInfoSuffix.size(),
                             kInfoSuffix) != 0)
            continue;
        const std::string name = infoName.substr(0, infoName.size() - kInfoSuffix.size());
        std::string text;
        struct stat status {};
        if (!ReadInfoText(trash.info.Get(), infoName, text, status)) continue;
        struct stat file {};
        if (text.empty() && status.st_mtime >= sinceSeconds &&
            fstatat(trash.files.Get(), name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT) {
            // Made by a killed run just before it was killed: it never moved a file.
            unlinkat(trash.info.Get(), infoName.c_str(), 0);
            continue;
        }
        if (text.find(tailPart) == std::string::npos) continue;
        TrashEntryFacts facts;
        facts.indexFound = true;
        facts.indexRead = true;
        ParseInfo(text, facts);
        visit(name, facts);
    }
    return Error{};
}

// The trash directory itself, never a link put in its place.
Error FreeSpace(const std::string& path, FreeSpaceFacts& facts) {
    const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct statvfs status {};
    if (!fd || fstatvfs(fd.Get(), &status) != 0) return SystemError("statvfs", path, errno);
    facts.freeBytes = static_cast<std::int64_t>(status.f_bavail * status.f_frsize);
    facts.totalBytes = static_cast<std::int64_t>(status.f_blocks * status.f_frsize);
    return Error{};
}

}  // namespace platform
