// Linux implementation of platform.h.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/linux_internal.h"
#include "platform/platform.h"

namespace platform {
using linux_platform::FileIdentity;
using linux_platform::IdentityAt;


namespace {

std::vector<std::string> programArguments;

FileIdentity IdentityFromStatx(const struct statx& status) {
    FileIdentity identity{makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino, 0};
    if ((status.stx_mask & STATX_BTIME) != 0)
        identity.birthTime = status.stx_btime.tv_sec * 1000000000LL + status.stx_btime.tv_nsec;
    return identity;
}

std::string ErrorText(const char* operation, const std::string& path, int error) {
    return std::string(operation) + "(" + path + "): " + std::strerror(error);
}

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

// A deep tree keeps one directory open per level: allow as many as the hard
// limit does.
void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

// --- Process -------------------------------------------------------------

namespace {

// A closed standard stream would hand its number to the next file opened,
// the log, whose first line would then be whatever was printed; a reader
// that went away would kill the run with SIGPIPE. Neither may change a run.
void MakeStandardStreamsSafe() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

void InitPlatform(int argc, char** argv) {
    MakeStandardStreamsSafe();
    std::setlocale(LC_ALL, "");
    tzset();
    RaiseOpenFileLimit();
    linux_platform::RegisterExistingTrash();
    programArguments.assign(argv + std::min(argc, 1), argv + argc);
}

std::string ArgumentText() {
    std::string text;
    for (std::size_t i = 0; i < programArguments.size(); ++i) {
        if (i > 0) text += ' ';
        text += programArguments[i];
    }
    return text;
}

std::string CurrentDirectory() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        // A directory that is gone: "." then fails where it is used.
        if (errno != ERANGE) return ".";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

ProgramVersionNumbers ProgramVersion() {
    return {AGEDROP_VERSION_MAJOR, AGEDROP_VERSION_MINOR, AGEDROP_VERSION_PATCH};
}

std::string ProgramBaseName() {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    std::string name = length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length))
                                  : std::string("agedrop");
    name = name.substr(name.find_last_of('/') + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string ProgramTitle() { return "Agedrop"; }

void ShowMessage(const std::string& text, bool isError) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\r\n") == 0) {
            shown += '\n';
            ++i;
        } else {
            shown += text[i];
        }
    }
    shown += '\n';
    WriteAll(isError ? STDERR_FILENO : STDOUT_FILENO, shown);
}

bool IsWatchedByUser() { return isatty(STDERR_FILENO) == 1; }

void ShowProgress(const std::string& line) {
    // Back to the start of the line, the text, and the rest of the line erased.
    WriteAll(STDERR_FILENO, "\r" + line + "\x1b[K");
}

void ShowSummary(const std::string& line) { WriteAll(STDOUT_FILENO, line + "\n"); }

std::int64_t MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void WriteDiagnostic(const std::string& text) { WriteAll(STDERR_FILENO, text + "\n"); }

int LastErrorCode() { return errno; }

std::string ErrorCodeText(int code) { return std::strerror(code); }

namespace {

// The start directory as the query opened it; the sweep starts from this
// very descriptor, so the path is resolved once.
linux_platform::SafeDirectory queriedDirectory;
std::string queriedPath;

}  // namespace

std::string DirectoryQuery(const std::string& directoryPath) {
    if (queriedDirectory.fd >= 0) close(queriedDirectory.fd);
    queriedPath = directoryPath;
    // A directory that opens for listing always has its "." entry.
    return linux_platform::OpenDirectorySafely(directoryPath, false, queriedDirectory) ? "." : "";
}

std::string DirectoryQueryProblem() { return queriedDirectory.problem; }

// --- Conventions -----------------------------------------------------------

char DirectorySeparator() { return '/'; }

bool IsFullyQualifiedPath(const std::string& completedPath) {
    return !completedPath.empty() && completedPath[0] == '/';
}

bool IsPlatformHelpRequest(const std::string& argumentText) { return argumentText == "--help"; }

std::string HelpExampleDirectory() { return "/tmp/MyTemp"; }

std::string HelpRecoveryLines() {
    return "Files are recoverable via the Trash.\r\n"
           "NOTE: Files on other file systems go to the Trash of that file system \r\n"
           "           (i.e. a .Trash-<uid> folder at its mount point)";
}

// --- Clock and locale ------------------------------------------------------

namespace {

SYSTEMTIME FromTm(const std::tm& fields, long milliseconds) {
    SYSTEMTIME value;
    value.wYear = static_cast<WORD>(fields.tm_year + 1900);
    value.wMonth = static_cast<WORD>(fields.tm_mon + 1);
    value.wDayOfWeek = static_cast<WORD>(fields.tm_wday);
    value.wDay = static_cast<WORD>(fields.tm_mday);
    value.wHour = static_cast<WORD>(fields.tm_hour);
    value.wMinute = static_cast<WORD>(fields.tm_min);
    value.wSecond = static_cast<WORD>(fields.tm_sec);
    value.wMilliseconds = static_cast<WORD>(milliseconds);
    return value;
}

long DaysSinceEpoch(int year, int month, int day) {
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yearOfEra = year - era * 400;
    const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    return era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
}

std::tm ToTm(const SYSTEMTIME& value) {
    std::tm fields{};
    fields.tm_year = value.wYear - 1900;
    fields.tm_mon = value.wMonth - 1;
    fields.tm_mday = value.wDay;
    fields.tm_hour = value.wHour;
    fields.tm_min = value.wMinute;
    fields.tm_sec = value.wSecond;
    // Weekday and day of the year, for formats that name them; counted here,
    // as timegm costs more than the whole rest of a log line.
    const long days = DaysSinceEpoch(value.wYear, value.wMonth, value.wDay);
    fields.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1 January 1970 was a Thursday
    fields.tm_yday = static_cast<int>(days - DaysSinceEpoch(value.wYear, 1, 1));
    fields.tm_isdst = -1;
    return fields;
}

std::string FormatWith(const char* format, const SYSTEMTIME& value) {
    const std::tm fields = ToTm(value);
    char buffer[256];
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &fields);
    return std::string(buffer, length);
}

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

}  // namespace

SYSTEMTIME LocalNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm fields{};
    localtime_r(&now.tv_sec, &fields);
    return FromTm(fields, now.tv_nsec / 1000000);
}

std::string FormatShortDate(const SYSTEMTIME& date) { return FormatWith(nl_langinfo(D_FMT), date); }

std::string FormatLongTime(const SYSTEMTIME& time) { return FormatWith(nl_langinfo(T_FMT), time); }

std::string DecimalSeparator() { return nl_langinfo(RADIXCHAR); }

bool FileTimeToLocalSystemTime(const FILETIME& utc, SYSTEMTIME& local) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    const time_t seconds =
        static_cast<time_t>(ticks / kTicksPerSecond) - static_cast<time_t>(kSecondsFrom1601To1970);
    std::tm fields{};
    // localtime_r applies the offset in force at that moment, summer or winter.
    if (localtime_r(&seconds, &fields) == nullptr) return false;
    if (fields.tm_year + 1900 < 0 || fields.tm_year + 1900 > 65535) return false;
    local = FromTm(fields, static_cast<long>((ticks % kTicksPerSecond) / 10000));
    return true;
}

// --- Log file --------------------------------------------------------------

namespace {

int logFd = -1;
std::string logPath;
FileIdentity logIdentity;

}  // namespace

namespace {

// Another run writing the same log would destroy it. A write lock of the
// open file description needs the file open for writing, so a user who can
// only read the log cannot hold it to stop root's runs.
bool LockForThisRun(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

}  // namespace

bool CreateLogFile(const std::string& directory, const std::string& fileName, std::string& error) {
    const std::string path = directory + "/" + fileName;
    // In the working directory itself, never through its path text, which
    // another user may have turned into a link since the run started.
    // O_NONBLOCK keeps a fifo at that name from blocking the open; O_NOFOLLOW
    // refuses a link. The file is emptied only once it is known to be ours.
    const int fd = openat(AT_FDCWD, fileName.c_str(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        // ENXIO: a fifo with no reader.
        error = errno == ELOOP   ? "open(" + path + "): is a symbolic link"
                : errno == ENXIO ? "open(" + path + "): not a regular file"
                                 : ErrorText("open", path, errno);
        return false;
    }
    struct statx status {};
    std::string refusal;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_NLINK | STATX_UID | STATX_INO | STATX_BTIME,
              &status) != 0 ||
        !S_ISREG(status.stx_mode))
        refusal = "not a regular file";
    else if (status.stx_nlink > 1)  // emptying it would empty the file of another name too
        refusal = "has more than one link";
    else if (status.stx_uid != geteuid())  // its owner could read or change what the run writes
        refusal = "owned by another user";
    if (!refusal.empty()) {
        error = "open(" + path + "): " + refusal;
        close(fd);
        return false;
    }
    if (!LockForThisRun(fd)) {
        error = errno == EAGAIN || errno == EACCES ? "lock(" + path + "): log in use by another run"
                                                   : ErrorText("lock", path, errno);
        close(fd);
        return false;
    }
    if (ftruncate(fd, 0) != 0) {
        error = ErrorText("ftruncate", path, errno);
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, 0);
    logFd = fd;
    logPath = path;
    logIdentity = IdentityFromStatx(status);
    return true;
}

bool WriteLogFile(const char* data, std::size_t size, std::string& error) {
    while (size > 0) {
        const ssize_t written = write(logFd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = ErrorText("write", logPath, written < 0 ? errno : ENOSPC);
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool CloseLogFile(std::string& error) {
    const int fd = logFd;
    logFd = -1;
    if (close(fd) != 0) {
        error = ErrorText("close", logPath, errno);
        return false;
    }
    return true;
}

// --- Directory listing -----------------------------------------------------

namespace {

struct LinuxDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

constexpr std::size_t kListingBufferSize = 16 * 1024;

struct Search {
    int fd = -1;
    std::string path;                // as the caller named it, ends in "/"
    std::string canonicalDirectory;  // links resolved, ends in "/"
    dev_t device = 0;
    uid_t owner = 0;
    bool sticky = false;  // only owners may move files out
    std::unique_ptr<char[]> buffer{new char[kListingBufferSize]};
    std::size_t bufferAt = 0;
    std::size_t bufferEnd = 0;
    std::string currentName;
    FileIdentity currentIdentity;
};

std::vector<std::unique_ptr<Search>> openSearches;
std::vector<FileIdentity> excludedIdentities;

bool IsExcluded(const FileIdentity& identity) {
    return identity == logIdentity ||
           std::find(excludedIdentities.begin(), excludedIdentities.end(), identity) !=
               excludedIdentities.end();
}

// The runner's rights on an entry, from the mode bits the listing already
// has: root may do anything, others what the owner, group or other bits say.
// Read when a sweep starts, not per entry.
struct Runner {
    uid_t uid = 0;
    std::vector<gid_t> groups;
};

Runner runner;

void ReadRunner() {
    runner.uid = geteuid();
    runner.groups.assign(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)) + 1, 0);
    const int count = getgroups(static_cast<int>(runner.groups.size()) - 1, runner.groups.data());
    runner.groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    runner.groups.push_back(getegid());
}

const Runner& TheRunner() { return runner; }

bool Permits(const struct statx& status, unsigned wanted /* of R_OK, W_OK, X_OK */) {
    const Runner& runner = TheRunner();
    if (runner.uid == 0) return true;
    unsigned bits = status.stx_mode & 07;
    if (status.stx_uid == runner.uid)
        bits = (status.stx_mode >> 6) & 07;
    else if (std::find(runner.groups.begin(), runner.groups.end(), status.stx_gid) != runner.groups.end())
        bits = (status.stx_mode >> 3) & 07;
    return (bits & wanted) == wanted;
}

bool HasAttribute(const struct statx& status, std::uint64_t attribute) {
    return (status.stx_attributes_mask & attribute) != 0 && (status.stx_attributes & attribute) != 0;
}

bool IsLinkToDirectory(int parentFd, const char* name) {
    struct stat target {};
    return fstatat(parentFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

// The one place where Linux file types and names become an attribute word.
// A plain directory is exactly 0x10; a link or mount point is a reparse point;
// a dot name is hidden; a fifo, socket or device is system. A directory the
// runner cannot list, search and move files out of, or that is immutable or
// append-only, is read-only (never entered). A file the runner may not move
// (immutable, append-only, or another user's in a sticky directory) is system.
// The run's log and the trash directories in use are marked system, so they
// are never selected or entered. All of it from the one statx per entry.
DWORD AttributeWord(const Search& directory, const char* name, const struct statx& status) {
    const FileIdentity identity = IdentityFromStatx(status);
    const bool mountRoot = HasAttribute(status, STATX_ATTR_MOUNT_ROOT);
    const bool unchangeable =
        HasAttribute(status, STATX_ATTR_IMMUTABLE) || HasAttribute(status, STATX_ATTR_APPEND);
    DWORD attributes = 0;
    if (S_ISDIR(status.stx_mode)) {
        attributes = FILE_ATTRIBUTE_DIRECTORY;
        if (mountRoot || identity.device != directory.device) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        if (unchangeable || !Permits(status, R_OK | W_OK | X_OK)) attributes |= FILE_ATTRIBUTE_READONLY;
    } else if (S_ISLNK(status.stx_mode)) {
        attributes = FILE_ATTRIBUTE_REPARSE_POINT;
        if (IsLinkToDirectory(directory.fd, name)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (!S_ISREG(status.stx_mode)) {
        attributes = FILE_ATTRIBUTE_SYSTEM;
    } else {
        if (mountRoot) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        const Runner& runner = TheRunner();
        const bool othersInStickyDirectory = directory.sticky && runner.uid != 0 &&
                                             status.stx_uid != runner.uid && directory.owner != runner.uid;
        if (unchangeable || othersInStickyDirectory) attributes |= FILE_ATTRIBUTE_SYSTEM;
    }
    if (name[0] == '.') attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (IsExcluded(identity)) attributes |= FILE_ATTRIBUTE_SYSTEM;
    return attributes;
}

FILETIME ToFileTime(const statx_timestamp& time) {
    // A time before 1601 or too far ahead to count in 64 bits gets the largest
    // file time, which dates beyond year 9999 and so never selects the file.
    std::uint64_t ticks = UINT64_MAX;
    const std::int64_t seconds = time.tv_sec + kSecondsFrom1601To1970;
    if (seconds >= 0 && static_cast<std::uint64_t>(seconds) < UINT64_MAX / kTicksPerSecond - 1)
        ticks = static_cast<std::uint64_t>(seconds) * kTicksPerSecond + time.tv_nsec / 100;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Fills the record with the next entry of the listing; false at its end.
bool ReadEntry(Search& search, WIN32_FIND_DATA& data) {
    for (;;) {
        if (search.bufferAt >= search.bufferEnd) {
            const long length =
                syscall(SYS_getdents64, search.fd, search.buffer.get(), kListingBufferSize);
            if (length <= 0) return false;
            search.bufferAt = 0;
            search.bufferEnd = static_cast<std::size_t>(length);
        }
        const auto* entry = reinterpret_cast<const LinuxDirent64*>(search.buffer.get() + search.bufferAt);
        search.bufferAt += entry->d_reclen;
        const char* name = entry->d_name;
        const std::size_t nameLength = std::strlen(name);
        if (nameLength >= MAX_PATH) continue;

        std::memcpy(data.cFileName, name, nameLength + 1);
        search.currentName.assign(name, nameLength);
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
            data.ftLastWriteTime = FILETIME{};
            search.currentIdentity = FileIdentity{};
            return true;
        }
        struct statx status {};
        if (statx(search.fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                  STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO | STATX_MTIME | STATX_BTIME,
                  &status) != 0) {
            if (errno == ENOENT) continue;  // gone since it was listed
            // Listed but not examinable (a directory without search right):
            // never selected.
            data.dwFileAttributes = FILE_ATTRIBUTE_SYSTEM;
            data.ftLastWriteTime = FILETIME{};
            search.currentIdentity = FileIdentity{};
            return true;
        }
        data.dwFileAttributes = AttributeWord(search, name, status);
        data.ftLastWriteTime = ToFileTime(status.stx_mtime);
        search.currentIdentity = IdentityFromStatx(status);
        return true;
    }
}

// A sub-directory of the innermost listing is opened relative to it, never
// through a link, and must be the very directory that was listed: a tree
// that changes under the run cannot lead the sweep out of it.
int OpenListedSubdirectory(const std::string& directoryPath, std::string& canonicalDirectory) {
    if (openSearches.empty()) return -1;
    const Search& parent = *openSearches.back();
    if (directoryPath.size() != parent.path.size() + parent.currentName.size() + 1 ||
        directoryPath.compare(0, parent.path.size(), parent.path) != 0 ||
        directoryPath.compare(parent.path.size(), parent.currentName.size(), parent.currentName) != 0)
        return -1;
    const int fd = openat(parent.fd, parent.currentName.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -2;
    FileIdentity identity;
    if (!IdentityAt(fd, "", identity) || !(identity == parent.currentIdentity)) {
        close(fd);
        errno = ESTALE;  // not the directory that was listed
        return -2;
    }
    canonicalDirectory = parent.canonicalDirectory + parent.currentName + "/";
    return fd;
}

// A directory named by its path: the start directory the query opened, or
// one opened now the same safe way.
int OpenNamedDirectory(const std::string& directoryPath, std::string& canonicalDirectory) {
    ReadRunner();
    linux_platform::SafeDirectory directory;
    if (queriedDirectory.fd >= 0 && directoryPath == queriedPath) {
        directory = queriedDirectory;
        queriedDirectory.fd = -1;  // the search owns it now
    } else if (!linux_platform::OpenDirectorySafely(directoryPath, false, directory)) {
        errno = directory.error;
        return -2;
    }
    if (directory.insideTrash) {
        close(directory.fd);
        errno = EPERM;  // the trash is never swept
        return -2;
    }
    canonicalDirectory = directory.path;
    return directory.fd;
}

}  // namespace

HANDLE FindFirstFileA(const std::string& pattern, WIN32_FIND_DATA& data) {
    const std::string wildcard = "*.*";
    if (pattern.size() < wildcard.size() ||
        pattern.compare(pattern.size() - wildcard.size(), wildcard.size(), wildcard) != 0) {
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    const std::string directoryPath = pattern.substr(0, pattern.size() - wildcard.size());

    auto search = std::make_unique<Search>();
    int fd = OpenListedSubdirectory(directoryPath, search->canonicalDirectory);
    if (fd == -1) fd = OpenNamedDirectory(directoryPath, search->canonicalDirectory);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    search->fd = fd;
    search->path = directoryPath;

    struct statx status {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO | STATX_BTIME,
              &status) != 0) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    if (IsExcluded(IdentityFromStatx(status))) {
        close(fd);
        errno = EPERM;  // the trash is never swept
        return INVALID_HANDLE_VALUE;
    }
    // Listed but not searchable: no entry could be examined, so the run
    // would seem to find nothing.
    if (!Permits(status, X_OK)) {
        close(fd);
        errno = EACCES;
        return INVALID_HANDLE_VALUE;
    }
    search->device = IdentityFromStatx(status).device;
    search->owner = status.stx_uid;
    search->sticky = (status.stx_mode & S_ISVTX) != 0;
    errno = 0;
    if (!ReadEntry(*search, data)) {
        if (errno == 0) errno = ENOENT;  // a directory removed since it was listed
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    openSearches.push_back(std::move(search));
    return reinterpret_cast<HANDLE>(openSearches.back().get());
}

bool FindNextFileA(HANDLE handle, WIN32_FIND_DATA& data) {
    return ReadEntry(*reinterpret_cast<Search*>(handle), data);
}

void FindClose(HANDLE handle) {
    auto* search = reinterpret_cast<Search*>(handle);
    close(search->fd);
    openSearches.erase(std::find_if(openSearches.begin(), openSearches.end(),
                                    [search](const auto& open) { return open.get() == search; }));
}

namespace linux_platform {

bool IdentityAt(int directoryFd, const char* name, FileIdentity& identity, unsigned* mode) {
    struct statx status {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    if (statx(directoryFd, name, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &status) != 0)
        return false;
    identity = IdentityFromStatx(status);
    if (mode != nullptr) *mode = status.stx_mode;
    return true;
}

bool FindListedFile(const std::string& path, ListedFile& file) {
    for (auto open = openSearches.rbegin(); open != openSearches.rend(); ++open) {
        const Search& search = **open;
        if (path.size() <= search.path.size() || path.compare(0, search.path.size(), search.path) != 0)
            continue;
        const std::string name = path.substr(search.path.size());
        if (name.find('/') != std::string::npos) continue;
        file.directoryFd = search.fd;
        file.canonicalDirectory = search.canonicalDirectory;
        file.name = name;
        if (name == search.currentName) {
            file.identity = search.currentIdentity;
        } else {
            if (!IdentityAt(search.fd, name.c_str(), file.identity)) return false;
        }
        return true;
    }
    return false;
}

void ExcludeFromSweep(const FileIdentity& identity) {
    if (std::find(excludedIdentities.begin(), excludedIdentities.end(), identity) ==
        excludedIdentities.end())
        excludedIdentities.push_back(identity);
}

}  // namespace linux_platform

}  // namespace platform
