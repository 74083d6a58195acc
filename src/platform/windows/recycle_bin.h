// Shared by the Windows files of trash_records.h, and the calls the sweep's
// move makes around SHFileOperationA so that a delete run's record names
// each file's item in the Recycle Bin.
#pragma once

#include <string>
#include <vector>

#include "platform/trash_records.h"
#include "platform/windows/internal.h"

namespace platform::windows_platform {

// What a record names as the trash of a file from `fullPath`: the root of
// its volume, where Windows keeps that volume's part of the Recycle Bin. The
// bin's items are found through the shell all the same.
std::string RecycleBinOf(const std::string& fullPath);

// The identity and size of the file or directory at `path`, not followed
// through a link; false when it cannot be opened.
bool IdentityOfPath(const std::wstring& path, FileId& identity, std::int64_t& size);
// The path, ending in "\\", of a directory from OpenDirectoryForUndo.
std::wstring UndoDirectoryPath(std::intptr_t directory);

// The sweep's move, around SHFileOperationA: before it, each file is
// prepared for the run's recorder (when one is set) with its identity taken;
// an error code stops the move and the run. After it, each file that left
// its place is noted with its new Recycle Bin item; an error code, when the
// shell's result was 0, says that one could not be (no new item holds it:
// the shell deleted it outright, as Wine does without a home trash).
struct RecycledFile {
    std::string path;  // as the sweep names it
    std::wstring widePath;
    FileId identity;
};
int PrepareRecycledFiles(std::vector<RecycledFile>& files);
int NoteRecycledFiles(const std::vector<RecycledFile>& files, int shellResult);

}  // namespace platform::windows_platform
