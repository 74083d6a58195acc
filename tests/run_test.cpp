// Whole runs against the fake platform: the driver, the log's header and
// summary, progress and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fake_platform.h"
#include "fake_trash_records.h"
#include "run/agedrop_main.h"
#include "sweep/run_state.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

using RunTest = FakeRunTest;

// Checks the log line by line, then the shell calls and the clean-up. old.txt, dated January 15,
// is 52 days old on the run date of March 7, 2000, so the limit of 30 days selects it.
TEST_F(RunTest, CompletedRunMatchesTheWorkedExample) {
    AddDirectory("/Temp/",
                 {{"new.txt", kFile, newFile}, {"old.txt", kFile, oldFile}, {"Reports", kDir, {}}});
    AddDirectory("/Temp/Reports/", {{"q4.doc", kFile, LocalFileTime(1999, 12, 31)}});

    EXPECT_EQ(Run("/Temp 30 -r"), kExitCompleted);

    EXPECT_EQ(fake.logPath, "C:/Jobs/Agedrop.log");
    // The blocks follow the walk: the whole block of Reports stands between the begin and end
    // lines of its parent. q4.doc was written at midnight, and its compare date then shows no time
    // of day.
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
    // The length is given because a string built from the literal alone would stop at the first
    // NUL. The path has 20 characters, and the NUL that ends it and the NUL that ends the list
    // make 22.
    EXPECT_EQ(fake.shellCalls[1].pathList, std::string("/Temp/Reports/q4.doc\0\0", 22));
    EXPECT_TRUE(fake.logClosed);
    EXPECT_EQ(fake.openSearches, 0);
    EXPECT_TRUE(fake.messages.empty());
}

// The walk and the file blocks are those of a delete run; the header gains its non-update line,
// and the wording of each block and of the summary changes. The empty list of shell calls at the
// end is what proves that the files stayed.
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
    // Leading zeros do not make the age octal or invalid: the header must show it as plain 7.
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

TEST_F(RunTest, LogWriteFailureStopsTheRunBeforeTheNextMove) {
    AddDirectory("/Temp/", {{"a.txt", kFile, oldFile}, {"b.txt", kFile, oldFile}});
    fake.logWritesBeforeFailure = 1;  // the first file block, then a full disk

    EXPECT_EQ(Run("/Temp 30"), kExitLogFailure);

    EXPECT_EQ(fake.shellCalls.size(), 1u);
    ASSERT_EQ(fake.messages.size(), 1u);
    EXPECT_EQ(fake.messages[0].first, "write(C:/Jobs/Agedrop.log): No space left on device");
    // The second member of a message tells an error from plain information: it is true here and
    // for the argument errors below, false for the version text.
    EXPECT_TRUE(fake.messages[0].second);
}

TEST_F(RunTest, LogThatCannotBeCreatedMeansNothingIsSwept) {
    AddDirectory("/Temp/", {{"a.txt", kFile, oldFile}});
    fake.logCreateFails = true;
    EXPECT_EQ(Run("/Temp 30"), kExitLogFailure);
    EXPECT_TRUE(fake.shellCalls.empty());
    // rfind with position 0 matches only at the start of the event, so this counts the events that
    // begin with "find ". Zero of them means the run gave up before it searched a directory, not
    // merely before it moved a file.
    EXPECT_EQ(std::count_if(fake.events.begin(), fake.events.end(),
                            [](const std::string& e) { return e.rfind("find ", 0) == 0; }),
              0);
}

// The four runs share one fake without a reset, so the messages pile up and their index is the
// order of the runs.
TEST_F(RunTest, MessagesEndTheProgramWithoutALog) {
    AddDirectory("/Temp/", {});
    EXPECT_EQ(Run(""), kExitCompleted);
    EXPECT_EQ(Run("1 45"), kExitArgumentError);
    EXPECT_EQ(Run("/Nowhere 5"), kExitArgumentError);
    EXPECT_EQ(Run("--version"), kExitCompleted);
    ASSERT_EQ(fake.messages.size(), 4u);
    EXPECT_FALSE(fake.messages[0].second);
    EXPECT_EQ(fake.messages[0].first.rfind("Version 3.0.0\r\n", 0), 0u);
    EXPECT_TRUE(fake.messages[1].second);
    // The refused value is quoted on a line of its own, here the whole of "1 45".
    EXPECT_NE(fake.messages[1].first.find("\r\n1 45\r\n"), std::string::npos);
    EXPECT_TRUE(fake.messages[2].second);
    // The path is quoted with the separator the program appended, not as it was typed.
    EXPECT_NE(fake.messages[2].first.find("\r\n/Nowhere/\r\n"), std::string::npos);
    EXPECT_EQ(fake.messages[3], std::make_pair(std::string("Agedrop 3.0.0"), false));
    // Empty after all four runs: none of them got as far as opening a log.
    EXPECT_TRUE(fake.logPath.empty());
}

// Runs the same directory twice, first unwatched and then watched, and compares the logs. Progress
// must be a matter of the screen alone.
TEST_F(RunTest, ProgressIsShownOnlyToAWatchingUserAndLeavesTheLogAlone) {
    std::vector<FakeEntry> entries(3000, FakeEntry{"", kFile, {}});
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = "f" + std::to_string(i);
        // Odd numbers are old and even ones new, so 1500 of the 3000 files are eligible.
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
    // The second log must equal the first, not follow it, so a run also has to begin its log
    // afresh.
    EXPECT_EQ(fake.logText, unwatchedLog);
    ASSERT_GE(fake.progressLines.size(), 2u);
    // The upper bound holds the redraws down to the pace of the clock; the lower one asks for at
    // least one line of progress besides the empty line that clears it.
    EXPECT_LT(fake.progressLines.size(), 8u);  // not one per entry
    // The listing starts with "." and "..", which count as entries, so the 512th entry is f509.
    // The odd names from f1 to f507 make 254: the line is drawn before the 512th entry itself is
    // added to the eligible files.
    EXPECT_EQ(fake.progressLines[0],
              "swept 1 directories, examined 512 entries, eligible 254 files");
    EXPECT_EQ(fake.progressLines.back(), "");  // cleared at the end
    EXPECT_EQ(fake.summaries,
              std::vector<std::string>{
                  "agedrop: 1500 files eligible for deletion, log in C:/Jobs/Agedrop.log"});
}

// --json: one object in place of the closing line, watched or not, however
// the run ends.
TEST_F(RunTest, JsonObjectTellsWhatTheRunCameTo) {
    // One row is one run. The shell results are used up in the order of the moves, and SIZE_MAX as
    // the write limit stands for a log that does not fail.
    struct Case {
        std::string arguments;
        std::vector<int> shellResults;
        std::size_t logWritesBeforeFailure;
        int exitStatus;
        std::string members;  // after "run", up to the log
    };
    // The end of the object is the same in every row, because the log path and the time taken do
    // not depend on how the run ends.
    const std::string tail = R"(,"log":"C:/Jobs/Agedrop.log","seconds":1.500})";
    // First row: old.txt (100 bytes) and older.txt (20) move, giving 120, and the locked held.txt
    // is passed over. Second row: without --skip-locked, held.txt is selected as well, and the
    // percent sign of the pattern is written as %25. Third row: the shell refuses older.txt, which
    // then counts neither as selected nor as moved. Fourth row: the second file block cannot be
    // written, so the reason stands under "failure" and not under "error_line".
    const std::vector<Case> cases = {
        {"--json --skip-locked /Temp 30 -r",
         {},
         SIZE_MAX,
         kExitCompleted,
         R"("start_directory":"/Temp/","days":30,"recursive":true,"report_only":false,)"
         R"("options":"--json --skip-locked","files_selected":2,"files_moved":2,)"
         R"("passed_over":1,"bytes_moved":120,"ended_on_error_line":false,"error_line":null,)"
         R"("failure":null,"exit_status":0)"},
        {"--json --exclude=%*.bak /Temp 30 -n",
         {},
         SIZE_MAX,
         kExitCompleted,
         R"("start_directory":"/Temp/","days":30,"recursive":false,"report_only":true,)"
         R"("options":"--json --exclude %25*.bak","files_selected":2,"files_moved":0,)"
         R"("passed_over":0,"bytes_moved":0,"ended_on_error_line":false,"error_line":null,)"
         R"("failure":null,"exit_status":0)"},
        {"--json /Temp 30 -r",
         {0, 5},
         SIZE_MAX,
         kExitAborted,
         R"("start_directory":"/Temp/","days":30,"recursive":true,"report_only":false,)"
         R"("options":"--json","files_selected":1,"files_moved":1,"passed_over":0,)"
         R"("bytes_moved":100,"ended_on_error_line":true,)"
         R"("error_line":"*** ERROR *** 5 retruned from SHFileOperation; processes terminated",)"
         R"("failure":null,"exit_status":1)"},
        {"--json /Temp 30 -r",
         {},
         1,
         kExitLogFailure,
         R"("start_directory":"/Temp/","days":30,"recursive":true,"report_only":false,)"
         R"("options":"--json","files_selected":1,"files_moved":1,"passed_over":0,)"
         R"("bytes_moved":100,"ended_on_error_line":false,"error_line":null,)"
         R"("failure":"write(C:/Jobs/Agedrop.log): No space left on device","exit_status":3)"},
    };
    for (const Case& c : cases) {
        // googletest calls SetUp once per test, not once per row. Each row needs its own fresh
        // start, or the shell calls, summaries and records of the row before would be counted
        // again.
        SetUp();
        FakeEntry old{"old.txt", kFile, oldFile};
        old.size = 100;
        FakeEntry held{"held.txt", kFile, oldFile};
        held.locked = true;
        FakeEntry older{"older.txt", kFile, oldFile};
        older.size = 20;
        // Sub stands before held.txt on purpose: the second move of a recursive run is then
        // older.txt, which is where the refusal of the third row and the log failure of the fourth
        // take effect.
        AddDirectory("/Temp/", {old, {"Sub", kDir, {}}, held});
        AddDirectory("/Temp/Sub/", {older});
        fake.shellResults = c.shellResults;
        fake.logWritesBeforeFailure = c.logWritesBeforeFailure;
        // One step of the clock lies between the two readings, hence the 1.500 seconds in the
        // common end of the object.
        fake.millisecondsPerClockReading = 1500;  // read at the start and at the end
        EXPECT_EQ(Run(c.arguments), c.exitStatus) << c.arguments;
        // The run that moved a file names the record that tells how to undo it.
        const std::string run =
            fakeRecords.records.empty() ? "null" : "\"" + fakeRecords.records.begin()->first + "\"";
        // The substring "-n" occurs in the report-only row and in no other; "--json" does not
        // contain it. A delete run leaves one record even when it ends in a refusal or a log
        // failure, since a file had moved by then.
        EXPECT_EQ(fakeRecords.records.size(),
                  c.arguments.find("-n") == std::string::npos ? 1u : 0u);
        EXPECT_EQ(fake.summaries,
                  std::vector<std::string>{"{\"run\":" + run + "," + c.members + tail})
            << c.arguments;
    }
    // At a terminal, the object alone: no closing line besides.
    fake.summaries.clear();
    // The last row left the limit at one write. It is lifted so that this run is not cut short by
    // the log.
    fake.logWritesBeforeFailure = SIZE_MAX;
    fake.watched = true;
    EXPECT_EQ(Run("--json /Temp 30 -n"), kExitCompleted);
    ASSERT_EQ(fake.summaries.size(), 1u);
    // A report-only run moves nothing and so has no record to name: "run" is null, without quotes.
    EXPECT_EQ(fake.summaries[0].rfind("{\"run\":null,", 0), 0u) << fake.summaries[0];
    EXPECT_EQ(fake.progressLines.back(), "");
}

TEST_F(RunTest, RunDateIsTakenOnceAtStart) {
    // Started a second before midnight; every later reading of the clock
    // falls on the next day. 30 days before the run date, so not yet due.
    AddDirectory("/Temp/", {{"a.txt", kFile, LocalFileTime(2000, 2, 6, 12, 0, 0)},
                            {"b.txt", kFile, LocalFileTime(2000, 2, 6, 12, 0, 0)}});
    fake.now = MakeSystemTime(2000, 3, 7, 23, 59, 59);
    fake.secondsPerClockReading = 1;

    EXPECT_EQ(Run("/Temp 30"), kExitCompleted);

    // The time fields are zero: ages are counted from a date, not from a moment.
    EXPECT_EQ(RunState.RunDate, (DateValue{2000, 3, 7, 0, 0, 0}));
    // From February 6 to March 7, 2000 is 23 + 7 = 30 days, and a file must be older than that.
    // Had the date been read again after midnight, the count would be 31 and both files would have
    // moved.
    EXPECT_TRUE(fake.shellCalls.empty());
    const std::vector<std::string> lines = FakeLogLines();
    ASSERT_FALSE(lines.empty());
    // The header takes its own reading of the clock and may therefore show the next day, while the
    // ages still rest on the run date.
    EXPECT_EQ(lines.front(), "Agedrop activity log for 3/8/2000  12:00:01 AM");
}

}  // namespace

namespace {

// The forms are whole argument texts: with a blank before them they are an
// argument text like any other, read as a path and an age.
TEST_F(RunTest, RunFormsAfterABlankAreReadAsAPathAndAnAge) {
    // In the first two rows the form is taken for the path and no age is left, so the quoted value
    // is empty; "-n" is read as a switch, not as an age. In the third, 30 is a valid age and the
    // path "--purge/" does not exist. The first two paths do not exist either, so a missing age is
    // reported ahead of a missing directory.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" --runs", "Invalid 'days' argument passed:\r\n\r\n\r\n"},
        {"  --undo -n", "Invalid 'days' argument passed:\r\n\r\n\r\n"},
        {" --purge 30", "Invalid 'path' argument passed:\r\n\r\n--purge/\r\n"},
    };
    for (const auto& [text, message] : cases) {
        ResetFake();
        EXPECT_EQ(Run(text), kExitArgumentError) << text;
        ASSERT_EQ(fake.messages.size(), 1u) << text;
        // Only the start is compared, as more text may follow the quoted value.
        EXPECT_EQ(fake.messages[0].first.rfind(message, 0), 0u) << text << fake.messages[0].first;
        EXPECT_TRUE(fake.logPath.empty());
    }
}

}  // namespace

namespace {

// The options decide each entry against the fake: which files move, which
// directories go once emptied, deepest first.
TEST_F(RunTest, OptionsDecideWhatMovesAndWhatGoes) {
    // All three days lie more than 60 days before the run date, so age spares none of these files
    // and only the options can.
    const FILETIME day1 = LocalFileTime(2000, 1, 1);
    const FILETIME day2 = LocalFileTime(2000, 1, 2);
    const FILETIME day3 = LocalFileTime(2000, 1, 3);
    const auto moved = [] {
        std::vector<std::string> paths;
        // c_str ends at the first NUL, which leaves the one path without the ending of the list.
        for (const ShellCall& call : fake.shellCalls) paths.push_back(call.pathList.c_str());
        return paths;
    };
    AddDirectory("/Temp/", {{"a.log", kFile, day1},
                            {"b.log", kFile, day3},
                            {"c.log", kFile, day2},
                            {"d.pid", kFile, day1},
                            {"keep", kDir, {}}});
    AddDirectory("/Temp/keep/", {{"x", kFile, day1}, {"z", kFile, day1}});
    // In /Temp/ the newest two are b.log and c.log, and d.pid is excluded, so a.log alone goes. In
    // keep/ the pattern with a directory spares x, and z is among the newest two there. Counted
    // over the whole run instead of per directory, z would have moved.
    EXPECT_EQ(Run("--exclude *.pid --exclude keep/x --keep-newest 2 /Temp 30 -r"), kExitCompleted);
    // The two newest plain files of each directory stay, whatever their age.
    EXPECT_EQ(moved(), (std::vector<std::string>{"/Temp/a.log"}));
    const std::vector<std::string> lines = FakeLogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Options: --exclude *.pid --exclude keep/x --keep-newest 2"),
              lines.end());

    SetUp();
    // Three cases for --prune-empty: a branch that the run empties, a directory that was empty
    // before it, and one that keeps a new file.
    AddDirectory("/Temp/", {{"gone", kDir, {}}, {"was-empty", kDir, {}}, {"kept", kDir, {}}});
    AddDirectory("/Temp/gone/", {{"deeper", kDir, {}}});
    AddDirectory("/Temp/gone/deeper/", {{"y", kFile, day1}});
    AddDirectory("/Temp/was-empty/", {});
    AddDirectory("/Temp/kept/", {{"old", kFile, day1}, {"new", kFile, newFile}});
    EXPECT_EQ(Run("--prune-empty /Temp 30 -r"), kExitCompleted);
    EXPECT_EQ(moved(), (std::vector<std::string>{"/Temp/gone/deeper/y", "/Temp/kept/old"}));
    std::vector<std::string> removed;
    for (const std::string& event : fake.events)
        if (event.rfind("rmdir ", 0) == 0) removed.push_back(event.substr(6));
    // A parent can only become empty once its child is gone, so deeper/ must be removed before
    // gone/. was-empty/ stays, because the run moved nothing out of it.
    EXPECT_EQ(removed, (std::vector<std::string>{"/Temp/gone/deeper/", "/Temp/gone/"}));
    const std::vector<std::string> pruned = FakeLogLines();
    EXPECT_NE(std::find(pruned.begin(), pruned.end(), "Removed empty directory: /Temp/gone/"),
              pruned.end());

    // Files of one time: still exactly the newest two stay.
    SetUp();
    AddDirectory("/Temp/", {{"1", kFile, day1},
                            {"2", kFile, day1},
                            {"3", kFile, day1},
                            {"4", kFile, day1},
                            {"5", kFile, day1}});
    EXPECT_EQ(Run("--keep-newest 2 /Temp 30"), kExitCompleted);
    // Five files less the two kept. Which three go is left open here; a comparison of times alone
    // would keep all five or none.
    EXPECT_EQ(moved().size(), 3u);
}

// --keep-newest counts each owner's files apart: what one user adds never
// changes which of another's stay, and ties keep exactly N per owner.
TEST_F(RunTest, KeepNewestKeepsEachOwnersNewest) {
    const auto file = [](const std::string& name, int day, std::uint32_t owner) {
        FakeEntry entry{name, kFile, LocalFileTime(2000, 1, day)};
        entry.owner = owner;
        return entry;
    };
    struct Case {
        std::string keep;
        std::vector<FakeEntry> entries;
        std::map<std::uint32_t, std::size_t> movedPerOwner;
        std::vector<std::string> moved;  // when no tie decides
    };
    // In the first row each owner has exactly three files and nothing may move; counted together,
    // the files of days 20 to 22 would take all three places and b1 to b3 would go. In the second,
    // owner 1001 keeps b4 and b5 and loses the other three, while the single file of 1002 uses up
    // neither place. In the third, each owner keeps one of three tied files.
    const std::vector<Case> cases = {
        // Another owner's newer files take none of the places of yours.
        {"3",
         {file("b1", 1, 1001), file("b2", 2, 1001), file("b3", 3, 1001), file("a1", 20, 1002),
          file("a2", 21, 1002), file("a3", 22, 1002)},
         {},
         {}},
        {"2",
         {file("b1", 1, 1001), file("a1", 9, 1002), file("b2", 2, 1001), file("b3", 3, 1001),
          file("b4", 4, 1001), file("b5", 5, 1001)},
         {{1001, 3}},
         {"/Temp/b1", "/Temp/b2", "/Temp/b3"}},
        // Files of one time: exactly N of each owner stay, names decide.
        {"1",
         {file("x1", 5, 0), file("x2", 5, 0), file("x3", 5, 0), file("y1", 5, 7), file("y2", 5, 7),
          file("y3", 5, 7)},
         {{0, 2}, {7, 2}},
         {}},
    };
    for (const Case& test : cases) {
        // The shell calls are tallied per row, so those of the row before have to be gone.
        ResetFake();
        AddDirectory("/Temp/", test.entries);
        ASSERT_EQ(Run("--keep-newest " + test.keep + " /Temp 30"), kExitCompleted);
        std::map<std::uint32_t, std::size_t> movedPerOwner;
        std::vector<std::string> moved;
        for (const ShellCall& call : fake.shellCalls) {
            moved.push_back(call.pathList.c_str());
            // A shell call carries only a path, so the owner is found again by name; names within
            // a row must therefore be unique.
            for (const FakeEntry& entry : test.entries)
                if ("/Temp/" + entry.name == moved.back()) ++movedPerOwner[entry.owner];
        }
        EXPECT_EQ(movedPerOwner, test.movedPerOwner) << test.keep;
        // An empty list means the row does not say which files go, only how many of each owner.
        if (!test.moved.empty()) {
            EXPECT_EQ(moved, test.moved) << test.keep;
        }
    }
}

// A change later than the clock: the clock went back. A delete run stops
// before that entry (what went before was old on any later clock too); a
// report-only run says so and ends as usual; --clock-ok stops nothing.
TEST_F(RunTest, EntryChangedAfterTheClockStopsADeleteRun) {
    const std::string line =
        "Clock: 2000-03-07 16:05:09 is more than a day earlier than the last change of "
        "/Temp/future.txt (2000-03-10 00:00:00)";
    struct Case {
        std::string arguments;
        int status;
        std::size_t moves;
        std::string logged;  // the line before the summary; empty: none
    };
    // old.txt is listed first and has already moved when the delete run meets future.txt, hence
    // status kExitClock with one move. With --clock-ok both files move, because future.txt is old
    // by its write time.
    const Case cases[] = {
        {"/Temp 30", kExitClock, 1, line + ": run stopped, 1 moved"},
        {"/Temp 30 -n", kExitCompleted, 0, line},
        {"--clock-ok /Temp 30", kExitCompleted, 2, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments);
        ResetFake();
        FakeEntry future{"future.txt", kFile, oldFile};
        // Only the last change lies ahead of the clock, by more than two days. The write time
        // stays old, so the file would be selected if the clock were not checked.
        future.lastChange = LocalFileTime(2000, 3, 10);
        AddDirectory("/Temp/", {{"old.txt", kFile, oldFile}, future});
        EXPECT_EQ(Run(test.arguments), test.status);
        EXPECT_EQ(fake.shellCalls.size(), test.moves);
        const auto clockLines = [](const std::vector<std::string>& lines) {
            std::vector<std::string> found;
            for (const std::string& line : lines)
                if (line.rfind("Clock: ", 0) == 0) found.push_back(line);
            return found;
        };
        const std::vector<std::string> expected = test.logged.empty()
                                                      ? std::vector<std::string>{}
                                                      : std::vector<std::string>{test.logged};
        // The log and the diagnostics must carry the very same line, once each, or neither may
        // have one.
        EXPECT_EQ(clockLines(FakeLogLines()), expected);
        EXPECT_EQ(clockLines(fake.diagnostics), expected);
    }
}

}  // namespace
