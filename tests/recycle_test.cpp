// A selected file handed to the trash as the sweep hands it, through the
// fake: the operation, its flags and its path list as the Windows mechanics
// give them to the shell (win32_words.h, shared with the fake), and the
// shell's result.
#include "recycle/recycle.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

// Recycles every entry named `name` of the fake directory `path` as the
// sweep does; for each, 0 when moved, the shell's result when refused, else -1.
std::vector<int> RecycleAllNamed(const std::string& path, const std::string& name) {
    std::vector<int> codes;
    ListingHandle listing = 0;
    ListingEntry entry;
    EXPECT_FALSE(OpenListing(path, listing, entry));
    do {
        if (entry.name != name) continue;
        const RecycleResult result = RecycleEntry(listing, entry);
        codes.push_back(result.outcome == RecycleOutcome::Moved     ? 0
                        : result.outcome == RecycleOutcome::Refused ? result.error.code
                                                                    : -1);
    } while (NextEntry(listing, entry));
    CloseListing(listing);
    return codes;
}

TEST(RecycleFiles, HandsTheShellExactlyOneUndoableDelete) {
    ResetFake();
    AddDirectory("/tmp/", {{"old file.txt", kFile, {}}});
    EXPECT_EQ(RecycleAllNamed("/tmp/", "old file.txt"), std::vector<int>{0});
    ASSERT_EQ(fake.shellCalls.size(), 1u);
    const ShellCall& call = fake.shellCalls[0];
    EXPECT_EQ(call.wFunc, FO_DELETE);
    EXPECT_EQ(call.fFlags, 0x50u);
    EXPECT_EQ(call.pathList, std::string("/tmp/old file.txt\0\0", 19));
}

// A refusal ends the run with the shell's own result: nothing is read into it.
TEST(RecycleFiles, PassesTheShellResultOnUnchanged) {
    ResetFake();
    AddDirectory("/", {{"a", kFile, {}}, {"b", kFile, {}}});
    fake.shellResults = {32, -5};
    EXPECT_EQ(RecycleAllNamed("/", "a"), std::vector<int>{32});
    EXPECT_EQ(RecycleAllNamed("/", "b"), std::vector<int>{-5});
}

TEST(PathListText, EndsEveryPathAndTheListWithNul) {
    EXPECT_EQ(PathListText({}), std::string(1, '\0'));
    EXPECT_EQ(PathListText({"a", "bc"}), std::string("a\0bc\0\0", 6));
}

}  // namespace
