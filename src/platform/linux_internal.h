// Shared between the Linux implementation files of platform.h.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform::linux_platform {

// A file's identity: device and inode, and its birth time where the file
// system keeps one, since a freed inode number is soon given to a new file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    long long birthTime = 0;  // nanoseconds; 0 where unknown
};

inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.birthTime == b.birthTime;
}

// The identity of `name` in `directoryFd` (of `directoryFd` itself when `name`
// is empty), never following a link. False when it cannot be read.
bool IdentityAt(int directoryFd, const char* name, FileIdentity& identity,
                unsigned* mode = nullptr);

// Where a listed file lives: the open directory it was listed from, and the
// directory's path with every link resolved.
struct ListedFile {
    int directoryFd = -1;
    std::string canonicalDirectory;  // ends in "/"
    std::string name;
    FileIdentity identity;
};

// Finds `path` among the current entries of the open listings. Returns false
// when no open listing holds it.
bool FindListedFile(const std::string& path, ListedFile& file);

// Directories the sweep must never enter or select from: the trash
// directories in use.
void ExcludeFromSweep(const FileIdentity& identity);

// Keeps the sweep out of the home trash that exists before the run.
void RegisterExistingTrash();

// Moves one file into the trash of its file system. Returns 0 or an errno.
int MoveToTrash(const ListedFile& file);

}  // namespace platform::linux_platform
