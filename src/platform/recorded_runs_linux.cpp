// What is done with the records of past runs: listing them, putting their
// files back, deleting them for good. The trash and the original
// directories may be writable by a hostile user: every file is reached from
// an open directory, no link is followed, and only a file whose identity is
// the recorded one is moved or deleted.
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

using namespace linux_platform;           // NOLINT(google-build-using-namespace)
using namespace linux_platform::records;  // NOLINT(google-build-using-namespace)

namespace {

SYSTEMTIME FromLocalText(const std::string& text) {
    SYSTEMTIME value;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute,
                    &second) == 6) {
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
        if (!linux_platform::records::ReadRetired(fd, retired)) {
            error = ErrorText("read", path, errno);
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
    Retired retired;
    std::unique_ptr<LineReader> reader;
};

// What an undo adds to the record as it goes: "back N" for each file it put
// back, by the number of its line, so that no later undo or purge takes the
// same file, moved again since, for the run's; "undone" once every file is
// back or gone. Each group ends with "end", as the record does.
class Retirement {
  public:
    Retirement(int fd, const std::string& path) : fd_(fd), path_(path) {}
    bool Note(long long lineNumber, std::string& error) {
        text_ += "back ";
        text_ += std::to_string(lineNumber);
        text_ += '\n';
        return text_.size() < kBatch || Write(error);
    }
    bool Finish(bool everyFileBackOrGone, std::string& error) {
        if (everyFileBackOrGone) text_ = "undone\n";
        if (text_.empty() && !written_) return true;
        text_ += "end\n";
        return Write(error);
    }

  private:
    static constexpr std::size_t kBatch = 64 * 1024;
    bool Write(std::string& error) {
        if (!written_) {
            // An undo killed as it wrote may have left a line cut short:
            // closed with a word no line of ours ends in.
            struct stat status {};
            char last = '\n';
            if (fstat(fd_, &status) == 0 && status.st_size > 0 &&
                pread(fd_, &last, 1, status.st_size - 1) == 1 && last != '\n')
                text_.insert(0, " cut\n");
            written_ = true;
        }
        const int failed = WriteAll(fd_, text_.data(), text_.size());
        text_.clear();
        if (failed == 0) return true;
        error = ErrorText("write", path_, failed);
        return false;
    }
    int fd_;
    std::string path_;
    std::string text_;
    bool written_ = false;
};

std::string DirectoryOf(const std::string& path) {
    return path.substr(0, path.find_last_of('/') + 1);
}
std::string BaseOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// A directory made again belongs to the owner of the one above it, who lost
// it; but only the very directory just made: another user could have put
// one of root's own directories under its name meanwhile.
void GiveToParentOwner(int parentFd, int fd, const timespec& before) {
    struct stat parent {};
    struct statx made {};
    if (fstat(parentFd, &parent) != 0 || parent.st_uid == 0 ||
        statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_UID | STATX_NLINK,
              &made) != 0 ||
        (made.stx_mask & STATX_BTIME) == 0 || made.stx_uid != geteuid() || made.stx_nlink != 2 ||
        made.stx_btime.tv_sec < before.tv_sec ||
        (made.stx_btime.tv_sec == before.tv_sec &&
         made.stx_btime.tv_nsec < static_cast<unsigned>(before.tv_nsec)))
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
            timespec before{};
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
            problem =
                error == ELOOP || error == ENOTDIR
                    ? directory.substr(0, end) + " is no longer a directory (a link or a file)"
                    : directory.substr(0, end) + ": " + std::strerror(error);
            if (error == ENOENT)
                problem = "its directory " + directory.substr(0, end) + " is missing";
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
        ShowProgress(std::string("agedrop: ") + verb_ + ", " + std::to_string(done) +
                     " files so far");
    }

  private:
    const char* verb_;
    bool watched_;
    bool shown_ = false;
    std::int64_t last_;
};

void NameFailure(const char* action, const Entry& entry, const std::string& reason,
                 RunOutcome& outcome) {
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
        Retired retired;
        const auto count = [&](const Entry& entry) {
            if (retired.Has(entry.lineNumber)) {
                ++run.filesMoved;
                return;
            }
            const Examined examined = Examine(trashes.Of(entry.trashPath), entry, id);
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
            if (withTrash && (!ReadRetired(fd, retired) || !ForEachEntry(reader, count))) {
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

bool UndoRecordedRun(const std::string& id, bool reportOnly, RunOutcome& outcome,
                     std::string& error) {
    // A killed run's record is completed first, or its last moves are missed.
    if (!reportOnly) TidyKilledRuns();
    OpenedRecord opened;
    if (!opened.Open(id, error)) return false;
    Trashes trashes;
    OriginalDirectories directories;
    Retirement retirement(opened.fd, opened.path);
    bool everyFileBackOrGone = true;
    bool written = true;
    Progress progress("restoring");
    std::size_t done = 0;
    const auto retire = [&](const Entry& entry) {
        if (!reportOnly && written) written = retirement.Note(entry.lineNumber, error);
    };
    const auto fail = [&](const Entry& entry, const std::string& reason) {
        NameFailure("undo", entry, reason, outcome);
        everyFileBackOrGone = false;
    };
    const bool read = ForEachEntry(*opened.reader, [&](const Entry& entry) {
        if (opened.retired.Has(entry.lineNumber)) return;
        progress.Note(++done);
        const TrashParts& trash = trashes.Of(entry.trashPath);
        const Examined examined = Examine(trash, entry, opened.id);
        const std::string directory = DirectoryOf(entry.originalPath);
        const std::string base = BaseOf(entry.originalPath);
        std::string problem;
        if (examined.state == EntryState::NoTrash) {
            fail(entry, trash.problem);
        } else if (examined.state == EntryState::Replaced) {
            fail(entry, "another file has its name in the trash");
        } else if (examined.state != EntryState::InTrash) {
            // Never moved (its info file is removed), or back already: fine.
            if (examined.state == EntryState::Phantom && !reportOnly) RemoveInfo(trash, entry);
            const int fd = directories.Open(directory, false, problem);
            FileIdentity identity;
            std::int64_t size = 0;
            const bool back =
                fd >= 0 && StatxAt(fd, base.c_str(), identity, size) && identity == entry.identity;
            if (back || examined.state == EntryState::Phantom) {
                retire(entry);
            } else {
                // Gone: nothing of the run's is left to put back.
                NameFailure("undo", entry, "no longer in the trash", outcome);
            }
        } else {
            const int fd = directories.Open(directory, !reportOnly, problem);
            if (fd < 0 && !(reportOnly && problem.rfind("its directory", 0) == 0)) {
                fail(entry, problem);
                return;
            }
            struct stat status {};
            if (fd >= 0 && fstatat(fd, base.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
                fail(entry, "its name is taken by another file");
            } else if (reportOnly) {
                ++outcome.files;
                outcome.bytes += examined.size;
            } else if (renameat2(trash.filesFd, entry.trashName.c_str(), fd, base.c_str(),
                                 RENAME_NOREPLACE) != 0) {
                fail(entry,
                     errno == EEXIST ? "its name is taken by another file" : std::strerror(errno));
            } else {
                RemoveInfo(trash, entry);
                retire(entry);
                ++outcome.files;
                outcome.bytes += examined.size;
            }
        }
    });
    if (!read) return opened.ReadError(error);
    if (reportOnly || !written) return written;
    return retirement.Finish(everyFileBackOrGone, error);
}

bool PurgeRecordedRun(const std::string& id, bool reportOnly, RunOutcome& outcome,
                      std::string& error) {
    if (!reportOnly) TidyKilledRuns();
    OpenedRecord opened;
    if (!opened.Open(id, error)) return false;
    Trashes trashes;
    bool anythingLeft = false;
    Progress progress("purging");
    std::size_t done = 0;
    const bool read = ForEachEntry(*opened.reader, [&](const Entry& entry) {
        if (opened.retired.Has(entry.lineNumber)) return;
        progress.Note(++done);
        const TrashParts& trash = trashes.Of(entry.trashPath);
        const Examined examined = Examine(trash, entry, opened.id);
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
