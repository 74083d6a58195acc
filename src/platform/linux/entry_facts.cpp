// Linux implementation of platform.h: what a listed entry is, and why the
// sweep passes it over, from the one statx the listing made for it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/linux/internal.h"
#include "platform/platform.h"

namespace platform::linux_platform {

namespace {

std::vector<FileIdentity> excludedIdentities;

// The runner's rights on an entry, from the mode bits the listing already
// has: root may do anything, others what the owner, group or other bits say.
// Read when a sweep starts, not per entry.
struct Runner {
    uid_t uid = 0;
    std::vector<gid_t> groups;
};

Runner runner;

bool HasAttribute(const struct statx& status, std::uint64_t attribute) {
    return (status.stx_attributes_mask & attribute) != 0 &&
           (status.stx_attributes & attribute) != 0;
}

bool IsLinkToDirectory(int parentFd, const char* name) {
    struct stat target {};
    return fstatat(parentFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

// A directory is entered only when the runner can list, search and move
// files out of it, it is neither immutable nor append-only, and it lies on
// the listed directory's own mount.
PassOver DirectoryPassOver(const ListedDirectory& directory, const struct statx& status,
                           const FileIdentity& identity) {
    if (HasAttribute(status, STATX_ATTR_MOUNT_ROOT) || identity.device != directory.device)
        return PassOver::MountPoint;
    if (HasAttribute(status, STATX_ATTR_IMMUTABLE) || HasAttribute(status, STATX_ATTR_APPEND))
        return PassOver::Unchangeable;
    if (!Permits(status, R_OK | W_OK | X_OK)) return PassOver::ReadOnlyDirectory;
    return PassOver::None;
}

// A file mounted over another is not the directory's to give away: moving
// it fails, and the file beneath was never listed. Nor may the runner move
// an immutable or append-only file, or another user's in a sticky directory.
PassOver FilePassOver(const ListedDirectory& directory, const struct statx& status) {
    if (HasAttribute(status, STATX_ATTR_MOUNT_ROOT)) return PassOver::MountPoint;
    if (HasAttribute(status, STATX_ATTR_IMMUTABLE) || HasAttribute(status, STATX_ATTR_APPEND))
        return PassOver::Unchangeable;
    if (directory.sticky && runner.uid != 0 && status.stx_uid != runner.uid &&
        directory.owner != runner.uid)
        return PassOver::OthersInStickyDirectory;
    return PassOver::None;
}

}  // namespace

void ReadRunner() {
    runner.uid = geteuid();
    runner.groups.assign(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)) + 1, 0);
    const int count = getgroups(static_cast<int>(runner.groups.size()) - 1, runner.groups.data());
    runner.groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    runner.groups.push_back(getegid());
}

bool Permits(const struct statx& status, unsigned wanted) {
    if (runner.uid == 0) return true;
    unsigned bits = status.stx_mode & 07;
    if (status.stx_uid == runner.uid)
        bits = (status.stx_mode >> 6) & 07;
    else if (std::find(runner.groups.begin(), runner.groups.end(), status.stx_gid) !=
             runner.groups.end())
        bits = (status.stx_mode >> 3) & 07;
    return (bits & wanted) == wanted;
}

void ExcludeFromSweep(const FileIdentity& identity) {
    if (!IsExcluded(identity)) excludedIdentities.push_back(identity);
}

bool IsExcluded(const FileIdentity& identity) {
    return std::find(excludedIdentities.begin(), excludedIdentities.end(), identity) !=
           excludedIdentities.end();
}

// The one place where Linux file types and names become a kind and a reason.
// A link to a file is a file (the link itself moves); a link to a directory
// is never entered; a fifo, socket or device is the system's. The run's log
// and the trash directories in use (and the run records' store) are never
// selected or entered, and a dot name is hidden.
void JudgeEntry(const ListedDirectory& directory, const char* name, const struct statx& status,
                const FileIdentity& identity, ListingEntry& entry) {
    if (S_ISDIR(status.stx_mode)) {
        entry.kind = EntryKind::Directory;
        entry.passOver = DirectoryPassOver(directory, status, identity);
    } else if (S_ISLNK(status.stx_mode)) {
        const bool toDirectory = IsLinkToDirectory(directory.fd.Get(), name);
        entry.kind = toDirectory ? EntryKind::Directory : EntryKind::File;
        entry.passOver = toDirectory ? PassOver::LinkedDirectory : PassOver::None;
    } else if (S_ISREG(status.stx_mode)) {
        entry.kind = EntryKind::File;
        entry.passOver = FilePassOver(directory, status);
    } else {
        entry.kind = EntryKind::Other;
        entry.passOver = PassOver::System;
    }
    // The only directories excluded are the trash's and the records' own,
    // and the only file the run's log.
    if (IsExcluded(identity))
        entry.passOver = entry.kind == EntryKind::Directory ? PassOver::Trash : PassOver::RunLog;
    else if (name[0] == '.' && entry.passOver == PassOver::None)
        entry.passOver = PassOver::Hidden;
}

FILETIME ToFileTime(const struct statx_timestamp& time) {
    // Signed ticks, so that a time before 1601 keeps its date. A time too far
    // either way to count in 64 bits gets the value that never converts, and
    // so the date that never selects the file.
    constexpr std::int64_t kMostSeconds = INT64_MAX / kTicksPerSecond - 1;
    std::uint64_t ticks = kUnconvertibleFileTime;
    if (time.tv_sec >= -kMostSeconds - kSecondsFrom1601To1970 &&
        time.tv_sec <= kMostSeconds - kSecondsFrom1601To1970) {
        const std::int64_t signedTicks =
            (time.tv_sec + kSecondsFrom1601To1970) * kTicksPerSecond + time.tv_nsec / 100;
        ticks = static_cast<std::uint64_t>(signedTicks);
    }
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace platform::linux_platform
