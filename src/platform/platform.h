// Everything Agedrop asks of the operating system. One directory per OS
// (linux/, windows/) provides these functions; CMake picks which one is
// compiled, and the tests link a fake instead. This header includes no OS
// header.
//
// Errors: every call that can fail returns an Error (error.h), a code and a
// text "operation(path): reason", empty when it succeeded; nothing here
// throws and nothing keeps an error to be asked for later.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/trash_records.h"

// The time records keep their Win32 names. They live in a namespace of their
// own so that the Windows implementation can tell them from the real ones.
namespace platform {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;

// 100-nanosecond intervals since 1 January 1601, UTC. Windows never gives a
// value with the top bit set and converts none. Linux keeps times before 1601
// (tmpfs does), and there the 64 bits are read as a signed count, negative
// before 1601; 0x8000000000000000 alone stands for a time that cannot be
// converted.
struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

constexpr std::int32_t kNoUtcOffset = INT32_MIN;

struct SYSTEMTIME {
    WORD wYear = 0;
    WORD wMonth = 0;
    WORD wDayOfWeek = 0;
    WORD wDay = 0;
    WORD wHour = 0;
    WORD wMinute = 0;
    WORD wSecond = 0;
    WORD wMilliseconds = 0;
    // Seconds east of UTC of the instant the fields were converted from:
    // in the hour repeated when summer time ends, the fields alone name two.
    std::int32_t utcOffset = kNoUtcOffset;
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
// Sets `firstEntry` to the first entry of the directory that `directoryPath`
// names, passing over hidden and system entries; empty when there is none,
// the directory does not exist, or the system refuses the query. The error
// says why only where the system can say more than that there is no such
// directory (a refused link or owner).
Error DirectoryQuery(const std::string& directoryPath, std::string& firstEntry);

// A user watching the run at a terminal (standard error is a terminal on
// Linux; never for the Windows GUI program).
bool IsWatchedByUser();
// Replaces the progress line; an empty text clears it.
void ShowProgress(const std::string& line);
// One closing line for the watching user.
void ShowSummary(const std::string& line);
// The object --json asks for, one line: on standard output (on Windows, also
// where that is a file or a pipe), and with the lines of ShowSummary.
void ShowJsonObject(const std::string& object);
// Ends the output of --runs, --undo or --purge. Where the OS shows a
// program's output in one message (the Windows GUI program), the lines given
// to ShowSummary and WriteDiagnostic since the start show now, as an error
// when `failed`.
void EndCommandOutput(bool failed);
// Where the OS keeps those lines for one message, hands them over instead,
// each ended by CR LF, and forgets them; empty where each went out as it
// came (Linux).
std::string TakeCommandOutput();
std::int64_t MonotonicMilliseconds();
// The wall clock: milliseconds since 1970-01-01 00:00 UTC.
std::int64_t UnixTimeMilliseconds();

// --- Conventions of the target OS ------------------------------------------
char DirectorySeparator();
// Whether a completed path names a directory from the root of a file system.
bool IsFullyQualifiedPath(const std::string& completedPath);
// A help request beyond the common "", "?", "/?" and "-?".
bool IsPlatformHelpRequest(const std::string& argumentText);
// The example directory of the help screen, and its lines on undoing a run.
std::string HelpExampleDirectory();
std::string HelpRecoveryLines();  // lines joined by "\r\n"
// The help screen's last line: where the full description is.
std::string HelpManualLine();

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
// file that cannot be opened keeps its content. With `append`, what it holds
// stays and the writes go after it (the second and later jobs of one --jobs
// file). Only one log file is open at a time.
Error CreateLogFile(const std::string& directory, const std::string& fileName, bool append = false);
// Hands the bytes to the OS (not held in a buffer).
Error WriteLogFile(const char* data, std::size_t size);
Error CloseLogFile();
// When the file system stamped the open log as modified, which it does as
// the log is created or emptied: its clock, which the run's own may disagree
// with (a network share, a clock set by hand). Fails where the OS does not
// stamp it so (Windows): nothing to compare.
Error LogFileWriteTime(FILETIME& written);

// --- Jobs and metrics -------------------------------------------------------
// The directory --jobs reads when none is named: /etc/agedrop.d for root,
// else $XDG_CONFIG_HOME/agedrop/jobs.d; %ProgramData%\Agedrop\jobs.d on
// Windows. Empty when there is none to name (no home).
std::string DefaultJobsDirectory();
// A job file as read from its directory: its text, or why it was refused.
struct JobFileText {
    std::string name;
    std::string text;
    Error error;
};
// Opens `directory` once and reads through that handle, never by a path
// again, each entry that is not a directory nor hidden and whose name
// `isJobFile` accepts: the whole of a regular file (at most 1 MiB), never
// through a link; in no order. Whoever could write the directory or a file
// could give root a job: Linux opens the directory as the start path is
// opened (no link of another user's followed) and refuses a directory or a
// file owned by another user than root and the runner, or writable by
// others. Windows refuses a directory that is a link, and a directory or a
// file that another account than Administrators, SYSTEM, TrustedInstaller
// and the runner owns, may write or delete, or may add or delete files in.
Error ReadJobFiles(const std::string& directory,
                   const std::function<bool(const std::string&)>& isJobFile,
                   std::vector<JobFileText>& files);
// Replaces `path` with `text` at once: written to a new file beside it, then
// renamed over it, so that a reader sees the old file or the new one whole.
Error WriteFileAtomically(const std::string& path, const std::string& text);

// --- Directory listing -----------------------------------------------------
// A listing hands over the entries of one directory in the order the file
// system lists them, "." and ".." included, each with what the OS knows of
// it. Whether an entry may be selected or entered is decided below the seam,
// where the facts are; the sweep selects only a file and enters only a
// directory that is passed over for no reason.

enum class EntryKind : std::uint8_t { File, Directory, Other };

enum class PassOver : std::uint8_t {
    None,
    Hidden,                   // a hidden name or attribute
    System,                   // the system's own: a system file, a device, a fifo
    ReadOnlyDirectory,        // or one the runner cannot list, search and move files out of
    LinkedDirectory,          // a link (reparse point) to a directory
    MountPoint,               // a mounted file system, or a file mounted over another
    Unchangeable,             // immutable or append-only
    OthersInStickyDirectory,  // another user's file where only owners may move files
    RunLog,                   // the run's own log
    Trash,                    // a trash directory in use, or the store of the run records
    NotExamined,              // listed, but what it is could not be read
    OtherAttributes,          // a directory with attributes a plain one has not
    BeyondLimits,             // past the listing's depth or path length; see `passOverText`
};

struct ListingEntry {
    // Valid until the next entry of its listing is read.
    std::string_view name;
    EntryKind kind = EntryKind::Other;
    PassOver passOver = PassOver::None;
    // Which limit, for BeyondLimits ("deeper than 1000 levels"); static text.
    const char* passOverText = nullptr;
    FILETIME lastWrite;
    FILETIME lastAccess;
    FILETIME lastChange;  // of its status; zero where the OS keeps none (Windows)
    FILETIME creation;    // the unconvertible value where the file system keeps none
    std::int64_t size = 0;
    FileId identity;  // zero where the listing does not give it
    // The owner's user id; 0 for every entry where the listing gives no
    // owner (Windows), so that all its files count as one owner's.
    std::uint32_t owner = 0;
};

// One open listing. Listings are opened and closed innermost last, as the
// sweep walks down and back up.
using ListingHandle = std::intptr_t;

// Opens the listing of the start directory, `directoryPath` (ending in the
// separator), and reads its first entry into `first`.
Error OpenListing(const std::string& directoryPath, ListingHandle& listing, ListingEntry& first);
// Opens the listing of the directory `entry`, the entry last read from
// `parent`: the very directory listed, never one found again by its path.
// `directoryPath` is its path as messages name it (ending in the separator).
Error OpenSubListing(ListingHandle parent, const ListingEntry& entry,
                     const std::string& directoryPath, ListingHandle& listing, ListingEntry& first);
// The next entry; false when the listing is over, or cannot be read further
// (the sweep then ends the directory as it ends any).
bool NextEntry(ListingHandle listing, ListingEntry& entry);
// For a sweep that must see a whole directory before it decides on any of
// its entries: hands `entry`, the listing's first, and every later entry to
// `survey`, then reads the listing again from its start, into `entry`. What
// the survey examined before the directory's first sub-directory may be
// handed over again as then examined (Linux, within a bound on memory),
// rather than examined twice; a sub-directory and all after it are examined
// afresh, as the sweep comes to them.
Error SurveyListing(ListingHandle listing, ListingEntry& entry,
                    const std::function<void(const ListingEntry&)>& survey);
void CloseListing(ListingHandle listing);

// Removes the directory `entry`, the entry last read from `parent`, when it
// is empty and is still the directory listed: `removed`, or not (with no
// error) when it is not empty. `directoryPath` names it in messages.
Error RemoveEmptyDirectory(ListingHandle parent, const ListingEntry& entry,
                           const std::string& directoryPath, bool& removed);

// --- What the OS can tell of files ---------------------------------------------
// Whether files have a time of their last status change (not on Windows).
bool KeepsChangeTimes();
// Whether the file system of the directory `directoryPath` keeps the time
// each file was made; an error "created(path): reason" when it does not.
Error CheckCreationTimes(const std::string& directoryPath);
// Whether this OS can tell that another process holds a lock on a file
// (Windows: its shell never moves a file opened without delete sharing).
bool CanTellLockedFiles();
// Whether any process holds a lock or a lease on `entry`, the entry last read
// from `listing`, told without taking a lock or opening the file; an error
// when that cannot be told.
Error CheckLocked(ListingHandle listing, const ListingEntry& entry, bool& locked);

// --- The trash -------------------------------------------------------------
// Moves `entry`, the entry last read from `listing`, to the trash, where it
// can be restored: the FreeDesktop.org trash of its file system on Linux, the
// Recycle Bin through the shell on Windows. The error's code is the system's
// (errno, the shell's result), its text "trash(path): reason". When the move
// recorder (trash_records.h) refused the move, the error is the recorder's
// own, passed on unchanged, and `recordFailed` is set: the file stayed
// because the run's record could not be written.
Error MoveEntryToTrash(ListingHandle listing, const ListingEntry& entry, bool& recordFailed);

}  // namespace platform
