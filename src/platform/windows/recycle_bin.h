// Shared by the Windows files of trash_records.h, and the two calls the
// sweep's move makes around SHFileOperationA so that a delete run's record
// names each file's item in the Recycle Bin.
#pragma once

#include <string>

#include "platform/trash_records.h"
#include "platform/windows/internal.h"

namespace platform::windows_platform {

// What a record names as the trash of every file: there is one Recycle Bin
// as the shell shows it, whatever the volume.
extern const char kRecycleBin[];

// The identity and size of the file or directory at `path`, not followed
// through a link; false when it cannot be opened.
bool IdentityOfPath(const std::wstring& path, FileId& identity, std::int64_t& size);
// The path, ending in "\\", of a directory from OpenDirectoryForUndo.
std::wstring UndoDirectoryPath(std::intptr_t directory);

// Before the shell moves `fullPath` to the Recycle Bin: the run's recorder,
// when one is set, is told; an error stops the move and the run.
Error PrepareRecycling(const std::string& fullPath);
// Right after the shell moved `fullPath`, whose identity was `identity`
// before the move: the recorder is told of the file's new item. An error
// when no new item holds it (the shell deleted it outright, as Wine does
// without a home trash).
Error NoteRecycledFile(const std::string& fullPath, const FileId& identity);

}  // namespace platform::windows_platform
