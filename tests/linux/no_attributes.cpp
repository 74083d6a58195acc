// Preloaded into the real binary: extended attributes cannot be set or
// removed, as on a file system that keeps none (the kernels here let no
// ext4 or tmpfs be mounted without access lists).
#include <sys/types.h>

#include <cerrno>

extern "C" int fsetxattr(int, const char*, const void*, size_t, int) {
    errno = EOPNOTSUPP;
    return -1;
}

extern "C" int fremovexattr(int, const char*) {
    errno = EOPNOTSUPP;
    return -1;
}
