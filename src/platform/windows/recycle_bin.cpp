// Windows implementation of trash_records.h: the trash's entries, which are
// the Recycle Bin's items, and the hooks of the sweep's move that record
// them. What the bin shows of each item is handed to the core, which takes
// one for a run's (or none); restore and delete then act on that item alone,
// known by everything the shell shows of it. Nothing here touches the bin's
// files: restore and delete are the bin's own commands.
#include <set>

#include "platform/windows/handle.h"
#include "platform/windows/shell_bin.h"

namespace platform {
using windows_platform::BinItem;
using windows_platform::FindItem;
using windows_platform::IdentityOfPath;
using windows_platform::ShellBin;
using windows_platform::ToWide;

std::string windows_platform::RecycleBinOf(const std::string& fullPath) {
    wchar_t volume[MAX_PATH] = L"";
    if (GetVolumePathNameW(ToWide(fullPath).c_str(), volume, MAX_PATH))
        return windows_platform::ToAnsi(volume);
    return fullPath.substr(0, 3);
}

bool windows_platform::IdentityOfPath(const std::wstring& path, FileId& identity,
                                      std::int64_t& size, std::int64_t* modified) {
    windows_platform::Handle file(CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(file.Get(), &information);
    file.Reset();
    if (!known) return false;
    identity.volume = information.dwVolumeSerialNumber;
    identity.number =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity.birth = 0;  // NTFS file numbers carry a reuse count of their own
    size = static_cast<std::int64_t>((static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
                                     information.nFileSizeLow);
    const std::uint64_t written =
        (static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
        information.ftLastWriteTime.dwLowDateTime;
    // 100-nanosecond steps since 1601 to seconds since 1970.
    if (modified != nullptr)
        *modified = static_cast<std::int64_t>(written / 10000000) - 11644473600LL;
    return true;
}

namespace {

// Command offsets of Wine's Recycle Bin menu, which names no verbs.
constexpr unsigned kWineRestore = 301;
constexpr unsigned kWineErase = 302;

bool SameFileName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The bin opened and listed, and the one item `entry` names in it.
Error FindOnly(ShellBin& bin, std::vector<BinItem>& items, const TrashEntry& entry,
               const BinItem*& item) {
    Error error = bin.Open();
    if (!error) error = bin.Items(items);
    if (error) return error;
    bool several = false;
    item = FindItem(items, entry, several);
    const std::string where = "find(" + entry.originalPath + " in the Recycle Bin): ";
    const char* reason = item == nullptr ? "no longer in the Recycle Bin"
                         : several       ? "several items of the Recycle Bin alike, deleted in "
                                           "the same minute"
                                         : nullptr;
    if (reason == nullptr) return Error{};
    return Error{item == nullptr ? ERROR_FILE_NOT_FOUND : 0, where + reason, reason};
}

// Whether the bin still holds the item `entry` names.
bool StillInBin(const TrashEntry& entry) {
    ShellBin bin;
    std::vector<BinItem> items;
    bool several = false;
    return bin.Open().failed() || bin.Items(items).failed() ||
           FindItem(items, entry, several) != nullptr;
}

}  // namespace

bool TrashKeepsMarks() { return false; }

TrashEntryFacts LookAtTrashEntry(const TrashEntry& entry, bool readIndex) {
    TrashEntryFacts facts;
    ShellBin bin;
    std::vector<BinItem> items;
    facts.trashProblem = bin.Open();
    if (!facts.trashProblem) facts.trashProblem = bin.Items(items);
    if (facts.trashProblem) return facts;
    bool several = false;
    const BinItem* item = FindItem(items, entry, several);
    if (item == nullptr) return facts;
    // The bin keeps no index of its own that a record could tell apart:
    // the item itself stands for it.
    facts.indexFound = true;
    if (!item->filePath.empty()) {
        facts.fileFound = IdentityOfPath(item->filePath, facts.file, facts.size);
    } else {
        // No file to ask (Wine): the item of the recorded name, origin and
        // deletion date is taken for the recorded file.
        facts.fileFound = true;
        facts.file = entry.file;
        facts.size = item->sizeTo;
    }
    if (readIndex) {
        facts.indexRead = true;
        facts.indexPath = item->originalPath;
        facts.indexDate = item->deleted;
    }
    return facts;
}

Error ShownTrashItems(const TrashEntry& entry, std::vector<ShownTrashItem>& items) {
    items.clear();
    ShellBin bin;
    std::vector<BinItem> binItems;
    Error error = bin.Open();
    if (!error) error = bin.Items(binItems);
    if (error) return error;
    // The same place in any case: the file system does not tell them apart.
    const std::wstring place = ToWide(entry.originalPath);
    for (const BinItem& item : binItems) {
        if (CompareStringOrdinal(item.originalWidePath.c_str(), -1, place.c_str(), -1, TRUE) !=
            CSTR_EQUAL)
            continue;
        ShownTrashItem shown;
        shown.key = item.Fingerprint();
        shown.name = item.parsingName;
        shown.originalPath = item.originalPath;
        shown.deletionDate = item.deleted;
        shown.deletedFrom = item.deletedFrom;
        shown.deletedTo = item.deletedTo;
        shown.sizeFrom = item.sizeFrom;
        shown.sizeTo = item.sizeTo;
        shown.modifiedShown = !item.modified.empty();
        shown.modifiedFrom = item.modifiedFrom;
        shown.modifiedTo = item.modifiedTo;
        // Where the shell names the item's own file, the file tells exactly.
        std::int64_t size = 0, modified = 0;
        if (!item.filePath.empty() && IdentityOfPath(item.filePath, shown.file, size, &modified)) {
            shown.sizeFrom = shown.sizeTo = size;
            shown.modifiedShown = true;
            shown.modifiedFrom = shown.modifiedTo = modified;
        }
        items.push_back(shown);
    }
    return Error{};
}

Error RestoreTrashEntry(const TrashEntry& entry, const UndoDirectory& directory,
                        const std::string& baseName, bool& taken) {
    taken = false;
    const std::wstring target = windows_platform::UndoDirectoryPath(directory) + ToWide(baseName);
    const std::string targetText = windows_platform::ToAnsi(target);
    ShellBin bin;
    std::vector<BinItem> items;
    const BinItem* item = nullptr;
    if (Error error = FindOnly(bin, items, entry, item)) return error;
    const auto failure = [&](int code, const std::string& reason) {
        return Error{code, "restore(" + targetText + "): " + reason, reason};
    };
    if (!SameFileName(ToWide(item->originalPath), target))
        return failure(
            0, "the Recycle Bin puts a file back only where it came from, " + item->originalPath);
    taken = Exists(target);
    if (taken) return failure(ERROR_FILE_EXISTS, "its name is taken by another file");
    // Asked whether to overwrite a file that came in meanwhile: no.
    if (Error error = bin.Invoke(*item, "undelete", kWineRestore, IDNO)) return error;
    if (!Exists(target) || StillInBin(entry))
        return failure(0, "the Recycle Bin did not put the file back");
    return Error{};
}

Error EraseTrashEntry(const TrashEntry& entry) {
    ShellBin bin;
    std::vector<BinItem> items;
    const BinItem* item = nullptr;
    if (Error error = FindOnly(bin, items, entry, item)) return error;
    // The run's user asked for the deletion: the bin's "Are you sure" is
    // answered yes.
    if (Error error = bin.Invoke(*item, "delete", kWineErase, IDYES)) return error;
    if (StillInBin(entry)) {
        const std::string reason =
            "still in the Recycle Bin, which asked for a confirmation it could not show";
        return Error{0, "erase(" + entry.originalPath + "): " + reason, reason};
    }
    return Error{};
}

Error FreeSpace(const std::string& path, FreeSpaceFacts& facts) {
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExW(windows_platform::ToWide(path).c_str(), &available, &total, nullptr))
        return windows_platform::SystemError("GetDiskFreeSpaceEx", path, GetLastError());
    facts.freeBytes = static_cast<std::int64_t>(available.QuadPart);
    facts.totalBytes = static_cast<std::int64_t>(total.QuadPart);
    return Error{};
}

// The bin's "undelete" puts an item back only where it came from.
bool RestoresUnderAnotherName() { return false; }

// The bin keeps no index entry apart from its item.
Error DropTrashIndex(const TrashEntry&) { return Error{}; }

// Nor marks: a killed run's moves are not found again this way.
Error ForEachMarkedEntry(const std::string&, const std::string&, std::int64_t,
                         const std::function<void(const std::string&, const TrashEntryFacts&)>&) {
    return Error{};
}

}  // namespace platform
