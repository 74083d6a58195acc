// Windows implementation of trash_records.h: the way back into the
// directories an undo puts files into. Windows has no owner, group and mode
// bits to check: the walk refuses links (reparse points) and asks the rule
// about each directory with zero facts. No directory is made instead of one
// it refuses: the Recycle Bin puts an item back only where it came from. The handle holds the
// directory open (no deletion shared, so it stays while held) and its path.
#include <memory>

#include "platform/trash_records.h"
#include "platform/windows/handle.h"
#include "platform/windows/internal.h"
#include "platform/windows/recycle_bin.h"

namespace platform {
using windows_platform::ErrorText;
using windows_platform::kInvalidHandle;
using windows_platform::SystemError;
using windows_platform::ToAnsi;
using windows_platform::ToWide;

// No mode bits: the walk asks about each directory with zero facts.
bool GrantsMoreThan(std::uint32_t, std::uint32_t) { return false; }
bool LetsGroupIn(std::uint32_t) { return false; }
bool LostSticky(std::uint32_t, std::uint32_t) { return false; }

namespace {

struct OpenedDirectory {
    windows_platform::Handle handle;
    std::wstring path;  // ending in "\\"
};

// How long the root of `path` is: "C:\" or "\\server\share\"; 0 when `path`
// has neither.
std::size_t RootLength(const std::string& path) {
    if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') return 3;
    if (path.compare(0, 2, "\\\\") != 0) return 0;
    const std::size_t server = path.find('\\', 2);
    if (server == std::string::npos || server == 2) return 0;
    const std::size_t share = path.find('\\', server + 1);
    return share == std::string::npos ? path.size() : share + 1;
}

enum class Step { Walked, Missing, Failed };

// One directory of the walk: made when missing and `make`, refused when it
// is no plain directory or the rule says so. A volume's root may show as a
// link (Wine's Z:\ does, its drive being a link to /): it is where the walk
// starts, not a step someone could swap.
Step WalkInto(const std::string& path, bool isRoot, bool make, const WayBackRule& rule,
              Error& error) {
    const std::wstring wide = ToWide(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            error = Error{static_cast<int>(code), ErrorText("open", path, code)};
            return Step::Failed;
        }
        if (!make) return Step::Missing;
        // Made with what its parent passes down: there are no recorded
        // owner and mode bits to give it on Windows.
        if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            error =
                Error{static_cast<int>(GetLastError()), ErrorText("mkdir", path, GetLastError())};
            return Step::Failed;
        }
        attributes = GetFileAttributesW(wide.c_str());
    }
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (!isRoot && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        error = Error{0, "open(" + path + "): not a plain directory", "not a plain directory"};
        return Step::Failed;
    }
    const std::string refusal = rule.Refusal(path, DirectoryFacts{}, DirectoryFacts{});
    if (!refusal.empty()) {
        error = Error{0, "open(" + path + "): " + refusal, refusal};
        return Step::Failed;
    }
    return Step::Walked;
}

}  // namespace

Error OpenDirectoryForUndo(const std::string& path, bool make, WayBackRule& rule,
                           UndoDirectory& directory, bool& missing) {
    directory = UndoDirectory();
    missing = false;
    std::string full = path;
    if (full.empty() || full.back() != '\\') full += '\\';
    const std::size_t root = RootLength(full);
    if (root == 0) return Error{0, "open(" + path + "): not a path from the root"};
    Error error;
    // Each directory from the root down; `full` ends in the separator.
    for (std::size_t end = root;; end = full.find('\\', end) + 1) {
        const Step step = WalkInto(full.substr(0, end), end == root, make, rule, error);
        if (step == Step::Failed) return error;
        if (step == Step::Missing) {
            missing = true;
            return Error{};
        }
        if (end == full.size()) break;
    }
    auto opened = std::make_unique<OpenedDirectory>();
    opened->path = ToWide(full);
    opened->handle.Reset(CreateFileW(
        opened->path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!opened->handle)
        return Error{static_cast<int>(GetLastError()), ErrorText("open", full, GetLastError())};
    directory.Reset(reinterpret_cast<std::intptr_t>(opened.release()));
    return Error{};
}

void UndoDirectory::CloseOpened(std::intptr_t handle) {
    // Closes its handle too.
    const std::unique_ptr<OpenedDirectory> closing(reinterpret_cast<OpenedDirectory*>(handle));
}

// A directory made again takes what its parent passes on; it keeps no
// recorded times.
void GiveBackDirectoryTimes(const WayBackRule&) {}

std::wstring windows_platform::UndoDirectoryPath(const UndoDirectory& directory) {
    return reinterpret_cast<const OpenedDirectory*>(directory.Handle())->path;
}

bool IdentityIn(const UndoDirectory& directory, const std::string& name, FileId& identity) {
    const auto* opened = reinterpret_cast<const OpenedDirectory*>(directory.Handle());
    std::int64_t size = 0;
    return windows_platform::IdentityOfPath(opened->path + ToWide(name), identity, size);
}

}  // namespace platform
