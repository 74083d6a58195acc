#include "recycle/recycle.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

TEST(RecycleFiles, HandsTheShellExactlyOneUndoableDelete) {
    ResetFake();
    EXPECT_EQ(RecycleFiles({"/tmp/old file.txt"}), 0);
    ASSERT_EQ(fake.shellCalls.size(), 1u);
    const ShellCall& call = fake.shellCalls[0];
    EXPECT_EQ(call.wFunc, FO_DELETE);
    EXPECT_EQ(call.fFlags, 0x50u);
    EXPECT_EQ(call.pathList, std::string("/tmp/old file.txt\0\0", 19));
}

TEST(RecycleFiles, PassesTheShellResultOnUnchanged) {
    ResetFake();
    fake.shellResults = {32, -5};
    EXPECT_EQ(RecycleFiles({"/a"}), 32);
    EXPECT_EQ(RecycleFiles({"/b"}), -5);
}

TEST(PathListText, EndsEveryPathAndTheListWithNul) {
    EXPECT_EQ(PathListText({}), std::string(1, '\0'));
    EXPECT_EQ(PathListText({"a", "bc"}), std::string("a\0bc\0\0", 6));
}

}  // namespace
