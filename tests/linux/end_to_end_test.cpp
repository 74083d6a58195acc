// The real binary, run as a user runs it, on real trees, reading the real log
// and the real trash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <utility>

#include "run/command_line.h"
#include "test_support.h"

namespace {

// GoogleTest builds a fresh fixture object for each test, so no test sees another's files. A test
// plants files with chosen modification times in tree, runs the binary with start as its working
// directory and data as its data home, then checks the exit status, the output, the log in start
// and what was left in the tree or the trash.
class EndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeDirectory(scratch / "tree");
        // Writable by others because some tests run the binary as nobody, and it creates its log
        // in this directory.
        MakeDirectory(scratch / "start", 0777);
        MakeDirectory(scratch / "data");
        tree = scratch / "tree";
        start = scratch / "start";
        log = start + "/agedrop.log";
    }

    // The start and data directories are only defaults. Tests that put their own workingDirectory
    // or XDG_DATA_HOME in the options count on those taking precedence, as with the read-only
    // directory and the trash that cannot be made.
    ProcessResult Agedrop(const std::vector<std::string>& args, RunOptions options = {}) {
        return RunAgedrop(args, std::move(options), start, scratch / "data");
    }

    // trash-list finds the home trash through XDG_DATA_HOME, so this has to name the same data
    // directory that Agedrop() passes; with another one the list would lack the files just moved.
    std::string TrashList() {
        RunOptions options;
        options.environment["XDG_DATA_HOME"] = scratch / "data";
        return RunProcess({"/usr/bin/trash-list"}, options).out;
    }

    ScratchDirectory scratch;
    std::string tree;
    std::string start;
    std::string log;
};

const std::regex kHeaderLine(R"(agedrop activity log for \d\d/\d\d/\d{4}  \d\d:\d\d:\d\d [AP]M)");
// Ends in the two blanks that separate the time from the text, so the suffix of a match starts
// right at "Number of files".
const std::regex kSummaryPrefix(R"(\d\d/\d\d/\d{4}  \d\d:\d\d:\d\d [AP]M  )");

// Each case must be settled before the log is opened: help and version with status 0 on standard
// output, a bad argument with status 2 on standard error. A log that was opened for writing first
// would lose the text planted here.
TEST_F(EndToEndTest, HelpAndArgumentErrorsPrintAndLeaveTheLogAlone) {
    WriteFile(log, "previous log");
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        std::string expectedOut;
        std::string expectedErr;
    };
    const std::string help = ReadFile(std::string(AGEDROP_SOURCE_DIR) + "/tests/linux/help.txt");
    // The expected texts show that separate arguments are judged as one joined text: "1" and "45"
    // give the days text "1 45", and a misspelt option becomes part of the path. The path gains a
    // closing slash, so a lone "45" leaves the path "/". 2147483648 is one above the largest
    // 32-bit int. Messages are compared whole, so the path errors' "Agedrop ?" and the days
    // errors' "Agedrop -?" must stay distinct.
    const std::vector<Case> cases = {
        {{}, 0, help, ""},
        {{"--help"}, 0, help, ""},
        {{"-?"}, 0, help, ""},
        {{"--version"}, 0, "agedrop 3.0.0\n", ""},
        // The fixed text, then one line that says why.
        {{"--version  "}, 0, "agedrop 3.0.0\n", ""},
        {{"--version", "-r"},
         2,
         "",
         "Invalid 'days' argument passed:\n\n\n\nenter Agedrop -? for more information.\n"
         "days(): no number of days given: \"--version\" is not a number\n"},
        {{tree, "4x"},
         2,
         "",
         "Invalid 'days' argument passed:\n\n\n\nenter Agedrop -? for more information.\n"
         "days(): no number of days given: \"4x\" is not a number\n"},
        {{tree, "2147483648"},
         2,
         "",
         "Invalid 'days' argument passed:\n\n 2147483648\n\nenter Agedrop -? for more "
         "information.\ndays( 2147483648): too large a number of days (from -2147483648 to "
         "2147483647)\n"},
        {{"--exclud", "x", tree, "5"},
         2,
         "",
         "Invalid 'path' argument passed:\n\n--exclud x " + tree +
             "/\n\nenter Agedrop ? for more information.\npath(--exclud x " + tree +
             "/): --exclud is no option; the options, each before the path, are --exclude, "
             "--keep-newest, --prune-empty, --age-by, --skip-locked, --min-size, --max-size, "
             "--json, --metrics, --at-most, --clock-ok\n"},
        {{"1", "45"},
         2,
         "",
         "Invalid 'days' argument passed:\n\n1 45\n\nenter Agedrop -? for more information.\n"
         "days(1 45): not a whole number of days\n"},
        {{scratch / "missing", "5"},
         2,
         "",
         "Invalid 'path' argument passed:\n\n" + scratch / "missing/" +
             "\n\nenter Agedrop ? for more information.\npath(" + scratch / "missing/" +
             "): no such directory, or nothing in it to list\n"},
        {{"myjob", "5"},
         2,
         "",
         "Invalid 'path' argument passed:\n\nmyjob/\n\nenter Agedrop ? for more information.\n"
         "path(myjob/): not a full path (begin it with /)\n"},
        // The run forms are whole argument texts: after a blank, a text like any other.
        {{" --runs"},
         2,
         "",
         "Invalid 'days' argument passed:\n\n\n\nenter Agedrop -? for more information.\n"
         "days(): no number of days given: \"--runs\" is not a number\n"},
        {{"45"},
         2,
         "",
         "Invalid 'path' argument passed:\n\n/\n\nenter Agedrop ? for more information.\n"
         "path(): no directory given before the days\n"},
        {{"--keep-newest", "x", tree, "5"},
         2,
         "",
         "Invalid '--keep-newest' argument passed: not a number of files: x\n\nenter Agedrop -? "
         "for more information.\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Agedrop(c.args);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.out, c.expectedOut);
        EXPECT_EQ(result.err, c.expectedErr);
    }
    // Checked once after the loop, which is enough: a write by any one of the cases would have
    // changed the text.
    EXPECT_EQ(ReadFile(log), "previous log");
}

// Both arguments are 120000 bytes long, the second as 4 + 1000 + 118996, which stays below the
// limit of 131072. One is a single run of digits, the other has a long stretch of blanks where a
// split has many places to try.
TEST_F(EndToEndTest, LongestArgumentIsReadInOnePass) {
    // Linux takes at most 128 KiB per argument. Read as the split once did,
    // each of these took 15 s and more; read once, a fraction of a second.
    // Both ages are too large: the days error, which says so.
    for (const std::string& argument :
         {std::string(120000, '7'), "/tmp" + std::string(1000, ' ') + std::string(118996, '1')}) {
        RunOptions options;
        // Five seconds lies well above the time of a single pass and well below that of a repeated
        // one, so a slow machine does not fail the test. A run stopped by SIGKILL shows status
        // 137, which is 128 + 9.
        options.timeoutMicroseconds = 5 * 1000 * 1000;
        const ProcessResult result = Agedrop({argument}, options);
        ASSERT_EQ(result.exitStatus, 2) << "137: still running after 5 s";
        // The expected days text comes from the program's own split function, so this test checks
        // speed and the message, not where the split falls. The size check below keeps the
        // comparison from passing on a nearly empty text.
        const std::string daysText = argument.substr(SplitPosition(argument, "."));
        EXPECT_GT(daysText.size(), 50000u);
        // Compared whole, shown only by size: the texts fill screens.
        EXPECT_TRUE(result.err == "Invalid 'days' argument passed:\n\n" + daysText +
                                      "\n\nenter Agedrop -? for more information.\ndays(" +
                                      daysText +
                                      "): too large a number of days (from -2147483648 to "
                                      "2147483647)\n")
            << result.err.size() << " bytes on standard error";
    }
}

// Covers a whole recursive run: which files are chosen, the exact log, the entries in the trash
// and a restore by a separate tool. With 45 days as the limit, the files of 60 days and of 2020
// are old enough and the one of 1 day is not.
TEST_F(EndToEndTest, DeleteRunMovesOldFilesToTheTrashAndLogsThem) {
    ScratchDirectory outside;
    WriteFile(outside / "precious.txt", "outside");
    // Old enough to be taken, and reachable from the tree only through the symbolic link made
    // below. If the recursion followed links, this file would go to the trash.
    SetModificationTime(outside / "precious.txt", DaysAgo(400));
    WriteFile(tree + "/old.txt", "old content");
    SetModificationTime(tree + "/old.txt", DaysAgo(60));
    WriteFile(tree + "/new.txt");
    SetModificationTime(tree + "/new.txt", DaysAgo(1));
    WriteFile(tree + "/.hidden.txt");
    // As old as old.txt, yet expected to stay, so it is the leading dot and not the age that keeps
    // it.
    SetModificationTime(tree + "/.hidden.txt", DaysAgo(60));
    MakeDirectory(tree + "/sub");
    WriteFile(tree + "/sub/older.txt", "older");
    // Exactly midnight, for which the log shows the date without a time: "02/29/2020" and nothing
    // after it.
    SetModificationTime(tree + "/sub/older.txt", LocalTime(2020, 2, 29, 0, 0, 0));
    ASSERT_EQ(symlink(outside.path().c_str(), (tree + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((tree + "/fifo").c_str(), 0644), 0);
    struct stat before {};
    // Read before the run, because afterwards the file is no longer at this path and its expected
    // date could not be worked out.
    ASSERT_EQ(stat((tree + "/old.txt").c_str(), &before), 0);
    // The file system decides in which order a directory lists its names, and the log follows that
    // order. It has to be taken before the run moves names out of the directory.
    const std::vector<std::string> listingOrder = ListingOrder(tree);

    const ProcessResult result = Agedrop({tree, "45", "-r"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");

    std::tm oldLocal{};
    localtime_r(&before.st_mtim.tv_sec, &oldLocal);
    char oldDate[64];
    // %r gives the 12-hour time with AM or PM, the form in which the log writes a time that is not
    // midnight.
    std::strftime(oldDate, sizeof oldDate, "%m/%d/%Y %r", &oldLocal);
    std::vector<std::string> expected = {
        "", "Files older than 45 days will be deleted", "", "Sub-directories included in search",
        "", "Begin directory: " + tree + "/",           ""};
    // Only two names add lines. The new file, the hidden one, the link and the FIFO leave no trace
    // in the log, and the block for sub sits wherever the listing puts that name, nested inside
    // the block for tree.
    for (const std::string& name : listingOrder) {
        if (name == "old.txt") {
            expected.insert(expected.end(), {"Delete      : " + tree + "/old.txt",
                                             std::string("Compare date: ") + oldDate, ""});
        } else if (name == "sub") {
            expected.insert(expected.end(),
                            {"Begin directory: " + tree + "/sub/", "",
                             "Delete      : " + tree + "/sub/older.txt", "Compare date: 02/29/2020",
                             "", "End directory: " + tree + "/sub/", ""});
        }
    }
    expected.insert(expected.end(), {"End directory: " + tree + "/", "", ""});
    std::vector<std::string> lines = CrLfLines(ReadFile(log));
    // The three extra elements are the header in front, the summary near the end and the empty
    // text after the last line end. This has to be an ASSERT, since the indexes and iterators
    // below rely on the size.
    ASSERT_EQ(lines.size(), expected.size() + 3);
    EXPECT_TRUE(std::regex_match(lines.front(), kHeaderLine)) << lines.front();
    std::smatch match;
    EXPECT_TRUE(std::regex_search(lines[lines.size() - 2], match, kSummaryPrefix));
    EXPECT_EQ(match.suffix().str(), "Number of files deleted: 2");
    EXPECT_EQ(lines.back(), "");
    // Leaves out the header, the summary and the empty last element, the first two of which hold
    // the time of the run and are matched by pattern above.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 2), expected);

    EXPECT_FALSE(Exists(tree + "/old.txt"));
    EXPECT_FALSE(Exists(tree + "/sub/older.txt"));
    for (const char* kept : {"/new.txt", "/.hidden.txt", "/link", "/fifo"})
        EXPECT_TRUE(Exists(tree + kept)) << kept;
    EXPECT_EQ(ReadFile(outside / "precious.txt"), "outside");

    const std::string listed = TrashList();
    // The blank before the path and the line end after it pin the whole original path, so a longer
    // path that merely contains this one does not count.
    EXPECT_NE(listed.find(" " + tree + "/old.txt\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find(" " + tree + "/sub/older.txt\n"), std::string::npos) << listed;

    // trash-restore lists what was trashed under the current directory, with
    // an index, and reads the index to restore.
    RunOptions restore;
    // Started in sub, trash-restore offers only the file that came from there, so index 0 can mean
    // nothing but older.txt. Started in tree it would offer old.txt as well, and the index would
    // depend on the order.
    restore.workingDirectory = tree + "/sub";
    restore.environment["XDG_DATA_HOME"] = scratch / "data";
    restore.input = "0\n";
    const ProcessResult restored = RunProcess({"/usr/bin/trash-restore"}, restore);
    EXPECT_EQ(restored.exitStatus, 0) << restored.out << restored.err;
    EXPECT_EQ(ReadFile(tree + "/sub/older.txt"), "older");
    struct stat after {};
    ASSERT_EQ(stat((tree + "/sub/older.txt").c_str(), &after), 0);
    // The modification time has to survive the way into the trash and back; a restored file that
    // looked new would no longer be judged by its real age.
    EXPECT_EQ(after.st_mtim.tv_sec, LocalTime(2020, 2, 29, 0, 0, 0));
}

// A report names the same files as a real run but writes "Eligible for deletion" in place of
// "Delete" and says so again in the summary. The time 13:14:15 has to appear as 01:14:15 PM.
TEST_F(EndToEndTest, ReportOnlyRunMovesNothing) {
    WriteFile(tree + "/old.txt");
    SetModificationTime(tree + "/old.txt", LocalTime(2001, 1, 1, 13, 14, 15));
    const ProcessResult result = Agedrop({tree, "0", "-N"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const std::vector<std::string> lines = CrLfLines(ReadFile(log));
    const std::vector<std::string> expected = {"",
                                               "Files older than 0 days will be deleted",
                                               "",
                                               "Non-update, files will not be deleted",
                                               "",
                                               "Begin directory: " + tree + "/",
                                               "",
                                               "Eligible for deletion: " + tree + "/old.txt",
                                               "Compare date: 01/01/2001 01:14:15 PM",
                                               "",
                                               "End directory: " + tree + "/",
                                               "",
                                               ""};
    // As in the delete run, header, summary and the empty text after the last line end make up the
    // three extra elements.
    ASSERT_EQ(lines.size(), expected.size() + 3);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 2), expected);
    EXPECT_NE(lines[lines.size() - 2].find("  Number of files eligible for deletion: 1"),
              std::string::npos);
    EXPECT_TRUE(Exists(tree + "/old.txt"));
}

TEST_F(EndToEndTest, DatesFollowTheLocaleAndTheOffsetOfTheirOwnSeason) {
    // 23:30 in winter, 00:30 and 23:30 in summer, Berlin time: each keeps its
    // day, and its zone where the locale shows one, whatever the season of
    // the run; the same minute in two seasons shows two zones.
    {
        // LocalTime() reads its fields in the zone of the test process, so Berlin must be in force
        // while the times are set. The inner block ends it before the runs, which get their zone
        // from each case's environment.
        const ScopedTimeZone berlin("Europe/Berlin");
        WriteFile(tree + "/winter.txt");
        SetModificationTime(tree + "/winter.txt", LocalTime(2026, 1, 15, 23, 30, 0));
        WriteFile(tree + "/summer.txt");
        SetModificationTime(tree + "/summer.txt", LocalTime(2026, 7, 11, 0, 30, 0));
        WriteFile(tree + "/evening.txt");
        SetModificationTime(tree + "/evening.txt", LocalTime(2026, 7, 11, 23, 30, 0));
    }
    // 02:30 summer time on 25 October 2026, an hour before 02:30 winter time:
    // the same local fields, told apart only by the instant's own offset.
    WriteFile(tree + "/repeated.txt");
    // Given in seconds because the local time 02:30 occurs twice that night and could not say
    // which one is meant. This is 00:30 UTC, which at +0200 reads 02:30; the second 02:30 comes
    // 3600 seconds later at +0100.
    SetModificationTime(tree + "/repeated.txt", 1792888200);
    struct Case {
        std::map<std::string, std::string> environment;
        std::vector<std::string> dates;  // winter, summer, evening (, repeated)
        std::string header;              // the run's date and time, as a pattern
    };
    // The first two cases leave out the repeated time, as their formats show no zone that could
    // tell the two apart. The header patterns accept both offsets, +0100 and +0200, or CET and
    // CEST, because the test may run in either season.
    const std::vector<Case> cases = {
        {{{"TZ", "Europe/Berlin"}, {"LC_ALL", "de_DE.UTF-8"}},
         {"15.01.2026 23:30:00", "11.07.2026 00:30:00", "11.07.2026 23:30:00"},
         R"(\d\d\.\d\d\.\d{4}  \d\d:\d\d:\d\d)"},
        {{{"TZ", "Europe/Berlin"}},
         {"01/15/2026 11:30:00 PM", "07/11/2026 12:30:00 AM", "07/11/2026 11:30:00 PM"},
         R"(\d\d/\d\d/\d{4}  \d\d:\d\d:\d\d [AP]M)"},
        // The time holds the offset ("%z"), as "ls --time-style=+%X" shows it.
        {{{"TZ", "Europe/Oslo"}, {"LC_ALL", "nb_NO.UTF-8"}},
         {"15. jan. 2026 kl. 23.30 +0100", "11. juli 2026 kl. 00.30 +0200",
          "11. juli 2026 kl. 23.30 +0200", "25. okt. 2026 kl. 02.30 +0200"},
         R"(\d\d\. \S+ \d{4}  kl\. \d\d\.\d\d \+0[12]00)"},
        // The zone's name ("%Z").
        {{{"TZ", "Europe/Berlin"}, {"LC_ALL", "en_IN.UTF-8"}},
         {"15/01/2026 11:30:00 PM CET", "11/07/2026 12:30:00 AM CEST",
          "11/07/2026 11:30:00 PM CEST", "25/10/2026 02:30:00 AM CEST"},
         R"(\d\d/\d\d/\d{4}  \d\d:\d\d:\d\d [AP]M CES?T)"},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.environment = c.environment;
        // Reporting only leaves the four files in place, so each case reads the same times under
        // another locale and zone.
        ASSERT_EQ(Agedrop({tree, "0", "-n"}, options).exitStatus, 0);
        const std::string text = ReadFile(log);
        // The line end belongs to the searched text: without it a date followed by an unexpected
        // zone would still be found.
        for (const std::string& date : c.dates)
            EXPECT_NE(text.find("Compare date: " + date + "\r\n"), std::string::npos) << text;
        EXPECT_TRUE(
            std::regex_search(text, std::regex("^agedrop activity log for " + c.header + "\r\n")))
            << text;
    }
}

TEST_F(EndToEndTest, YearsAreWrittenInFourDigitsWhereTheLocaleHasTwo) {
    // A century apart: with two digits both would read 26. 2005 in a
    // locale's own digits: or_IN writes 5 with one digit.
    WriteFile(tree + "/1926.txt");
    SetModificationTime(tree + "/1926.txt", LocalTime(1926, 3, 7, 13, 14, 15));
    WriteFile(tree + "/2005.txt");
    SetModificationTime(tree + "/2005.txt", LocalTime(2005, 3, 7, 13, 14, 15));
    WriteFile(tree + "/2026.txt");
    SetModificationTime(tree + "/2026.txt", LocalTime(2026, 3, 7, 13, 14, 15));
    struct Case {
        std::string locale;
        std::vector<std::string> dates;  // 1926, 2005, 2026
        // False where the locale writes its own digits. The run's date is then not checked,
        // because \d in the pattern matches only 0 to 9.
        bool westernDigits;
    };
    const std::vector<Case> cases = {
        {"C", {"03/07/1926 13:14:15", "03/07/2005 13:14:15", "03/07/2026 13:14:15"}, true},
        {"POSIX", {"03/07/1926 13:14:15", "03/07/2005 13:14:15", "03/07/2026 13:14:15"}, true},
        {"en_GB.UTF-8",
         {"07/03/1926 13:14:15", "07/03/2005 13:14:15", "07/03/2026 13:14:15"},
         true},
        // "%Oy": the locale's own digits.
        {"fa_IR.UTF-8",
         {"۱۹۲۶/۰۳/۰۷ ۱۳:۱۴:۱۵", "۲۰۰۵/۰۳/۰۷ ۱۳:۱۴:۱۵", "۲۰۲۶/۰۳/۰۷ ۱۳:۱۴:۱۵"},
         false},
        {"or_IN.UTF-8",
         {"୭-୩-୧୯୨୬ ୧:୧୪:୧୫ PM", "୭-୩-୨୦୦୫ ୧:୧୪:୧୫ PM", "୭-୩-୨୦୨୬ ୧:୧୪:୧୫ PM"},
         false},
    };
    // The run's own date too, in the header and the summary.
    const std::regex runDate(R"(^\d\d/\d\d/\d{4}  \d\d:\d\d:\d\d$)");
    for (const Case& c : cases) {
        RunOptions options;
        options.environment = {{"LC_ALL", c.locale}};
        ASSERT_EQ(Agedrop({tree, "0", "-n"}, options).exitStatus, 0) << c.locale;
        const std::string text = ReadFile(log);
        for (const std::string& date : c.dates)
            EXPECT_NE(text.find("Compare date: " + date + "\r\n"), std::string::npos)
                << c.locale << text;
        if (!c.westernDigits) continue;
        const std::vector<std::string> lines = CrLfLines(text);
        ASSERT_GE(lines.size(), 2u);
        const std::string header = "agedrop activity log for ";
        EXPECT_TRUE(std::regex_match(lines.front().substr(header.size()), runDate))
            << c.locale << text;
        const std::string summary = lines[lines.size() - 2];
        // Cutting at two blanks alone would stop between date and time, which are also two blanks
        // apart, so the word Number is part of the mark. If it is missing, find() gives npos, the
        // whole line is kept and the match fails.
        EXPECT_TRUE(std::regex_match(summary.substr(0, summary.find("  Number")), runDate))
            << c.locale << text;
    }
}

TEST_F(EndToEndTest, FileFromBefore1601KeepsItsDateAndIsSelected) {
    // ext4 keeps no time before 1901; a tmpfs keeps 1500.
    const std::string old = scratch / "old";
    const SmallFileSystem fileSystem(old, "256k", 0755);
    // Mounting needs root, so for other users the test is reported as skipped and not as failed.
    if (!fileSystem.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    WriteFile(old + "/1500.txt");
    SetModificationTime(old + "/1500.txt", LocalTime(1500, 6, 1, 12, 0, 0));
    // Years 100 to 999 in four digits, as every year.
    WriteFile(old + "/0500.txt");
    SetModificationTime(old + "/0500.txt", LocalTime(500, 3, 1, 12, 0, 0));
    // Before year 100 a date is out of range: the file is never selected.
    WriteFile(old + "/0099.txt");
    SetModificationTime(old + "/0099.txt", LocalTime(99, 12, 31, 12, 0, 0));
    struct stat status {};
    ASSERT_EQ(stat((old + "/1500.txt").c_str(), &status), 0);
    // Makes sure that the file system stored the time as given. Otherwise a failure further down
    // would look like one of the program when the date had already been changed on disk.
    ASSERT_EQ(status.st_mtim.tv_sec, LocalTime(1500, 6, 1, 12, 0, 0))
        << "this tmpfs clamps old times";

    // All three files are centuries older than 45 days, so age cannot be what leaves out 0099.txt;
    // only the lower end of the date range can. The summary must count 2.
    const ProcessResult result = Agedrop({old, "45", "-n"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("Eligible for deletion: " + old +
                        "/1500.txt\r\nCompare date: 06/01/1500 12:00:00 PM\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Eligible for deletion: " + old +
                        "/0500.txt\r\nCompare date: 03/01/0500 12:00:00 PM\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("0099.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("Number of files eligible for deletion: 2\r\n"), std::string::npos) << text;
}

TEST_F(EndToEndTest, FractionalAgeUsesTheLocaleSeparator) {
    RunOptions german;
    german.environment = {{"LC_ALL", "de_DE.UTF-8"}};
    // In de_DE the comma separates the fraction, so "2,5" is a valid age, and the log shows its
    // whole days, 2. The same number with a point is refused with status 2, like other unreadable
    // ages.
    EXPECT_EQ(Agedrop({tree, "2,5", "-n"}, german).exitStatus, 0);
    EXPECT_NE(ReadFile(log).find("Files older than 2 days will be deleted\r\n"), std::string::npos);
    EXPECT_EQ(Agedrop({tree, "2.5", "-n"}, german).exitStatus, 2);
}

TEST_F(EndToEndTest, SubDirectoryThatCannotBeListedIsNotEntered) {
    MakeDirectory(tree + "/unreadable", 0333);  // writable but not listable by others
    WriteFile(tree + "/old.txt");
    SetModificationTime(tree + "/old.txt", DaysAgo(100));
    chmod(tree.c_str(), 0777);
    RunOptions nobody;
    // Root may list a directory whatever its mode says, so the run has to be made by a user whom
    // mode 0333 really stops from reading it.
    nobody.asNobody = true;
    const ProcessResult result = Agedrop({tree, "30", "-r", "-n"}, nobody);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::string text = ReadFile(log);
    // The directory is passed over without even a "Begin directory" line, and the run goes on with
    // status 0 to select old.txt beside it.
    EXPECT_EQ(text.find("unreadable"), std::string::npos) << text;
    EXPECT_NE(text.find("Eligible for deletion: " + tree + "/old.txt\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Number of files eligible for deletion: 1\r\n"), std::string::npos) << text;
}

TEST_F(EndToEndTest, UnusableTrashEndsTheRunAndLeavesTheFile) {
    WriteFile(tree + "/old.txt", "stays");
    SetModificationTime(tree + "/old.txt", DaysAgo(100));
    // A regular file in this place makes creating a directory below it fail with ENOTDIR. That is
    // error 20 on Linux, the number in the log's error line and the "Not a directory" on standard
    // error.
    WriteFile(scratch / "blocker");  // where the trash's parent directory should be
    RunOptions options;
    options.environment["XDG_DATA_HOME"] = scratch / "blocker";
    const ProcessResult result = Agedrop({tree, "30"}, options);
    ASSERT_EQ(result.exitStatus, 1) << result.err;
    const std::vector<std::string> lines = CrLfLines(ReadFile(log));
    ASSERT_GE(lines.size(), 4u);
    // The file's lines come before the error, so the log is written before the move is tried and
    // shows at which file the run stopped.
    EXPECT_EQ(lines[lines.size() - 4], "Delete      : " + tree + "/old.txt");
    // The error line is the very last element, with no line end and no summary after it; a
    // complete log would end in an empty element.
    EXPECT_EQ(lines.back(), "*** ERROR *** 20 retruned from SHFileOperation; processes terminated");
    EXPECT_EQ(ReadFile(tree + "/old.txt"), "stays");
    EXPECT_EQ(result.err, "trash(" + tree + "/old.txt): Not a directory\n");
}

// Two ways in which the log cannot be opened: a directory without write permission, and a symbolic
// link in the log's place. Both must give status 3 while old.txt, due at 100 days against 30,
// stays where it is.
TEST_F(EndToEndTest, LogThatCannotBeWrittenEndsTheRunBeforeAnythingMoves) {
    WriteFile(tree + "/old.txt", "stays");
    SetModificationTime(tree + "/old.txt", DaysAgo(100));
    // Gives nobody full access to the tree, so that the read-only working directory is the only
    // thing left to stop the run.
    chmod(tree.c_str(), 0777);
    MakeDirectory(scratch / "readonly", 0555);
    RunOptions nobody;
    nobody.asNobody = true;
    nobody.workingDirectory = scratch / "readonly";
    ProcessResult result = Agedrop({tree, "30"}, nobody);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.err, "open(" + scratch / "readonly/agedrop.log" + "): Permission denied\n");

    // The target does not exist. If the link were followed, opening the log would create
    // elsewhere.log, which is looked for below.
    ASSERT_EQ(symlink("elsewhere.log", log.c_str()), 0);
    result = Agedrop({tree, "30"});
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.err, "open(" + log + "): is a symbolic link\n");
    EXPECT_FALSE(Exists(start + "/elsewhere.log"));
    EXPECT_EQ(ReadFile(tree + "/old.txt"), "stays");
}

TEST_F(EndToEndTest, AtATerminalProgressIsClearedAndASummaryFollows) {
    struct Case {
        const char* term;  // nullptr: unset
        bool erasesLines;
    };
    // A terminal that cannot erase a line gets the summary alone, no escapes.
    const Case cases[] = {{"xterm-256color", true}, {"dumb", false}, {nullptr, false}};
    for (const Case& c : cases) {
        const std::string term = c.term != nullptr ? c.term : "(unset)";
        // Written anew for each case because the run before it moved the file to the trash.
        WriteFile(tree + "/old.txt");
        SetModificationTime(tree + "/old.txt", DaysAgo(100));
        // script(1) gives the run a terminal for its standard output and error.
        RunOptions options;
        // The program started here is script, not agedrop, so Agedrop() cannot be used and its
        // working directory and data home are set by hand.
        options.workingDirectory = start;
        options.environment["XDG_DATA_HOME"] = scratch / "data";
        if (c.term != nullptr) options.environment["TERM"] = c.term;
        // With -e script returns the status of the command it ran, without which the check below
        // would say nothing about agedrop. -q drops script's own messages, so the output can be
        // compared whole.
        const ProcessResult result = RunProcess(
            {"/usr/bin/script", "-qec", kBinary + " " + tree + " 30", "/dev/null"}, options);
        EXPECT_EQ(result.exitStatus, 0) << term;
        // It names its run and how that run is undone.
        const std::string summary = "agedrop: 1 files moved to the trash, log in " + log +
                                    "; run ([-0-9]+), undo with: agedrop --undo \\1\r\n";
        // Where lines can be erased, the progress text comes first, so the summary is searched for
        // within the output. Elsewhere the summary must be the whole output, which rules out
        // leftover progress.
        if (c.erasesLines) {
            EXPECT_NE(result.out.find("\r\x1b[K"), std::string::npos) << term;
            EXPECT_TRUE(std::regex_search(result.out, std::regex(summary))) << result.out;
        } else {
            EXPECT_TRUE(std::regex_match(result.out, std::regex(summary)))
                << term << ": " << result.out;
        }
        EXPECT_EQ(ReadFile(log).find('\x1b'), std::string::npos) << term;
    }
}

// An age of -1 puts the limit a day ahead, so files written just now are due. The second run is
// the one that counts: by then the tree holds a log, a trash with one file and the record of the
// first run, and still only today.txt may be taken.
TEST_F(EndToEndTest, NeverSelectsItsOwnLogNorAnythingInTheTrash) {
    // The log and the home trash both inside the swept tree, everything due.
    RunOptions options;
    options.workingDirectory = tree;
    options.environment["XDG_DATA_HOME"] = tree + "/share";
    WriteFile(tree + "/today.txt", "first");
    ASSERT_EQ(Agedrop({tree, "-1", "-r"}, options).exitStatus, 0);
    WriteFile(tree + "/today.txt", "second");
    const ProcessResult result = Agedrop({tree, "-1", "-r"}, options);
    ASSERT_EQ(result.exitStatus, 0) << result.err;

    const std::string text = ReadFile(tree + "/agedrop.log");
    EXPECT_NE(text.find("Number of files deleted: 1\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Trash/"), std::string::npos) << text;
    // Both runs moved a file named today.txt. Two entries here and two in info show that the
    // second neither replaced the first nor lost its own information file.
    EXPECT_EQ(ListingOrder(tree + "/share/Trash/files").size(), 2u);
    EXPECT_EQ(ListingOrder(tree + "/share/Trash/info").size(), 2u);
}

TEST_F(EndToEndTest, NameCannotForgeALineOfTheLog) {
    const std::string errorLine =
        "*** ERROR *** 13 retruned from SHFileOperation; processes terminated";
    // The error text holds no slash and can therefore be part of a file name. Written out raw, the
    // line ends around it would put it on a line of its own, just as a real error line stands.
    const std::string name = "zz\r\n\r\n" + errorLine + "\r\n\r\n";
    WriteFile(tree + "/" + name, "forged");
    SetModificationTime(tree + "/" + name, DaysAgo(60));

    const ProcessResult result = Agedrop({tree, "30"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;

    const std::string text = ReadFile(log);
    for (const std::string& line : CrLfLines(text)) EXPECT_NE(line, errorLine) << text;
    // Each carriage return and line feed appears as the visible text \x0d and \x0a, so the whole
    // name stays on its one Delete line.
    EXPECT_NE(text.find("Delete      : " + tree + "/zz\\x0d\\x0a\\x0d\\x0a" + errorLine +
                        "\\x0d\\x0a\\x0d\\x0a\r\nCompare date: "),
              std::string::npos)
        << text;
    // The trash and the run's record keep the exact name.
    const std::map<std::string, std::string> trash = TrashContents(scratch / "data/Trash");
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash.begin()->first, name);
    EXPECT_EQ(trash.begin()->second, tree + "/" + name);
    // Undo works from the recorded name, so it succeeds only if that record holds the real bytes
    // and not the escaped form shown in the log.
    EXPECT_EQ(Agedrop({"--undo"}).exitStatus, 0);
    EXPECT_EQ(ReadFile(tree + "/" + name), "forged");
}

// The directory is writable by others, so nobody could remove the log and create another. The run
// must respect the mode of the file itself, stop with status 3 and leave the old text.
TEST_F(EndToEndTest, LogThatCannotBeReplacedKeepsItsContent) {
    WriteFile(log, "previous run");
    chmod(log.c_str(), 0444);
    RunOptions options;
    options.asNobody = true;
    const ProcessResult result = Agedrop({tree, "30"}, options);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.err, "open(" + log + "): Permission denied\n");
    EXPECT_EQ(ReadFile(log), "previous run");
}

}  // namespace

// A real JSON parser reads what --json and --runs --json print (standard
// output is a file here, not a terminal): one object a line, strict UTF-8
// whatever bytes the names hold. Each member is printed back as
// "key=value" in JSON's ASCII form.
std::string ParsedJsonLines(const std::string& text) {
    RunOptions options;
    options.input = text;
    // Decoding is strict, so one byte that is not UTF-8 ends the script with an error, as does a
    // missing last line end. The parsed object keeps its members in the order they were printed,
    // which lets callers compare order as well as values.
    const ProcessResult parsed = RunProcess({"/usr/bin/python3", "-c",
                                             "import json, sys\n"
                                             "text = sys.stdin.buffer.read().decode('utf-8')\n"
                                             "assert text.endswith('\\n'), 'no line end'\n"
                                             "for line in text.splitlines():\n"
                                             "    for key, value in json.loads(line).items():\n"
                                             "        print(key + '=' + json.dumps(value))\n"},
                                            options);
    EXPECT_EQ(parsed.exitStatus, 0) << parsed.err << text;
    return parsed.out;
}

TEST_F(EndToEndTest, JsonOutcomeIsValidJsonWhateverTheNames) {
    // A byte that is not UTF-8, a control byte, a UTF-8 letter and a '%'.
    const std::string odd = scratch / "odd \xff\x01 \xc3\xa9 50%";
    const std::string oddJson = scratch / "odd %FF\\u0001 \\u00e9 50%25/";
    MakeDirectory(odd);
    WriteFile(odd + "/old.txt", "12345");
    SetModificationTime(odd + "/old.txt", DaysAgo(60));
    WriteFile(odd + "/new.txt");

    // The pattern is given with an equals sign and holds a stray byte; the options member shows it
    // with a blank and as %FE. Since a report moves nothing, it has no run id and run is null.
    const ProcessResult dry = Agedrop({"--json", "--exclude=\xfe*", odd, "30", "-n"});
    EXPECT_EQ(dry.exitStatus, 0) << dry.err;
    EXPECT_EQ(std::count(dry.out.begin(), dry.out.end(), '\n'), 1) << dry.out;
    // Printed to the millisecond; read back as a number (a run under half a
    // millisecond prints 0.000, which reads back as 0.0).
    EXPECT_TRUE(std::regex_search(dry.out, std::regex("\"seconds\":\\d+\\.\\d{3}\\}\n$")))
        << dry.out;
    const std::regex kSeconds("seconds=\\d+\\.\\d+\n$");
    const std::string dryMembers = ParsedJsonLines(dry.out);
    EXPECT_TRUE(std::regex_search(dryMembers, kSeconds)) << dryMembers;
    // The duration differs from run to run, so it is cut off after its own check and the other
    // members are compared exactly, order included.
    EXPECT_EQ(dryMembers.substr(0, dryMembers.rfind("seconds=")),
              "run=null\nstart_directory=\"" + oddJson +
                  "\"\ndays=30\nrecursive=false\nreport_only=true\n"
                  "options=\"--json --exclude %FE*\"\nfiles_selected=1\nfiles_moved=0\n"
                  "passed_over=0\nbytes_moved=0\nended_on_error_line=false\nerror_line=null\n"
                  "failure=null\nexit_status=0\nlog=\"" +
                  log + "\"\n");

    const ProcessResult swept = Agedrop({"--json", odd, "30"});
    EXPECT_EQ(swept.exitStatus, 0) << swept.err;
    EXPECT_FALSE(Exists(odd + "/old.txt"));
    const std::string members = ParsedJsonLines(swept.out);
    std::smatch id;
    // The match refers into members, which must therefore stay unchanged as long as id is used. It
    // is an ASSERT because the id is needed for the record's path and for the list of runs.
    ASSERT_TRUE(std::regex_search(members, id, std::regex("^run=\"([-0-9]+)\"\n"))) << members;
    EXPECT_TRUE(Exists(scratch / "data/agedrop/runs/" + id[1].str()));
    EXPECT_NE(members.find("\nfiles_selected=1\nfiles_moved=1\npassed_over=0\nbytes_moved=5\n"),
              std::string::npos)
        << members;

    const std::string runs = ParsedJsonLines(Agedrop({"--runs", "--json"}).out);
    EXPECT_TRUE(std::regex_match(
        runs,
        std::regex("id=\"" + id[1].str() +
                   "\"\nstarted=\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\"\n"
                   "start_directory=\"" +
                   std::regex_replace(oddJson, std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)") +
                   "\"\ndays=30\nflags=\"\"\nfiles_moved=1\nfiles_in_trash=1\n"
                   "bytes_in_trash=5\n")))
        << runs;
}
