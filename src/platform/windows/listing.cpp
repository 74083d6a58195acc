// Windows implementation of platform.h: the directory listing, and the move
// of a listed file to the Recycle Bin through the shell.
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <vector>

#include "platform/windows/handle.h"
#include "platform/windows/internal.h"
#include "platform/windows/recycle_bin.h"

namespace platform {
using windows_platform::IsRunLog;
using windows_platform::SystemError;
using windows_platform::ToAnsi;
using windows_platform::ToWide;

// --- Directory listing -----------------------------------------------------
// Listed with the wide calls, so that every entry is known by its exact name;
// the sweep sees the ANSI form, as FindFirstFileA would give it, and the
// attribute word read as win32_words.h says.

namespace {

struct Search {
    windows_platform::SearchHandle handle;
    std::string path;         // ANSI, as the caller named it
    std::wstring widePath;    // exact
    std::string currentName;  // as the entry shows it: cut when too long
    std::wstring currentWideName;
};

std::vector<std::unique_ptr<Search>> openSearches;

Search& SearchOf(ListingHandle listing) { return *reinterpret_cast<Search*>(listing); }

// The ANSI form of a name, or when that does not fit FindFirstFileA's record,
// its longest run of whole characters that does: half a double-byte character
// would take the separator the sweep appends as its second byte. In a
// double-byte code page a name of fewer than MAX_PATH characters can need
// more bytes.
std::string RecordName(const std::wstring& wideName) {
    std::string name = ToAnsi(wideName);
    for (std::size_t length = wideName.size(); name.size() >= MAX_PATH;) {
        --length;
        if (length > 0 && IS_HIGH_SURROGATE(wideName[length - 1])) --length;
        name = ToAnsi(wideName.substr(0, length));
    }
    return name;
}

void Fill(Search& search, const WIN32_FIND_DATAW& wide, ListingEntry& entry) {
    search.currentWideName = wide.cFileName;
    search.currentName = RecordName(search.currentWideName);
    const EntryVerdict verdict = VerdictOfAttributeWord(wide.dwFileAttributes);
    entry.name = search.currentName;
    entry.kind = verdict.kind;
    entry.passOver = verdict.passOver;
    entry.passOverText = nullptr;
    if (IsRunLog(search.widePath, search.currentWideName)) entry.passOver = PassOver::RunLog;
    if (windows_platform::IsRecordStore(search.widePath, search.currentWideName))
        entry.passOver = PassOver::Trash;
    entry.lastWrite =
        FILETIME{wide.ftLastWriteTime.dwLowDateTime, wide.ftLastWriteTime.dwHighDateTime};
    entry.lastAccess =
        FILETIME{wide.ftLastAccessTime.dwLowDateTime, wide.ftLastAccessTime.dwHighDateTime};
    entry.lastChange = FILETIME{};  // Windows keeps no status-change time
    entry.creation =
        FILETIME{wide.ftCreationTime.dwLowDateTime, wide.ftCreationTime.dwHighDateTime};
    entry.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(wide.nFileSizeHigh) << 32) |
                                           wide.nFileSizeLow);
    entry.identity = FileId{};  // the listing gives none
}

// Lists the directory whose exact path the search holds.
Error StartListing(std::unique_ptr<Search> search, ListingHandle& listing, ListingEntry& first) {
    WIN32_FIND_DATAW wide;
    search->handle.Reset(FindFirstFileW((search->widePath + L"*.*").c_str(), &wide));
    if (!search->handle) return SystemError("list", search->path, GetLastError());
    Fill(*search, wide, first);
    openSearches.push_back(std::move(search));
    listing = reinterpret_cast<ListingHandle>(openSearches.back().get());
    return Error{};
}

}  // namespace

Error OpenListing(const std::string& directoryPath, ListingHandle& listing, ListingEntry& first) {
    auto search = std::make_unique<Search>();
    search->path = directoryPath;
    search->widePath = ToWide(directoryPath);
    return StartListing(std::move(search), listing, first);
}

Error OpenSubListing(ListingHandle parent, const ListingEntry&, const std::string& directoryPath,
                     ListingHandle& listing, ListingEntry& first) {
    // By its exact name: the ANSI one may be cut, or spell another's.
    const Search& above = SearchOf(parent);
    auto search = std::make_unique<Search>();
    search->path = directoryPath;
    search->widePath = above.widePath + above.currentWideName + L"\\";
    return StartListing(std::move(search), listing, first);
}

bool NextEntry(ListingHandle listing, ListingEntry& entry) {
    Search& search = SearchOf(listing);
    WIN32_FIND_DATAW wide;
    if (!FindNextFileW(search.handle.Get(), &wide)) return false;
    Fill(search, wide, entry);
    return true;
}

// A second reading is a second search: the listing keeps nothing to hand
// over again.
Error SurveyListing(ListingHandle listing, ListingEntry& entry,
                    const std::function<void(const ListingEntry&)>& survey) {
    do {
        survey(entry);
    } while (NextEntry(listing, entry));
    Search& search = SearchOf(listing);
    search.handle.Reset();
    WIN32_FIND_DATAW wide;
    search.handle.Reset(FindFirstFileW((search.widePath + L"*.*").c_str(), &wide));
    if (!search.handle) return SystemError("list", search.path, GetLastError());
    Fill(search, wide, entry);
    return Error{};
}

void CloseListing(ListingHandle listing) {
    Search* search = &SearchOf(listing);
    // Ends its search too.
    for (auto open = openSearches.begin(); open != openSearches.end(); ++open) {
        if (open->get() == search) {
            openSearches.erase(open);
            break;
        }
    }
}

Error RemoveEmptyDirectory(ListingHandle parent, const ListingEntry&,
                           const std::string& directoryPath, bool& removed) {
    removed = false;
    // RemoveDirectory removes only an empty directory.
    const Search& search = SearchOf(parent);
    const std::wstring widePath = search.widePath + search.currentWideName;
    if (!RemoveDirectoryW(widePath.c_str())) {
        const DWORD error = GetLastError();
        return error == ERROR_DIR_NOT_EMPTY ? Error{} : SystemError("rmdir", directoryPath, error);
    }
    removed = true;
    return Error{};
}

bool KeepsChangeTimes() { return false; }
Error CheckCreationTimes(const std::string&) { return Error{}; }
bool CanTellLockedFiles() { return false; }
Error CheckLocked(ListingHandle, const ListingEntry&, bool& locked) {
    locked = false;
    return Error{};
}

// --- Shell -----------------------------------------------------------------

namespace {

// A shell that reports success for a file it could not move (Wine does, on a
// read-only mount) must not have that file logged as deleted.
int StillThere(const std::wstring& widePath) {
    return GetFileAttributesW(widePath.c_str()) != INVALID_FILE_ATTRIBUTES ? ERROR_FILE_EXISTS : 0;
}

// The shell's undoable delete of the one file `path`, the path text its
// list holds; no owner window, no target, no name mappings or progress
// title: every other field stays zero.
int ShellDelete(const std::string& path) {
    const std::string pathList = PathListText({path});
    SHFILEOPSTRUCTA record{};
    record.wFunc = kTrashOperation;
    record.pFrom = pathList.c_str();
    record.fFlags = static_cast<FILEOP_FLAGS>(kTrashFlags);
    return ::SHFileOperationA(&record);
}

int ShellDelete(const std::wstring& widePath) {
    const std::wstring pathList = widePath + L'\0' + L'\0';
    SHFILEOPSTRUCTW record{};
    record.wFunc = kTrashOperation;
    record.pFrom = pathList.c_str();
    record.fFlags = static_cast<FILEOP_FLAGS>(kTrashFlags);
    return ::SHFileOperationW(&record);
}

}  // namespace

Error MoveEntryToTrash(ListingHandle listing, const ListingEntry&, bool& recordFailed) {
    // A name the ANSI code page cannot express, or too long for the record,
    // reads altered: "?" (which the shell reads as a wildcard), a look-alike
    // or a cut that may spell another file's name. Such a path never goes to
    // the shell in ANSI; the listed file goes by its exact wide name.
    const Search& search = SearchOf(listing);
    const std::string path = search.path + search.currentName;
    const std::wstring widePath = search.widePath + search.currentWideName;
    windows_platform::RecycledFile recycled{path, widePath, FileId{}};
    recordFailed = false;
    if (Error error = windows_platform::PrepareRecycling(recycled, recordFailed)) return error;
    int result = ToWide(path) == widePath ? ShellDelete(path) : ShellDelete(widePath);
    if (result == 0) result = StillThere(widePath);
    if (result != 0) return SystemError("trash", path, static_cast<DWORD>(result));
    // Told after the move: the shell names no item before it has made one.
    return windows_platform::NoteRecycled(recycled);
}

}  // namespace platform
