// Windows implementation of platform.h: the files of --jobs and --metrics.
#include <string>
#include <vector>

#include "platform/windows/internal.h"

namespace platform {
using windows_platform::kInvalidHandle;
using windows_platform::SystemError;

namespace {

constexpr DWORD kMostJobFileBytes = 1 << 20;

class HandleCloser {
  public:
    explicit HandleCloser(::HANDLE handle) : handle_(handle) {}
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;
    ~HandleCloser() {
        if (handle_ != kInvalidHandle) CloseHandle(handle_);
    }

  private:
    ::HANDLE handle_;
};

}  // namespace

Error ListJobFiles(const std::string& directory, std::vector<std::string>& names) {
    names.clear();
    WIN32_FIND_DATAA data;
    const ::HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &data);
    if (search == kInvalidHandle) return SystemError("list", directory, GetLastError());
    do {
        const DWORD skipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN;
        if ((data.dwFileAttributes & skipped) == 0 && data.cFileName[0] != '.')
            names.push_back(data.cFileName);
    } while (FindNextFileA(search, &data));
    FindClose(search);
    return Error{};
}

Error ReadTextFile(const std::string& path, std::string& text) {
    text.clear();
    const ::HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == kInvalidHandle) return SystemError("open", path, GetLastError());
    const HandleCloser closer(file);
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return Error{0, "open(" + path + "): not a regular file"};
    if (information.nFileSizeHigh != 0 || information.nFileSizeLow > kMostJobFileBytes)
        return Error{0, "open(" + path + "): larger than 1 MiB"};
    text.resize(information.nFileSizeLow);
    ::DWORD got = 0;
    if (!text.empty() && !ReadFile(file, &text[0], information.nFileSizeLow, &got, nullptr))
        return SystemError("read", path, GetLastError());
    text.resize(got);
    return Error{};
}

Error WriteFileAtomically(const std::string& path, const std::string& text) {
    // Without the file's own ending, so that a reader of "*.prom" never reads
    // it half written.
    const std::string temporary = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    const ::HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == kInvalidHandle) return SystemError("create", temporary, GetLastError());
    ::DWORD written = 0;
    bool done = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                written == text.size() && FlushFileBuffers(file);
    DWORD failure = done ? 0 : GetLastError();
    CloseHandle(file);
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
