// The record a delete run writes as it goes, and the tidying of the trash
// after runs that were killed between an info file and its move.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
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

#include "platform/linux/run_record.h"
#include "platform/platform.h"

namespace platform {

namespace linux_platform {
namespace {

using namespace records;  // NOLINT(google-build-using-namespace)

// --- The running delete run --------------------------------------------------------

struct Recording {
    bool begun = false;
    std::string startDirectory;
    std::time_t started = 0;
    int fd = -1;
    std::string id;
    std::string path;
    std::string problem;
    bool failed = false;                    // a write failed: no "end"
    std::string pending;                    // lines not yet written
    long long linesRecorded = 0;            // file lines, written or pending
    std::size_t lastLineAt = 0;             // where the newest file line begins in `pending`
    std::vector<std::string> trashesNamed;  // each named once, at its first use
};

Recording recording;

// The directories from the start directory to the one being swept, as the
// sweep entered them. Each is named in the record once, before the first
// file that moves from it or from below it.
struct EnteredDirectory {
    std::string path;
    uid_t owner = 0;
    gid_t group = 0;
    unsigned mode = 0;
    bool named = false;
};

std::vector<EnteredDirectory> enteredDirectories;
// The "above" lines of the start directory's ancestors, written with the
// first "dir" lines.
std::string ancestorLines;

bool IsWithin(const std::string& directory, const std::string& ancestor) {
    return directory.compare(0, ancestor.size(), ancestor) == 0;
}

// A write per moved file would cost as much as the move's own info file:
// lines go out in batches of about this size, and at the end.
constexpr std::size_t kRecordBatch = 64 * 1024;

int WritePending() {
    if (recording.pending.empty()) return 0;
    const int error = WriteAll(recording.fd, recording.pending.data(), recording.pending.size());
    recording.pending.clear();
    if (error != 0) {
        recording.failed = true;
        recording.problem = ErrorText("write", recording.path, error);
        return error == EEXIST ? EIO : error;
    }
    return 0;
}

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
        recording.id = id;
        recording.path = runsPath + "/" + id;
        recording.fd =
            openat(runsFd, id.c_str(),
                   O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
             LocalText(recording.started, "%Y-%m-%dT%H:%M:%S") + " " +
             Escaped(recording.startDirectory) + "\n";
    return 0;
}

// What a killed run's record holds: its file lines (written in order, so the
// count tells which marks are missing), the trashes it named, and its last
// file line, whose file may never have moved.
struct KilledRecord {
    long long startSeconds = 0;
    long long fileLines = 0;
    std::vector<std::string> trashPaths;
    std::string lastFileLine;
    bool ended = false;
    bool cutShort = false;  // the last line has no newline
};

bool ReadKilledRecord(int fd, KilledRecord& record) {
    LineReader reader(fd);
    std::string line;
    while (reader.Next(line)) {
        // An undo adds its own lines after "end".
        record.ended = record.ended || line == "end";
        if (line.compare(0, 6, "start ") == 0) {
            record.startSeconds = std::atoll(line.c_str() + 6);
        } else if (line.compare(0, 5, "file ") == 0) {
            ++record.fileLines;
            record.lastFileLine = line;
        } else if (line.compare(0, 6, "trash ") == 0) {
            std::string path;
            if (Unescaped(line.substr(6), path)) record.trashPaths.push_back(path);
        }
    }
    struct stat status {};
    char last = '\n';
    record.cutShort = fstat(fd, &status) == 0 && status.st_size > 0 &&
                      pread(fd, &last, 1, status.st_size - 1) == 1 && last != '\n';
    return reader.error() == 0;
}

// The lines of moves the run made but never wrote down, from the marks in
// the info files of one of its trashes, in the order the run made them. An
// info file whose file never moved is removed instead, as is an empty one
// made since the run started, with no file: the run was killed before it
// wrote it.
void RecoverMarkedLines(const std::string& id, const KilledRecord& record,
                        const std::string& trashPath, const TrashParts& trash, std::string& lines) {
    if (!trash.problem.empty()) return;
    DIR* listing = fdopendir(dup(trash.infoFd));
    if (listing == nullptr) return;
    const std::string mark = "\n" + kRunMarkKey + id + " ";
    std::map<long long, std::string> found;
    while (const dirent* item = readdir(listing)) {
        const std::string infoName = item->d_name;
        if (infoName.size() <= kInfoSuffix.size() ||
            infoName.compare(infoName.size() - kInfoSuffix.size(), kInfoSuffix.size(),
                             kInfoSuffix) != 0)
            continue;
        const int fd =
            openat(trash.infoFd, infoName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat status {};
        std::string text;
        const bool read = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                          status.st_size < kMostInfoFileBytes && ReadAllFrom(fd, 0, text);
        close(fd);
        const std::string trashName = infoName.substr(0, infoName.size() - kInfoSuffix.size());
        struct stat file {};
        if (read && text.empty() && status.st_mtime >= record.startSeconds &&
            fstatat(trash.filesFd, trashName.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT) {
            unlinkat(trash.infoFd, infoName.c_str(), 0);
            continue;
        }
        const std::size_t at = read ? text.find(mark) : std::string::npos;
        if (at == std::string::npos || text.back() != '\n') continue;
        const std::size_t sequenceAt = at + mark.size();
        const std::size_t lineAt = text.find(' ', sequenceAt);
        if (lineAt == std::string::npos) continue;
        const long long sequence = std::atoll(text.c_str() + sequenceAt);
        const std::string line = text.substr(lineAt + 1, text.size() - lineAt - 2);
        Entry entry;
        if (sequence < record.fileLines || !ParseEntry(line, entry) ||
            entry.trashPath != trashPath || entry.trashName != trashName)
            continue;
        if (Examine(trash, entry, id).state == EntryState::Phantom) {
            RemoveInfo(trash, entry);
        } else {
            found[sequence] = line + "\n";
        }
    }
    closedir(listing);
    for (const auto& [sequence, line] : found) lines += line;
}

}  // namespace

// A killed run may have moved files it had not yet written down (their info
// files carry its mark), and may have written an info file and its line but
// never moved the file: only its last file line, or a marked info file, can
// name such a file.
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
        char last[4] = {};
        // Most records ended: four bytes tell, whatever their length.
        const bool ended = fstat(fd, &status) == 0 && status.st_size >= 4 &&
                           pread(fd, last, sizeof last, status.st_size - 4) == 4 &&
                           std::memcmp(last, "end\n", 4) == 0;
        KilledRecord record;
        if (!ended && status.st_size == 0) {
            // Killed as it made its record, before it wrote anything: nothing
            // moved. A young one may be a run's that has yet to take its lock.
            if (status.st_mtime < std::time(nullptr) - 60) unlinkat(runsFd, id.c_str(), 0);
        } else if (!ended && ReadKilledRecord(fd, record) && !record.ended) {
            Entry entry;
            if (ParseEntry(record.lastFileLine, entry)) {
                const TrashParts& trash = trashes.Of(entry.trashPath);
                if (Examine(trash, entry, id).state == EntryState::Phantom)
                    RemoveInfo(trash, entry);
            }
            // A line cut short is closed with a word that no file line ends in.
            std::string text = record.cutShort ? " cut\n" : "";
            for (const std::string& trashPath : record.trashPaths)
                RecoverMarkedLines(id, record, trashPath, trashes.Of(trashPath), text);
            text += "end\n";
            WriteAll(fd, text.data(), text.size());
        }
        close(fd);
    }
    if (listing != nullptr) closedir(listing);
    close(runsFd);
}

void NoteStartDirectoryAncestors(const std::string& directory,
                                 const std::vector<struct stat>& walked) {
    if (!recording.begun) return;
    ancestorLines.clear();
    std::string path = "/";
    std::size_t at = 1;
    for (std::size_t i = 0; i + 1 < walked.size(); ++i) {
        const std::size_t end = directory.find('/', at);
        if (end == std::string::npos) break;
        path.append(directory, at, end + 1 - at);
        at = end + 1;
        char number[24];
        ancestorLines += "above ";
        ancestorLines.append(number,
                             std::to_chars(number, number + sizeof number, walked[i].st_uid).ptr);
        ancestorLines += ' ';
        ancestorLines.append(number,
                             std::to_chars(number, number + sizeof number, walked[i].st_gid).ptr);
        ancestorLines += ' ';
        ancestorLines.append(
            number,
            std::to_chars(number, number + sizeof number, walked[i].st_mode & 07777u, 8).ptr);
        ancestorLines += ' ';
        AppendEscaped(ancestorLines, path);
        ancestorLines += '\n';
    }
}

void NoteDirectoryEntered(const std::string& directory, const struct statx& status) {
    if (!recording.begun) return;
    // Directories swept since are done with: the sweep went on elsewhere.
    while (!enteredDirectories.empty() && !IsWithin(directory, enteredDirectories.back().path))
        enteredDirectories.pop_back();
    enteredDirectories.push_back(
        EnteredDirectory{directory, status.stx_uid, status.stx_gid, status.stx_mode & 07777u});
}

namespace {

// Written at once, with the file lines before them: a line the record lacks
// would let an undo put files back into whatever directory stands there by
// then, and the lines of a killed run are found again for files only.
int NameDirectoriesOf(const std::string& directory) {
    while (!enteredDirectories.empty() && enteredDirectories.back().path != directory &&
           !IsWithin(directory, enteredDirectories.back().path))
        enteredDirectories.pop_back();
    if (enteredDirectories.empty() || enteredDirectories.back().path != directory ||
        enteredDirectories.back().named)
        return 0;
    recording.pending += ancestorLines;
    ancestorLines.clear();
    for (EnteredDirectory& entered : enteredDirectories) {
        if (entered.named) continue;
        char number[24];
        recording.pending += "dir ";
        recording.pending.append(number,
                                 std::to_chars(number, number + sizeof number, entered.owner).ptr);
        recording.pending += ' ';
        recording.pending.append(number,
                                 std::to_chars(number, number + sizeof number, entered.group).ptr);
        recording.pending += ' ';
        recording.pending.append(
            number, std::to_chars(number, number + sizeof number, entered.mode, 8).ptr);
        recording.pending += ' ';
        AppendEscaped(recording.pending, entered.path);
        recording.pending += '\n';
        entered.named = true;
    }
    return WritePending();
}

}  // namespace

int PrepareTrashEntry(const std::string& trashPath, const std::string& directory,
                      std::string& mark) {
    mark.clear();
    if (!recording.begun) return 0;
    if (recording.fd < 0) {
        if (const int error = CreateRecord(recording.pending)) return error;
    }
    if (const int error = NameDirectoriesOf(directory)) return error;
    // Every line pending now is a file that moved: written here, before the
    // next file's info file, a batch that cannot be written stops the run
    // with that file still in place.
    if (recording.pending.size() >= kRecordBatch) {
        if (const int error = WritePending()) return error;
    }
    // The trash is named, and written, before any info file in it carries a
    // mark: the tidying of a killed run looks for marks only where it names.
    if (std::find(recording.trashesNamed.begin(), recording.trashesNamed.end(), trashPath) ==
        recording.trashesNamed.end()) {
        recording.pending += "trash ";
        AppendEscaped(recording.pending, trashPath);
        recording.pending += '\n';
        if (const int error = WritePending()) return error;
        recording.trashesNamed.push_back(trashPath);
    }
    char number[24];
    mark.assign(kRunMarkKey);
    mark += recording.id;
    mark += ' ';
    mark.append(number, std::to_chars(number, number + sizeof number, recording.linesRecorded).ptr);
    mark += ' ';
    return 0;
}

void RecordTrashEntry(std::string_view line) {
    if (!recording.begun) return;
    recording.lastLineAt = recording.pending.size();
    recording.pending += line;
    ++recording.linesRecorded;
}

void RetractTrashEntry() {
    if (!recording.begun || recording.linesRecorded == 0) return;
    recording.pending.resize(recording.lastLineAt);
    --recording.linesRecorded;
}

}  // namespace linux_platform

using namespace linux_platform;  // NOLINT(google-build-using-namespace)

bool RunRecordsAvailable() { return true; }

void BeginRunRecord(const std::string& startDirectory) {
    TidyKilledRuns();
    recording.begun = true;
    enteredDirectories.clear();
    ancestorLines.clear();
    recording.startDirectory = startDirectory;
    recording.started = std::time(nullptr);
}

bool EndRunRecord(std::string& error) {
    recording.begun = false;
    if (recording.fd < 0) return true;
    int writeError = 0;
    // After a failed write the record may end mid-line: it is left without
    // "end", and the next tidying completes it from the marks.
    if (!recording.failed) {
        recording.pending += "end\n";
        writeError = WritePending();
    }
    const int closeError = close(recording.fd) != 0 ? errno : 0;
    const std::string path = recording.path;
    recording = Recording{};
    if (writeError != 0 || closeError != 0) {
        error = ErrorText(writeError != 0 ? "write" : "close", path,
                          writeError != 0 ? writeError : closeError);
        return false;
    }
    return true;
}

std::string RunRecordProblem() { return recording.problem; }

}  // namespace platform
