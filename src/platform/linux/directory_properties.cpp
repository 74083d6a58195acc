// What a directory has beyond its owner, group and mode: its extended
// attributes (the POSIX access lists among them) and its times. Read from a
// directory --prune-empty removes, given back when an undo makes it again;
// always through the directory's own descriptor, never by its path, which
// another user may point elsewhere meanwhile.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/linux/file_descriptor.h"
#include "platform/linux/internal.h"
#include "platform/trash_records.h"

namespace platform::linux_platform {

namespace {

constexpr char kAccessList[] = "system.posix_acl_access";
constexpr char kDefaultList[] = "system.posix_acl_default";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool IsAccessList(const std::string& name) { return name == kAccessList || name == kDefaultList; }

// The user's own attributes and the access lists; for root also those of
// the security modules and of trusted processes, which only root may set.
bool IsKept(const std::string& name) {
    if (IsAccessList(name) || StartsWith(name, "user.")) return true;
    return geteuid() == 0 && (StartsWith(name, "security.") || StartsWith(name, "trusted."));
}

// The names, NUL-separated; asked again while they grow meanwhile.
int AttributeNames(int fd, std::string& names) {
    for (;;) {
        ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) return errno;
        names.resize(static_cast<std::size_t>(size));
        size = flistxattr(fd, names.data(), names.size());
        if (size >= 0) {
            names.resize(static_cast<std::size_t>(size));
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
}

int AttributeValue(int fd, const std::string& name, std::string& value) {
    for (;;) {
        ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return errno;
        value.resize(static_cast<std::size_t>(size));
        size = fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
}

struct timespec Timespec(std::int64_t nanoseconds) {
    std::int64_t seconds = nanoseconds / 1000000000;
    std::int64_t rest = nanoseconds % 1000000000;
    if (rest < 0) {
        rest += 1000000000;
        --seconds;
    }
    struct timespec time {};
    time.tv_sec = static_cast<time_t>(seconds);
    time.tv_nsec = static_cast<long>(rest);
    return time;
}

// A directory made again, and the times it gets once undo is done with it.
struct PendingTimes {
    FileDescriptor fd;
    std::string path;
    struct timespec times[2];
};
std::deque<PendingTimes> pendingTimes;
// Each one held costs an open descriptor: past this many, the oldest gets
// its times at once, and a file put into it later changes them.
constexpr std::size_t kMostPendingTimes = 256;

void SetTimes(PendingTimes& pending, const WayBackRule& rule) {
    if (futimens(pending.fd.Get(), pending.times) != 0)
        rule.NotGivenBack(SystemError("times", pending.path, errno));
}

// Held until undo is done with the directory.
void KeepTimes(int fd, const std::string& path, const DirectoryProperties& properties,
               const WayBackRule& rule) {
    PendingTimes pending{FileDescriptor(fcntl(fd, F_DUPFD_CLOEXEC, 0)), path, {}};
    if (!pending.fd) {
        rule.NotGivenBack(SystemError("times", path, errno));
        return;
    }
    pending.times[0] = Timespec(properties.accessTime);
    pending.times[1] = Timespec(properties.modifyTime);
    if (pendingTimes.size() >= kMostPendingTimes) {
        SetTimes(pendingTimes.front(), rule);
        pendingTimes.pop_front();
    }
    pendingTimes.push_back(std::move(pending));
}

}  // namespace

int ReadDirectoryAttributes(int fd, DirectoryProperties& properties) {
    // Any user may hang attributes on her own directory: past this, its
    // line would cost root's record out of proportion, and it stays.
    constexpr std::size_t kMostBytes = 64 * 1024;
    std::size_t bytes = 0;
    properties.attributes.clear();
    std::string names;
    if (const int error = AttributeNames(fd, names)) return error == ENOTSUP ? 0 : error;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        DirectoryAttribute attribute;
        attribute.name.assign(names.c_str() + at);
        if (!IsKept(attribute.name)) continue;
        const int error = AttributeValue(fd, attribute.name, attribute.value);
        if (error == ENODATA) continue;  // removed since it was listed
        if (error != 0) return error;
        bytes += attribute.name.size() + attribute.value.size();
        if (bytes > kMostBytes) return E2BIG;
        properties.attributes.push_back(std::move(attribute));
    }
    return 0;
}

// In an order that never leaves the directory more open than recorded: it
// is the runner's, mode 0700, until its owner, attributes and access lists
// are set; the access list and the mode, which open it, come last. Where a
// property cannot be set it stays closed to all but its owner.
void GiveBackDirectory(int fd, const std::string& path, const DirectoryFacts& facts,
                       const DirectoryProperties* properties, const WayBackRule& rule) {
    if (fchown(fd, facts.owner, facts.group) != 0) {
        // Not the owner's for a runner other than root: it stays the
        // runner's, and so no other user's.
    }
    // The first reason for each kind, said once: the access lists, then
    // the other attributes.
    int listError = 0;
    int attributeError = 0;
    const auto notSet = [&](const std::string& name, int error) {
        int& first = IsAccessList(name) ? listError : attributeError;
        if (first == 0) first = error;
    };
    // Lists it took from the directory above, where it had none: whoever
    // owns that one chose them, and the mode set last would open them.
    for (const char* list : {kAccessList, kDefaultList}) {
        bool recorded = false;
        if (properties != nullptr)
            for (const DirectoryAttribute& attribute : properties->attributes)
                recorded = recorded || attribute.name == list;
        if (!recorded && fremovexattr(fd, list) != 0 && errno != ENODATA && errno != ENOTSUP)
            notSet(list, errno);
    }
    if (properties != nullptr) {
        const DirectoryAttribute* access = nullptr;
        for (const DirectoryAttribute& attribute : properties->attributes) {
            if (attribute.name == kAccessList) {
                access = &attribute;
            } else if (fsetxattr(fd, attribute.name.c_str(), attribute.value.data(),
                                 attribute.value.size(), 0) != 0) {
                notSet(attribute.name, errno);
            }
        }
        if (access != nullptr &&
            fsetxattr(fd, kAccessList, access->value.data(), access->value.size(), 0) != 0)
            notSet(kAccessList, errno);
        KeepTimes(fd, path, *properties, rule);
    }
    if (listError != 0) rule.NotGivenBack(SystemError("acl", path, listError));
    if (attributeError != 0) rule.NotGivenBack(SystemError("xattr", path, attributeError));
    const bool closed = listError != 0 || attributeError != 0;
    if (fchmod(fd, closed ? facts.mode & 07700u : facts.mode) != 0) {
        // It stays mode 0700.
    }
}

}  // namespace platform::linux_platform

namespace platform {

void GiveBackDirectoryTimes(const WayBackRule& rule) {
    using linux_platform::pendingTimes;
    for (linux_platform::PendingTimes& pending : pendingTimes) SetTimes(pending, rule);
    pendingTimes.clear();
}

}  // namespace platform
