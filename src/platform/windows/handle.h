// A handle that closes itself, so that no way out of a function leaks it
// or closes it twice: a kernel object's (CloseHandle) or a directory
// search's (FindClose).
#pragma once

#include "platform/windows/internal.h"

namespace platform::windows_platform {

template <BOOL(WINAPI* CloseFunction)(::HANDLE)>
class OwnedHandle {
  public:
    OwnedHandle() = default;
    explicit OwnedHandle(::HANDLE handle) : handle_(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.Release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { Reset(); }

    ::HANDLE Get() const { return handle_; }
    // Calls fail with either: CreateFile and FindFirstFile give
    // INVALID_HANDLE_VALUE, most others null.
    explicit operator bool() const { return handle_ != kInvalidHandle && handle_ != nullptr; }
    // Where a call hands its handle out through a pointer.
    ::HANDLE* Receive() {
        Reset();
        return &handle_;
    }
    ::HANDLE Release() {
        const ::HANDLE handle = handle_;
        handle_ = kInvalidHandle;
        return handle;
    }
    // Closes the one held. The last error is kept: the call that failed
    // before the close is the one a caller asks about.
    void Reset(::HANDLE handle = kInvalidHandle) {
        if (*this) {
            const ::DWORD error = GetLastError();
            CloseFunction(handle_);
            SetLastError(error);
        }
        handle_ = handle;
    }
    // Closes it now, for a caller who must know how that went: the close of
    // a written file can be the first to report a failed write. 0 or the
    // system's error code, as the system answers for whatever is held.
    ::DWORD Close() { return CloseFunction(Release()) ? 0 : GetLastError(); }

  private:
    ::HANDLE handle_ = kInvalidHandle;
};

using Handle = OwnedHandle<::CloseHandle>;
using SearchHandle = OwnedHandle<::FindClose>;

}  // namespace platform::windows_platform
