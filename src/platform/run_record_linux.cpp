// The record of each delete run, in $XDG_STATE_HOME/agedrop/runs/, and what
// is done with it: listing, putting files back, deleting them for good.
//
// A record is a text file named by its run id, appended to as the run goes:
//   agedrop-run 1
//   start <seconds since 1970> <local time YYYY-MM-DDTHH:MM:SS> <start directory>
//   file <device> <inode> <birth ns> <deletion date> <trash directory> <name in files/> <original path>
//   ...
//   end
// Paths and names are bytes with '%', blanks, control bytes and bytes above
// 0x7E written as %XX. A file line reaches the system before its file moves,
// so the last one may name a file that never moved. The run holds an
// exclusive lock on its record while it lasts; "end" says it ended (or that
// a later run has tidied after it).
//
// The trash and the original directories may be writable by a hostile user:
// every file is reached from an open directory, no link is followed, and
// only a file whose identity is the recorded one is moved or deleted.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "platform/linux_internal.h"
#include "platform/platform.h"

namespace platform {

namespace linux_platform {
namespace {

const std::string kInfoSuffix = ".trashinfo";
const std::string kMagic = "agedrop-run 1";

// --- Text of a record ----------------------------------------------------------

std::string Escaped(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c <= ' ' || c >= 0x7F || c == '%') {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 15];
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Also reads the trash's own percent-encoding. False on a broken escape.
bool Unescaped(const std::string& text, std::string& bytes) {
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0)
            return false;
        bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        i += 2;
    }
    return true;
}

struct Entry {
    FileIdentity identity;
    std::string deletionDate;
    std::string trashPath;
    std::string trashName;
    std::string originalPath;
};

// The start of a record; its file lines are read one at a time, so that a
// run of a million files costs no more memory than one of ten.
struct Record {
    long long startSeconds = 0;
    std::string startLocal;  // YYYY-MM-DDTHH:MM:SS
    std::string startDirectory;
};

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while ((start = line.find_first_not_of(' ', start)) != std::string::npos) {
        const std::size_t end = line.find(' ', start);
        words.push_back(line.substr(start, end - start));
        start = end;
    }
    return words;
}

bool ParseEntry(const std::vector<std::string>& words, Entry& entry) {
    if (words.size() != 8 || words[0] != "file") return false;
    char* end = nullptr;
    entry.identity.device = static_cast<dev_t>(std::strtoull(words[1].c_str(), &end, 10));
    entry.identity.inode = static_cast<ino_t>(std::strtoull(words[2].c_str(), &end, 10));
    entry.identity.birthTime = std::strtoll(words[3].c_str(), &end, 10);
    entry.deletionDate = words[4];
    return Unescaped(words[5], entry.trashPath) && Unescaped(words[6], entry.trashName) &&
           Unescaped(words[7], entry.originalPath) && !entry.trashName.empty() &&
           entry.trashName.find('/') == std::string::npos && entry.trashName[0] != '.' &&
           entry.trashPath.size() > 1 && entry.trashPath[0] == '/' && entry.originalPath.size() > 1 &&
           entry.originalPath[0] == '/';
}

// Complete lines from an open file; a last line with no newline was cut
// short by a kill, and its file never moved.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}
    bool Next(std::string& line) {
        for (;;) {
            const std::size_t newline = buffer_.find('\n', at_);
            if (newline != std::string::npos) {
                line.assign(buffer_, at_, newline - at_);
                at_ = newline + 1;
                return true;
            }
            buffer_.erase(0, at_);
            at_ = 0;
            char chunk[65536];
            const ssize_t length = pread(fd_, chunk, sizeof chunk, offset_);
            if (length < 0 && errno == EINTR) continue;
            if (length <= 0) {
                if (length < 0) error_ = errno;
                return false;
            }
            offset_ += length;
            buffer_.append(chunk, static_cast<std::size_t>(length));
        }
    }
    int error() const { return error_; }

  private:
    int fd_;
    off_t offset_ = 0;
    std::string buffer_;
    std::size_t at_ = 0;
    int error_ = 0;
};

bool ReadRecordStart(LineReader& reader, Record& record) {
    std::string line;
    if (!reader.Next(line) || line != kMagic || !reader.Next(line)) return false;
    const std::vector<std::string> start = Words(line);
    if (start.size() != 4 || start[0] != "start" || !Unescaped(start[3], record.startDirectory))
        return false;
    record.startSeconds = std::atoll(start[1].c_str());
    record.startLocal = start[2];
    return true;
}

// Calls `act` with each file line after the start; false on a read error.
template <typename Act>
bool ForEachEntry(LineReader& reader, Act act) {
    std::string line;
    while (reader.Next(line)) {
        Entry entry;
        if (ParseEntry(Words(line), entry)) act(entry);
    }
    return reader.error() == 0;
}

std::string EntryLine(const std::string& trashPath, const std::string& trashName,
                      const std::string& originalPath, const std::string& deletionDate,
                      const FileIdentity& identity) {
    return "file " + std::to_string(identity.device) + " " + std::to_string(identity.inode) + " " +
           std::to_string(identity.birthTime) + " " + deletionDate + " " + Escaped(trashPath) + " " +
           Escaped(trashName) + " " + Escaped(originalPath) + "\n";
}

// --- Directories -----------------------------------------------------------------

std::string StateHomePath() {
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    if (stateHome != nullptr && stateHome[0] == '/') return stateHome;
    const char* home = std::getenv("HOME");
    std::string homeDirectory = home != nullptr && home[0] == '/' ? home : "";
    if (homeDirectory.empty()) {
        const passwd* user = getpwuid(getuid());
        if (user != nullptr && user->pw_dir != nullptr) homeDirectory = user->pw_dir;
    }
    return homeDirectory.empty() ? "" : homeDirectory + "/.local/state";
}

// Whoever could write to a directory of ours could take or replace what is in it.
const char* OwnDirectoryProblem(const struct stat& status) {
    if (!S_ISDIR(status.st_mode)) return "not a directory";
    if (status.st_uid != geteuid()) return "not owned by you";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by others";
    return nullptr;
}

// A directory of ours inside `parentFd`, made 0700 when missing and `make`.
// -1 with `error` set, or -1 and an empty error when it is missing.
int OpenOwnDirectory(int parentFd, const std::string& name, const std::string& path, bool make,
                     std::string& error) {
    if (make && mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST) {
        error = ErrorText("mkdir", path, errno);
        return -1;
    }
    const int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT || make) error = ErrorText("open", path, errno);
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        error = ErrorText("stat", path, errno);
    } else if (const char* problem = OwnDirectoryProblem(status)) {
        error = "runs(" + path + "): " + problem;
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// The runs directory; -1 with an empty error when there is none and not `make`.
int OpenRunsDirectory(bool make, std::string& path, std::string& error) {
    error.clear();
    const std::string stateHome = StateHomePath();
    if (stateHome.empty()) {
        error = "runs: no home directory";
        return -1;
    }
    path = stateHome + "/agedrop/runs";
    SafeDirectory holder;
    if (!OpenDirectorySafely(stateHome, make, holder)) {
        if (make || holder.error != ENOENT || !holder.problem.empty())
            error = holder.problem.empty() ? ErrorText("open", stateHome, holder.error) : holder.problem;
        return -1;
    }
    struct stat status {};
    int runsFd = -1;
    if (fstat(holder.fd, &status) != 0) {
        error = ErrorText("stat", stateHome, errno);
    } else if ((status.st_uid != geteuid() && status.st_uid != 0) ||
               (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = "runs(" + stateHome + "): writable by others";
    } else {
        const int agedropFd = OpenOwnDirectory(holder.fd, "agedrop", stateHome + "/agedrop", make, error);
        if (agedropFd >= 0) {
            runsFd = OpenOwnDirectory(agedropFd, "runs", path, make, error);
            close(agedropFd);
            // A sweep of a tree that holds the records never moves them.
            FileIdentity identity;
            if (runsFd >= 0 && IdentityAt(runsFd, "", identity)) ExcludeFromSweep(identity);
        }
    }
    close(holder.fd);
    return runsFd;
}

bool ReadAllFrom(int fd, off_t offset, std::string& text) {
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t length = pread(fd, buffer, sizeof buffer, offset);
        if (length < 0 && errno == EINTR) continue;
        if (length < 0) return false;
        if (length == 0) return true;
        text.append(buffer, static_cast<std::size_t>(length));
        offset += length;
    }
}

bool IsRunId(const std::string& id) {
    return !id.empty() && id[0] != '.' &&
           id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.") ==
               std::string::npos;
}

// An open record of ours, locked. -1 with `error` (empty when it is locked by
// a run still going and `skipBusy`).
int OpenRecord(int runsFd, const std::string& id, const std::string& path, bool skipBusy, std::string& error) {
    const int fd = openat(runsFd, id.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        error = ErrorText("open", path, errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        error = "runs(" + path + "): not a record of yours";
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK && skipBusy ? "" : "runs(" + path + "): in use by a run still going";
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// --- The trashes a record names ------------------------------------------------

struct TrashParts {
    int filesFd = -1;
    int infoFd = -1;
    std::string problem;
};

class Trashes {
  public:
    ~Trashes() {
        for (auto& [path, parts] : opened_) {
            if (parts.filesFd >= 0) close(parts.filesFd);
            if (parts.infoFd >= 0) close(parts.infoFd);
        }
    }
    const TrashParts& Of(const std::string& path) {
        auto found = opened_.find(path);
        if (found != opened_.end()) return found->second;
        TrashParts parts;
        SafeDirectory trash;
        struct stat status {};
        if (!OpenDirectorySafely(path, false, trash)) {
            parts.problem = trash.problem.empty() ? ErrorText("open", path, trash.error) : trash.problem;
        } else if (fstat(trash.fd, &status) != 0 || OwnDirectoryProblem(status) != nullptr) {
            parts.problem = "trash(" + path + "): " +
                            (OwnDirectoryProblem(status) != nullptr ? OwnDirectoryProblem(status) : "cannot be read");
            close(trash.fd);
        } else {
            std::string error;
            parts.filesFd = OpenOwnDirectory(trash.fd, "files", path + "/files", false, error);
            if (parts.filesFd >= 0) parts.infoFd = OpenOwnDirectory(trash.fd, "info", path + "/info", false, error);
            if (parts.infoFd < 0) parts.problem = error.empty() ? ErrorText("open", path, ENOENT) : error;
            close(trash.fd);
        }
        return opened_.emplace(path, parts).first->second;
    }

  private:
    std::map<std::string, TrashParts> opened_;
};

enum class EntryState { InTrash, Phantom, Gone, Replaced, NoTrash };

struct Examined {
    EntryState state = EntryState::Gone;
    std::int64_t size = 0;
};

bool StatxAt(int directoryFd, const char* name, FileIdentity& identity, std::int64_t& size) {
    struct statx status {};
    if (statx(directoryFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_INO | STATX_BTIME | STATX_SIZE, &status) != 0)
        return false;
    identity = IdentityFromStatx(status);
    size = static_cast<std::int64_t>(status.stx_size);
    return true;
}

// Whether the info file is the one the run wrote: same name, same content.
bool IsRecordedInfo(const TrashParts& trash, const Entry& entry) {
    const int fd = openat(trash.infoFd, (entry.trashName + kInfoSuffix).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    std::string text;
    const bool read = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size < 65536 &&
                      ReadAllFrom(fd, 0, text);
    close(fd);
    const std::string head = "[Trash Info]\nPath=";
    const std::string tail = "\nDeletionDate=" + entry.deletionDate + "\n";
    if (!read || text.size() < head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::string path;
    if (!Unescaped(text.substr(head.size(), text.size() - head.size() - tail.size()), path) || path.empty())
        return false;
    // A trash at the top of a file system holds paths relative to that top.
    if (path[0] == '/') return path == entry.originalPath;
    const std::string suffix = "/" + path;
    return entry.originalPath.size() > suffix.size() &&
           entry.originalPath.compare(entry.originalPath.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Examined Examine(const TrashParts& trash, const Entry& entry) {
    Examined result;
    if (!trash.problem.empty()) {
        result.state = EntryState::NoTrash;
        return result;
    }
    FileIdentity identity;
    if (StatxAt(trash.filesFd, entry.trashName.c_str(), identity, result.size)) {
        result.state = identity == entry.identity ? EntryState::InTrash : EntryState::Replaced;
    } else {
        result.state = errno == ENOENT && IsRecordedInfo(trash, entry) ? EntryState::Phantom : EntryState::Gone;
    }
    return result;
}

void RemoveInfo(const TrashParts& trash, const Entry& entry) {
    unlinkat(trash.infoFd, (entry.trashName + kInfoSuffix).c_str(), 0);
}

// --- The running delete run --------------------------------------------------------

struct Recording {
    bool begun = false;
    std::string startDirectory;
    std::time_t started = 0;
    int fd = -1;
    std::string path;
    std::string problem;
};

Recording recording;

std::string LocalText(std::time_t when, const char* format) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// Made at the first move, so that a run that moves nothing leaves no record.
int CreateRecord(std::string& header) {
    std::string runsPath;
    std::string error;
    const int runsFd = OpenRunsDirectory(true, runsPath, error);
    if (runsFd < 0) {
        recording.problem = error;
        return EACCES;
    }
    const std::string base = LocalText(recording.started, "%Y%m%d-%H%M%S");
    for (int attempt = 1; attempt < 1000 && recording.fd < 0; ++attempt) {
        const std::string id = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        recording.path = runsPath + "/" + id;
        recording.fd = openat(runsFd, id.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600);
        if (recording.fd < 0 && errno != EEXIST) break;
    }
    const int openError = errno;
    close(runsFd);
    if (recording.fd < 0) {
        recording.problem = ErrorText("open", recording.path, openError);
        return openError == EEXIST ? EIO : openError;
    }
    flock(recording.fd, LOCK_EX);
    header = kMagic + "\nstart " + std::to_string(static_cast<long long>(recording.started)) + " " +
             LocalText(recording.started, "%Y-%m-%dT%H:%M:%S") + " " + Escaped(recording.startDirectory) + "\n";
    return 0;
}

// The complete lines of the end of a record, the last first; a line with no
// newline was cut short by a kill, and its file never moved.
std::vector<std::string> LastLines(std::string tail, bool fromStart) {
    std::vector<std::string> lines;
    tail.resize(tail.rfind('\n') == std::string::npos ? 0 : tail.rfind('\n') + 1);
    std::size_t end = tail.size();
    while (end > 0) {
        const std::size_t newline = end >= 2 ? tail.rfind('\n', end - 2) : std::string::npos;
        const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
        if (start == 0 && !fromStart) break;  // may begin mid-line
        lines.push_back(tail.substr(start, end - 1 - start));
        end = start;
    }
    return lines;
}

// A run killed between its info file and its move left an info file with no
// file; only the last file line of a record that did not end can name one.
void TidyKilledRuns() {
    std::string runsPath;
    std::string error;
    const int runsFd = OpenRunsDirectory(false, runsPath, error);
    if (runsFd < 0) return;  // the first move says why, if it matters
    DIR* listing = fdopendir(dup(runsFd));
    Trashes trashes;
    while (const dirent* item = listing != nullptr ? readdir(listing) : nullptr) {
        const std::string id = item->d_name;
        if (!IsRunId(id)) continue;
        const int fd = OpenRecord(runsFd, id, runsPath + "/" + id, true, error);
        if (fd < 0) continue;  // another run's, still going, or not a record
        struct stat status {};
        std::string tail;
        char last[4] = {};
        // Most records ended: four bytes tell, whatever their length.
        const bool ended = fstat(fd, &status) == 0 && status.st_size >= 4 &&
                           pread(fd, last, sizeof last, status.st_size - 4) == 4 && std::memcmp(last, "end\n", 4) == 0;
        const off_t from = status.st_size > 65536 ? status.st_size - 65536 : 0;
        if (!ended && ReadAllFrom(fd, from, tail)) {
            const std::vector<std::string> lines = LastLines(tail, from == 0);
            if (!lines.empty() && lines.front() != "end") {
                for (const std::string& line : lines) {
                    Entry entry;
                    if (!ParseEntry(Words(line), entry)) continue;
                    const TrashParts& trash = trashes.Of(entry.trashPath);
                    if (Examine(trash, entry).state == EntryState::Phantom) RemoveInfo(trash, entry);
                    break;
                }
                const std::string end = !tail.empty() && tail.back() != '\n' ? "\nend\n" : "end\n";
                WriteAll(fd, end.data(), end.size());
            }
        }
        close(fd);
    }
    if (listing != nullptr) closedir(listing);
    close(runsFd);
}

}  // namespace

int RecordTrashEntry(const std::string& trashPath, const std::string& trashName,
                     const std::string& originalPath, const std::string& deletionDate,
                     const FileIdentity& identity) {
    if (!recording.begun) return 0;
    std::string text;
    if (recording.fd < 0) {
        if (const int error = CreateRecord(text)) return error;
    }
    // One write per file: the line reaches the system before the file moves.
    text += EntryLine(trashPath, trashName, originalPath, deletionDate, identity);
    if (const int error = WriteAll(recording.fd, text.data(), text.size())) {
        recording.problem = ErrorText("write", recording.path, error);
        return error == EEXIST ? EIO : error;
    }
    return 0;
}

}  // namespace linux_platform

using namespace linux_platform;  // NOLINT(google-build-using-namespace)

bool RunRecordsAvailable() { return true; }

void BeginRunRecord(const std::string& startDirectory) {
    TidyKilledRuns();
    recording.begun = true;
    recording.startDirectory = startDirectory;
    recording.started = std::time(nullptr);
}

bool EndRunRecord(std::string& error) {
    if (recording.fd < 0) return true;
    const int writeError = WriteAll(recording.fd, "end\n", 4);
    const int closeError = close(recording.fd) != 0 ? errno : 0;
    recording.fd = -1;
    recording.begun = false;
    if (writeError != 0 || closeError != 0) {
        error = ErrorText(writeError != 0 ? "write" : "close", recording.path, writeError != 0 ? writeError : closeError);
        return false;
    }
    return true;
}

std::string RunRecordProblem() { return recording.problem; }

namespace {

SYSTEMTIME FromLocalText(const std::string& text) {
    SYSTEMTIME value;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second) == 6) {
        value.wYear = static_cast<WORD>(year);
        value.wMonth = static_cast<WORD>(month);
        value.wDay = static_cast<WORD>(day);
        value.wHour = static_cast<WORD>(hour);
        value.wMinute = static_cast<WORD>(minute);
        value.wSecond = static_cast<WORD>(second);
    }
    return value;
}

// Opens and locks one record, and reads its start.
class OpenedRecord {
  public:
    ~OpenedRecord() {
        if (fd >= 0) close(fd);
        if (runsFd >= 0) close(runsFd);
    }
    bool Open(const std::string& id, std::string& error) {
        runsFd = OpenRunsDirectory(false, runsPath, error);
        if (runsFd < 0) {
            if (error.empty()) error = "runs(" + runsPath + "): no recorded run " + id;
            return false;
        }
        path = runsPath + "/" + id;
        if (!IsRunId(id)) {
            error = "runs(" + path + "): no such run";
            return false;
        }
        fd = OpenRecord(runsFd, id, path, false, error);
        if (fd < 0) return false;
        reader = std::make_unique<LineReader>(fd);
        if (!ReadRecordStart(*reader, record)) {
            error = reader->error() != 0 ? ErrorText("read", path, reader->error())
                                         : "runs(" + path + "): not a record of a run";
            return false;
        }
        this->id = id;
        return true;
    }
    bool ReadError(std::string& error) const {
        error = ErrorText("read", path, reader->error());
        return false;
    }
    int runsFd = -1;
    int fd = -1;
    std::string runsPath;
    std::string path;
    std::string id;
    Record record;
    std::unique_ptr<LineReader> reader;
};

std::string DirectoryOf(const std::string& path) { return path.substr(0, path.find_last_of('/') + 1); }
std::string BaseOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// A directory made again belongs to the owner of the one above it, who lost
// it; but only the very directory just made: another user could have put
// one of root's own directories under its name meanwhile.
void GiveToParentOwner(int parentFd, int fd, const timespec& before) {
    struct stat parent {};
    struct statx made {};
    if (fstat(parentFd, &parent) != 0 || parent.st_uid == 0 ||
        statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_UID | STATX_NLINK, &made) != 0 ||
        (made.stx_mask & STATX_BTIME) == 0 || made.stx_uid != geteuid() || made.stx_nlink != 2 ||
        made.stx_btime.tv_sec < before.tv_sec ||
        (made.stx_btime.tv_sec == before.tv_sec && made.stx_btime.tv_nsec < static_cast<unsigned>(before.tv_nsec)))
        return;
    if (fchownat(fd, "", parent.st_uid, parent.st_gid, AT_EMPTY_PATH) != 0) {
        // It stays root's, mode 0700: the file is back all the same.
    }
}

// The directory a file came from, walked from "/" without following any link
// (the record holds it with its links resolved), made again where missing.
int OpenOriginalDirectory(const std::string& directory, bool make, std::string& problem) {
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 1;
    while (fd >= 0 && start < directory.size()) {
        const std::size_t end = directory.find('/', start);
        const std::string name = directory.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            problem = "a path with \"..\"";
            close(fd);
            return -1;
        }
        int child = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0 && errno == ENOENT && make) {
            // The file system stamps a new directory from the coarse clock.
            timespec before {};
            clock_gettime(CLOCK_REALTIME_COARSE, &before);
            if (mkdirat(fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
                problem = "cannot make " + directory.substr(0, end) + ": " + std::strerror(errno);
                close(fd);
                return -1;
            }
            child = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0 && geteuid() == 0) GiveToParentOwner(fd, child, before);
        }
        if (child < 0) {
            const int error = errno;
            problem = error == ELOOP || error == ENOTDIR
                          ? directory.substr(0, end) + " is no longer a directory (a link or a file)"
                          : directory.substr(0, end) + ": " + std::strerror(error);
            if (error == ENOENT) problem = "its directory " + directory.substr(0, end) + " is missing";
            close(fd);
            return -1;
        }
        close(fd);
        fd = child;
    }
    return fd;
}

// The last directory opened: a record lists the files of one directory
// together. The descriptor stays on the directory that was walked to, so
// renaming names on the way meanwhile changes nothing.
class OriginalDirectories {
  public:
    ~OriginalDirectories() {
        if (fd_ >= 0) close(fd_);
    }
    int Open(const std::string& directory, bool make, std::string& problem) {
        if (fd_ >= 0 && directory == directory_) return fd_;
        const int fd = OpenOriginalDirectory(directory, make, problem);
        if (fd >= 0) {
            if (fd_ >= 0) close(fd_);
            fd_ = fd;
            directory_ = directory;
        }
        return fd;
    }

  private:
    int fd_ = -1;
    std::string directory_;
};

// One line at a terminal, renewed at most twice a second.
class Progress {
  public:
    explicit Progress(const char* verb)
        : verb_(verb), watched_(IsWatchedByUser()), last_(MonotonicMilliseconds()) {}
    ~Progress() {
        if (shown_) ShowProgress("");
    }
    void Note(std::size_t done) {
        if (!watched_ || (done & 255) != 0 || MonotonicMilliseconds() - last_ < 500) return;
        last_ = MonotonicMilliseconds();
        shown_ = true;
        ShowProgress(std::string("agedrop: ") + verb_ + ", " + std::to_string(done) + " files so far");
    }

  private:
    const char* verb_;
    bool watched_;
    bool shown_ = false;
    std::int64_t last_;
};

void NameFailure(const char* action, const Entry& entry, const std::string& reason, RunOutcome& outcome) {
    WriteDiagnostic(std::string(action) + "(" + entry.originalPath + "): " + reason);
    ++outcome.failed;
}

}  // namespace

bool ListRecordedRuns(bool withTrash, std::vector<RecordedRun>& runs, std::string& error) {
    runs.clear();
    std::string runsPath;
    const int runsFd = OpenRunsDirectory(false, runsPath, error);
    if (runsFd < 0) return error.empty();
    std::vector<std::pair<long long, RecordedRun>> found;
    DIR* listing = fdopendir(dup(runsFd));
    Trashes trashes;
    bool ok = listing != nullptr;
    if (!ok) error = ErrorText("list", runsPath, errno);
    while (const dirent* item = ok ? readdir(listing) : nullptr) {
        const std::string id = item->d_name;
        if (!IsRunId(id)) continue;
        const int fd = openat(runsFd, id.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        Record record;
        struct stat status {};
        LineReader reader(fd);
        RecordedRun run;
        const auto count = [&](const Entry& entry) {
            const Examined examined = Examine(trashes.Of(entry.trashPath), entry);
            if (examined.state != EntryState::Phantom) ++run.filesMoved;
            if (examined.state != EntryState::InTrash) return;
            ++run.filesInTrash;
            run.bytesInTrash += examined.size;
        };
        if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            error = ErrorText("read", runsPath + "/" + id, fd < 0 ? errno : EINVAL);
            ok = false;
        } else if (ReadRecordStart(reader, record)) {
            // Without the trash, only the start is read: the undo and the
            // purge choose their run from it.
            if (withTrash && !ForEachEntry(reader, count)) {
                error = ErrorText("read", runsPath + "/" + id, reader.error());
                ok = false;
            }
            run.id = id;
            run.started = FromLocalText(record.startLocal);
            run.startDirectory = record.startDirectory;
            found.emplace_back(record.startSeconds, run);
        } else if (reader.error() != 0) {
            error = ErrorText("read", runsPath + "/" + id, reader.error());
            ok = false;
        }
        if (fd >= 0) close(fd);
    }
    if (listing != nullptr) closedir(listing);
    close(runsFd);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second.id > b.second.id;
    });
    for (auto& [seconds, run] : found) runs.push_back(run);
    return ok;
}

bool UndoRecordedRun(const std::string& id, bool reportOnly, RunOutcome& outcome, std::string& error) {
    OpenedRecord opened;
    if (!opened.Open(id, error)) return false;
    Trashes trashes;
    OriginalDirectories directories;
    Progress progress("restoring");
    std::size_t done = 0;
    const bool read = ForEachEntry(*opened.reader, [&](const Entry& entry) {
        progress.Note(++done);
        const TrashParts& trash = trashes.Of(entry.trashPath);
        const Examined examined = Examine(trash, entry);
        const std::string directory = DirectoryOf(entry.originalPath);
        const std::string base = BaseOf(entry.originalPath);
        std::string problem;
        if (examined.state == EntryState::NoTrash) {
            NameFailure("undo", entry, trash.problem, outcome);
        } else if (examined.state == EntryState::Replaced) {
            NameFailure("undo", entry, "another file has its name in the trash", outcome);
        } else if (examined.state != EntryState::InTrash) {
            // Never moved (its info file is removed), or back already: fine.
            if (examined.state == EntryState::Phantom && !reportOnly) RemoveInfo(trash, entry);
            const int fd = directories.Open(directory, false, problem);
            FileIdentity identity;
            std::int64_t size = 0;
            const bool back = fd >= 0 && StatxAt(fd, base.c_str(), identity, size) && identity == entry.identity;
            if (!back && examined.state == EntryState::Gone)
                NameFailure("undo", entry, "no longer in the trash", outcome);
        } else {
            const int fd = directories.Open(directory, !reportOnly, problem);
            if (fd < 0 && !(reportOnly && problem.rfind("its directory", 0) == 0)) {
                NameFailure("undo", entry, problem, outcome);
                return;
            }
            struct stat status {};
            if (fd >= 0 && fstatat(fd, base.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
                NameFailure("undo", entry, "its name is taken by another file", outcome);
            } else if (reportOnly) {
                ++outcome.files;
                outcome.bytes += examined.size;
            } else if (renameat2(trash.filesFd, entry.trashName.c_str(), fd, base.c_str(), RENAME_NOREPLACE) != 0) {
                NameFailure("undo", entry,
                            errno == EEXIST ? "its name is taken by another file" : std::strerror(errno), outcome);
            } else {
                RemoveInfo(trash, entry);
                ++outcome.files;
                outcome.bytes += examined.size;
            }
        }
    });
    return read || opened.ReadError(error);
}

bool PurgeRecordedRun(const std::string& id, bool reportOnly, RunOutcome& outcome, std::string& error) {
    OpenedRecord opened;
    if (!opened.Open(id, error)) return false;
    Trashes trashes;
    bool anythingLeft = false;
    Progress progress("purging");
    std::size_t done = 0;
    const bool read = ForEachEntry(*opened.reader, [&](const Entry& entry) {
        progress.Note(++done);
        const TrashParts& trash = trashes.Of(entry.trashPath);
        const Examined examined = Examine(trash, entry);
        if (examined.state == EntryState::Phantom) {
            if (!reportOnly) RemoveInfo(trash, entry);
        } else if (examined.state == EntryState::NoTrash) {
            NameFailure("purge", entry, trash.problem, outcome);
            anythingLeft = true;
        } else if (examined.state == EntryState::InTrash) {
            if (!reportOnly && unlinkat(trash.filesFd, entry.trashName.c_str(), 0) != 0) {
                NameFailure("purge", entry, std::strerror(errno), outcome);
                anythingLeft = true;
                return;
            }
            if (!reportOnly) RemoveInfo(trash, entry);
            ++outcome.files;
            outcome.bytes += examined.size;
        }
    });
    if (!read) return opened.ReadError(error);
    if (!anythingLeft) {
        outcome.recordRemoved = true;
        if (!reportOnly && unlinkat(opened.runsFd, opened.id.c_str(), 0) != 0) {
            error = ErrorText("unlink", opened.path, errno);
            return false;
        }
    }
    return true;
}

}  // namespace platform
