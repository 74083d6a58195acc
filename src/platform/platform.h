// Everything Agedrop asks of the operating system. One directory per OS
// (linux/, windows/) provides these functions; CMake picks which one is
// compiled, and the tests link a fake instead. This header includes no OS
// header.
//
// Errors, one style per kind of call; nothing here throws:
// - the listing (FindFirstFileA, FindNextFileA) fails with INVALID_HANDLE_VALUE
//   or false and says why through LastErrorCode(), as Win32 does;
// - the shell call returns its code, 0 for success;
// - the log file calls return false and fill an error text of the form
//   "operation(path): reason";
// - queries that find nothing return an empty text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The records and calls keep their Win32 names. They live in a namespace of
// their own so that the Windows implementation can tell them from the real ones.
namespace platform {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using HANDLE = std::intptr_t;

constexpr HANDLE INVALID_HANDLE_VALUE = -1;
constexpr std::size_t MAX_PATH = 260;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr DWORD FILE_ATTRIBUTE_VOLUME_LABEL = 0x08;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

// 100-nanosecond intervals since 1 January 1601, UTC. Windows never gives a
// value with the top bit set and converts none. Linux keeps times before 1601
// (tmpfs does), and there the 64 bits are read as a signed count, negative
// before 1601; 0x8000000000000000 alone stands for a time that cannot be
// converted.
struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

struct SYSTEMTIME {
    WORD wYear = 0;
    WORD wMonth = 0;
    WORD wDayOfWeek = 0;
    WORD wDay = 0;
    WORD wHour = 0;
    WORD wMinute = 0;
    WORD wSecond = 0;
    WORD wMilliseconds = 0;
};

// One directory entry, with the fields the sweep reads.
struct WIN32_FIND_DATA {
    DWORD dwFileAttributes = 0;
    FILETIME ftLastWriteTime;
    char cFileName[MAX_PATH] = {};
    // Why the listing will not have a plain directory entered, where the OS
    // sets a limit of its own (depth, path length); null otherwise.
    const char* notEnteredBecause = nullptr;
};

constexpr unsigned FO_DELETE = 3;
constexpr unsigned FOF_NOCONFIRMATION = 0x10;
constexpr unsigned FOF_ALLOWUNDO = 0x40;

// The fields of the shell's record that the program sets; the rest are zero.
struct SHFILEOPSTRUCT {
    unsigned wFunc = 0;
    const char* pFrom = nullptr;  // paths, each ended by NUL, the list by a second NUL
    unsigned fFlags = 0;
};

// --- Process -------------------------------------------------------------
// Called once by main before anything else.
void InitPlatform(int argc, char** argv);
// The command line after the program's own name and the one blank that
// follows it, as one untrimmed text.
std::string ArgumentText();
// The current directory; "." when it cannot be read (a directory removed
// since), so that messages still name something.
std::string CurrentDirectory();
struct ProgramVersionNumbers {
    int major = 0;
    int minor = 0;
    int revision = 0;
};
ProgramVersionNumbers ProgramVersion();
std::string ProgramBaseName();
// Shows a message with an OK button only and returns once it is dismissed.
// An error message goes where the OS shows errors (standard error on Linux).
void ShowMessage(const std::string& text, bool isError);
// A line for someone watching the run, such as why it ended early: standard
// error on Linux. A Windows GUI program has no console; its log tells alone.
void WriteDiagnostic(const std::string& text);
// The code of the last failed call here (errno, GetLastError), and the
// system's words for such a code or for a shell result.
int LastErrorCode();
std::string ErrorCodeText(int code);
// The first entry of the directory that `directoryPath` names, passing over
// hidden and system entries; empty when there is none, the directory does not
// exist, or the system refuses the query.
std::string DirectoryQuery(const std::string& directoryPath);
// Why the last query found nothing, where the system can say more than that
// there is no such directory ("operation(path): reason"); empty otherwise.
std::string DirectoryQueryProblem();

// A user watching the run at a terminal (standard error is a terminal on
// Linux; never for the Windows GUI program).
bool IsWatchedByUser();
// Replaces the progress line; an empty text clears it.
void ShowProgress(const std::string& line);
// One closing line for the watching user.
void ShowSummary(const std::string& line);
std::int64_t MonotonicMilliseconds();

// --- Conventions of the target OS ------------------------------------------
char DirectorySeparator();
// Whether a completed path names a directory from the root of a file system.
bool IsFullyQualifiedPath(const std::string& completedPath);
// A help request beyond the common "", "?", "/?" and "-?".
bool IsPlatformHelpRequest(const std::string& argumentText);
// The example directory of the help screen, and its lines on undoing a run.
std::string HelpExampleDirectory();
std::string HelpRecoveryLines();  // lines joined by "\r\n"

// --- Clock and locale ------------------------------------------------------
SYSTEMTIME LocalNow();
// The user's short date and long time formats, read at each call.
std::string FormatShortDate(const SYSTEMTIME& date);
std::string FormatLongTime(const SYSTEMTIME& time);
// Whether the long time shows the time zone (its offset or name), which
// changes with the date as well as with the time of day.
bool LongTimeShowsZone();
std::string DecimalSeparator();
// UTC file time to local calendar fields, with the time-zone offset that was in
// force at that time (not the one in force now). False when it cannot convert.
bool FileTimeToLocalSystemTime(const FILETIME& utc, SYSTEMTIME& local);

// --- Log file --------------------------------------------------------------
// Creates or empties the regular file `fileName` in the working directory,
// never through a link; `directory` is that directory's path as read at
// start, for messages (and for opening, where the OS has nothing better). A
// file that cannot be opened keeps its content. Only one log file is open at
// a time.
bool CreateLogFile(const std::string& directory, const std::string& fileName, std::string& error);
// Hands the bytes to the OS (not held in a buffer).
bool WriteLogFile(const char* data, std::size_t size, std::string& error);
bool CloseLogFile(std::string& error);

// --- Directory listing -----------------------------------------------------
// `pattern` is a directory path followed by "*.*". Entries come in the order
// the file system lists them, "." and ".." included.
HANDLE FindFirstFileA(const std::string& pattern, WIN32_FIND_DATA& data);
// False when the listing is over, for whatever reason.
bool FindNextFileA(HANDLE search, WIN32_FIND_DATA& data);
void FindClose(HANDLE search);

// --- Shell -----------------------------------------------------------------
// FO_DELETE with FOF_ALLOWUNDO moves every listed file to the trash. Returns 0
// when every file was dealt with, else a non-zero code, and stops there.
int SHFileOperationA(SHFILEOPSTRUCT& operation);

}  // namespace platform
