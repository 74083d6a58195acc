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

#include "platform/linux/run_record.h"
#include "platform/platform.h"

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

// Who owned each directory the run entered, and its group and mode, from
// the record's "dir" lines; and the same of the start directory's
// ancestors, from its "above" lines (none in records made before).
struct RecordedDirectory {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};
using RecordedDirectories = std::map<std::string, RecordedDirectory>;

void ReadDirectoryLine(const std::string& line, RecordedDirectories& directories) {
    const std::vector<std::string> words = Words(line);
    std::string path;
    if (words.size() != 5 || (words[0] != "dir" && words[0] != "above") ||
        !Unescaped(words[4], path) || path.empty() || path[0] != '/' || path.back() != '/')
        return;
    RecordedDirectory directory;
    directory.owner = static_cast<uid_t>(std::strtoul(words[1].c_str(), nullptr, 10));
    directory.group = static_cast<gid_t>(std::strtoul(words[2].c_str(), nullptr, 10));
    directory.mode = static_cast<mode_t>(std::strtoul(words[3].c_str(), nullptr, 8) & 07777);
    directories[path] = directory;
}

// Whether `fd` is the very directory just made by this process: another
// user could have put one of root's own directories under its name
// meanwhile. The file system stamps a new directory from the coarse clock.
bool IsJustMade(int fd, const timespec& before) {
    struct statx made {};
    return statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_UID | STATX_NLINK,
                 &made) == 0 &&
           (made.stx_mask & STATX_BTIME) != 0 && made.stx_uid == geteuid() && made.stx_nlink == 2 &&
           (made.stx_btime.tv_sec > before.tv_sec ||
            (made.stx_btime.tv_sec == before.tv_sec &&
             made.stx_btime.tv_nsec >= static_cast<unsigned>(before.tv_nsec)));
}

// Makes a missing directory of the original path again: as the run found it
// where the record says, so that its owner reaches her files again; else
// owned as the directory above it, mode 0700. -1 with errno when it cannot
// be made; `made` when it is the one made here.
int MakeDirectoryAgain(int parentFd, const std::string& name, const RecordedDirectory* recorded,
                       bool& made) {
    timespec before{};
    clock_gettime(CLOCK_REALTIME_COARSE, &before);
    if (mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    made = fd >= 0 && IsJustMade(fd, before);
    if (!made) return fd;
    struct stat parent {};
    if (recorded != nullptr) {
        // Not the owner's for a runner other than root: it stays the
        // runner's, and so no other user's.
        if (fchown(fd, recorded->owner, recorded->group) != 0) {
        }
        if (fchmod(fd, recorded->mode) != 0) {
        }
    } else if (geteuid() == 0 && fstat(parentFd, &parent) == 0 && parent.st_uid != 0) {
        if (fchown(fd, parent.st_uid, parent.st_gid) != 0) {
            // It stays root's, mode 0700: the file is back all the same.
        }
    }
    return fd;
}

// Whether a directory of the recorded owner now lets in someone the run
// found shut out: where others may rename, another directory of the same
// owner can be put in the place of her closed one.
bool IsOpenerThanRecorded(const struct stat& now, const RecordedDirectory& was) {
    const bool widened = (now.st_mode & 0777 & ~was.mode) != 0;
    const bool otherGroup = now.st_gid != was.group && (now.st_mode & 070) != 0;
    const bool stickyLost = (was.mode & S_ISVTX) != 0 && (now.st_mode & S_ISVTX) == 0 &&
                            (now.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return widened || otherGroup || stickyLost;
}

// The directory a file came from, walked from "/" without following any
// link (the record holds it with its links resolved), made again where
// missing. Each directory the run entered, and each above the start
// directory, must still have the owner it had then and let in no one it
// shut out; where an older record names none above, the walk keeps the
// start path's rule there.
struct OriginalDirectory {
    int fd = -1;
    bool missing = false;  // only when not `make`
    std::string problem;
};

OriginalDirectory OpenOriginalDirectory(const std::string& directory, bool make,
                                        const RecordedDirectories& recorded) {
    OriginalDirectory result;
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat current {};
    if (fd < 0 || fstat(fd, &current) != 0) {
        result.problem = std::strerror(errno);
        if (fd >= 0) close(fd);
        return result;
    }
    std::size_t start = 1;
    while (start < directory.size()) {
        const std::size_t end = directory.find('/', start);
        const std::string name = directory.substr(start, end - start);
        const std::string walked = directory.substr(0, end);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            result.problem = "a path with \"..\"";
            close(fd);
            return result;
        }
        const auto found = recorded.find(walked + "/");
        const RecordedDirectory* was = found != recorded.end() ? &found->second : nullptr;
        int child = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        bool made = false;
        if (child < 0 && errno == ENOENT && make) {
            child = MakeDirectoryAgain(fd, name, was, made);
            if (child < 0 && errno != ENOENT) {
                result.problem = "cannot make " + walked + ": " + std::strerror(errno);
                close(fd);
                return result;
            }
        }
        struct stat status {};
        if (child < 0 || fstat(child, &status) != 0) {
            const int error = errno;
            result.problem = error == ELOOP || error == ENOTDIR
                                 ? walked + " is no longer a directory (a link or a file)"
                                 : walked + ": " + std::strerror(error);
            if (error == ENOENT) {
                result.problem = "its directory " + walked + " is missing";
                result.missing = true;
            }
            if (child >= 0) close(child);
            close(fd);
            return result;
        }
        close(fd);
        fd = child;
        if (made) {
            // Made here, as recorded or as the runner's own.
        } else if (was != nullptr && status.st_uid != was->owner) {
            result.problem = "its directory now belongs to another user";
        } else if (was != nullptr && IsOpenerThanRecorded(status, *was)) {
            result.problem = "its directory is now open to more users";
        } else if (was == nullptr && IsUnsafeTransition(current.st_uid, status.st_uid)) {
            result.problem = "unsafe path: a directory of user " + std::to_string(current.st_uid) +
                             " leads to one of user " + std::to_string(status.st_uid);
        }
        if (!result.problem.empty()) {
            close(fd);
            return result;
        }
        current = status;
    }
    result.fd = fd;
    return result;
}

// The last directory opened: a record lists the files of one directory
// together. The descriptor stays on the directory that was walked to, so
// renaming names on the way meanwhile changes nothing.
class OriginalDirectories {
  public:
    explicit OriginalDirectories(const RecordedDirectories& recorded) : recorded_(recorded) {}
    ~OriginalDirectories() {
        if (fd_ >= 0) close(fd_);
    }
    OriginalDirectories(const OriginalDirectories&) = delete;
    OriginalDirectories& operator=(const OriginalDirectories&) = delete;
    OriginalDirectory Open(const std::string& directory, bool make) {
        OriginalDirectory opened;
        if (fd_ >= 0 && directory == directory_) {
            opened.fd = fd_;
            return opened;
        }
        opened = OpenOriginalDirectory(directory, make, recorded_);
        if (opened.fd >= 0) {
            if (fd_ >= 0) close(fd_);
            fd_ = opened.fd;
            directory_ = directory;
        }
        return opened;
    }

  private:
    const RecordedDirectories& recorded_;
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
    RecordedDirectories recorded;
    OriginalDirectories directories(recorded);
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
    const auto restore = [&](const Entry& entry) {
        if (opened.retired.Has(entry.lineNumber)) return;
        progress.Note(++done);
        const TrashParts& trash = trashes.Of(entry.trashPath);
        const Examined examined = Examine(trash, entry, opened.id);
        const std::string directory = DirectoryOf(entry.originalPath);
        const std::string base = BaseOf(entry.originalPath);
        if (examined.state == EntryState::NoTrash) {
            fail(entry, trash.problem);
        } else if (examined.state == EntryState::Replaced) {
            fail(entry, "another file has its name in the trash");
        } else if (examined.state != EntryState::InTrash) {
            // Never moved (its info file is removed), or back already: fine.
            if (examined.state == EntryState::Phantom && !reportOnly) RemoveInfo(trash, entry);
            const int fd = directories.Open(directory, false).fd;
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
            const OriginalDirectory original = directories.Open(directory, !reportOnly);
            const int fd = original.fd;
            if (fd < 0 && !(reportOnly && original.missing)) {
                fail(entry, original.problem);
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
    };
    const bool read = ForEachLine(*opened.reader, restore, [&](const std::string& line) {
        if (line.compare(0, 4, "dir ") == 0 || line.compare(0, 6, "above ") == 0)
            ReadDirectoryLine(line, recorded);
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
