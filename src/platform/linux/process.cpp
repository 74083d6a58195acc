// Linux implementation of platform.h: the process, its streams, the
// conventions of the OS, the clock and the locale.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/calendar.h"
#include "platform/linux/file_descriptor.h"
#include "platform/linux/internal.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"

namespace platform {
using linux_platform::FileDescriptor;
using linux_platform::kSecondsFrom1601To1970;
using linux_platform::kTicksPerSecond;
using linux_platform::WriteAll;

namespace {

std::vector<std::string> programArguments;

void WriteText(int fd, const std::string& text) {
    WriteAll(fd, text.data(), text.size());  // a closed stream must not change the run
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
            FileDescriptor opened(open("/dev/null", O_RDWR));
            if (opened.Get() == fd) {
                opened.Release();  // it is the stream now
            } else if (opened) {
                dup2(opened.Get(), fd);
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
    WriteText(isError ? STDERR_FILENO : STDOUT_FILENO, shown);
}

bool IsWatchedByUser() { return isatty(STDERR_FILENO) == 1; }

namespace {

// A terminal that can erase a line: not where TERM is unset (a bare
// environment) or "dumb" (an editor's shell buffer, which prints the escapes).
bool TerminalErasesLines() {
    const char* term = getenv("TERM");
    return term != nullptr && *term != '\0' && strcmp(term, "dumb") != 0;
}

}  // namespace

void ShowProgress(const std::string& line) {
    // Without erasing, the progress line would stay on screen: none at all.
    static const bool erases = TerminalErasesLines();
    if (!erases) return;
    // Back to the start of the line, the text, and the rest of the line erased.
    WriteText(STDERR_FILENO, "\r" + line + "\x1b[K");
}

void ShowSummary(const std::string& line) { WriteText(STDOUT_FILENO, line + "\n"); }

void ShowJsonObject(const std::string& object) { ShowSummary(object); }
// Each line went out as it came.
void EndCommandOutput(bool) {}
std::string TakeCommandOutput() { return ""; }

std::int64_t MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int64_t UnixTimeMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void WriteDiagnostic(const std::string& text) {
    // Names come from trees other users write: their control characters
    // must not reach a terminal as they are, and the line must read back as
    // the log's does.
    std::string shown;
    shown.reserve(text.size() + 1);
    AppendShownBytes(shown, text, true);
    WriteText(STDERR_FILENO, shown + "\n");
}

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

std::string HelpManualLine() { return "Every option and rule: man agedrop"; }

// Root's jobs are the system's; a user's are among her own settings.
std::string DefaultJobsDirectory() {
    if (geteuid() == 0) return "/etc/agedrop.d";
    const std::string config = linux_platform::XdgDirectory("XDG_CONFIG_HOME", ".config");
    return config.empty() ? "" : config + "/agedrop/jobs.d";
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
    const std::int64_t days = DaysFromCivil(value.wYear, value.wMonth, value.wDay);
    fields.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1 January 1970 was a Thursday
    fields.tm_yday = static_cast<int>(days - DaysFromCivil(value.wYear, 1, 1));
    fields.tm_isdst = -1;
    return fields;
}

// The conversion that the "%" at `at` starts, past its flags, width and
// modifier; `at` is left on its last character.
char Conversion(const char*& at) {
    ++at;
    while (*at != '\0' && std::strchr("_-0^#", *at) != nullptr) ++at;
    while (*at >= '0' && *at <= '9') ++at;
    if (*at == 'E' || *at == 'O') ++at;
    return *at;
}

bool ShowsZone(const char* format) {
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') continue;
        const char conversion = Conversion(at);
        if (conversion == 'z' || conversion == 'Z') return true;
        if (conversion == '\0') break;
    }
    return false;
}

// "%z" and "%Z" show the offset and zone name in force at the local time the
// fields hold, as `ls` shows them: a winter date keeps its winter offset
// whatever the season of the run. The UTC time is found from the offsets in
// force near the fields read as UTC (localtime_r, unlike mktime, reads no
// zone file after the first call). Fields converted from an instant carry
// its offset, the one answer in the hour that summer time's end repeats.
void SetZoneInForce(std::tm& fields, std::int32_t utcOffset) {
    const std::time_t asUtc = static_cast<std::time_t>(
        DaysFromCivil(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday) * 86400 +
        fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec);
    std::tm zone{};
    std::time_t guess = asUtc;
    if (utcOffset != kNoUtcOffset) {
        guess = asUtc - utcOffset;
        if (localtime_r(&guess, &zone) == nullptr) return;
    } else {
        for (int step = 0; step < 3; ++step) {
            if (localtime_r(&guess, &zone) == nullptr) return;
            const std::time_t next = asUtc - zone.tm_gmtoff;
            if (next == guess) break;
            guess = next;
        }
    }
    fields.tm_isdst = zone.tm_isdst;
    fields.tm_gmtoff = zone.tm_gmtoff;
    fields.tm_zone = zone.tm_zone;
}

std::string FormatWith(const char* format, const SYSTEMTIME& value) {
    std::tm fields = ToTm(value);
    if (ShowsZone(format)) SetZoneInForce(fields, value.utcOffset);
    char buffer[256];
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &fields);
    return std::string(buffer, length);
}

}  // namespace

SYSTEMTIME LocalNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm fields{};
    localtime_r(&now.tv_sec, &fields);
    return FromTm(fields, now.tv_nsec / 1000000);
}

namespace {

// A number from 0 to 99 in the locale's own digits, as "%Oy" writes it, and
// in two of them where the locale writes ten with more than it writes the
// number (or_IN writes 5 with one digit, fa_IR with two).
std::string LocaleTwoDigits(int number) {
    const auto written = [](int n) {
        std::tm fields{};
        fields.tm_year = n;  // 1900 + n
        char text[64];
        return std::string(text, std::strftime(text, sizeof text, "%Oy", &fields));
    };
    const std::string text = written(number);
    return number < 10 && text.size() < written(10).size() ? written(0) + text : text;
}

// The locale's short date with the year in four digits: under C or POSIX
// (what cron and systemd give a job) it is "%m/%d/%y", where 1926 and 2026
// would read alike, and "%Y" writes the year 500 with three. Order,
// separators and digits stay the locale's: a year in the locale's own digits
// ("%Oy", "%OC%Oy") is written with four of them.
std::string FourDigitYearFormat(const char* format, const SYSTEMTIME& date) {
    std::string result;
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') {
            result += *at;
            continue;
        }
        const char* const start = at;
        const char conversion = Conversion(at);
        if (conversion == '\0') {
            result.append(start, at);
            break;
        }
        const std::string written(start, at + 1);
        const char* next = at + 1;
        const bool yearFollows = (written == "%C" && std::strncmp(next, "%y", 2) == 0) ||
                                 (written == "%OC" && std::strncmp(next, "%Oy", 3) == 0);
        if (written == "%y" || written == "%Y" || (written == "%C" && yearFollows)) {
            result += "%4Y";  // "%Y" writes the year 500 as "500"
            if (yearFollows) at += 2;
        } else if (written == "%Oy" || (written == "%OC" && yearFollows)) {
            const std::string digits =
                LocaleTwoDigits(date.wYear / 100) + LocaleTwoDigits(date.wYear % 100);
            for (const char c : digits) result += c == '%' ? std::string("%%") : std::string(1, c);
            if (yearFollows) at += 3;
        } else {
            result += written;  // "%%" among them, so "%%y" stays
        }
    }
    return result;
}

}  // namespace

std::string FormatShortDate(const SYSTEMTIME& date) {
    return FormatWith(FourDigitYearFormat(nl_langinfo(D_FMT), date).c_str(), date);
}

std::string FormatLongTime(const SYSTEMTIME& time) { return FormatWith(nl_langinfo(T_FMT), time); }

bool LongTimeShowsZone() { return ShowsZone(nl_langinfo(T_FMT)); }

std::string DecimalSeparator() { return nl_langinfo(RADIXCHAR); }

bool FileTimeToLocalSystemTime(const FILETIME& utc, SYSTEMTIME& local) {
    const std::uint64_t raw =
        (static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    if (raw == linux_platform::kUnconvertibleFileTime) return false;
    // Signed: negative before 1601. Whole seconds round down, so that the
    // milliseconds of a time before 1601 count forward as they do after it.
    const auto ticks = static_cast<std::int64_t>(raw);
    std::int64_t wholeSeconds = ticks / kTicksPerSecond;
    std::int64_t remainder = ticks % kTicksPerSecond;
    if (remainder < 0) {
        remainder += kTicksPerSecond;
        --wholeSeconds;
    }
    const time_t seconds = static_cast<time_t>(wholeSeconds - kSecondsFrom1601To1970);
    std::tm fields{};
    // localtime_r applies the offset in force at that moment, summer or winter.
    if (localtime_r(&seconds, &fields) == nullptr) return false;
    if (fields.tm_year + 1900 < 0 || fields.tm_year + 1900 > 65535) return false;
    local = FromTm(fields, static_cast<long>(remainder / 10000));
    local.utcOffset = static_cast<std::int32_t>(fields.tm_gmtoff);
    return true;
}

}  // namespace platform
