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

struct TrashParts {
    FileDescriptor files;
    FileDescriptor info;
    Error problem;
};

// A trash directory's files/ or info/: the user's own, and no one else's to write.
bool OpenPart(int trashFd, const char* name, const std::string& path, FileDescriptor& part,
              Error& problem) {
    part.Reset(openat(trashFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!part || fstat(part.Get(), &status) != 0) {
        const int error = errno;
        problem = Error{error, ErrorText("open", path + "/" + name, error), std::strerror(error)};
        part.Reset();
        return false;
    }
    if (const char* own = OwnDirectoryProblem(status)) {
        problem = Error{0, "runs(" + path + "/" + name + "): " + own, own};
        part.Reset();
        return false;
    }
    return true;
}

// Each trash opened once, for all the entries that name it, while records
// are open (CloseRecordTrashes).
std::map<std::string, TrashParts> opened;

const TrashParts& TrashAt(const std::string& path) {
    const auto found = opened.find(path);
    if (found != opened.end()) return found->second;
    TrashParts& parts = opened[path];
    SafeDirectory trash;
    struct stat status {};
    if (!OpenDirectorySafely(path, false, trash)) {
        const std::string text =
            trash.problem.empty() ? ErrorText("open", path, trash.error) : trash.problem;
        parts.problem = Error{trash.error, text, text};
        return parts;
    }
    const FileDescriptor trashFd(trash.fd);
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

FileId ToFileId(const FileIdentity& identity) {
    return FileId{static_cast<std::uint64_t>(identity.device),
                  static_cast<std::uint64_t>(identity.inode), identity.birthTime};
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool PercentDecoded(const std::string& text, std::string& bytes) {
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
        } else if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            return false;
        }
    }
    return true;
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

void ReadIndex(const TrashParts& trash, const std::string& name, TrashEntryFacts& facts) {
    facts.indexRead = true;
    std::string text;
    struct stat status {};
    if (ReadInfoText(trash.info.Get(), name + kInfoSuffix, text, status)) ParseInfo(text, facts);
}

}  // namespace

namespace linux_platform {
void CloseRecordTrashes() { opened.clear(); }
}  // namespace linux_platform

bool TrashKeepsMarks() { return true; }

// Every trash here keeps marks: the core never asks.
Error ShownTrashItems(const TrashEntry&, std::vector<ShownTrashItem>& items) {
    items.clear();
    return Error{};
}

TrashEntryFacts LookAtTrashEntry(const TrashEntry& entry, bool readIndex) {
    TrashEntryFacts facts;
    const TrashParts& trash = TrashAt(entry.trash);
    if (trash.problem) {
        facts.trashProblem = trash.problem;
        return facts;
    }
    struct statx status {};
    if (statx(trash.files.Get(), entry.name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_INO | STATX_BTIME | STATX_SIZE, &status) == 0) {
        facts.fileFound = true;
        facts.file = ToFileId(IdentityFromStatx(status));
        facts.size = static_cast<std::int64_t>(status.stx_size);
    } else if (errno != ENOENT) {
        // Neither the file nor its absence is known: nothing of it is the run's.
        facts.indexRead = true;
        return facts;
    }
    FileIdentity index;
    facts.indexFound = IdentityAt(trash.info.Get(), (entry.name + kInfoSuffix).c_str(), index);
    if (facts.indexFound) facts.index = ToFileId(index);
    if (readIndex && facts.indexFound) ReadIndex(trash, entry.name, facts);
    if (readIndex) facts.indexRead = true;
    return facts;
}

Error RestoreTrashEntry(const TrashEntry& entry, std::intptr_t directory,
                        const std::string& baseName, bool& taken) {
    taken = false;
    const TrashParts& trash = TrashAt(entry.trash);
    if (trash.problem) return trash.problem;
    if (renameat2(trash.files.Get(), entry.name.c_str(), static_cast<int>(directory),
                  baseName.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        taken = error == EEXIST;
        return Error{error, ErrorText("rename", entry.originalPath, error),
                     taken ? "its name is taken by another file" : std::strerror(error)};
    }
    DropTrashIndex(entry);
    return Error{};
}

Error EraseTrashEntry(const TrashEntry& entry) {
    const TrashParts& trash = TrashAt(entry.trash);
    if (trash.problem) return trash.problem;
    if (unlinkat(trash.files.Get(), entry.name.c_str(), 0) != 0) {
        const int error = errno;
        return Error{error, ErrorText("unlink", entry.trash + "/files/" + entry.name, error),
                     std::strerror(error)};
    }
    DropTrashIndex(entry);
    return Error{};
}

void DropTrashIndex(const TrashEntry& entry) {
    const TrashParts& trash = TrashAt(entry.trash);
    if (!trash.problem) unlinkat(trash.info.Get(), (entry.name + kInfoSuffix).c_str(), 0);
}

Error ForEachMarkedEntry(
    const std::string& trashPath, const std::string& tailPart, std::int64_t sinceSeconds,
    const std::function<void(const std::string& name, const TrashEntryFacts& facts)>& visit) {
    const TrashParts& trash = TrashAt(trashPath);
    if (trash.problem) return trash.problem;
    // A descriptor of its own: the trash stays open for the process, and a
    // dup would share the offset where the last listing ended.
    DIR* listing =
        fdopendir(openat(trash.info.Get(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (listing == nullptr) return Error{errno, ErrorText("list", trashPath + "/info", errno)};
    while (const dirent* item = readdir(listing)) {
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
    closedir(listing);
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
