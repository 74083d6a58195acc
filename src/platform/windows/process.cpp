// Windows implementation of platform.h: the process, its messages, the
// conventions of the OS, the clock and locale, the log file.
#include <utility>
#include <vector>

#include "platform/windows/handle.h"
#include "platform/windows/internal.h"

namespace platform {
namespace windows_platform {

std::string LastErrorText(DWORD error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
    LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

std::string ErrorText(const char* operation, const std::string& path, DWORD error) {
    return std::string(operation) + "(" + path + "): " + LastErrorText(error);
}

Error SystemError(const char* operation, const std::string& path, DWORD error) {
    return Error{static_cast<int>(error), ErrorText(operation, path, error)};
}

std::wstring ToWide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string ToAnsi(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &text[0], length,
                        nullptr, nullptr);
    return text;
}

}  // namespace windows_platform

using windows_platform::kInvalidHandle;
using windows_platform::LastErrorText;
using windows_platform::SystemError;
using windows_platform::ToAnsi;
using windows_platform::ToWide;

namespace {

std::string ModuleFileName() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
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
    if (resource.empty() ||
        !VerQueryValueA(resource.data(), "\\", reinterpret_cast<void**>(&info), &size) ||
        info == nullptr)
        return {};
    return {static_cast<int>(HIWORD(info->dwFileVersionMS)),
            static_cast<int>(LOWORD(info->dwFileVersionMS)),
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
namespace {

// The lines a command shows, for one message box at its end, or for the
// file of a jobs run.
std::vector<std::string> commandLines;

}  // namespace

void ShowSummary(const std::string& line) { commandLines.push_back(line); }

// A GUI program's standard output goes nowhere unless it was redirected: to
// a file or a pipe a script reads.
void ShowJsonObject(const std::string& object) {
    const ::HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const DWORD type =
        out == nullptr || out == kInvalidHandle ? FILE_TYPE_UNKNOWN : GetFileType(out);
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) {
        const std::string line = object + "\r\n";
        ::DWORD written = 0;
        // Nobody is left to tell of a write that fails; the log holds the run.
        (void)WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    ShowSummary(object);
}

std::string TakeCommandOutput() {
    std::string text;
    for (const std::string& line : commandLines) text += line + "\r\n";
    commandLines.clear();
    return text;
}

// No icon, as in every other box: the text says how it went.
void EndCommandOutput(bool) {
    if (commandLines.empty()) return;
    // The first ones, then how many more.
    constexpr std::size_t kMostLinesShown = 40;
    const std::size_t more =
        commandLines.size() > kMostLinesShown ? commandLines.size() - kMostLinesShown : 0;
    commandLines.resize(commandLines.size() - more);
    std::string text = TakeCommandOutput();
    if (more > 0) text += "(and " + std::to_string(more) + " more lines)\r\n";
    MessageBoxA(nullptr, text.c_str(), ProgramTitle().c_str(), MB_OK);
}
std::int64_t MonotonicMilliseconds() { return static_cast<std::int64_t>(GetTickCount64()); }

std::int64_t UnixTimeMilliseconds() {
    ::FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    constexpr std::int64_t kMillisecondsFrom1601To1970 = 11644473600000;
    return ticks / 10000 - kMillisecondsFrom1601To1970;
}

// A GUI program has no console: what a command names goes into its message;
// a sweep's log tells alone.
void WriteDiagnostic(const std::string& text) { commandLines.push_back(text); }

// The system has nothing to add to a directory not found.
Error DirectoryQuery(const std::string& directoryPath, std::string& firstEntry) {
    firstEntry.clear();
    WIN32_FIND_DATAA data;
    const windows_platform::SearchHandle search(
        ::FindFirstFileA((directoryPath + "*.*").c_str(), &data));
    if (!search) return Error{};
    do {
        if ((data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0) {
            firstEntry = data.cFileName;
            break;
        }
    } while (::FindNextFileA(search.Get(), &data));
    return Error{};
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

std::string HelpManualLine() { return "Every option and rule: Agedrop's README.md"; }

// The machine's jobs, beside the data of every user's programs.
std::string DefaultJobsDirectory() {
    char base[MAX_PATH] = "";
    const DWORD length = GetEnvironmentVariableA("ProgramData", base, MAX_PATH);
    const std::string programData = length > 0 && length < MAX_PATH ? base : "C:\\ProgramData";
    return programData + "\\Agedrop\\jobs.d";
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
    const int length =
        GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &fields, nullptr, text, sizeof text);
    return length > 0 ? std::string(text) : std::string();
}

std::string FormatLongTime(const SYSTEMTIME& time) {
    const ::SYSTEMTIME fields = ToWindows(time);
    char text[128];
    const int length = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &fields, nullptr, text, sizeof text);
    return length > 0 ? std::string(text) : std::string();
}

// GetTimeFormatA's pictures have no zone.
bool LongTimeShowsZone() { return false; }

std::string DecimalSeparator() {
    char text[8];
    return GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, sizeof text) > 0 ? text : ".";
}

namespace {

// The zone's rule of `year`: its summer time may have begun on another date
// then than today. The zone stays the one the run began in.
bool ZoneOfYear(WORD year, TIME_ZONE_INFORMATION& zone) {
    static DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
    static const bool known = GetDynamicTimeZoneInformation(&dynamic) != TIME_ZONE_ID_INVALID;
    thread_local WORD cachedYear = 0;
    thread_local TIME_ZONE_INFORMATION cached{};
    if (!known) return false;
    if (cachedYear != year) {
        if (!GetTimeZoneInformationForYear(year, &dynamic, &cached)) return false;
        cachedYear = year;
    }
    zone = cached;
    return true;
}

bool WithRuleOfYear(WORD year, const ::SYSTEMTIME& universal, ::SYSTEMTIME& converted) {
    TIME_ZONE_INFORMATION zone{};
    return ZoneOfYear(year, zone) && SystemTimeToTzSpecificLocalTime(&zone, &universal, &converted);
}

}  // namespace

bool FileTimeToLocalSystemTime(const FILETIME& utc, SYSTEMTIME& local) {
    const ::FILETIME time{utc.dwLowDateTime, utc.dwHighDateTime};
    ::SYSTEMTIME universal{};
    ::SYSTEMTIME converted{};
    if (!FileTimeToSystemTime(&time, &universal)) return false;
    // The offset in force at the file's own time, by the rule of its own
    // year; at the turn of a year the local year's rule decides. Without the
    // yearly rules, today's rule for every year.
    const bool byYear = WithRuleOfYear(universal.wYear, universal, converted) &&
                        (converted.wYear == universal.wYear ||
                         WithRuleOfYear(converted.wYear, universal, converted));
    if (!byYear && !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &converted)) return false;
    local = FromWindows(converted);
    return true;
}

// --- Log file --------------------------------------------------------------

namespace {

windows_platform::Handle logHandle;
std::string logPath;
std::wstring logName;
BY_HANDLE_FILE_INFORMATION logIdentity{};

}  // namespace

Error CreateLogFile(const std::string& directory, const std::string& fileName, bool append) {
    // The "/" separator is what the log's name has always been built with;
    // Windows accepts it.
    const std::string path = directory + "/" + fileName;
    // Opened as it stands, never through a link; emptied only once it is
    // known to be a plain file, so a log that cannot be taken keeps its content.
    windows_platform::Handle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return SystemError("open", path, GetLastError());
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file.Get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.Get(), &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return Error{0, "open(" + path + "): not a regular file"};
    // Emptying it would empty the file of its other name too, which may be
    // one that only the runner may write.
    if (information.nNumberOfLinks > 1)
        return Error{0, "open(" + path + "): has more than one link"};
    // Its owner could read or change what the run writes.
    if (const Error error = windows_platform::CheckOwner(file.Get(), "open", path)) return error;
    // Appending: at the end of what the earlier jobs wrote. Emptying: the
    // new handle stands at its start.
    const bool placed = append ? SetFilePointerEx(file.Get(), LARGE_INTEGER{}, nullptr, FILE_END)
                               : SetEndOfFile(file.Get());
    if (!placed) return SystemError(append ? "seek" : "truncate", path, GetLastError());
    logHandle = std::move(file);
    logPath = path;
    logName = ToWide(fileName);
    logIdentity = information;
    return Error{};
}

// The name first, so that only an entry of the log's own name is opened; then
// the identity, since the swept path and the start directory may name the
// same directory in different words (case, short names, "..", another drive).
bool windows_platform::IsRunLog(const std::wstring& directory, const std::wstring& name) {
    if (!logHandle ||
        CompareStringOrdinal(name.c_str(), -1, logName.c_str(), -1, TRUE) != CSTR_EQUAL)
        return false;
    windows_platform::Handle entry(
        CreateFileW((directory + name).c_str(), 0,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entry) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(entry.Get(), &information);
    entry.Reset();
    return known && information.dwVolumeSerialNumber == logIdentity.dwVolumeSerialNumber &&
           information.nFileIndexHigh == logIdentity.nFileIndexHigh &&
           information.nFileIndexLow == logIdentity.nFileIndexLow;
}

Error WriteLogFile(const char* data, std::size_t size) {
    while (size > 0) {
        ::DWORD written = 0;
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!WriteFile(logHandle.Get(), data, chunk, &written, nullptr) || written == 0)
            return SystemError("write", logPath, GetLastError());
        data += written;
        size -= written;
    }
    return Error{};
}

Error LogFileWriteTime(FILETIME&) {
    // Emptying a log of no length leaves its last-write time as it was,
    // perhaps days ago: no reading of the clock.
    return Error{0, "stat(" + logPath + "): no time of its opening"};
}

Error CloseLogFile() {
    if (const DWORD failure = logHandle.Close()) return SystemError("close", logPath, failure);
    return Error{};
}

}  // namespace platform
