// The undoable delete on Linux: files move into a FreeDesktop.org
// trash, where trash-cli, gio and file managers list and restore them. A file
// is never copied and never deleted outright; when no trash can take it, it
// stays where it is and the caller gets the error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string_view>
#include <vector>

#include "platform/hex_text.h"
#include "platform/linux/file_descriptor.h"
#include "platform/linux/internal.h"
#include "platform/platform.h"
#include "platform/trash_records.h"

namespace platform {

namespace linux_platform {
namespace {

constexpr std::size_t kNameMax = 255;
const std::string kInfoSuffix = ".trashinfo";

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

// Local time to the second, formatted again only when the second changes:
// a run moves many files within each second.
const std::string& DeletionDate() {
    static time_t formattedSecond = -1;
    static std::string text;
    const time_t now = time(nullptr);
    if (now != formattedSecond) {
        std::tm local{};
        localtime_r(&now, &local);
        char formatted[32];
        text.assign(formatted,
                    std::strftime(formatted, sizeof formatted, "%Y-%m-%dT%H:%M:%S", &local));
        formattedSecond = now;
    }
    return text;
}

// The name in the trash: the file's own name, or on a clash the name with a
// random suffix, cut so that it and ".trashinfo" fit the name limit.
void SetTrashName(std::string& trashName, const std::string& name, int attempt) {
    static std::mt19937 random{std::random_device{}()};
    const std::string suffix = attempt == 0 ? "" : "_" + std::to_string(random() % 100000000);
    const std::size_t room = kNameMax - kInfoSuffix.size() - suffix.size();
    trashName.assign(name, 0, room);
    trashName += suffix;
}

// Another user may swap names in the listed directory at any moment, so
// whether the very file that was listed moved is known only once it sits in
// the trash, where no one else can reach it. Anything else goes back under
// its own name; if that name was taken meanwhile it stays in the trash, with
// an info file that says truly where it came from, and no mark: it is no
// file of the run's.
int CheckMovedFile(const Trash& trash, const ListedFile& file, const std::string& trashName,
                   const std::string& infoName, std::size_t infoWithoutMark) {
    FileIdentity moved;
    if (IdentityAt(trash.files.Get(), trashName.c_str(), moved) && moved == file.identity) return 0;
    if (renameat2(trash.files.Get(), trashName.c_str(), file.directoryFd, file.name.c_str(),
                  RENAME_NOREPLACE) == 0) {
        unlinkat(trash.info.Get(), infoName.c_str(), 0);
    } else {
        const FileDescriptor infoFd(
            openat(trash.info.Get(), infoName.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        if (infoFd && ftruncate(infoFd.Get(), static_cast<off_t>(infoWithoutMark)) != 0) {
            // The mark stays; its line is not in the record, and the file is
            // not the run's by its identity either.
        }
        WriteDiagnostic(
            "trash(" + file.canonicalDirectory + file.name +
            "): another file took its place and was moved; its name is taken again, so it "
            "stays in the trash as " +
            trashName);
    }
    return ESTALE;
}

// Writes the info file, noted by the recorder (when a record is kept) with
// the mark it returns; 0 or an errno. `noted` when the recorder took it.
int WriteInfo(int infoFd, MoveRecorder* recorder, TrashPlacement& placement, std::string& info,
              bool& noted) {
    noted = false;
    if (recorder != nullptr) {
        // The info file's own identity goes into its line: an undo or a
        // purge tells the run's info file from a later one of the same name
        // by one statx, without reading it.
        FileIdentity infoIdentity;
        if (!IdentityAt(infoFd, "", infoIdentity)) return errno;
        placement.entry.index = AsFileId(infoIdentity);
        info += recorder->Note(placement);
        noted = true;
    }
    return WriteAll(infoFd, info.data(), info.size());
}

// The info file comes first, so a file in the trash always has one; the move
// never replaces anything, so nothing already in the trash is lost. `path`
// names the file in messages.
Error MoveInto(const Trash& trash, const ListedFile& file, const std::string& path,
               bool& recordFailed) {
    // Kept between files, so that moving one costs no allocation.
    static std::string info, infoName;
    static TrashPlacement placement;
    MoveRecorder* recorder = CurrentMoveRecorder();
    if (recorder != nullptr) {
        if (Error error = recorder->Prepare(trash.path, file.canonicalDirectory)) {
            recordFailed = true;
            return error;
        }
    }
    TrashEntry& entry = placement.entry;
    entry.trash.assign(trash.path);
    entry.originalPath.assign(file.canonicalDirectory);
    entry.originalPath += file.name;
    entry.file = AsFileId(file.identity);
    const std::size_t recordedFrom =
        trash.topDirectory.empty()
            ? 0
            : (trash.topDirectory == "/" ? 1 : trash.topDirectory.size() + 1);
    entry.deletionDate.assign(DeletionDate());
    info.assign("[Trash Info]\nPath=");
    AppendPercentEncoded(info, std::string_view(entry.originalPath).substr(recordedFrom),
                         [](unsigned char c) { return !IsUnreserved(c); });
    info += "\nDeletionDate=";
    info += entry.deletionDate;
    info += '\n';
    const std::size_t infoWithoutMark = info.size();
    for (int attempt = 0; attempt < 100; ++attempt) {
        SetTrashName(entry.name, file.name, attempt);
        infoName.assign(entry.name);
        infoName += kInfoSuffix;
        FileDescriptor infoFd(openat(trash.info.Get(), infoName.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!infoFd) {
            if (errno == EEXIST) continue;
            return SystemError("trash", path, errno);
        }
        info.resize(infoWithoutMark);
        bool noted = false;
        int error = WriteInfo(infoFd.Get(), recorder, placement, info, noted);
        const int closed = infoFd.Close();
        if (error == 0) error = closed;
        if (error == 0 && renameat2(file.directoryFd, file.name.c_str(), trash.files.Get(),
                                    entry.name.c_str(), RENAME_NOREPLACE) == 0) {
            const int checked = CheckMovedFile(trash, file, entry.name, infoName, infoWithoutMark);
            if (checked != 0 && noted) recorder->Retract();
            return checked != 0 ? SystemError("trash", path, checked) : Error{};
        }
        if (error == 0) error = errno;
        if (noted) recorder->Retract();
        unlinkat(trash.info.Get(), infoName.c_str(), 0);
        if (error != EEXIST) return SystemError("trash", path, error);
    }
    return SystemError("trash", path, EEXIST);
}

Error MoveIntoTrashAt(Trash& trash, const ListedFile& file, const std::string& path,
                      bool& recordFailed) {
    return trash.error != 0 ? SystemError("trash", path, trash.error)
                            : MoveInto(trash, file, path, recordFailed);
}

}  // namespace

Error MoveToTrash(const ListedFile& file, const std::string& path, bool& recordFailed) {
    recordFailed = false;
    const FileIdentity& identity = file.identity;
    if (identity.device == HomeTrashDevice()) {
        Error error = MoveIntoTrashAt(HomeTrash(), file, path, recordFailed);
        // A bind mount shares the device but not the mount: try its own trash.
        if (recordFailed || error.code != EXDEV) return error;
    }
    return MoveIntoTrashAt(TopDirectoryTrashOf(file.canonicalDirectory, identity.device), file,
                           path, recordFailed);
}

}  // namespace linux_platform

Error MoveEntryToTrash(ListingHandle listing, const ListingEntry& entry, bool& recordFailed) {
    using namespace linux_platform;
    // Kept between files, so that moving one costs no allocation.
    static ListedFile file;
    static std::string path;
    ListedFileOf(listing, entry, file);
    path.assign(ListingPath(listing));
    path += entry.name;
    return MoveToTrash(file, path, recordFailed);
}

}  // namespace platform