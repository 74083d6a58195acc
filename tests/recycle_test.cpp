// The move to the trash as the Windows mechanics hand it to the shell: the
// operation, its flags and its path list (win32_words.h, shared with the fake).
#include <gtest/gtest.h>

#include "fake_platform.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

// Moves every entry named `name` of the fake directory `path`; the results.
std::vector<int> MoveAllNamed(const std::string& path, const std::string& name) {
    std::vector<int> codes;
    ListingHandle listing = 0;
    ListingEntry entry;
    EXPECT_FALSE(OpenListing(path, listing, entry));
    do {
        if (entry.name == name) codes.push_back(MoveEntryToTrash(listing, entry).code);
    } while (NextEntry(listing, entry));
    CloseListing(listing);
    return codes;
}

TEST(RecycleFiles, HandsTheShellExactlyOneUndoableDelete) {
    ResetFake();
    AddDirectory("/tmp/", {{"old file.txt", kFile, {}}});
    EXPECT_EQ(MoveAllNamed("/tmp/", "old file.txt"), std::vector<int>{0});
    ASSERT_EQ(fake.shellCalls.size(), 1u);
    const ShellCall& call = fake.shellCalls[0];
    EXPECT_EQ(call.wFunc, FO_DELETE);
    EXPECT_EQ(call.fFlags, 0x50u);
    EXPECT_EQ(call.pathList, std::string("/tmp/old file.txt\0\0", 19));
}

TEST(RecycleFiles, PassesTheShellResultOnUnchanged) {
    ResetFake();
    AddDirectory("/", {{"a", kFile, {}}, {"b", kFile, {}}});
    fake.shellResults = {32, -5};
    EXPECT_EQ(MoveAllNamed("/", "a"), std::vector<int>{32});
    EXPECT_EQ(MoveAllNamed("/", "b"), std::vector<int>{-5});
}

TEST(PathListText, EndsEveryPathAndTheListWithNul) {
    EXPECT_EQ(PathListText({}), std::string(1, '\0'));
    EXPECT_EQ(PathListText({"a", "bc"}), std::string("a\0bc\0\0", 6));
}

}  // namespace
