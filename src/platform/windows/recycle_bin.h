// Shared by the Windows files of trash_records.h, and what the sweep's
// listing and move ask of them: the store passed over, and each moved
// file's item in the Recycle Bin named in the run's record.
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
// through a link, and where asked its last-write time (seconds since 1970);
// false when it cannot be opened.
bool IdentityOfPath(const std::wstring& path, FileId& identity, std::int64_t& size,
                    std::int64_t* modified = nullptr);
// The path, ending in "\\", of a directory from OpenDirectoryForUndo.
std::wstring UndoDirectoryPath(const UndoDirectory& directory);

// The sweep's move of one file, around the shell's: before it, the file's
// identity is taken and the run's recorder (when one is set) told; an error
// stops the move and the run. After it, the recorder is told of the file's
// new Recycle Bin item; an error when no new item holds it (the shell
// deleted it outright, as Wine does without a home trash).
struct RecycledFile {
    std::string path;  // as the sweep names it
    std::wstring widePath;
    FileId identity;
    std::int64_t size = -1;  // and last-write time, as the run saw them
    std::int64_t modified = -1;
};
// `recordFailed` when the error is the move recorder's, passed on unchanged.
Error PrepareRecycling(RecycledFile& file, bool& recordFailed);
Error NoteRecycled(const RecycledFile& file);

// Whether `name` in the directory `directory` (ending in "\\") is the store
// of the run records, which the sweep must never move.
bool IsRecordStore(const std::wstring& directory, const std::wstring& name);

}  // namespace platform::windows_platform
