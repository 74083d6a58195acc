// Opens a directory named by the user from "/" one name at a time, so that
// another user who can rename things along the way cannot lead the run
// elsewhere: a link is followed only where its owner could have put the
// target there anyway, and what is opened is what the names walked lead to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "platform/linux/file_descriptor.h"
#include "platform/linux/internal.h"

namespace platform::linux_platform {

// From a directory owned by an ordinary user, only to something of the same
// owner: that user could have made a link to anything, or renamed anything
// away. Root's directories may hold links to anything (CVE-2018-6954 in
// systemd-tmpfiles).
bool IsUnsafeTransition(uid_t fromOwner, uid_t toOwner) {
    return fromOwner != 0 && fromOwner != toOwner;
}

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows

std::deque<std::string> NamesOf(const std::string& path) {
    std::deque<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

bool IsUnsafeTransition(const struct stat& from, const struct stat& to) {
    return linux_platform::IsUnsafeTransition(from.st_uid, to.st_uid);
}

bool IsTrashName(const std::string& name) {
    if (name == ".Trash") return true;
    const std::string prefix = ".Trash-";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    return name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

class Walk {
  public:
    bool Start() {
        fd_.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        return fd_ && fstat(fd_.Get(), &current_) == 0;
    }

    // Steps into `fd` having arrived from `from`; `byName` when it is a child
    // of the directory the walk was in.
    bool Enter(FileDescriptor fd, const struct stat& from, const struct stat& to, bool byName,
               std::string& problem) {
        if (IsUnsafeTransition(from, to)) {
            problem = "unsafe path: a directory of user " + std::to_string(from.st_uid) +
                      " leads to one of user " + std::to_string(to.st_uid);
            errno = EPERM;
            return false;
        }
        if (byName)
            parentFd_ = std::move(fd_);
        else
            parentFd_.Reset();
        fd_ = std::move(fd);
        current_ = to;
        return true;
    }

    // Opens where the walk is for listing. From its parent where possible:
    // a directory that may be listed but not searched cannot open its own ".".
    int OpenForListing() const {
        if (!parentFd_ || names.empty())
            return openat(fd_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        FileDescriptor fd(openat(parentFd_.Get(), names.back().c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (fd && (fstat(fd.Get(), &status) != 0 || status.st_dev != current_.st_dev ||
                   status.st_ino != current_.st_ino)) {
            errno = ESTALE;  // renamed since: not what the walk found
            return -1;
        }
        return fd.Release();
    }

    int fd() const { return fd_.Get(); }
    const struct stat& current() const { return current_; }

    std::vector<std::string> names;        // from "/" to where the walk is
    std::vector<struct stat> directories;  // each of them, as found

  private:
    FileDescriptor fd_;
    FileDescriptor parentFd_;
    struct stat current_ {};
};

}  // namespace

namespace {

// One step of the walk fails with an errno and, for a refused owner, a
// problem; 0 when the walk goes on.
struct StepFailure {
    int error = 0;
    std::string problem;
};

// The names still to walk, and where the last step came from.
class PathWalk {
  public:
    PathWalk(const std::string& path, bool makeMissing)
        : todo_(NamesOf(path)), makeMissing_(makeMissing) {}

    bool Start() {
        if (!walk.Start()) return false;
        previous_ = walk.current();
        return true;
    }
    bool Done() const { return todo_.empty(); }

    StepFailure Step() {
        const std::string name = todo_.front();
        todo_.pop_front();
        if (name == ".") return {};
        if (name == "..") return StepUp();
        FileDescriptor child(openat(walk.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!child && errno == ENOENT && makeMissing_) {
            if (mkdirat(walk.fd(), name.c_str(), 0700) != 0 && errno != EEXIST) return {errno, ""};
            child.Reset(openat(walk.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        struct stat status {};
        if (!child || fstat(child.Get(), &status) != 0) return {errno, ""};
        if (S_ISLNK(status.st_mode)) return FollowLink(name, std::move(child), status);
        if (!S_ISDIR(status.st_mode)) return {ENOTDIR, ""};
        std::string problem;
        if (!walk.Enter(std::move(child), previous_, status, true, problem))
            return {EPERM, problem};
        walk.names.push_back(name);
        walk.directories.push_back(status);
        previous_ = status;
        return {};
    }

    Walk walk;

  private:
    StepFailure StepUp() {
        if (walk.names.empty()) return {};  // ".." of "/" is "/"
        FileDescriptor parent(openat(walk.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat status {};
        if (!parent || fstat(parent.Get(), &status) != 0) return {errno, ""};
        std::string problem;
        if (!walk.Enter(std::move(parent), previous_, status, false, problem))
            return {EPERM, problem};
        walk.names.pop_back();
        walk.directories.pop_back();
        previous_ = status;
        return {};
    }

    // A link is followed only where its owner could have put the target
    // there anyway; its target's names are walked next.
    StepFailure FollowLink(const std::string& name, FileDescriptor link,
                           const struct stat& status) {
        if (IsUnsafeTransition(previous_, status)) {
            return {EPERM, "unsafe link " + name + ": owned by user " +
                               std::to_string(status.st_uid) + " in a directory of user " +
                               std::to_string(previous_.st_uid)};
        }
        std::vector<char> target(static_cast<std::size_t>(status.st_size) + 2);
        const ssize_t length = readlinkat(link.Get(), "", target.data(), target.size());
        if (length < 0) return {errno, ""};
        if (++links_ > kMaxLinks || static_cast<std::size_t>(length) >= target.size())
            return {ELOOP, ""};
        const std::string text(target.data(), static_cast<std::size_t>(length));
        std::deque<std::string> targetNames = NamesOf(text);
        todo_.insert(todo_.begin(), targetNames.begin(), targetNames.end());
        previous_ = status;  // what lies beyond is reached through the link
        if (text[0] != '/') return {};
        FileDescriptor root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat rootStatus {};
        if (!root || fstat(root.Get(), &rootStatus) != 0) return {errno, ""};
        std::string problem;
        if (!walk.Enter(std::move(root), previous_, rootStatus, false, problem))
            return {EPERM, problem};
        walk.names.clear();
        walk.directories.clear();
        previous_ = rootStatus;
        return {};
    }

    std::deque<std::string> todo_;
    bool makeMissing_;
    struct stat previous_ {};  // what the next step comes from
    int links_ = 0;
};

}  // namespace

bool OpenDirectorySafely(const std::string& path, bool makeMissing, SafeDirectory& result) {
    result = SafeDirectory{};
    PathWalk walking(path, makeMissing);
    if (path.empty() || path[0] != '/' || !walking.Start()) {
        result.error = path.empty() || path[0] != '/' ? ENOENT : errno;
        return false;
    }
    const auto fail = [&](int error, const std::string& problem) {
        result.error = error;
        if (!problem.empty()) result.problem = "resolve(" + path + "): " + problem;
        return false;
    };
    while (!walking.Done()) {
        const StepFailure failure = walking.Step();
        if (failure.error != 0) return fail(failure.error, failure.problem);
    }
    // The walk went by O_PATH descriptors, which need no read right on the
    // way; the directory itself is opened to be listed.
    const Walk& walk = walking.walk;
    const int fd = walk.OpenForListing();
    if (fd < 0) return fail(errno, "");
    result.fd.Reset(fd);
    result.path = "/";
    for (const std::string& name : walk.names) {
        result.path += name;
        result.path += '/';
        if (IsTrashName(name)) result.insideTrash = true;
    }
    for (const struct stat& directory : walk.directories)
        if (IsTrashDirectory(directory.st_dev, directory.st_ino)) result.insideTrash = true;
    result.directories = walk.directories;
    return true;
}

}  // namespace platform::linux_platform
