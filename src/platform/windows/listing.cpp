// Windows implementation of platform.h: the directory listing and the
// shell's undoable delete, which moves only what a listing holds.
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "platform/windows/internal.h"
#include "platform/windows/recycle_bin.h"

namespace platform {
using windows_platform::ErrorText;
using windows_platform::IsRunLog;
using windows_platform::kInvalidHandle;
using windows_platform::ToAnsi;
using windows_platform::ToWide;

// --- Directory listing -----------------------------------------------------
// Listed with the wide calls, so that every entry is known by its exact name;
// the sweep sees the ANSI form, as FindFirstFileA would give it.

namespace {

struct Search {
    ::HANDLE handle = kInvalidHandle;
    std::string path;         // ANSI, as the caller named it
    std::wstring widePath;    // exact
    std::string currentName;  // as the record holds it: cut when too long
    std::wstring currentWideName;
};

std::vector<std::unique_ptr<Search>> openSearches;

// The ANSI form of a name, or when that does not fit the record, its longest
// run of whole characters that does: half a double-byte character would take
// the separator the sweep appends as its second byte. In a double-byte code
// page a name of fewer than MAX_PATH characters can need more bytes.
std::string RecordName(const std::wstring& wideName) {
    std::string name = ToAnsi(wideName);
    for (std::size_t length = wideName.size(); name.size() >= MAX_PATH;) {
        --length;
        if (length > 0 && IS_HIGH_SURROGATE(wideName[length - 1])) --length;
        name = ToAnsi(wideName.substr(0, length));
    }
    return name;
}

void Fill(Search& search, const WIN32_FIND_DATAW& wide, WIN32_FIND_DATA& data) {
    search.currentWideName = wide.cFileName;
    search.currentName = RecordName(search.currentWideName);
    data.dwFileAttributes = wide.dwFileAttributes;
    // Marked as the system's own, as the Linux listing marks it: passed over.
    if (IsRunLog(search.widePath, search.currentWideName))
        data.dwFileAttributes |= FILE_ATTRIBUTE_SYSTEM;
    data.ftLastWriteTime =
        FILETIME{wide.ftLastWriteTime.dwLowDateTime, wide.ftLastWriteTime.dwHighDateTime};
    search.currentName.copy(data.cFileName, search.currentName.size());
    data.cFileName[search.currentName.size()] = '\0';
}

// The exact path of a sub-directory of the innermost listing, when `path` names it.
bool ListedSubdirectory(const std::string& path, std::wstring& widePath) {
    if (openSearches.empty()) return false;
    const Search& parent = *openSearches.back();
    if (path != parent.path + parent.currentName + "\\") return false;
    widePath = parent.widePath + parent.currentWideName + L"\\";
    return true;
}

}  // namespace

HANDLE FindFirstFileA(const std::string& pattern, WIN32_FIND_DATA& data) {
    const std::string wildcard = "*.*";
    if (pattern.size() < wildcard.size() || pattern.compare(pattern.size() - 3, 3, wildcard) != 0)
        return INVALID_HANDLE_VALUE;
    auto search = std::make_unique<Search>();
    search->path = pattern.substr(0, pattern.size() - wildcard.size());
    if (!ListedSubdirectory(search->path, search->widePath))
        search->widePath = ToWide(search->path);

    WIN32_FIND_DATAW wide;
    search->handle = FindFirstFileW((search->widePath + L"*.*").c_str(), &wide);
    if (search->handle == kInvalidHandle) return INVALID_HANDLE_VALUE;
    Fill(*search, wide, data);
    openSearches.push_back(std::move(search));
    return reinterpret_cast<HANDLE>(openSearches.back().get());
}

bool FindNextFileA(HANDLE handle, WIN32_FIND_DATA& data) {
    auto* search = reinterpret_cast<Search*>(handle);
    WIN32_FIND_DATAW wide;
    if (!FindNextFileW(search->handle, &wide)) return false;
    Fill(*search, wide, data);
    return true;
}

void FindClose(HANDLE handle) {
    auto* search = reinterpret_cast<Search*>(handle);
    ::FindClose(search->handle);
    for (auto open = openSearches.begin(); open != openSearches.end(); ++open) {
        if (open->get() == search) {
            openSearches.erase(open);
            break;
        }
    }
}

// --- Shell -----------------------------------------------------------------

namespace {

// The exact name of a path the listings hold, or false when none holds it.
// Only each listing's current entry counts, by the name its record showed: a
// cut name spells another file's name, so it must never be looked up as text.
bool ListedWidePath(const std::string& path, std::wstring& widePath) {
    for (auto open = openSearches.rbegin(); open != openSearches.rend(); ++open) {
        const Search& search = **open;
        if (path == search.path + search.currentName) {
            widePath = search.widePath + search.currentWideName;
            return true;
        }
    }
    return false;
}

// A shell that reports success for a file it could not move (Wine does, on a
// read-only mount) must not have that file logged as deleted.
int StillThere(const std::wstring& widePaths) {
    for (const wchar_t* path = widePaths.c_str(); *path != L'\0'; path += std::wcslen(path) + 1) {
        if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return ERROR_FILE_EXISTS;
    }
    return 0;
}

}  // namespace

int SHFileOperationA(SHFILEOPSTRUCT& operation) {
    // A name the ANSI code page cannot express, or too long for the record,
    // reaches us altered: "?" (which the shell reads as a wildcard), a
    // look-alike or a cut that may spell another file's name. Such a path
    // never goes to the shell in ANSI; the listed file goes by its exact wide
    // name, or not at all.
    std::wstring widePaths;
    bool exactInAnsi = true;
    std::vector<windows_platform::RecycledFile> recycled;
    for (const char* path = operation.pFrom; *path != '\0'; path += std::strlen(path) + 1) {
        std::wstring widePath;
        if (!ListedWidePath(path, widePath)) {
            if (std::strpbrk(path, "?*") != nullptr) return ERROR_INVALID_NAME;
            widePath = ToWide(path);
        }
        if (ToWide(path) != widePath) exactInAnsi = false;
        widePaths += widePath;
        widePaths += L'\0';
        recycled.push_back({path, widePath, FileId{}});
    }
    widePaths += L'\0';
    if (const int refused = windows_platform::PrepareRecycledFiles(recycled)) return refused;

    if (exactInAnsi) {
        // No owner window, no target, no name mappings or progress title:
        // every other field stays zero.
        SHFILEOPSTRUCTA record{};
        record.wFunc = operation.wFunc;
        record.pFrom = operation.pFrom;
        record.fFlags = static_cast<FILEOP_FLAGS>(operation.fFlags);
        const int result = ::SHFileOperationA(&record);
        return windows_platform::NoteRecycledFiles(recycled,
                                                   result != 0 ? result : StillThere(widePaths));
    }
    SHFILEOPSTRUCTW record{};
    record.wFunc = operation.wFunc;
    record.pFrom = widePaths.c_str();
    record.fFlags = static_cast<FILEOP_FLAGS>(operation.fFlags);
    const int result = ::SHFileOperationW(&record);
    return windows_platform::NoteRecycledFiles(recycled,
                                               result != 0 ? result : StillThere(widePaths));
}

}  // namespace platform
