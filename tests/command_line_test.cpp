/*
 * Checks how one argument text becomes a Command: which kind it is, how path, days, flags and
 * options are split out of it, and which message a refused text earns. The parsing tests reset the
 * global fake platform, choose its separator where that matters, register directories and only
 * then call ParseArgumentText, because the verdict on the path depends on what the fake lists. The
 * numeric tests need no fake: they pin the split between path and days, the rounding and the int32
 * limits. The help, version and error texts are compared whole, with the platform's own lines
 * supplied by the fake.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <random>

#include "fake_platform.h"
#include "run/numeric_text.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

// One argument text and the Command it must give. pathText is the completed path, with its closing
// separator, and daysText keeps the blanks before the number, so "/tmp  45" gives "/tmp/" and "
// 45".
struct GrammarCase {
    const char* argumentText;
    CommandKind kind;
    const char* pathText;  // checked unless the kind is Help or Version
    // Filled for a DaysError too, when digits were found that make no usable age, as "
    // 2147483648"; empty when the text ends in nothing numeric.
    const char* daysText;
    int ageDays;  // checked for Run and PathError
    bool recurse;
    bool deleteMode;
};

// Registers the directories the rows rely on. AddDirectory puts "." and ".." in each, so even an
// empty list of entries makes a directory that has something to list.
class CommandLineTest : public ::testing::TestWithParam<GrammarCase> {
  protected:
    void SetUp() override {
        ResetFake();
        AddDirectory("/tmp/", {});
        AddDirectory("/data 2019/", {});
        // A flag before the days is part of the path: "/tmp -r 45" must find this directory and
        // leave recurse false.
        AddDirectory("/tmp -r/", {});
        // With the root present, the row "45" shows that an age alone is refused for its missing
        // path, not because "/" could not be listed.
        AddDirectory("/", {});
    }
};

TEST_P(CommandLineTest, ParsesArgumentText) {
    const GrammarCase& c = GetParam();
    const Command command = ParseArgumentText(c.argumentText);
    EXPECT_EQ(command.kind, c.kind);
    // Help and Version rows stop here, so the path, days and flags written in those rows are
    // placeholders that nothing compares.
    if (c.kind == CommandKind::Help || c.kind == CommandKind::Version) return;
    EXPECT_EQ(command.pathText, c.pathText);
    EXPECT_EQ(command.daysText, c.daysText);
    // A DaysError has no age to compare; the 0 in those rows is not checked.
    if (c.kind != CommandKind::DaysError) {
        EXPECT_EQ(command.ageDays, c.ageDays);
    }
    EXPECT_EQ(command.recurse, c.recurse);
    EXPECT_EQ(command.deleteMode, c.deleteMode);
}

using K = CommandKind;
// Flags come off the end one at a time, each with a single blank before it, which is why "-rn"
// stays in the path and a doubled blank spoils the age. Halves round to the even number: 2.5 gives
// 2 and 3.5 gives 4. The int32 limits are accepted, and 2147483648, one past the upper limit, is a
// DaysError that still reports the digits typed.
INSTANTIATE_TEST_SUITE_P(
    Grammar, CommandLineTest,
    ::testing::Values(
        GrammarCase{"", K::Help, "", "", 0, false, true},
        GrammarCase{"?", K::Help, "", "", 0, false, true},
        GrammarCase{"/?", K::Help, "", "", 0, false, true},
        GrammarCase{"-?", K::Help, "", "", 0, false, true},
        GrammarCase{"--help", K::Help, "", "", 0, false, true},
        GrammarCase{"--version", K::Version, "", "", 0, false, true},
        // Only the exact text asks for the version; anything else is parsed as ever.
        GrammarCase{" --version", K::DaysError, "--version/", "", 0, false, true},
        GrammarCase{"--VERSION", K::DaysError, "--VERSION/", "", 0, false, true},
        GrammarCase{"--version -r", K::DaysError, "--version/", "", 0, true, true},
        GrammarCase{"--version 45", K::PathError, "--version/", " 45", 45, false, true},
        // Blanks after a "--" form count for nothing, as after --runs.
        GrammarCase{"--version ", K::Version, "", "", 0, false, true},
        GrammarCase{"--help  ", K::Help, "", "", 0, false, true},
        // Not help: trimmed to "?", which holds no age.
        GrammarCase{" ?", K::DaysError, "?/", "", 0, false, true},
        GrammarCase{"? ", K::DaysError, "?/", "", 0, false, true},
        GrammarCase{"/tmp 45", K::Run, "/tmp/", " 45", 45, false, true},
        GrammarCase{"  /tmp 45 -r  ", K::Run, "/tmp/", " 45", 45, true, true},
        GrammarCase{"/tmp 45 -r -n", K::Run, "/tmp/", " 45", 45, true, false},
        GrammarCase{"/tmp 45 -N -R", K::Run, "/tmp/", " 45", 45, true, false},
        GrammarCase{"/tmp 45 -n -r -r", K::Run, "/tmp/", " 45", 45, true, false},
        // The flag is taken; the second blank stays and the age is gone.
        GrammarCase{"/tmp 45  -r", K::DaysError, "/tmp 45 /", "", 0, true, true},
        GrammarCase{"/tmp 45 -rn", K::DaysError, "/tmp 45 -rn/", "", 0, false, true},
        GrammarCase{"/tmp -r 45", K::Run, "/tmp -r/", " 45", 45, false, true},
        GrammarCase{"/tmp  45", K::Run, "/tmp/", "  45", 45, false, true},
        GrammarCase{"/tmp/ 45", K::Run, "/tmp/", " 45", 45, false, true},
        GrammarCase{"/data 2019 45", K::Run, "/data 2019/", " 45", 45, false, true},
        // An age alone names no directory and must never sweep the root.
        GrammarCase{"45", K::PathError, "/", "45", 45, false, true},
        GrammarCase{"1 45", K::DaysError, "/", "1 45", 0, false, true},
        GrammarCase{"/tmp", K::DaysError, "/tmp/", "", 0, false, true},
        GrammarCase{"/tmp -45", K::Run, "/tmp/", " -45", -45, false, true},
        GrammarCase{"/tmp 007", K::Run, "/tmp/", " 007", 7, false, true},
        GrammarCase{"/tmp 2.5", K::Run, "/tmp/", " 2.5", 2, false, true},
        GrammarCase{"/tmp 3.5", K::Run, "/tmp/", " 3.5", 4, false, true},
        GrammarCase{"/tmp 2147483647", K::Run, "/tmp/", " 2147483647", 2147483647, false, true},
        GrammarCase{"/tmp -2147483648", K::Run, "/tmp/", " -2147483648", INT32_MIN, false, true},
        GrammarCase{"/tmp 2147483648", K::DaysError, "/tmp/", " 2147483648", 0, false, true},
        GrammarCase{"/tmp 99999999999999999999", K::DaysError, "/tmp/", " 99999999999999999999", 0,
                    false, true},
        GrammarCase{"tmp 45", K::PathError, "tmp/", " 45", 45, false, true},
        GrammarCase{"/missing 45", K::PathError, "/missing/", " 45", 45, false, true}));

// The rules as they read with Windows paths.
TEST(CommandLineWindowsPaths, DriveLetterPathsCompleteWithBackslash) {
    ResetFake();
    // Has to follow ResetFake, which puts the default separator back. The fake takes its rules for
    // full paths and for --help from this character.
    fake.separator = '\\';
    AddDirectory("c:\\temp\\", {});
    fake.directories["c:\\"];  // an empty root has no "." entry
    // Registered so that the refusal below comes from the form of the path: the fake wants ":\"
    // after the first character, which a share path lacks.
    AddDirectory("\\\\server\\share\\", {});

    Command command = ParseArgumentText("c:\\temp\\ 45");
    EXPECT_EQ(command.kind, CommandKind::Run);
    EXPECT_EQ(command.pathText, "c:\\temp\\");
    // The path already ends in the separator, so none is added; it is refused because the query of
    // the empty root returns no first entry.
    command = ParseArgumentText("c:\\ 45");
    EXPECT_EQ(command.kind, CommandKind::PathError);
    EXPECT_EQ(command.pathText, "c:\\");
    command = ParseArgumentText("\\\\server\\share 45");
    EXPECT_EQ(command.kind, CommandKind::PathError);
    EXPECT_EQ(command.pathText, "\\\\server\\share\\");
    // The fake knows --help only with the "/" separator. Here the word is read as a path with no
    // days after it.
    EXPECT_EQ(ParseArgumentText("--help").kind, CommandKind::DaysError);
}

// The split as it was first written, quadratic: each test text read whole.
std::size_t QuadraticSplitPosition(const std::string& text, const std::string& separator) {
    // Walks back from the end while the piece tested is still numeric. The result is where the
    // days begin: the text's size when its last character is not numeric, 0 when the walk reaches
    // the start.
    std::size_t position = text.size();
    while (position >= 1) {
        // The second argument is a count, so near the start of the text the piece ends before the
        // text does. For "1 45" the pieces are "5", "45", " 4" and "1", all numeric, and the split
        // falls at 0: the whole text becomes the days, which is why that text is a DaysError.
        // SplitPosition has to give the same answer.
        if (!IsNumericText(text.substr(position - 1, position), separator)) break;
        --position;
    }
    return position;
}

// Compares SplitPosition with the slow reference on random texts, so a faster split can be changed
// freely as long as no text is divided differently.
TEST(SplitPosition, SplitsEveryTextAsTheQuadraticSplitDid) {
    // Texts dense in what the numeric test reads: digits, blanks, tabs, signs
    // and separators, with a little of everything else.
    const std::string alphabet = "0123456789  \t+-.,/x\xd9\xab";
    // One separator is two bytes long. The alphabet holds those bytes singly, so the texts contain
    // halves of it and reversed pairs as well as the whole.
    const std::vector<std::string> separators = {".", ",", "\xd9\xab", ""};
    // The fixed seed gives the same texts in every run, so a failure can be repeated.
    std::mt19937 random(20261216);
    for (int round = 0; round < 200000; ++round) {
        // Lengths run from 0 to 23, so the empty text is among those tried.
        std::string text(random() % 24, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        const std::string& separator = separators[random() % separators.size()];
        // Stops at the first difference; without that, one mistake in the split could print
        // thousands of failures.
        ASSERT_EQ(SplitPosition(text, separator), QuadraticSplitPosition(text, separator))
            << "'" << text << "' with '" << separator << "'";
    }
}

// The separator is an argument, not a constant: with "," the text "2.5" is no number at all.
// Rounding is to the nearest whole number with halves to the even one, so "2,5" gives 2, "-3,5"
// gives -4, "2.51" gives 3 and ".5" gives 0.
TEST(NumericText, FollowsTheLocaleDecimalSeparator) {
    std::int32_t value = 0;
    EXPECT_TRUE(NumericTextToInt32(" 2,5", ",", value));
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(NumericTextToInt32("\t-3,5 ", ",", value));
    EXPECT_EQ(value, -4);
    EXPECT_FALSE(IsNumericText("2.5", ","));
    EXPECT_TRUE(NumericTextToInt32("2.51", ".", value));
    EXPECT_EQ(value, 3);
    EXPECT_TRUE(NumericTextToInt32(".5", ".", value));
    EXPECT_EQ(value, 0);
    // The range is judged after rounding: .4 comes down to 2147483647, which fits, while .5 goes
    // up to 2147483648, which does not.
    EXPECT_TRUE(NumericTextToInt32("2147483647.4", ".", value));
    EXPECT_FALSE(NumericTextToInt32("2147483647.5", ".", value));
}

// A number needs at least one digit and may have one sign before it, one separator, and blanks or
// tabs around it.
TEST(NumericText, RejectsEverythingButSignedDecimals) {
    // These lack a digit, have a blank or sign in the wrong place, or use forms a general number
    // parser might take: exponents, hexadecimal, grouping, currency, "inf" and "nan".
    for (const char* text : {"", " ", "-", "+", ".", "1 45", "1e3", "0x10", "1,000", "$5", "inf",
                             "nan", "--1", "4 5", "5-"})
        EXPECT_FALSE(IsNumericText(text, ".")) << "'" << text << "'";
    // "5." passes with no digit after the separator, though "." alone fails above.
    for (const char* text : {"45", " 45", "  45", " -45", "+45", "5.", "\t7\t"})
        EXPECT_TRUE(IsNumericText(text, ".")) << "'" << text << "'";
}

// The comparison is exact, so blanks at line ends and each CR LF count. A change to the wording
// has to be made here as well.
TEST(MessageTexts, MatchByteForByte) {
    ResetFake();
    // The program's name in these texts is taken from the platform, so it must be set before any
    // of them is built.
    fake.baseName = "Agedrop";
    // The example directory, the RECOVERY lines and "MANUAL" are the fake's own answers; they mark
    // where the platform's text goes in the help.
    const std::string expectedHelp =
        "Version 3.0.0\r\n\r\n"
        "This progam deletes files that are greater than n days old.\r\n\r\n"
        "Proper format is:  \r\n\r\n"
        "Agedrop path days [-r][-n]\r\n"
        "    path = fully qualifed path name to delete files from\r\n"
        "    days = age of files to be deleted\r\n"
        "    -r     = optional flag to force program to search sub-directories Recursively  \r\n"
        "    -n    = optional flag to disable deletion - log file will indicate which files are\r\n"
        "               eligible for deletion \r\n\r\n"
        "For example, to delete files older than 45 days from the MyTemp directory, enter:\r\n\r\n"
        "Agedrop /tmp/MyTemp 45\r\n\r\n"
        "To delete files from MyTemp and all of its sub-directories, enter:\r\n\r\n"
        "Agedrop /tmp/MyTemp 45 -r\r\n\r\n"
        "Process results are in text file: Agedrop.log\r\n\r\n"
        "RECOVERY 1\r\nRECOVERY 2\r\nRECOVERY 3\r\n\r\n"
        "Agedrop ages out old files from temp, log and spool folders,\r\n"
        "and every run writes a log of what it did.\r\n\r\n"
        "Other forms:\r\n"
        "Agedrop --runs              = list the recorded runs\r\n"
        "Agedrop --undo [RUN] [--only PATTERN]... [-n] = put back what a run moved, the newest "
        "by default\r\n"
        "Agedrop --purge DAYS [--free SIZE|P%] [-n] = delete for good what runs older than DAYS "
        "moved\r\n"
        "Agedrop --jobs [DIR]        = run each line of DIR's *.conf files as a run of its "
        "own\r\n"
        "Agedrop --version           = show the program's name and version\r\n\r\n"
        "Options, each before the path:\r\n"
        "    --exclude PATTERN   = never select or enter a name (or a path with /) that matches\r\n"
        "    --keep-newest N     = keep each owner's N newest files of each directory, of any "
        "age\r\n"
        "                          (Windows: every file counts as one owner's)\r\n"
        "    --prune-empty       = remove the sub-directories the run left empty\r\n"
        "    --age-by TIME       = modified (default), accessed, changed (Linux), created, "
        "newest\r\n"
        "    --skip-locked       = pass over files another process holds locked (Linux)\r\n"
        "    --min-size SIZE     = select only files of SIZE bytes or more (K, M, G: 1024s)\r\n"
        "    --max-size SIZE     = select only files of SIZE bytes or fewer (K, M, G: 1024s)\r\n"
        "    --json              = print what the run did as one JSON object\r\n"
        "    --metrics FILE      = write what the run (or --jobs) did for Prometheus\r\n"
        "    --at-most N         = move nothing when more than N files would move (N%: more\r\n"
        "                          than N percent of the files examined)\r\n"
        "    --clock-ok          = move files even where the clock looks wrong\r\n\r\n"
        "MANUAL";
    EXPECT_EQ(HelpScreenText(), expectedHelp);
    fake.version = {4, 12, 7};
    EXPECT_EQ(VersionText(), "Agedrop 4.12.7");
    // The argument is repeated as it was given, leading blanks included. The closing hint differs
    // between the two errors, "-?" for days and "?" for the path, so they cannot share one ending.
    EXPECT_EQ(DaysErrorText("  4x"),
              "Invalid 'days' argument passed:\r\n\r\n  4x\r\n\r\nenter Agedrop -? for more "
              "information.");
    EXPECT_EQ(PathErrorText("/nowhere/"),
              "Invalid 'path' argument passed:\r\n\r\n/nowhere/\r\n\r\nenter Agedrop ? for more "
              "information.");
}

}  // namespace

namespace {

// Options before the path: what each sets, and why a bad one is refused.
TEST(Options, AreTakenBeforeThePathOrRefusedWithTheirReason) {
    struct Case {
        const char* text;
        const char* error;  // empty when accepted
        const char* given;
    };
    const Case cases[] = {
        {"--exclude *.pid --exclude=cache/* /tmp 30 -r", "", "--exclude *.pid --exclude cache/*"},
        {"--keep-newest=3 --prune-empty --age-by newest --skip-locked --json /tmp 30", "",
         "--keep-newest 3 --prune-empty --age-by newest --skip-locked --json"},
        {"--keep-newest 3x /tmp 30",
         "Invalid '--keep-newest' argument passed: not a number of files: 3x", ""},
        {"--age-by birth /tmp 30",
         "Invalid '--age-by' argument passed: not one of modified, accessed, changed, created, "
         "newest: birth",
         ""},
        {"--age-by", "Invalid '--age-by' argument passed: a value is needed", ""},
        {"--json=yes /tmp 30", "Invalid '--json' argument passed: it takes no value", ""},
        {"--json --json /tmp 30", "Invalid '--json' argument passed: given twice", ""},
        {"--exclude lock[ /tmp 30", "Invalid '--exclude' argument passed: a \"[\" never closed",
         ""},
    };
    for (const Case& c : cases) {
        // Each row starts from a fresh fake with a directory that can be swept, so a refusal can
        // only come from the option.
        ResetFake();
        AddDirectory("/tmp/", {{"a", kFile, {}}});
        const Command command = ParseArgumentText(c.text);
        EXPECT_EQ(command.optionError, c.error) << c.text;
        // A refused row has no more to compare than its message and kind; the path and `given` are
        // checked for accepted rows only.
        if (*c.error != '\0') {
            EXPECT_EQ(command.kind, CommandKind::OptionError) << c.text;
            continue;
        }
        EXPECT_EQ(command.kind, CommandKind::Run) << c.text;
        EXPECT_EQ(command.options.given, c.given);
        EXPECT_EQ(command.pathText, "/tmp/");
    }
    // Uses the /tmp/ directory the last round of the loop left in the fake. --exclude may be
    // repeated and keeps the order typed, while a second --json is refused above.
    const Command set = ParseArgumentText("--exclude a --exclude b/c --keep-newest 2 /tmp 30");
    EXPECT_EQ(set.options.excludes, (std::vector<std::string>{"a", "b/c"}));
    EXPECT_EQ(set.options.keepNewest, 2);
}

// What the OS or the file system cannot give is refused before the run.
TEST(Options, ThatTheSystemCannotHonourAreRefused) {
    ResetFake();
    AddDirectory("/tmp/", {{"a", kFile, {}}});
    // Only the time that was asked for matters: without change times "changed" is refused, but
    // "accessed" still runs.
    fake.keepsChangeTimes = false;
    EXPECT_EQ(ParseArgumentText("--age-by changed /tmp 30").kind, CommandKind::OptionError);
    EXPECT_EQ(ParseArgumentText("--age-by accessed /tmp 30").kind, CommandKind::Run);
    // The platform's own reason is placed after the fixed start of the message, so the user reads
    // why this file system cannot serve.
    fake.creationTimesProblem = "created(/tmp/): its file system keeps no creation times";
    EXPECT_EQ(ParseArgumentText("--age-by created /tmp 30").optionError,
              "Invalid '--age-by' argument passed: created(/tmp/): its file system keeps no "
              "creation times");
    // The fake can tell locked files only with the "/" separator, so this switch is what makes
    // --skip-locked an error.
    fake.separator = '\\';
    AddDirectory("C:\\tmp\\", {{"a", kFile, {}}});
    EXPECT_EQ(ParseArgumentText("--skip-locked C:\\tmp 30").kind, CommandKind::OptionError);
}

// The line after the fixed message names what was typed.
TEST(ReasonLines, NameWhatWasTyped) {
    // `problem` is compared with daysProblem or pathProblem, whichever belongs to the kind that
    // was returned.
    struct Case {
        const char* text;
        const char* problem;
    };
    // In "/tmp -r" the flag is taken first, so the reason names "/tmp" alone. -2147483648.6 rounds
    // to -2147483649, one below the range. An unknown option is read as the start of the path, and
    // known ones before it are still taken: "--json --exclud=x /tmp 5" reports a path that begins
    // at --exclud.
    const Case cases[] = {
        {"/tmp 3O", "days(): no number of days given: \"3O\" is not a number"},
        {"/tmp -r", "days(): no number of days given: \"/tmp\" is not a number"},
        {"   ", "days(): no number of days given"},
        {"/tmp 2147483648",
         "days( 2147483648): too large a number of days (from -2147483648 to 2147483647)"},
        {"/tmp -2147483648.6",
         "days( -2147483648.6): too large a number of days (from -2147483648 to 2147483647)"},
        {"1 45", "days(1 45): not a whole number of days"},
        {"--exclud x /tmp 5",
         "path(--exclud x /tmp/): --exclud is no option; the options, each before the path, are "
         "--exclude, --keep-newest, --prune-empty, --age-by, --skip-locked, --min-size, "
         "--max-size, --json, --metrics, --at-most, --clock-ok"},
        {"--json --exclud=x /tmp 5",
         "path(--exclud=x /tmp/): --exclud is no option; the options, each before the path, are "
         "--exclude, --keep-newest, --prune-empty, --age-by, --skip-locked, --min-size, "
         "--max-size, --json, --metrics, --at-most, --clock-ok"},
        {"--version 45", "path(--version/): --version stands alone, with nothing after it"},
        {"tmp 45", "path(tmp/): not a full path (begin it with /)"},
    };
    for (const Case& c : cases) {
        ResetFake();
        AddDirectory("/tmp/", {{"a", kFile, {}}});
        const Command command = ParseArgumentText(c.text);
        // Must hold before the next check, which takes any kind other than DaysError to be a
        // PathError.
        ASSERT_TRUE(command.kind == CommandKind::DaysError ||
                    command.kind == CommandKind::PathError)
            << c.text;
        EXPECT_EQ(
            command.kind == CommandKind::DaysError ? command.daysProblem : command.pathProblem,
            c.problem);
    }
}

}  // namespace

namespace {

// Which start path names the directory to sweep, on either OS: one row per
// rule of the verdict (the "--" words read as a path are ReasonLines').
TEST(StartPath, IsAFullPathToADirectoryWithSomethingToList) {
    // The separator stands for the OS: it decides how a path is completed and what the fake
    // accepts as a full path.
    struct Case {
        char separator;
        const char* text;
        CommandKind kind;
        const char* pathText;
        const char* problem;  // checked for PathError
    };
    // A missing directory and one that lists nothing share a message because the query returns an
    // empty first entry for both. A query that fails gives its own text instead, as for "/denied
    // 45".
    const Case cases[] = {
        {'/', "/tmp 45", K::Run, "/tmp/", ""},
        {'/', "/tmp/ 45", K::Run, "/tmp/", ""},
        {'/', "/ 45", K::Run, "/", ""},
        {'/', "45", K::PathError, "/", "path(): no directory given before the days"},
        {'/', "tmp 45", K::PathError, "tmp/", "path(tmp/): not a full path (begin it with /)"},
        {'/', "/missing 45", K::PathError, "/missing/",
         "path(/missing/): no such directory, or nothing in it to list"},
        {'/', "/empty 45", K::PathError, "/empty/",
         "path(/empty/): no such directory, or nothing in it to list"},
        {'/', "/denied 45", K::PathError, "/denied/", "resolve(/denied/): Permission denied"},
        {'\\', "c:\\temp 45", K::Run, "c:\\temp\\", ""},
        {'\\', "c:\\temp\\ 45", K::Run, "c:\\temp\\", ""},
        {'\\', "temp 45", K::PathError, "temp\\",
         "path(temp\\): not a full path (begin it with a drive, as C:\\)"},
        {'\\', "\\\\server\\share 45", K::PathError, "\\\\server\\share\\",
         "path(\\\\server\\share\\): not a full path (begin it with a drive, as C:\\)"},
    };
    for (const Case& c : cases) {
        ResetFake();
        fake.separator = c.separator;
        // The relative paths and the share exist in the fake too, so their rows are refused for
        // their form and not because nothing was found. "/missing/" is left out on purpose.
        for (const char* path :
             {"/", "/tmp/", "tmp/", "c:\\temp\\", "temp\\", "\\\\server\\share\\"})
            AddDirectory(path, {{"a", kFile, {}}});
        fake.directories["/empty/"];  // nothing listed, not even "."
        // Set for this row alone, since the fake returns the problem for whatever path is queried.
        if (std::string(c.text) == "/denied 45")
            fake.directoryQueryProblem = "resolve(/denied/): Permission denied";
        const Command command = ParseArgumentText(c.text);
        EXPECT_EQ(command.kind, c.kind) << c.text;
        EXPECT_EQ(command.pathText, c.pathText) << c.text;
        if (c.kind == K::PathError) {
            EXPECT_EQ(command.pathProblem, c.problem) << c.text;
        }
    }
}

}  // namespace
