// The sweep through whole runs against the fake platform: what is selected
// and entered, the file blocks, and how a listing or a move that fails ends
// the run.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "run/agedrop_main.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

using SweepTest = FakeRunTest;

// The block of old.txt is in the log although the file stayed, because it is written before the
// shell is asked. After the refusal the log breaks off: no end line, no summary, and neither
// older.txt nor Reports is reached.
TEST_F(SweepTest, RefusedDeleteEndsTheLogWithTheShellCode) {
    AddDirectory(
        "/Temp/",
        {{"old.txt", kFile, oldFile}, {"older.txt", kFile, oldFile}, {"Reports", kDir, {}}});
    AddDirectory("/Temp/Reports/", {});
    fake.shellResults = {32};

    EXPECT_EQ(Run("/Temp 30 -r"), kExitAborted);

    const std::vector<std::string> expected = {
        "Agedrop activity log for 3/7/2000  4:05:09 PM",
        "",
        "Files older than 30 days will be deleted",
        "",
        "Sub-directories included in search",
        "",
        "Begin directory: /Temp/",
        "",
        "Delete      : /Temp/old.txt",
        "Compare date: 1/15/2000 9:30:00 AM",
        "",
        "*** ERROR *** 32 retruned from SHFileOperation; processes terminated",
    };
    EXPECT_EQ(FakeLogLines(), expected);
    EXPECT_EQ(fake.shellCalls.size(), 1u);
    EXPECT_TRUE(fake.logClosed);
    // The log gives the shell's number only; the path it belongs to is named in the diagnostics.
    EXPECT_EQ(fake.diagnostics, std::vector<std::string>{"trash(/Temp/old.txt): error 32"});
}

struct AttributeCase {
    DWORD attributes;
    bool selectedAsFile;
    bool enteredAsDirectory;
};

// Joins the fixture of the sweep tests to googletest's parameter, so that the rows can use Run and
// the fake's file times.
class AttributeRuleTest : public SweepTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(AttributeRuleTest, SelectsPlainFilesAndEntersPlainDirectories) {
    const AttributeCase& c = GetParam();
    AddDirectory("/Temp/", {{"entry", c.attributes, oldFile}});
    // The same name exists as a directory with an old file in it, so entering it shows as one
    // shell call for inner.txt. An entry that is neither selected nor entered gives none.
    AddDirectory("/Temp/entry/", {{"inner.txt", kFile, oldFile}});

    EXPECT_EQ(Run("/Temp 30 -r"), kExitCompleted);

    const std::string log = fake.logText;
    // The line ending is part of the search, so that the path of inner.txt, which begins with the
    // same text, cannot match.
    EXPECT_EQ(log.find("Delete      : /Temp/entry\r\n") != std::string::npos, c.selectedAsFile);
    EXPECT_EQ(log.find("Begin directory: /Temp/entry/") != std::string::npos, c.enteredAsDirectory);
    EXPECT_EQ(fake.shellCalls.size(),
              (c.selectedAsFile ? 1u : 0u) + (c.enteredAsDirectory ? 1u : 0u));
}

// A directory is entered only when 0x10 stands alone: joined with 0x01, 0x02, 0x20 or 0x400 it is
// left, although 0x01, 0x20 and 0x400 without it are taken as files. 0x02, 0x04 and 0x08 keep an
// entry from being selected.
INSTANTIATE_TEST_SUITE_P(
    AttributeWords, AttributeRuleTest,
    ::testing::Values(AttributeCase{0x00, true, false}, AttributeCase{0x01, true, false},
                      AttributeCase{0x20, true, false}, AttributeCase{0x80, true, false},
                      AttributeCase{0x100, true, false}, AttributeCase{0x800, true, false},
                      AttributeCase{0x400, true, false},  // a link to a file: the link moves
                      AttributeCase{0x02, false, false}, AttributeCase{0x04, false, false},
                      AttributeCase{0x08, false, false}, AttributeCase{0x10, false, true},
                      AttributeCase{0x11, false, false}, AttributeCase{0x12, false, false},
                      AttributeCase{0x30, false, false}, AttributeCase{0x410, false, false}));

TEST_F(SweepTest, DirectoriesAreNotEnteredWithoutRecurse) {
    AddDirectory("/Temp/", {{"Sub", kDir, {}}});
    AddDirectory("/Temp/Sub/", {{"old.txt", kFile, oldFile}});
    EXPECT_EQ(Run("/Temp 30"), kExitCompleted);
    // The header line about sub-directories also starts with "Sub", so this checks at once that
    // the line is absent and that the directory is not named.
    EXPECT_EQ(fake.logText.find("Sub"), std::string::npos);
    EXPECT_TRUE(fake.shellCalls.empty());
}

// A sub-directory that cannot be opened ends the whole run, unlike a listing that breaks off
// later. Locked is listed first, so old.txt is never reached and nothing moves.
TEST_F(SweepTest, SubDirectoryThatCannotBeListedEndsTheRun) {
    AddDirectory("/Temp/", {{"Locked", kDir, {}}, {"old.txt", kFile, oldFile}});
    fake.directories["/Temp/Locked/"].listingFails = true;

    EXPECT_EQ(Run("/Temp 30 -r"), kExitAborted);

    const std::vector<std::string> lines = FakeLogLines();
    ASSERT_GE(lines.size(), 3u);
    // The begin line is written before the directory is opened, so the log still tells where the
    // run stopped.
    EXPECT_EQ(lines[lines.size() - 3], "Begin directory: /Temp/Locked/");
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), "*** ERROR with FindFirstFile function, processes aborted");
    EXPECT_TRUE(fake.shellCalls.empty());
    EXPECT_TRUE(fake.logClosed);
    EXPECT_EQ(fake.diagnostics, std::vector<std::string>{"list(/Temp/Locked/): error 13"});
}

// The fourth member of the entry is the reason the listing gives for not going deeper. It is not
// an error: the run completes and the reason goes to the diagnostics, not to the log.
TEST_F(SweepTest, DirectoryPastTheListingsLimitsIsPassedOverAndNamed) {
    AddDirectory("/Temp/",
                 {{"Deep", kDir, {}, "deeper than 1000 levels"}, {"old.txt", kFile, oldFile}});
    // Filled on purpose: if Deep were entered after all, older.txt would be a second shell call.
    AddDirectory("/Temp/Deep/", {{"older.txt", kFile, oldFile}});

    EXPECT_EQ(Run("/Temp 30 -r"), kExitCompleted);

    EXPECT_EQ(fake.logText.find("Deep"), std::string::npos);
    ASSERT_EQ(fake.shellCalls.size(), 1u);
    // Thirteen characters of path and two NULs make 15.
    EXPECT_EQ(fake.shellCalls[0].pathList, std::string("/Temp/old.txt\0\0", 15));
    EXPECT_EQ(fake.diagnostics,
              std::vector<std::string>{"list(/Temp/Deep/): not entered, deeper than 1000 levels"});
    // Without -r nothing is entered anyway, and nothing said.
    SetUp();
    AddDirectory("/Temp/", {{"Deep", kDir, {}, "deeper than 1000 levels"}});
    EXPECT_EQ(Run("/Temp 30"), kExitCompleted);
    EXPECT_TRUE(fake.diagnostics.empty());
}

// Once a directory has been opened, a failure to read on counts as its end. a.txt has been seen
// and moves, b.txt is not known to the run, and the sweep goes on in the parent with old.txt.
TEST_F(SweepTest, ListingThatStopsPartWayEndsOnlyThatDirectory) {
    AddDirectory("/Temp/", {{"Sub", kDir, {}}, {"old.txt", kFile, oldFile}});
    AddDirectory("/Temp/Sub/", {{"a.txt", kFile, oldFile}, {"b.txt", kFile, oldFile}});
    fake.directories["/Temp/Sub/"].entriesBeforeFailure = 3;  // ".", "..", "a.txt"

    EXPECT_EQ(Run("/Temp 30 -r"), kExitCompleted);

    EXPECT_NE(fake.logText.find("/Temp/Sub/a.txt"), std::string::npos);
    EXPECT_EQ(fake.logText.find("/Temp/Sub/b.txt"), std::string::npos);
    // The end line followed directly by the next file block shows that no error line was put
    // between them.
    EXPECT_NE(fake.logText.find("End directory: /Temp/Sub/\r\n\r\nDelete      : /Temp/old.txt"),
              std::string::npos);
    EXPECT_NE(fake.logText.find("Number of files deleted: 2"), std::string::npos);
}

TEST_F(SweepTest, EachFileBlockReachesTheSystemBeforeItsFileMoves) {
    AddDirectory("/Temp/",
                 {{"a.txt", kFile, oldFile}, {"Sub", kDir, {}}, {"b.txt", kFile, oldFile}});
    AddDirectory("/Temp/Sub/", {{"c.txt", kFile, oldFile}});
    EXPECT_EQ(Run("/Temp 30 -r"), kExitCompleted);

    ASSERT_EQ(fake.shellCalls.size(), 3u);
    for (const ShellCall& call : fake.shellCalls) {
        const std::string path = call.pathList.substr(0, call.pathList.find('\0'));
        const std::string block =
            "Delete      : " + path + "\r\nCompare date: 1/15/2000 9:30:00 AM\r\n\r\n";
        // logBytesWritten was noted when the shell was called, so cutting the final log there
        // restores what had been written by that moment. A block still held in a buffer would be
        // missing, and a crash during the move would then leave no trace of the file.
        const std::string reachedTheSystem = fake.logText.substr(0, call.logBytesWritten);
        EXPECT_NE(reachedTheSystem.find(block), std::string::npos) << path;
    }
}

TEST_F(SweepTest, ControlBytesOfNamesAreShownEscapedInTheLogAndKeptForTheMove) {
    // A name that would end its line and forge an error line after it.
    const std::string forged = "zz\r\n*** ERROR *** 13 retruned\x7f\x01";
    AddDirectory("/Temp/", {{"a\tb", kDir, {}}});
    // The second name ends in "\x" with no hex digits after it, which cannot be taken for an
    // escape and is therefore logged as it stands, like the accented letter.
    AddDirectory("/Temp/a\tb/", {{forged, kFile, oldFile}, {"caf\xc3\xa9 \\x", kFile, oldFile}});

    EXPECT_EQ(Run("/Temp 30 -r"), kExitCompleted);

    const std::vector<std::string> lines = FakeLogLines();
    const std::vector<std::string> expected = {
        "Begin directory: /Temp/a\\x09b/",
        "",
        "Delete      : /Temp/a\\x09b/zz\\x0d\\x0a*** ERROR *** 13 retruned\\x7f\\x01",
        "Compare date: 1/15/2000 9:30:00 AM",
        "",
        "Delete      : /Temp/a\\x09b/caf\xc3\xa9 \\x",
        "Compare date: 1/15/2000 9:30:00 AM",
        "",
        "End directory: /Temp/a\\x09b/",
    };
    ASSERT_GE(lines.size(), 8 + expected.size());
    // The first eight lines are skipped: the title, the age, the sub-directories line and the
    // begin line of /Temp/, each with a blank line after it.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.begin() + 8 + expected.size()),
              expected);
    ASSERT_EQ(fake.shellCalls.size(), 2u);
    // The shell must get the bytes of the real name. Given the escaped text it would look for a
    // file that does not exist.
    EXPECT_EQ(fake.shellCalls[0].pathList, "/Temp/a\tb/" + forged + std::string(2, '\0'));
}

// 40000 lies above 32767, the largest signed sixteen-bit number; a counter of that size would show
// -25536.
TEST_F(SweepTest, CountsPastTheSixteenBitLimit) {
    std::vector<FakeEntry> entries(40000, FakeEntry{"", kFile, {}});
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = "f" + std::to_string(i);
        entries[i].lastWrite = oldFile;
    }
    AddDirectory("/Temp/", std::move(entries));
    EXPECT_EQ(Run("/Temp 30 -n"), kExitCompleted);
    EXPECT_NE(fake.logText.find("Number of files eligible for deletion: 40000\r\n"),
              std::string::npos);
}

TEST_F(SweepTest, FileWithAnImpossibleTimeIsNeverSelected) {
    // Both halves of the time have all bits set, a value that cannot be turned into a date. Even
    // at an age of 0 days the file must be left and the run must complete.
    AddDirectory("/Temp/", {{"future.txt", kFile, FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}}});
    EXPECT_EQ(Run("/Temp 0"), kExitCompleted);
    EXPECT_TRUE(fake.shellCalls.empty());
}

}  // namespace

namespace {

// Which entry a sweep moves, enters or leaves: one row per rule of the
// sweep's choice (the attribute words are AttributeRuleTest's, the count of
// days EligibilityTest's, the limits of a listing the test above).
TEST_F(SweepTest, EachRuleOfTheChoiceDecidesItsRow) {
    // Left covers every reason for doing nothing, so a row proves its rule only by differing from
    // the row that moves or enters in that one respect.
    enum Verdict { Moved, Entered, Left };
    struct Case {
        const char* rule;
        const char* options;  // before the path
        bool recurse;
        FakeEntry entry;
        bool locked;
        Verdict verdict;
    };
    const Case cases[] = {
        {"an old plain file", "", false, {"f", kFile, oldFile}, false, Moved},
        {"a new one", "", false, {"f", kFile, newFile}, false, Left},
        {"a hidden one", "", false, {"f", kFile | 0x02, oldFile}, false, Left},
        {"an excluded one", "--exclude f", false, {"f", kFile, oldFile}, false, Left},
        {"one the owner's newest keep",
         "--keep-newest 1",
         false,
         {"f", kFile, oldFile},
         false,
         Left},
        {"one another process locks", "--skip-locked", false, {"f", kFile, oldFile}, true, Left},
        {"a locked one, locks not asked about", "", false, {"f", kFile, oldFile}, true, Moved},
        {"a directory, -r", "", true, {"d", kDir, oldFile}, false, Entered},
        {"a directory without -r", "", false, {"d", kDir, oldFile}, false, Left},
        {"an excluded directory", "--exclude d", true, {"d", kDir, oldFile}, false, Left},
        {"a link to a directory", "", true, {"d", kDir | 0x400, oldFile}, false, Left},
    };
    for (const Case& c : cases) {
        SetUp();
        FakeEntry entry = c.entry;
        entry.locked = c.locked;
        AddDirectory("/Temp/", {entry});
        // Added for file rows too, so that an entry wrongly entered would show its begin line
        // instead of failing to open.
        AddDirectory("/Temp/" + entry.name + "/", {});
        // The blank is added only after real options, so the argument text does not begin with
        // one.
        const std::string options = *c.options != '\0' ? std::string(c.options) + " " : "";
        ASSERT_EQ(Run(options + "/Temp 30" + (c.recurse ? " -r" : "")), kExitCompleted) << c.rule;
        const bool moved = fake.shellCalls.size() == 1 &&
                           fake.shellCalls[0].pathList.c_str() == "/Temp/" + entry.name;
        const bool entered =
            fake.logText.find("Begin directory: /Temp/" + entry.name + "/") != std::string::npos;
        EXPECT_EQ(moved ? Moved : entered ? Entered : Left, c.verdict) << c.rule;
        // When the expected path was not moved there may be no shell call at all, which catches a
        // move of some other path that would otherwise pass as Left.
        EXPECT_LE(fake.shellCalls.size(), moved ? 1u : 0u) << c.rule;
    }
}

}  // namespace
