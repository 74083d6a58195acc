// Windows implementation of platform.h: the Win32 and shell calls themselves.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: the shell header builds on it.
#include <shellapi.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

// platform.h names its own records and constants as Win32 does. Here the real
// ones are reached as ::name, and their macros make way for the constants.
#undef MAX_PATH
#undef INVALID_HANDLE_VALUE
#undef FILE_ATTRIBUTE_READONLY
#undef FILE_ATTRIBUTE_HIDDEN
#undef FILE_ATTRIBUTE_SYSTEM
#undef FILE_ATTRIBUTE_VOLUME_LABEL
#undef FILE_ATTRIBUTE_DIRECTORY
#undef FILE_ATTRIBUTE_ARCHIVE
#undef FILE_ATTRIBUTE_REPARSE_POINT
#undef FO_DELETE
#undef FOF_NOCONFIRMATION
#undef FOF_ALLOWUNDO
#undef WIN32_FIND_DATA
#undef SHFILEOPSTRUCT
#include "platform/platform.h"

namespace platform {
namespace {

const ::HANDLE kInvalidHandle = reinterpret_cast<::HANDLE>(-1);

std::string LastErrorText(DWORD error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

std::string ErrorText(const char* operation, const std::string& path, DWORD error) {
    return std::string(operation) + "(" + path + "): " + LastErrorText(error);
}

std::string ModuleFileName() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size()) return std::string(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

// The version resource of the running program.
std::vector<char> VersionResource() {
    const std::string file = ModuleFileName();
    ::DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
    std::vector<char> data(size);
    if (size == 0 || !GetFileVersionInfoA(file.c_str(), 0, size, data.data())) data.clear();
    return data;
}

std::wstring ToWide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string ToAnsi(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                           0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &text[0], length, nullptr,
                        nullptr);
    return text;
}

::SYSTEMTIME ToWindows(const SYSTEMTIME& value) {
    ::SYSTEMTIME fields{};
    fields.wYear = value.wYear;
    fields.wMonth = value.wMonth;
    fields.wDayOfWeek = value.wDayOfWeek;
    fields.wDay = value.wDay;
    fields.wHour = value.wHour;
    fields.wMinute = value.wMinute;
    fields.wSecond = value.wSecond;
    fields.wMilliseconds = value.wMilliseconds;
    return fields;
}

SYSTEMTIME FromWindows(const ::SYSTEMTIME& fields) {
    SYSTEMTIME value;
    value.wYear = fields.wYear;
    value.wMonth = fields.wMonth;
    value.wDayOfWeek = fields.wDayOfWeek;
    value.wDay = fields.wDay;
    value.wHour = fields.wHour;
    value.wMinute = fields.wMinute;
    value.wSecond = fields.wSecond;
    value.wMilliseconds = fields.wMilliseconds;
    return value;
}

}  // namespace

// --- Process -------------------------------------------------------------

void InitPlatform(int, char**) {
    // No "insert a disk" boxes: a drive that is not ready is just not found.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::string ArgumentText() {
    const char* text = GetCommandLineA();
    // The program's own name, as Windows reads it: a blank or tab ends it
    // unless it lies between double quotes, which may stand anywhere in it.
    bool quoted = false;
    for (; *text != '\0' && (quoted || (*text != ' ' && *text != '\t')); ++text) {
        if (*text == '"') quoted = !quoted;
    }
    // Only the one blank that separates it: any further blanks belong to
    // the text, so that "Agedrop  ?" is not a help request.
    if (*text == ' ' || *text == '\t') ++text;
    return text;
}

std::string CurrentDirectory() {
    const DWORD size = GetCurrentDirectoryA(0, nullptr);
    std::vector<char> buffer(size + 1);
    const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    return length == 0 || length >= buffer.size() ? "." : std::string(buffer.data(), length);
}

ProgramVersionNumbers ProgramVersion() {
    std::vector<char> resource = VersionResource();
    VS_FIXEDFILEINFO* info = nullptr;
    UINT size = 0;
    if (resource.empty() || !VerQueryValueA(resource.data(), "\\", reinterpret_cast<void**>(&info), &size) ||
        info == nullptr)
        return {};
    return {static_cast<int>(HIWORD(info->dwFileVersionMS)), static_cast<int>(LOWORD(info->dwFileVersionMS)),
            static_cast<int>(HIWORD(info->dwFileVersionLS))};
}

std::string ProgramBaseName() {
    std::string name = ModuleFileName();
    name = name.substr(name.find_last_of("\\/:") + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

namespace {

// The caption of every message box.
std::string ProgramTitle() {
    std::vector<char> resource = VersionResource();
    char* title = nullptr;
    UINT size = 0;
    if (!resource.empty() &&
        VerQueryValueA(resource.data(), "\\StringFileInfo\\040904b0\\ProductName",
                       reinterpret_cast<void**>(&title), &size) &&
        title != nullptr && size > 1)
        return title;
    return "Agedrop";
}

}  // namespace

void ShowMessage(const std::string& text, bool) {
    MessageBoxA(nullptr, text.c_str(), ProgramTitle().c_str(), MB_OK);
}

bool IsWatchedByUser() { return false; }
void ShowProgress(const std::string&) {}
void ShowSummary(const std::string&) {}
std::int64_t MonotonicMilliseconds() { return static_cast<std::int64_t>(GetTickCount64()); }

void WriteDiagnostic(const std::string&) {}

int LastErrorCode() { return static_cast<int>(GetLastError()); }

std::string ErrorCodeText(int code) { return LastErrorText(static_cast<DWORD>(code)); }

std::string DirectoryQueryProblem() { return ""; }

std::string DirectoryQuery(const std::string& directoryPath) {
    WIN32_FIND_DATAA data;
    const ::HANDLE search = ::FindFirstFileA((directoryPath + "*.*").c_str(), &data);
    if (search == kInvalidHandle) return "";
    std::string name;
    do {
        if ((data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0) {
            name = data.cFileName;
            break;
        }
    } while (::FindNextFileA(search, &data));
    ::FindClose(search);
    return name;
}

// --- Conventions -----------------------------------------------------------

char DirectorySeparator() { return '\\'; }

bool IsFullyQualifiedPath(const std::string& completedPath) {
    return completedPath.size() >= 3 && completedPath.compare(1, 2, ":\\") == 0;
}

bool IsPlatformHelpRequest(const std::string&) { return false; }

std::string HelpExampleDirectory() { return "c:\\MyTemp"; }

std::string HelpRecoveryLines() {
    return "Files are recoverable via the Recycle Bin.\r\n"
           "NOTE: Only local files are sent to the Recycle Bin \r\n"
           "           (i.e. not files on network drives)";
}

// --- Clock and locale ------------------------------------------------------

SYSTEMTIME LocalNow() {
    ::SYSTEMTIME now{};
    GetLocalTime(&now);
    return FromWindows(now);
}

std::string FormatShortDate(const SYSTEMTIME& date) {
    const ::SYSTEMTIME fields = ToWindows(date);
    char text[128];
    const int length = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &fields, nullptr, text, sizeof text);
    return length > 0 ? std::string(text) : std::string();
}

std::string FormatLongTime(const SYSTEMTIME& time) {
    const ::SYSTEMTIME fields = ToWindows(time);
    char text[128];
    const int length = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &fields, nullptr, text, sizeof text);
    return length > 0 ? std::string(text) : std::string();
}

std::string DecimalSeparator() {
    char text[8];
    return GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, sizeof text) > 0 ? text : ".";
}

bool FileTimeToLocalSystemTime(const FILETIME& utc, SYSTEMTIME& local) {
    const ::FILETIME time{utc.dwLowDateTime, utc.dwHighDateTime};
    ::SYSTEMTIME universal{};
    ::SYSTEMTIME converted{};
    // The offset in force at the file's own time, not the one in force now.
    if (!FileTimeToSystemTime(&time, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &converted))
        return false;
    local = FromWindows(converted);
    return true;
}

// --- Log file --------------------------------------------------------------

namespace {

::HANDLE logHandle = kInvalidHandle;
std::string logPath;

}  // namespace

bool CreateLogFile(const std::string& directory, const std::string& fileName, std::string& error) {
    // The "/" separator is what the log's name has always been built with;
    // Windows accepts it.
    const std::string path = directory + "/" + fileName;
    // Opened as it stands, never through a link; emptied only once it is
    // known to be a plain file, so a log that cannot be taken keeps its content.
    const ::HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == kInvalidHandle) {
        error = ErrorText("open", path, GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        error = "open(" + path + "): not a regular file";
        CloseHandle(file);
        return false;
    }
    if (!SetEndOfFile(file)) {
        error = ErrorText("truncate", path, GetLastError());
        CloseHandle(file);
        return false;
    }
    logHandle = file;
    logPath = path;
    return true;
}

bool WriteLogFile(const char* data, std::size_t size, std::string& error) {
    while (size > 0) {
        ::DWORD written = 0;
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!WriteFile(logHandle, data, chunk, &written, nullptr) || written == 0) {
            error = ErrorText("write", logPath, GetLastError());
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool CloseLogFile(std::string& error) {
    const ::HANDLE file = logHandle;
    logHandle = kInvalidHandle;
    if (!CloseHandle(file)) {
        error = ErrorText("close", logPath, GetLastError());
        return false;
    }
    return true;
}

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
    data.ftLastWriteTime = FILETIME{wide.ftLastWriteTime.dwLowDateTime, wide.ftLastWriteTime.dwHighDateTime};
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
    if (!ListedSubdirectory(search->path, search->widePath)) search->widePath = ToWide(search->path);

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
    for (const char* path = operation.pFrom; *path != '\0'; path += std::strlen(path) + 1) {
        std::wstring widePath;
        if (!ListedWidePath(path, widePath)) {
            if (std::strpbrk(path, "?*") != nullptr) return ERROR_INVALID_NAME;
            widePath = ToWide(path);
        }
        if (ToWide(path) != widePath) exactInAnsi = false;
        widePaths += widePath;
        widePaths += L'\0';
    }
    widePaths += L'\0';

    if (exactInAnsi) {
        // No owner window, no target, no name mappings or progress title:
        // every other field stays zero.
        SHFILEOPSTRUCTA record{};
        record.wFunc = operation.wFunc;
        record.pFrom = operation.pFrom;
        record.fFlags = static_cast<FILEOP_FLAGS>(operation.fFlags);
        const int result = ::SHFileOperationA(&record);
        return result != 0 ? result : StillThere(widePaths);
    }
    SHFILEOPSTRUCTW record{};
    record.wFunc = operation.wFunc;
    record.pFrom = widePaths.c_str();
    record.fFlags = static_cast<FILEOP_FLAGS>(operation.fFlags);
    const int result = ::SHFileOperationW(&record);
    return result != 0 ? result : StillThere(widePaths);
}

// --- Run records: not kept on Windows yet -----------------------------------------

bool RunRecordsAvailable() { return false; }
void BeginRunRecord(const std::string&) {}
bool EndRunRecord(std::string&) { return true; }
std::string RunRecordProblem() { return ""; }
bool ListRecordedRuns(bool, std::vector<RecordedRun>& runs, std::string&) {
    runs.clear();
    return true;
}
bool UndoRecordedRun(const std::string&, bool, RunOutcome&, std::string&) { return false; }
bool PurgeRecordedRun(const std::string&, bool, RunOutcome&, std::string&) { return false; }

}  // namespace platform
