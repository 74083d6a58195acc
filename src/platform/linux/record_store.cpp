// The store of run records: $XDG_STATE_HOME/agedrop/runs/, private to the
// user, one file per run, each locked (flock) by the process working on it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "platform/linux/file_descriptor.h"
#include "platform/linux/internal.h"
#include "platform/trash_records.h"

namespace platform {

using namespace linux_platform;  // NOLINT(google-build-using-namespace)

namespace {

// Reaches each record relative to one directory descriptor, which OpenRecordStore must have set
// before records are listed, created, opened or removed. Creating or opening a record files its
// descriptor in openRecords and hands back the descriptor's number, which reads, appends and
// CloseRecord then take. The path strings serve mainly for messages, so a directory renamed
// meanwhile doesn't redirect the calls. This state is shared by the whole process and has no
// mutex.
FileDescriptor runsDirectory;
std::string runsPath;
// Each open record, by the number of its descriptor, and its path for
// messages.
struct OpenRecordFile {
    FileDescriptor fd;
    std::string path;
};
// Owns the descriptors: erasing an entry ends its handle, and the system may give the same number
// to a later file, so a handle must not be used after CloseRecord.
std::map<RecordHandle, OpenRecordFile> openRecords;

// A directory of ours inside `parentFd`, made 0700 when missing and `make`.
// Not open, with no error, when it is missing.
Error OpenOwnDirectory(int parentFd, const std::string& name, const std::string& path, bool make,
                       FileDescriptor& directory) {
    // An existing name is no failure here; the open below decides whether it is a usable
    // directory.
    if (make && mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST)
        return SystemError("mkdir", path, errno);
    // O_NOFOLLOW makes a symbolic link under this name fail instead of leading the store
    // elsewhere.
    directory.Reset(
        openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Missing without `make` gives no error, so callers must test `directory` as well as the
    // result. With `make` it was there a moment ago, so ENOENT is reported too.
    if (!directory) return errno != ENOENT || make ? SystemError("open", path, errno) : Error{};
    struct stat status {};
    if (fstat(directory.Get(), &status) != 0) {
        directory.Reset();
        return SystemError("stat", path, errno);
    }
    // Judged on the open descriptor, so the directory examined is the very one used afterwards.
    if (const char* problem = OwnDirectoryProblem(status)) {
        directory.Reset();
        return SystemError("runs", path, 0, problem);
    }
    return Error{};
}

std::string RecordFilePath(const std::string& name) { return runsPath + "/" + name; }

const std::string& PathOf(RecordHandle record) { return openRecords[record].path; }

RecordHandle Opened(FileDescriptor fd, const std::string& name) {
    // Read before the move below, which takes the descriptor out of `fd`.
    const RecordHandle record = fd.Get();
    openRecords[record] = OpenRecordFile{std::move(fd), RecordFilePath(name)};
    return record;
}

}  // namespace

std::string RecordStorePath() {
    // Worked out until it is found once, then kept; while there is no state home it stays empty
    // and the next call tries again.
    if (runsPath.empty()) {
        const std::string stateHome = XdgDirectory("XDG_STATE_HOME", ".local/state");
        if (!stateHome.empty()) runsPath = stateHome + "/agedrop/runs";
    }
    return runsPath;
}

// Three outcomes: an error, no error with `exists` false (no store yet, only without `make`), or
// an open store with `exists` true.
Error OpenRecordStore(bool make, bool& exists) {
    exists = false;
    // Kept for reading; found (or made) again to make a record in: a delete
    // run makes its own at its first move, maybe hours after its tidying,
    // and the store may have been removed or replaced since.
    if (runsDirectory && !make) {
        exists = true;
        return Error{};
    }
    runsDirectory.Reset();
    const std::string path = RecordStorePath();
    if (path.empty()) return Error{0, "runs: no home directory", "no home directory"};
    // Cuts the 13 characters RecordStorePath added: "/home/ann/.local/state/agedrop/runs" gives
    // back "/home/ann/.local/state".
    const std::string stateHome = path.substr(0, path.size() - std::string("/agedrop/runs").size());
    SafeDirectory holder;
    if (!OpenDirectorySafely(stateHome, make, holder)) {
        // Only a plain ENOENT counts as "no store yet"; a stated problem is reported even when
        // nothing was to be made.
        if (!make && holder.error == ENOENT && holder.problem.empty()) return Error{};
        return holder.problem.empty() ? SystemError("open", stateHome, holder.error)
                                      : Error{0, holder.problem, holder.problem};
    }
    const FileDescriptor holderFd(std::move(holder.fd));
    struct stat status {};
    if (fstat(holderFd.Get(), &status) != 0) return SystemError("stat", stateHome, errno);
    // Whoever can write here could put another directory in place of "agedrop", whatever that
    // one's own mode. So 0755 owned by the user or root passes, and 0775 is refused.
    if ((status.st_uid != geteuid() && status.st_uid != 0) ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return SystemError("runs", stateHome, 0, "writable by others");
    // Opened level by level, each from its parent's descriptor, so both names get the same link,
    // owner and mode checks.
    FileDescriptor agedrop;
    if (Error error =
            OpenOwnDirectory(holderFd.Get(), "agedrop", stateHome + "/agedrop", make, agedrop))
        return error;
    if (!agedrop) return Error{};
    if (Error error = OpenOwnDirectory(agedrop.Get(), "runs", path, make, runsDirectory))
        return error;
    if (!runsDirectory) return Error{};
    // A sweep of a tree that holds the records never moves them.
    FileIdentity identity;
    if (IdentityAt(runsDirectory.Get(), "", identity)) ExcludeFromSweep(identity);
    exists = true;
    return Error{};
}

// Gives the names unfiltered and in readdir's order: "." and ".." are among them, and "purged.log"
// once it exists. Callers pick out the records.
Error ListRecordNames(std::vector<std::string>& names) {
    names.clear();
    // A descriptor of its own: a dup would share the offset where the last
    // listing ended.
    const DirectoryStream listing(FileDescriptor(
        openat(runsDirectory.Get(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
    if (!listing) return SystemError("list", runsPath, errno);
    while (const dirent* item = readdir(listing.Get())) names.emplace_back(item->d_name);
    return Error{};
}

Error CreateRecord(const std::string& name, RecordHandle& record, bool& taken) {
    taken = false;
    // O_EXCL makes the test and the creation one step: of two processes choosing the same name,
    // one gets the file and the other gets `taken` with no error, free to try another name.
    FileDescriptor fd(openat(runsDirectory.Get(), name.c_str(),
                             O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             0600));
    if (!fd) {
        taken = errno == EEXIST;
        return taken ? Error{} : SystemError("open", RecordFilePath(name), errno);
    }
    // Waits rather than failing, since another process may have found the new file and locked it
    // before this line.
    flock(fd.Get(), LOCK_EX);
    record = Opened(std::move(fd), name);
    return Error{};
}

// `record` is set only when there is no error and `busy` is false.
Error OpenRecord(const std::string& name, bool skipBusy, RecordHandle& record, bool& busy) {
    busy = false;
    const std::string path = RecordFilePath(name);
    FileDescriptor fd(openat(runsDirectory.Get(), name.c_str(),
                             O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (!fd || fstat(fd.Get(), &status) != 0) return SystemError("open", path, errno);
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid())
        return SystemError("runs", path, 0, "not a record of yours");
    // The lock belongs to this open file, so it lasts until the descriptor closes, and a second
    // open of the same record conflicts even within this process. A held lock is a quiet `busy`
    // for callers that skip, an error for the others.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        busy = errno == EWOULDBLOCK && skipBusy;
        if (busy) return Error{};
        return SystemError("runs", path, 0, "in use by a run still going");
    }
    record = Opened(std::move(fd), name);
    return Error{};
}

// Takes no lock, so a record can be read while its run still appends to it; the end may then be an
// unfinished line.
Error OpenRecordToRead(const std::string& name, RecordHandle& record) {
    // Without O_NONBLOCK, opening a FIFO under this name would wait for a writer before the file
    // type could be checked.
    FileDescriptor fd(
        openat(runsDirectory.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    // A file that opened but isn't a regular one sets no errno, hence EINVAL.
    if (!fd || fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return SystemError("read", RecordFilePath(name), !fd ? errno : EINVAL);
    record = Opened(std::move(fd), name);
    return Error{};
}

Error RecordFactsOf(RecordHandle record, RecordFacts& facts) {
    struct stat status {};
    if (fstat(static_cast<int>(record), &status) != 0)
        return SystemError("stat", PathOf(record), errno);
    facts.size = status.st_size;
    facts.modifiedSeconds = status.st_mtime;
    return Error{};
}

// May return fewer bytes than asked: with 100 bytes in the file, offset 60 and `most` 4096 give
// 40, and offset 100 gives an empty string without error, which marks the end. pread leaves the
// file position alone.
Error ReadRecord(RecordHandle record, std::int64_t offset, std::size_t most, std::string& bytes) {
    bytes.resize(most);
    for (;;) {
        const ssize_t length = pread(static_cast<int>(record), bytes.data(), most, offset);
        if (length < 0 && errno == EINTR) continue;
        if (length < 0) {
            bytes.clear();
            return SystemError("read", PathOf(record), errno);
        }
        bytes.resize(static_cast<std::size_t>(length));
        return Error{};
    }
}

// Needs a handle from CreateRecord or OpenRecord, as one from OpenRecordToRead can't be written.
// Both open with O_APPEND, so the bytes go to the end whatever was read before.
Error AppendToRecord(RecordHandle record, std::string_view bytes) {
    const int error = WriteAll(static_cast<int>(record), bytes.data(), bytes.size());
    // A write that wrote nothing is a full disk.
    return error == 0 ? Error{}
                      : SystemError("write", PathOf(record), error == EEXIST ? EIO : error);
}

Error CloseRecord(RecordHandle record) {
    // Taken out of the map but still open, so that the emptiness test no longer counts it and its
    // path is left for the message. Closing the last record also closes the record trashes.
    auto closing = openRecords.extract(record);
    if (openRecords.empty()) CloseRecordTrashes();
    if (closing.empty()) return SystemError("close", "", EBADF);
    // The close of a record written to can be the first to tell of a failed write.
    const int failure = closing.mapped().fd.Close();
    return failure == 0 ? Error{} : SystemError("close", closing.mapped().path, failure);
}

// Opened and closed within the call, so it needs no handle and doesn't count among the open
// records. The text is written as given: the caller supplies the line end.
Error AppendToPurgeLog(std::string_view line) {
    const std::string path = RecordFilePath("purged.log");
    const FileDescriptor fd(openat(runsDirectory.Get(), "purged.log",
                                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat status {};
    if (!fd || fstat(fd.Get(), &status) != 0) return SystemError("open", path, errno);
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid())
        return SystemError("runs", path, 0, "not a file of yours");
    const int error = WriteAll(fd.Get(), line.data(), line.size());
    return error == 0 ? Error{} : SystemError("write", path, error);
}

// Removes the name only: a descriptor still open on the record goes on working until it is closed.
// A name already gone is an error.
Error RemoveRecord(const std::string& name) {
    return unlinkat(runsDirectory.Get(), name.c_str(), 0) == 0
               ? Error{}
               : SystemError("unlink", RecordFilePath(name), errno);
}

}  // namespace platform
