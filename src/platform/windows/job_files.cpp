// Windows implementation of platform.h: the files of --jobs and --metrics.
// An administrator's task runs the jobs it reads: a job file, and the
// directory that holds it, must be such that no other account could have
// written them (%ProgramData% lets every user create files).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/windows/handle.h"
#include "platform/windows/internal.h"
// After windows.h, which they build on.
#include <ntsecapi.h>
#include <winternl.h>

namespace platform {
using windows_platform::CheckWriters;
using windows_platform::Handle;
using windows_platform::kInvalidHandle;
using windows_platform::SystemError;

namespace {

constexpr DWORD kMostJobFileBytes = 1 << 20;
// A name of 64 random bits is taken only by chance; a few tries are plenty.
constexpr int kTemporaryNameTries = 8;

struct ListedName {
    std::wstring wide;
    ::DWORD attributes;
};

// The entries of the directory `handle` holds, read through the handle.
Error ListThroughHandle(::HANDLE handle, const std::string& path, std::vector<ListedName>& names) {
    std::vector<LONGLONG> buffer(8192);  // 64 KiB, aligned as the records want
    FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(handle, request, buffer.data(),
                                          static_cast<::DWORD>(buffer.size() * sizeof(LONGLONG)))) {
            const ::DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_FILES) return Error{};
            // The first query of a directory with no entry at all (a drive's
            // root has no "." nor "..") finds no file rather than no more.
            if (error == ERROR_FILE_NOT_FOUND && request == FileIdBothDirectoryRestartInfo)
                return Error{};
            return SystemError("list", path, error);
        }
        request = FileIdBothDirectoryInfo;
        const char* at = reinterpret_cast<const char*>(buffer.data());
        for (;;) {
            const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            names.push_back({std::wstring(record->FileName, record->FileNameLength / sizeof(WCHAR)),
                             record->FileAttributes});
            if (record->NextEntryOffset == 0) break;
            at += record->NextEntryOffset;
        }
    }
}

// Opens `name` in the directory `directory` holds, never through a link,
// and reads it whole, checked on the handle it was read from. Opened so that
// nobody writes or renames it while it is open.
Error ReadJobFile(::HANDLE directory, const std::wstring& name, const std::string& path,
                  std::string& text) {
    UNICODE_STRING objectName;
    objectName.Buffer = const_cast<PWSTR>(name.c_str());
    objectName.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, directory, nullptr);
    IO_STATUS_BLOCK status{};
    ::HANDLE file = nullptr;
    const NTSTATUS opened = NtCreateFile(
        &file, GENERIC_READ | SYNCHRONIZE, &attributes, &status, nullptr, 0, FILE_SHARE_READ,
        FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT,
        nullptr, 0);
    if (opened < 0) return SystemError("open", path, RtlNtStatusToDosError(opened));
    const Handle closer(file);
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return Error{0, "open(" + path + "): not a regular file"};
    if (information.nFileSizeHigh != 0 || information.nFileSizeLow > kMostJobFileBytes)
        return Error{0, "open(" + path + "): larger than 1 MiB"};
    if (const Error error = CheckWriters(file, "open", path)) return error;
    text.resize(information.nFileSizeLow);
    ::DWORD got = 0;
    if (!text.empty() && !ReadFile(file, &text[0], information.nFileSizeLow, &got, nullptr))
        return SystemError("read", path, GetLastError());
    text.resize(got);
    return Error{};
}

}  // namespace

Error ReadJobFiles(const std::string& directory,
                   const std::function<bool(const std::string&)>& isJobFile,
                   std::vector<JobFileText>& files) {
    files.clear();
    // Held open, and not to be renamed, until its files have been read.
    const ::HANDLE opened =
        CreateFileA(directory.c_str(), READ_CONTROL | FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == kInvalidHandle) return SystemError("open", directory, GetLastError());
    const Handle closer(opened);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(opened, &information))
        return SystemError("open", directory, GetLastError());
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return Error{0, "jobs(" + directory + "): not a directory"};
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Error{0, "jobs(" + directory + "): a link; name the directory it leads to"};
    if (const Error error = CheckWriters(opened, "jobs", directory)) return error;
    std::vector<ListedName> listed;
    if (const Error error = ListThroughHandle(opened, directory, listed)) return error;
    // Windows takes "/" as a separator too.
    const bool ended = directory.back() == '\\' || directory.back() == '/';
    const std::string prefix = directory + (ended ? "" : "\\");
    for (const ListedName& entry : listed) {
        const ::DWORD skipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN;
        const std::string name = windows_platform::ToAnsi(entry.wide);
        if ((entry.attributes & skipped) != 0 || name[0] == '.' || !isJobFile(name)) continue;
        JobFileText file{name, "", Error{}};
        if (windows_platform::ToWide(name) != entry.wide)
            file.error = Error{0, "open(" + prefix + name + "): a name the code page cannot hold"};
        else
            file.error = ReadJobFile(opened, entry.wide, prefix + name, file.text);
        files.push_back(std::move(file));
    }
    return Error{};
}

Error WriteFileAtomically(const std::string& path, const std::string& text) {
    // Without the file's own ending, so that a reader of "*.prom" never reads
    // it half written; named at random, so that another account that may
    // create files beside it cannot take the name before the run does.
    std::string temporary;
    Handle file;
    for (int tries = 0; !file && tries < kTemporaryNameTries; ++tries) {
        unsigned long long random = 0;
        if (!RtlGenRandom(&random, sizeof random))
            return SystemError("write", path, ERROR_GEN_FAILURE);
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", random);
        temporary = path + suffix;
        // Never through a link someone made under the name.
        file.Reset(CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        const ::DWORD error = !file ? GetLastError() : 0;
        if (!file && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return SystemError("write", path, error);
    }
    if (!file) return SystemError("write", path, ERROR_FILE_EXISTS);
    ::DWORD written = 0;
    bool done =
        WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size() && FlushFileBuffers(file.Get());
    DWORD failure = done ? 0 : GetLastError();
    file.Reset();
    if (done && !MoveFileExA(temporary.c_str(), path.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        done = false;
        failure = GetLastError();
    }
    if (done) return Error{};
    DeleteFileA(temporary.c_str());
    return SystemError("write", path, failure);
}

}  // namespace platform
