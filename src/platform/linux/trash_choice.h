// Which trash directory at the top of a file system takes the runner's
// files, decided from what lstat told of $topdir/.Trash: a decision of its
// own, so that each of its rules is tested without a second file system.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace platform::linux_platform {

struct TopTrashChoice {
    // $topdir/.Trash/$uid; else $topdir/.Trash-$uid.
    bool shared = false;
    // Why a .Trash that is there was passed over; nullptr for none.
    const char* problem = nullptr;
};

// `shared` is $topdir/.Trash as lstat saw it, nullptr where there is none.
TopTrashChoice ChooseTopTrash(const struct stat* shared, uid_t topOwner, uid_t runner);

}  // namespace platform::linux_platform
