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
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "platform/platform.h"
#include "platform/run_record_linux.h"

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
                           pread(fd, last, sizeof last, status.st_size - 4) == 4 &&
                           std::memcmp(last, "end\n", 4) == 0;
        const off_t from = status.st_size > 65536 ? status.st_size - 65536 : 0;
        if (!ended && ReadAllFrom(fd, from, tail)) {
            const std::vector<std::string> lines = LastLines(tail, from == 0);
            if (!lines.empty() && lines.front() != "end") {
                for (const std::string& line : lines) {
                    Entry entry;
                    if (!ParseEntry(Words(line), entry)) continue;
                    const TrashParts& trash = trashes.Of(entry.trashPath);
                    if (Examine(trash, entry).state == EntryState::Phantom)
                        RemoveInfo(trash, entry);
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
        error = ErrorText(writeError != 0 ? "write" : "close", recording.path,
                          writeError != 0 ? writeError : closeError);
        return false;
    }
    return true;
}

std::string RunRecordProblem() { return recording.problem; }

}  // namespace platform
