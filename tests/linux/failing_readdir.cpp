// Preloaded into the real binary: readdir gives one entry, then fails with
// EIO, as a failing disk would part way through a listing.
#include <dirent.h>
#include <dlfcn.h>

#include <cerrno>

extern "C" dirent* readdir(DIR* listing) {
    static int given = 0;
    if (given++ >= 1) {
        errno = EIO;
        return nullptr;
    }
    using Readdir = dirent* (*)(DIR*);
    return reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"))(listing);
}
