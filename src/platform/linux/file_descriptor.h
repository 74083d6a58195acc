// A descriptor that closes itself, so that no way out of a function leaks
// it or closes it twice; and the same for a directory stream and a FILE.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace platform::linux_platform {

class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Reset(); }

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor to a caller who closes it.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the one held. errno is kept: the call that failed before the
    // close is the one a caller asks about.
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            const int error = errno;
            close(fd_);
            errno = error;
        }
        fd_ = fd;
    }
    // Closes it now, for a caller who must know how that went: the close of
    // a written file can be the first to report a failed write. 0 or an
    // errno (EBADF when none is held).
    int Close() {
        const int fd = Release();
        if (fd < 0) return EBADF;
        return close(fd) == 0 ? 0 : errno;
    }

  private:
    int fd_ = -1;
};

// A listing read with readdir, from a descriptor of its own.
class DirectoryStream {
  public:
    DirectoryStream() = default;
    // Takes `fd`, which is closed when no stream can be made of it (errno
    // then says why).
    explicit DirectoryStream(FileDescriptor fd) : stream_(fd ? fdopendir(fd.Get()) : nullptr) {
        if (stream_ != nullptr) fd.Release();
    }
    DirectoryStream(DirectoryStream&& other) noexcept : stream_(other.stream_) {
        other.stream_ = nullptr;
    }
    DirectoryStream& operator=(DirectoryStream&& other) noexcept {
        if (this != &other) {
            Reset();
            stream_ = other.stream_;
            other.stream_ = nullptr;
        }
        return *this;
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    ~DirectoryStream() { Reset(); }

    DIR* Get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }

  private:
    void Reset() {
        if (stream_ != nullptr) {
            const int error = errno;
            closedir(stream_);
            errno = error;
        }
        stream_ = nullptr;
    }
    DIR* stream_ = nullptr;
};

// A FILE that closes itself.
struct FileStreamCloser {
    void operator()(FILE* stream) const { std::fclose(stream); }
};
using FileStream = std::unique_ptr<FILE, FileStreamCloser>;

}  // namespace platform::linux_platform
