// Windows implementation of trash_records.h: a delete run's moves, told to
// the core's recorder around each SHFileOperationA. The shell moves first and
// names no item, so the new item is found after the move: among the bin's
// items from the file's path, the one the bin did not hold before (and,
// where the shell names the item's file, the one that is the moved file).
#include <set>

#include "platform/windows/shell_bin.h"

namespace platform {
using windows_platform::BinItem;
using windows_platform::IdentityOfPath;
using windows_platform::RecycleBinOf;
using windows_platform::RecycledFile;
using windows_platform::ShellBin;
using windows_platform::ToAnsi;
using windows_platform::ToWide;

namespace {

MoveRecorder* recorder = nullptr;
// The bin's items by fingerprint: those there at a run's first move, and
// each one noted since.
bool haveSeenBin = false;
std::multiset<std::string> seenItems;

// The directory of `path`, ending in the separator.
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('\\') + 1); }

// `path` with its directory in long names, as the bin shows original paths.
std::wstring LongPath(const std::wstring& path) {
    const std::size_t nameAt = path.rfind(L'\\') + 1;
    std::vector<wchar_t> longName(32768);
    const DWORD length = GetLongPathNameW(path.substr(0, nameAt).c_str(), longName.data(), 32768);
    return length == 0 || length >= 32768
               ? path
               : std::wstring(longName.data(), length) + path.substr(nameAt);
}

Error LookAtBin(std::vector<BinItem>& items) {
    ShellBin bin;
    Error error = bin.Open();
    if (!error) error = bin.Items(items);
    return error;
}

// Whether `item` is the file that left `longPath` and was `identity`.
bool IsMovedFile(const BinItem& item, const std::wstring& longPath, const FileId& identity) {
    if (CompareStringOrdinal(item.originalWidePath.c_str(), -1, longPath.c_str(), -1, TRUE) !=
        CSTR_EQUAL)
        return false;
    if (item.filePath.empty()) return true;
    FileId found;
    std::int64_t size = 0;
    return IdentityOfPath(item.filePath, found, size) && found == identity;
}

}  // namespace

void SetMoveRecorder(MoveRecorder* newRecorder) {
    recorder = newRecorder;
    haveSeenBin = false;
    seenItems.clear();
}

Error windows_platform::PrepareRecycling(RecycledFile& file, bool& recordFailed) {
    if (recorder == nullptr) return Error{};
    if (!IdentityOfPath(file.widePath, file.identity, file.size, &file.modified))
        file.size = file.modified = -1;
    if (!haveSeenBin) {
        std::vector<BinItem> items;
        if (Error error = LookAtBin(items)) return error;
        for (const BinItem& item : items) seenItems.insert(item.Fingerprint());
        haveSeenBin = true;
    }
    Error error = recorder->Prepare(RecycleBinOf(file.path), DirectoryOf(file.path));
    recordFailed = error.failed();
    return error;
}

// Found by the file's exact path (its ANSI one may be cut or altered).
Error windows_platform::NoteRecycled(const RecycledFile& file) {
    if (recorder == nullptr) return Error{};
    std::vector<BinItem> items;
    if (Error error = LookAtBin(items)) return error;
    // Every item seen before is passed over, once for each time it was seen.
    std::multiset<std::string> before = seenItems;
    const std::wstring longPath = LongPath(file.widePath);
    const BinItem* moved = nullptr;
    for (const BinItem& item : items) {
        const auto seen = before.find(item.Fingerprint());
        if (seen != before.end()) {
            before.erase(seen);
            continue;
        }
        if (moved == nullptr && IsMovedFile(item, longPath, file.identity)) moved = &item;
    }
    if (moved == nullptr)
        return Error{ERROR_FILE_NOT_FOUND,
                     "recycle(" + file.path + "): no new item of the Recycle Bin holds it"};
    seenItems.insert(moved->Fingerprint());
    TrashPlacement placement;
    placement.entry.trash = RecycleBinOf(file.path);
    placement.entry.name = moved->parsingName;
    placement.entry.originalPath = moved->originalPath;
    placement.entry.deletionDate = moved->deleted;
    placement.entry.file = file.identity;
    placement.entry.size = file.size;
    placement.entry.modified = file.modified;
    recorder->Note(placement);
    return Error{};
}

}  // namespace platform
