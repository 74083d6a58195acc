// The record of each delete run, in $XDG_STATE_HOME/agedrop/runs/: its text,
// its directories, and the trashes it names. A run writes it as it goes
// (run_recording.cpp); --runs, --undo and --purge read it
// (recorded_runs.cpp).
//
// A record is a text file named by its run id, appended to as the run goes:
//   agedrop-run 1
//   start <seconds since 1970> <local time YYYY-MM-DDTHH:MM:SS> <start directory>
//   trash <trash directory>
//   file <device> <inode> <birth ns> <info file's inode> <its birth ns> <deletion date>
//   <trash directory> <name in files/> <original path>
//   ...
//   end
//   back <number of a file line>      (an undo put that file back)
//   ...
//   undone                            (every file back or gone)
//   end
// Paths and names are bytes with '%', blanks, control bytes and bytes above
// 0x7E written as %XX. A trash is named before the first file moves into it.
// A file's line is noted before it moves and taken back when the move
// fails; lines are written in batches, between one file's move and the next
// file's info file. Each file's info file carries its line too, after a mark
// (kRunMarkKey), so that the lines a killed run never wrote are found again;
// a record written before lines were taken back may hold, last, the line of
// a file that never moved. The run holds an exclusive lock on its record
// while it lasts; "end" says it ended (or that a later run has tidied after
// it). An undo adds its lines after that, under the same lock.
//
// The trash and the original directories may be writable by a hostile user:
// every file is reached from an open directory, no link is followed, and
// only a file whose identity is the recorded one is moved or deleted.
#include "platform/linux/run_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "platform/platform.h"

namespace platform::linux_platform::records {

const std::string kInfoSuffix = ".trashinfo";
const std::string kMagic = "agedrop-run 1";
const std::string kRunMarkKey = "X-Agedrop-Run=";

// --- Text of a record ----------------------------------------------------------

void AppendEscaped(std::string& text, const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        if (c <= ' ' || c >= 0x7F || c == '%') {
            const char escape[] = {'%', kHex[c >> 4], kHex[c & 15]};
            text.append(escape, sizeof escape);
        } else {
            text += static_cast<char>(c);
        }
    }
}

std::string Escaped(const std::string& bytes) {
    std::string text;
    AppendEscaped(text, bytes);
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

bool ParseEntry(const std::string& line, Entry& entry) {
    if (line.compare(0, 5, "file ") != 0) return false;
    std::vector<std::string> words = Words(line);
    if (words.size() != 8 && words.size() != 10) return false;
    entry.line = line;
    char* end = nullptr;
    entry.identity.device = static_cast<dev_t>(std::strtoull(words[1].c_str(), &end, 10));
    entry.identity.inode = static_cast<ino_t>(std::strtoull(words[2].c_str(), &end, 10));
    entry.identity.birthTime = std::strtoll(words[3].c_str(), &end, 10);
    entry.infoIdentity = FileIdentity{};
    if (words.size() == 10) {
        entry.infoIdentity.inode = static_cast<ino_t>(std::strtoull(words[4].c_str(), &end, 10));
        entry.infoIdentity.birthTime = std::strtoll(words[5].c_str(), &end, 10);
        words.erase(words.begin() + 4, words.begin() + 6);
    }
    entry.deletionDate = words[4];
    return Unescaped(words[5], entry.trashPath) && Unescaped(words[6], entry.trashName) &&
           Unescaped(words[7], entry.originalPath) && !entry.trashName.empty() &&
           entry.trashName.find('/') == std::string::npos && entry.trashName[0] != '.' &&
           entry.trashPath.size() > 1 && entry.trashPath[0] == '/' &&
           entry.originalPath.size() > 1 && entry.originalPath[0] == '/';
}

bool LineReader::Next(std::string& line) {
    for (;;) {
        const std::size_t newline = buffer_.find('\n', at_);
        if (newline != std::string::npos) {
            line.assign(buffer_, at_, newline - at_);
            at_ = newline + 1;
            ++lines_;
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

bool ReadRetired(int fd, Retired& retired) {
    retired = Retired{};
    LineReader reader(fd);
    std::string line;
    while (reader.Next(line)) {
        if (line == "undone") retired.all = true;
        if (line.compare(0, 5, "back ") != 0) continue;
        const std::vector<std::string> words = Words(line);
        char* end = nullptr;
        const long long number = words.size() == 2 ? std::strtoll(words[1].c_str(), &end, 10) : -1;
        if (number < 0 || end == nullptr || *end != '\0') continue;
        if (number >= static_cast<long long>(retired.lines.size()))
            retired.lines.resize(static_cast<std::size_t>(number) + 1);
        retired.lines[static_cast<std::size_t>(number)] = true;
    }
    return reader.error() == 0;
}

namespace {

template <typename Number>
void AppendNumber(std::string& text, Number number) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text.append(digits, end);
}

}  // namespace

// Appended to a buffer the caller keeps: written once per moved file.
void AppendEntryLine(std::string& text, const std::string& trashPath, const std::string& trashName,
                     const std::string& originalPath, const std::string& deletionDate,
                     const FileIdentity& identity, const FileIdentity& infoIdentity) {
    text += "file ";
    AppendNumber(text, identity.device);
    text += ' ';
    AppendNumber(text, identity.inode);
    text += ' ';
    AppendNumber(text, identity.birthTime);
    text += ' ';
    AppendNumber(text, infoIdentity.inode);
    text += ' ';
    AppendNumber(text, infoIdentity.birthTime);
    text += ' ';
    text += deletionDate;
    text += ' ';
    AppendEscaped(text, trashPath);
    text += ' ';
    AppendEscaped(text, trashName);
    text += ' ';
    AppendEscaped(text, originalPath);
    text += '\n';
}

// --- Directories -----------------------------------------------------------------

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
    const std::string stateHome = XdgDirectory("XDG_STATE_HOME", ".local/state");
    if (stateHome.empty()) {
        error = "runs: no home directory";
        return -1;
    }
    path = stateHome + "/agedrop/runs";
    SafeDirectory holder;
    if (!OpenDirectorySafely(stateHome, make, holder)) {
        if (make || holder.error != ENOENT || !holder.problem.empty())
            error = holder.problem.empty() ? ErrorText("open", stateHome, holder.error)
                                           : holder.problem;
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
        const int agedropFd =
            OpenOwnDirectory(holder.fd, "agedrop", stateHome + "/agedrop", make, error);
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
           id.find_first_not_of(
               "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.") ==
               std::string::npos;
}

// An open record of ours, locked. -1 with `error` (empty when it is locked by
// a run still going and `skipBusy`).
int OpenRecord(int runsFd, const std::string& id, const std::string& path, bool skipBusy,
               std::string& error) {
    const int fd =
        openat(runsFd, id.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        error = ErrorText("open", path, errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        error = "runs(" + path + "): not a record of yours";
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK && skipBusy
                    ? ""
                    : "runs(" + path + "): in use by a run still going";
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// --- The trashes a record names ------------------------------------------------

Trashes::~Trashes() {
    for (auto& [path, parts] : opened_) {
        if (parts.filesFd >= 0) close(parts.filesFd);
        if (parts.infoFd >= 0) close(parts.infoFd);
    }
}

const TrashParts& Trashes::Of(const std::string& path) {
    auto found = opened_.find(path);
    if (found != opened_.end()) return found->second;
    TrashParts parts;
    SafeDirectory trash;
    struct stat status {};
    if (!OpenDirectorySafely(path, false, trash)) {
        parts.problem =
            trash.problem.empty() ? ErrorText("open", path, trash.error) : trash.problem;
    } else if (fstat(trash.fd, &status) != 0 || OwnDirectoryProblem(status) != nullptr) {
        parts.problem = "trash(" + path + "): " +
                        (OwnDirectoryProblem(status) != nullptr ? OwnDirectoryProblem(status)
                                                                : "cannot be read");
        close(trash.fd);
    } else {
        std::string error;
        parts.filesFd = OpenOwnDirectory(trash.fd, "files", path + "/files", false, error);
        if (parts.filesFd >= 0)
            parts.infoFd = OpenOwnDirectory(trash.fd, "info", path + "/info", false, error);
        if (parts.infoFd < 0)
            parts.problem = error.empty() ? ErrorText("open", path, ENOENT) : error;
        close(trash.fd);
    }
    return opened_.emplace(path, parts).first->second;
}

bool StatxAt(int directoryFd, const char* name, FileIdentity& identity, std::int64_t& size) {
    struct statx status {};
    if (statx(directoryFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_INO | STATX_BTIME | STATX_SIZE, &status) != 0)
        return false;
    identity = IdentityFromStatx(status);
    size = static_cast<std::int64_t>(status.stx_size);
    return true;
}

// Whether the info file is the one the run wrote: same name, same content,
// ending in the run's mark for this very file line.
bool IsRecordedInfo(const TrashParts& trash, const Entry& entry, const std::string& runId) {
    const int fd = openat(trash.infoFd, (entry.trashName + kInfoSuffix).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    std::string text;
    const bool read = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      status.st_size < kMostInfoFileBytes && ReadAllFrom(fd, 0, text);
    close(fd);
    const std::string head = "[Trash Info]\nPath=";
    const std::string date = "\nDeletionDate=" + entry.deletionDate + "\n";
    const std::size_t dateAt = read ? text.find(date) : std::string::npos;
    if (dateAt == std::string::npos || text.compare(0, head.size(), head) != 0 ||
        dateAt < head.size())
        return false;
    // After the date, nothing but the mark: the run, the line's number as
    // the run counted it, the line.
    std::size_t at = dateAt + date.size();
    const std::string mark = kRunMarkKey + runId + " ";
    if (text.compare(at, mark.size(), mark) != 0) return false;
    at += mark.size();
    const std::size_t digitsEnd = text.find_first_not_of("0123456789", at);
    if (digitsEnd == at || digitsEnd == std::string::npos || text[digitsEnd] != ' ' ||
        text.size() != digitsEnd + 1 + entry.line.size() + 1 ||
        text.compare(digitsEnd + 1, entry.line.size(), entry.line) != 0 || text.back() != '\n')
        return false;
    std::string path;
    if (!Unescaped(text.substr(head.size(), dateAt - head.size()), path) || path.empty())
        return false;
    // A trash at the top of a file system holds paths relative to that top.
    if (path[0] == '/') return path == entry.originalPath;
    const std::string suffix = "/" + path;
    return entry.originalPath.size() > suffix.size() &&
           entry.originalPath.compare(entry.originalPath.size() - suffix.size(), suffix.size(),
                                      suffix) == 0;
}

// By the info file's identity where the line holds it; by its content in
// records made before, and where the file system keeps no birth time: a
// freed inode number is soon another file's.
bool IsRunsInfo(const TrashParts& trash, const Entry& entry, const std::string& runId) {
    if (entry.infoIdentity.inode != 0) {
        FileIdentity info;
        if (!IdentityAt(trash.infoFd, (entry.trashName + kInfoSuffix).c_str(), info) ||
            info.inode != entry.infoIdentity.inode ||
            info.birthTime != entry.infoIdentity.birthTime)
            return false;
        if (info.birthTime != 0) return true;
    }
    return IsRecordedInfo(trash, entry, runId);
}

Examined Examine(const TrashParts& trash, const Entry& entry, const std::string& runId) {
    Examined result;
    if (!trash.problem.empty()) {
        result.state = EntryState::NoTrash;
        return result;
    }
    FileIdentity identity;
    if (StatxAt(trash.filesFd, entry.trashName.c_str(), identity, result.size)) {
        if (!(identity == entry.identity))
            result.state = EntryState::Replaced;
        else
            result.state = IsRunsInfo(trash, entry, runId) ? EntryState::InTrash : EntryState::Gone;
    } else {
        result.state = errno == ENOENT && IsRunsInfo(trash, entry, runId) ? EntryState::Phantom
                                                                          : EntryState::Gone;
    }
    return result;
}

void RemoveInfo(const TrashParts& trash, const Entry& entry) {
    unlinkat(trash.infoFd, (entry.trashName + kInfoSuffix).c_str(), 0);
}

}  // namespace platform::linux_platform::records
