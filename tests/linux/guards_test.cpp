// The guards of unattended runs with the real binary on real trees:
// --at-most's breaker, and a clock that reads wrong (through faketime).
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Five old files of six, one of them a level down.
const std::vector<std::string> kOld = {"a", "b", "c", "d", "sub/e"};

// Runs the real binary against a small tree and judges each run by its exit status, its messages,
// its log and what has landed in the trash. Each test starts from a fresh scratch directory
// holding the tree (five files 100 days old, one new) and a separate working directory, where the
// log appears. Trash and state also live under the scratch directory, so they carry over from one
// run to the next within a test; several tests rely on that.
class GuardsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree = scratch / "tree";
        start = scratch / "start";
        MakeDirectory(start);
        MakeTree();
    }

    void MakeTree() {
        MakeDirectory(tree);
        MakeDirectory(tree + "/sub");
        for (const std::string& name : kOld) {
            WriteFile(tree + "/" + name);
            SetModificationTime(tree + "/" + name, DaysAgo(100));
        }
        WriteFile(tree + "/young");
    }

    // A run, `clock` away from now through faketime when given ("+1095d").
    ProcessResult Run(const std::vector<std::string>& args, const std::string& clock = "") {
        std::vector<std::string> argv{kBinary};
        // Replaces the whole vector, so the binary becomes faketime's own argument; the arguments
        // appended next reach the binary either way.
        if (!clock.empty()) argv = {"/usr/bin/faketime", "-f", clock, kBinary};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.workingDirectory = start;
        options.environment = {{"XDG_DATA_HOME", scratch / "data"},
                               {"XDG_STATE_HOME", scratch / "state"},
                               // faketime is preloaded ahead of the sanitizers' runtime.
                               {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
        return RunProcess(argv, options);
    }

    // Counts what the trash holds by now, not what the last run moved, so expectations add up over
    // the runs of a test.
    std::size_t Moved() { return TrashContents(scratch / "data/Trash").size(); }

    std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        const std::string text = ReadFile(start + "/agedrop.log");
        // The log's lines end in CR LF. A last line without one is still taken: `end - at` is then
        // huge and substr cuts it at the end of the text. A closing CR LF adds no empty line, as
        // `at` then equals the size.
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find("\r\n", at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 2;
        }
        return lines;
    }

    std::size_t LinesStarting(const std::string& prefix) {
        std::size_t count = 0;
        // rfind from position 0 can match only at the start of the line, and the comparison adds 0
        // or 1.
        for (const std::string& line : LogLines()) count += line.rfind(prefix, 0) == 0;
        return count;
    }

    ScratchDirectory scratch;
    std::string tree;
    std::string start;
};

TEST_F(GuardsTest, BadValuesOfAtMostAreRefused) {
    // Values on both sides of the two ranges (0 and 1000000000, 0% and 101%), and ones that begin
    // like a number but do not end as one, such as 12x and 5%%.
    for (const std::string value :
         {"0", "-5", "abc", "101%", "5%%", "0%", "%", "1000000000", "12x", "1.5"}) {
        const ProcessResult result = Run({"--at-most", value, tree, "30", "-r"});
        EXPECT_EQ(result.exitStatus, 2) << value;
        EXPECT_EQ(result.err,
                  "Invalid '--at-most' argument passed: not a number of files (1 to 999999999) or "
                  "a percentage (1% to 100%): " +
                      value + "\n\nenter Agedrop -? for more information.\n");
    }
    EXPECT_EQ(Run({"--clock-ok=yes", tree, "30"}).exitStatus, 2);
    // A refused command line leaves no log behind, so the refusal comes before the run proper.
    EXPECT_FALSE(Exists(start + "/agedrop.log"));
    EXPECT_EQ(Moved(), 0u);
}

// Five of six plain files would move: 83%.
TEST_F(GuardsTest, BreakerTripsOnlyPastItsLimit) {
    struct Case {
        std::string limit;
        bool trips;
    };
    // The limit itself is still allowed: five files trip 4 but not 5. Of six files, 80% is 4.8,
    // which five exceed, and 84% is 5.04, which they do not.
    const Case cases[] = {{"4", true}, {"5", false}, {"80%", true}, {"84%", false}};
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.limit);
        if (index > 0) MakeTree();  // afresh: the last case moved the files
        // A metrics file for each case, so that one left by the case before cannot satisfy the
        // checks.
        const std::string metrics = scratch / ("metrics-" + std::to_string(index++));
        const ProcessResult result =
            Run({"--at-most", test.limit, "--json", "--metrics", metrics, tree, "30", "-r"});
        const std::string breaker =
            "Breaker: 5 files (83% of 6) would have moved, more than "
            "--at-most " +
            test.limit + ": nothing moved";
        const std::string prom = ReadFile(metrics);
        if (test.trips) {
            EXPECT_EQ(result.exitStatus, 4);
            EXPECT_EQ(Moved(), 0u);
            EXPECT_EQ(result.err, breaker + "\n");
            EXPECT_EQ(LinesStarting(breaker), 1u);
            // Listed as a report-only run lists them.
            EXPECT_EQ(LinesStarting("Eligible for deletion: "), 5u);
            EXPECT_EQ(LinesStarting("Delete "), 0u);
            EXPECT_NE(result.out.find("\"files_moved\":0,"), std::string::npos) << result.out;
            EXPECT_NE(result.out.find("\"breaker_tripped\":true}"), std::string::npos);
            // The label is the directory with a slash added, although the argument had none.
            EXPECT_NE(prom.find("agedrop_breaker_tripped{directory=\"" + tree + "/\"} 1\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(result.exitStatus, 0) << result.err;
            EXPECT_EQ(Moved(), 5u);
            // The tripped case before this one logged a breaker line; finding none shows that each
            // run starts its log anew.
            EXPECT_EQ(LinesStarting("Breaker: "), 0u);
            EXPECT_EQ(LinesStarting("Delete      : "), 5u);
            EXPECT_NE(result.out.find("\"breaker_tripped\":false}"), std::string::npos);
            EXPECT_NE(prom.find("agedrop_breaker_tripped{directory=\"" + tree + "/\"} 0\n"),
                      std::string::npos);
        }
        // Empties the trash so that Moved() counts from zero in the next case, and clears the
        // tree, where the new file at least is left, before MakeTree builds it again.
        RemoveTree(scratch / "data");
        RemoveTree(tree);
    }
}

// Every file looks old to a clock three years ahead; the file system's own
// clock, which stamps the log, tells it is wrong.
TEST_F(GuardsTest, ClockYearsAheadMovesNothing) {
    if (access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
    // With -n nothing could move, so the wrong clock is logged but the run still succeeds; the
    // same run without -n below ends with 5.
    const ProcessResult report = Run({tree, "30", "-r", "-n"}, "+1095d");
    EXPECT_EQ(report.exitStatus, 0);
    EXPECT_EQ(LinesStarting("Clock: "), 1u);

    const ProcessResult stopped = Run({tree, "30", "-r"}, "+1095d");
    EXPECT_EQ(stopped.exitStatus, 5);
    EXPECT_EQ(Moved(), 0u);
    EXPECT_EQ(LinesStarting("Clock: "), 1u);
    EXPECT_NE(stopped.err.find("is more than a day from the file system's clock, which stamped "
                               "the log "),
              std::string::npos)
        << stopped.err;
    EXPECT_NE(stopped.err.find(": nothing moved\n"), std::string::npos);

    // With the clock check waived, the breaker still stops a run that would
    // take every file.
    const ProcessResult tripped =
        Run({"--clock-ok", "--at-most", "50%", tree, "30", "-r"}, "+1095d");
    EXPECT_EQ(tripped.exitStatus, 4) << tripped.err;
    EXPECT_EQ(Moved(), 0u);

    // Six and not five: to this clock the new file is about 1095 days old too, well past the 30
    // asked for.
    EXPECT_EQ(Run({"--clock-ok", tree, "30", "-r"}, "+1095d").exitStatus, 0);
    EXPECT_EQ(Moved(), 6u);
}

TEST_F(GuardsTest, ClockBeforeTheNewestRecordedRunMovesNothing) {
    if (access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
    // A run by the right clock, which moves sub/e and leaves a record for the next run to be
    // compared with.
    ASSERT_EQ(Run({tree + "/sub", "30"}).exitStatus, 0);
    ASSERT_EQ(Moved(), 1u);
    // Two hours is within the day's difference that the file system check allows, so it is the
    // recorded run that must stop this one.
    const ProcessResult stopped = Run({tree, "30", "-r"}, "-2h");
    EXPECT_EQ(stopped.exitStatus, 5);
    EXPECT_EQ(Moved(), 1u);
    EXPECT_NE(stopped.err.find("is earlier than the start of run "), std::string::npos)
        << stopped.err;
    EXPECT_EQ(LinesStarting("Clock: "), 1u);
    EXPECT_EQ(Run({"--clock-ok", tree, "30", "-r"}, "-2h").exitStatus, 0);
    // The sub/e of the first run and the four old files left in the tree; the new file stays.
    EXPECT_EQ(Moved(), 5u);
}

}  // namespace
