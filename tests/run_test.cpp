// Whole runs against the fake platform: the sweep, the log and the driver.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_platform.h"
#include "run/agedrop_main.h"
#include "sweep/run_state.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

const DWORD kFile = 0x20;  // archive: an ordinary file
const DWORD kDir = FILE_ATTRIBUTE_DIRECTORY;

class RunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetFake();
        fake.baseName = "Agedrop";
        fake.currentDirectory = "C:/Jobs";
        newFile = LocalFileTime(2000, 3, 6, 10, 0, 0);
        oldFile = LocalFileTime(2000, 1, 15, 9, 30, 0);
    }

    int Run(const std::string& argumentText) {
        fake.argumentText = argumentText;
        return Main();
    }

    FILETIME newFile;
    FILETIME oldFile;
};

TEST_F(RunTest, CompletedRunMatchesTheWorkedExample) {
    AddDirectory("/Temp/", {{"new.txt", kFile, newFile}, {"old.txt", kFile, oldFile}, {"Reports", kDir, {}}});
    AddDirectory("/Temp/Reports/", {{"q4.doc", kFile, LocalFileTime(1999, 12, 31)}});

    EXPECT_EQ(Run("/Temp 30 -r"), kExitCompleted);

    EXPECT_EQ(fake.logPath, "C:/Jobs/Agedrop.log");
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
        "Begin directory: /Temp/Reports/",
        "",
        "Delete      : /Temp/Reports/q4.doc",
        "Compare date: 12/31/1999",
        "",
        "End directory: /Temp/Reports/",
        "",
        "End directory: /Temp/",
        "",
        "",
        "3/7/2000  4:05:09 PM  Number of files deleted: 2",
        "",
    };
    EXPECT_EQ(FakeLogLines(), expected);
    ASSERT_EQ(fake.shellCalls.size(), 2u);
    EXPECT_EQ(fake.shellCalls[1].pathList, std::string("/Temp/Reports/q4.doc\0\0", 22));
    EXPECT_TRUE(fake.logClosed);
    EXPECT_EQ(fake.openSearches, 0);
    EXPECT_TRUE(fake.messages.empty());
}

TEST_F(RunTest, RefusedDeleteEndsTheLogWithTheShellCode) {
    AddDirectory("/Temp/", {{"old.txt", kFile, oldFile}, {"older.txt", kFile, oldFile}, {"Reports", kDir, {}}});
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
    EXPECT_EQ(fake.diagnostics, std::vector<std::string>{"trash(/Temp/old.txt): error 32"});
}

TEST_F(RunTest, ReportOnlyRunLogsEligibleFilesAndMovesNothing) {
    AddDirectory("/Temp/", {{"old.txt", kFile, oldFile}, {"Sub", kDir, {}}});
    AddDirectory("/Temp/Sub/", {{"older.txt", kFile, oldFile}});

    EXPECT_EQ(Run("/Temp 30 -n -r"), kExitCompleted);

    const std::vector<std::string> expected = {
        "Agedrop activity log for 3/7/2000  4:05:09 PM",
        "",
        "Files older than 30 days will be deleted",
        "",
        "Sub-directories included in search",
        "",
        "Non-update, files will not be deleted",
        "",
        "Begin directory: /Temp/",
        "",
        "Eligible for deletion: /Temp/old.txt",
        "Compare date: 1/15/2000 9:30:00 AM",
        "",
        "Begin directory: /Temp/Sub/",
        "",
        "Eligible for deletion: /Temp/Sub/older.txt",
        "Compare date: 1/15/2000 9:30:00 AM",
        "",
        "End directory: /Temp/Sub/",
        "",
        "End directory: /Temp/",
        "",
        "",
        "3/7/2000  4:05:09 PM  Number of files eligible for deletion: 2",
        "",
    };
    EXPECT_EQ(FakeLogLines(), expected);
    EXPECT_TRUE(fake.shellCalls.empty());
}

TEST_F(RunTest, EmptyDirectoryWithNothingOldEnough) {
    AddDirectory("/Temp/", {{"new.txt", kFile, newFile}});
    EXPECT_EQ(Run("/Temp 007"), kExitCompleted);
    const std::vector<std::string> lines = FakeLogLines();
    const std::vector<std::string> expected = {
        "Agedrop activity log for 3/7/2000  4:05:09 PM",
        "",
        "Files older than 7 days will be deleted",
        "",
        "Begin directory: /Temp/",
        "",
        "End directory: /Temp/",
        "",
        "",
        "3/7/2000  4:05:09 PM  Number of files deleted: 0",
        "",
    };
    EXPECT_EQ(lines, expected);
}

struct AttributeCase {
    DWORD attributes;
    bool selectedAsFile;
    bool enteredAsDirectory;
};

class AttributeRuleTest : public RunTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(AttributeRuleTest, SelectsPlainFilesAndEntersPlainDirectories) {
    const AttributeCase& c = GetParam();
    AddDirectory("/Temp/", {{"entry", c.attributes, oldFile}});
    AddDirectory("/Temp/entry/", {{"inner.txt", kFile, oldFile}});

    EXPECT_EQ(Run("/Temp 30 -r"), kExitCompleted);

    const std::string log = fake.logText;
    EXPECT_EQ(log.find("Delete      : /Temp/entry\r\n") != std::string::npos, c.selectedAsFile);
    EXPECT_EQ(log.find("Begin directory: /Temp/entry/") != std::string::npos, c.enteredAsDirectory);
    EXPECT_EQ(fake.shellCalls.size(), (c.selectedAsFile ? 1u : 0u) + (c.enteredAsDirectory ? 1u : 0u));
}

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

TEST_F(RunTest, DirectoriesAreNotEnteredWithoutRecurse) {
    AddDirectory("/Temp/", {{"Sub", kDir, {}}});
    AddDirectory("/Temp/Sub/", {{"old.txt", kFile, oldFile}});
    EXPECT_EQ(Run("/Temp 30"), kExitCompleted);
    EXPECT_EQ(fake.logText.find("Sub"), std::string::npos);
    EXPECT_TRUE(fake.shellCalls.empty());
}

TEST_F(RunTest, SubDirectoryThatCannotBeListedEndsTheRun) {
    AddDirectory("/Temp/", {{"Locked", kDir, {}}, {"old.txt", kFile, oldFile}});
    fake.directories["/Temp/Locked/"].listingFails = true;

    EXPECT_EQ(Run("/Temp 30 -r"), kExitAborted);

    const std::vector<std::string> lines = FakeLogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "Begin directory: /Temp/Locked/");
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), "*** ERROR with FindFirstFile function, processes aborted");
    EXPECT_TRUE(fake.shellCalls.empty());
    EXPECT_TRUE(fake.logClosed);
    EXPECT_EQ(fake.diagnostics, std::vector<std::string>{"list(/Temp/Locked/): error 13"});
}

TEST_F(RunTest, ListingThatStopsPartWayEndsOnlyThatDirectory) {
    AddDirectory("/Temp/", {{"Sub", kDir, {}}, {"old.txt", kFile, oldFile}});
    AddDirectory("/Temp/Sub/", {{"a.txt", kFile, oldFile}, {"b.txt", kFile, oldFile}});
    fake.directories["/Temp/Sub/"].entriesBeforeFailure = 3;  // ".", "..", "a.txt"

    EXPECT_EQ(Run("/Temp 30 -r"), kExitCompleted);

    EXPECT_NE(fake.logText.find("/Temp/Sub/a.txt"), std::string::npos);
    EXPECT_EQ(fake.logText.find("/Temp/Sub/b.txt"), std::string::npos);
    EXPECT_NE(fake.logText.find("End directory: /Temp/Sub/\r\n\r\nDelete      : /Temp/old.txt"),
              std::string::npos);
    EXPECT_NE(fake.logText.find("Number of files deleted: 2"), std::string::npos);
}

TEST_F(RunTest, EachFileBlockReachesTheSystemBeforeItsFileMoves) {
    AddDirectory("/Temp/", {{"a.txt", kFile, oldFile}, {"b.txt", kFile, oldFile}});
    EXPECT_EQ(Run("/Temp 30"), kExitCompleted);

    std::string writtenBeforeMove;
    for (const std::string& event : fake.events) {
        if (event.rfind("shell ", 0) == 0) {
            const std::string path = event.substr(6);
            ASSERT_NE(fake.logText.find("Delete      : " + path + "\r\n"), std::string::npos);
        }
    }
    const auto firstShell = std::find_if(fake.events.begin(), fake.events.end(),
                                         [](const std::string& e) { return e.rfind("shell ", 0) == 0; });
    ASSERT_NE(firstShell, fake.events.end());
    ASSERT_NE(firstShell, fake.events.begin());
    EXPECT_EQ(*(firstShell - 1), "write");
}

TEST_F(RunTest, CountsPastTheSixteenBitLimit) {
    std::vector<FakeEntry> entries(40000, FakeEntry{"", kFile, {}});
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = "f" + std::to_string(i);
        entries[i].lastWrite = oldFile;
    }
    AddDirectory("/Temp/", std::move(entries));
    EXPECT_EQ(Run("/Temp 30 -n"), kExitCompleted);
    EXPECT_NE(fake.logText.find("Number of files eligible for deletion: 40000\r\n"), std::string::npos);
}

TEST_F(RunTest, FileWithAnImpossibleTimeIsNeverSelected) {
    AddDirectory("/Temp/", {{"future.txt", kFile, FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}}});
    EXPECT_EQ(Run("/Temp 0"), kExitCompleted);
    EXPECT_TRUE(fake.shellCalls.empty());
}

TEST_F(RunTest, LogWriteFailureStopsTheRunBeforeTheNextMove) {
    AddDirectory("/Temp/", {{"a.txt", kFile, oldFile}, {"b.txt", kFile, oldFile}});
    fake.logWritesBeforeFailure = 1;  // the first file block, then a full disk

    EXPECT_EQ(Run("/Temp 30"), kExitLogFailure);

    EXPECT_EQ(fake.shellCalls.size(), 1u);
    ASSERT_EQ(fake.messages.size(), 1u);
    EXPECT_EQ(fake.messages[0].first, "write(C:/Jobs/Agedrop.log): No space left on device");
    EXPECT_TRUE(fake.messages[0].second);
}

TEST_F(RunTest, LogThatCannotBeCreatedMeansNothingIsSwept) {
    AddDirectory("/Temp/", {{"a.txt", kFile, oldFile}});
    fake.logCreateFails = true;
    EXPECT_EQ(Run("/Temp 30"), kExitLogFailure);
    EXPECT_TRUE(fake.shellCalls.empty());
    EXPECT_EQ(std::count_if(fake.events.begin(), fake.events.end(),
                            [](const std::string& e) { return e.rfind("find ", 0) == 0; }),
              0);
}

TEST_F(RunTest, MessagesEndTheProgramWithoutALog) {
    AddDirectory("/Temp/", {});
    EXPECT_EQ(Run(""), kExitCompleted);
    EXPECT_EQ(Run("1 45"), kExitArgumentError);
    EXPECT_EQ(Run("/Nowhere 5"), kExitArgumentError);
    ASSERT_EQ(fake.messages.size(), 3u);
    EXPECT_FALSE(fake.messages[0].second);
    EXPECT_EQ(fake.messages[0].first.rfind("Version 3.0.0\r\n", 0), 0u);
    EXPECT_TRUE(fake.messages[1].second);
    EXPECT_NE(fake.messages[1].first.find("\r\n1 45\r\n"), std::string::npos);
    EXPECT_TRUE(fake.messages[2].second);
    EXPECT_NE(fake.messages[2].first.find("\r\n/Nowhere/\r\n"), std::string::npos);
    EXPECT_TRUE(fake.logPath.empty());
}

TEST_F(RunTest, ProgressIsShownOnlyToAWatchingUserAndLeavesTheLogAlone) {
    std::vector<FakeEntry> entries(3000, FakeEntry{"", kFile, {}});
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = "f" + std::to_string(i);
        entries[i].lastWrite = i % 2 ? oldFile : newFile;
    }
    AddDirectory("/Temp/", entries);

    EXPECT_EQ(Run("/Temp 30 -n"), kExitCompleted);
    const std::string unwatchedLog = fake.logText;
    EXPECT_TRUE(fake.progressLines.empty());
    EXPECT_TRUE(fake.summaries.empty());

    fake.watched = true;
    fake.millisecondsPerClockReading = 60;  // a redraw at every other reading at most
    EXPECT_EQ(Run("/Temp 30 -n"), kExitCompleted);
    EXPECT_EQ(fake.logText, unwatchedLog);
    ASSERT_GE(fake.progressLines.size(), 2u);
    EXPECT_LT(fake.progressLines.size(), 8u);  // not one per entry
    EXPECT_EQ(fake.progressLines[0], "swept 1 directories, examined 512 entries, eligible 254 files");
    EXPECT_EQ(fake.progressLines.back(), "");  // cleared at the end
    EXPECT_EQ(fake.summaries,
              std::vector<std::string>{"agedrop: 1500 files eligible for deletion, log in C:/Jobs/Agedrop.log"});
}

TEST_F(RunTest, RunDateIsTakenOnceAtStart) {
    AddDirectory("/Temp/", {});
    fake.now = MakeSystemTime(2000, 3, 7, 23, 59, 59);
    EXPECT_EQ(Run("/Temp 30"), kExitCompleted);
    EXPECT_EQ(RunState.RunDate, (DateValue{2000, 3, 7, 0, 0, 0}));
}

}  // namespace

namespace {

// Where the OS keeps no records (Windows), each form says so and does nothing.
TEST_F(RunTest, RunFormsAreRefusedWhereNoRecordsAreKept) {
    for (const std::string form : {"--runs", "--undo", "--undo 20261216-101500 -n", "--purge 30"}) {
        ResetFake();
        EXPECT_EQ(Run(form), kExitArgumentError) << form;
        const std::string name = form.substr(0, form.find(' '));
        ASSERT_EQ(fake.messages.size(), 1u);
        EXPECT_EQ(fake.messages[0].first, "agedrop " + name + " is not available on Windows yet.");
        EXPECT_TRUE(fake.messages[0].second);
        EXPECT_TRUE(fake.logPath.empty());
        EXPECT_TRUE(fake.shellCalls.empty());
    }
}

}  // namespace
