// The choice of the trash at the top of a file system, one row per rule: the
// owners and modes a hostile user could give .Trash, without mounting one.
#include "platform/linux/trash_choice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::linux_platform::ChooseTopTrash;
using platform::linux_platform::TopTrashChoice;

// Neither id is 0, so the rows can tell root, written as 0, from the runner and from another
// ordinary user.
constexpr uid_t kRunner = 1000;
constexpr uid_t kOther = 1001;

TEST(TopTrashChoice, TakesTheSharedTrashOnlyWhereNoOtherUserCanMoveIt) {
    struct Case {
        const char* what;
        bool exists;
        mode_t mode;
        uid_t owner;
        // Matters even when the runner owns .Trash: whoever owns the top directory can rename
        // entries in it, so kRunner under kOther is refused while kRunner under 0 is accepted.
        uid_t topOwner;
        bool shared;  // .Trash/$uid, else .Trash-$uid
        // Null when the shared trash is taken, and also when .Trash is missing or a plain file,
        // which is passed over without a complaint.
        const char* problem;
    };
    // Some rows break two rules and so fix which one is reported: the link has no sticky bit
    // either, yet the link is named.
    const Case cases[] = {
        {"none", false, 0, 0, 0, false, nullptr},
        {"a file named .Trash", true, S_IFREG | 0644, 0, 0, false, nullptr},
        {"a link", true, S_IFLNK | 0777, 0, 0, false, "a symbolic link"},
        {"no sticky bit", true, S_IFDIR | 0777, 0, 0, false, "no sticky bit"},
        {"another user's", true, S_IFDIR | 01777, kOther, kOther, false, "owned by another user"},
        {"the runner's, under another user's top", true, S_IFDIR | 01777, kRunner, kOther, false,
         "owned by another user than its top directory"},
        {"root's", true, S_IFDIR | 01777, 0, 0, true, nullptr},
        {"the runner's, under root's top", true, S_IFDIR | 01777, kRunner, 0, true, nullptr},
    };
    for (const Case& c : cases) {
        struct stat status {};
        status.st_mode = c.mode;
        status.st_uid = c.owner;
        // A null status stands for a missing .Trash, so the mode and owner of the first row are
        // never passed on.
        const TopTrashChoice choice =
            ChooseTopTrash(c.exists ? &status : nullptr, c.topOwner, kRunner);
        EXPECT_EQ(choice.shared, c.shared) << c.what;
        // Null becomes "" on both sides, since a std::string cannot be built from a null pointer.
        EXPECT_EQ(std::string(choice.problem ? choice.problem : ""),
                  std::string(c.problem ? c.problem : ""))
            << c.what;
    }
}

}  // namespace
