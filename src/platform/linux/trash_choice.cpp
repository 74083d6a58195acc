#include "platform/linux/trash_choice.h"

#include "platform/linux/internal.h"

namespace platform::linux_platform {

TopTrashChoice ChooseTopTrash(const struct stat* shared, uid_t topOwner, uid_t runner) {
    // A file there, or nothing: the runner's own .Trash-$uid, without a word.
    if (shared == nullptr) return {};
    if (S_ISLNK(shared->st_mode)) return {false, "a symbolic link"};
    if (!S_ISDIR(shared->st_mode)) return {};
    // Without the sticky bit any user may rename the runner's directory away.
    if ((shared->st_mode & S_ISVTX) == 0) return {false, "no sticky bit"};
    // Its owner may rename anything in it, the sticky bit or not.
    if (shared->st_uid != 0 && shared->st_uid != runner) return {false, "owned by another user"};
    // The walk of an undo or a purge from "/" would refuse the step into it.
    if (IsUnsafeTransition(topOwner, shared->st_uid))
        return {false, "owned by another user than its top directory"};
    return {true, nullptr};
}

}  // namespace platform::linux_platform
