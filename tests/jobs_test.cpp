// --jobs and --metrics against the fake: which files and lines run, in what
// order, their logs, the status of the whole, and the metrics written.
#include "run/jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "fake_platform.h"
#include "fake_trash_records.h"
#include "platform/win32_access.h"
#include "run/agedrop_main.h"
#include "run/metrics.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

class JobsTest : public FakeRunTest {
  protected:
    void SetUp() override {
        FakeRunTest::SetUp();
        AddDirectory("/spool/", {{"new.txt", kFile, newFile}, {"old.txt", kFile, oldFile}});
        AddDirectory("/cache/", {{"Sub", kDir, {}}});
        AddDirectory("/cache/Sub/", {{"stale.bin", kFile, oldFile, nullptr, {}, {}, {}, 700}});
    }

    // The summaries without the run each names: its id comes from the clock.
    std::vector<std::string> SummariesWithoutRuns() const {
        std::vector<std::string> lines = fake.summaries;
        for (std::string& line : lines) line = line.substr(0, line.find("; run "));
        return lines;
    }

    bool Diagnosed(const std::string& line) const {
        return std::count(fake.diagnostics.begin(), fake.diagnostics.end(), line) == 1;
    }
};

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(JobsTest, EveryConfFileRunsInNameOrderEachLineAWholeRun) {
    fake.files["/etc/agedrop.d/b-spool.conf"] = "# nightly\n/spool 30\n\n  # aside\n/cache 30 -r\n";
    fake.files["/etc/agedrop.d/a-report.conf"] = "/spool 30 -n\r\nnot a job\r\n";
    fake.files["/etc/agedrop.d/c-purge.conf"] = "--purge 30\n";
    fake.files["/etc/agedrop.d/notes.txt"] = "/cache 0\n";

    EXPECT_EQ(Run("--jobs"), kExitArgumentError);  // the bad line is the worst

    const std::vector<std::string> summaries = {
        "jobs(a-report.conf:1): exit 0, 1 file eligible",
        "jobs(a-report.conf:2): exit 2, 0 files moved",
        "jobs(b-spool.conf:2): exit 0, 1 file moved",
        "jobs(b-spool.conf:5): exit 0, 1 file moved",
        "agedrop: 0 runs older than 30 days: 0 files, 0 bytes freed",
        "jobs(c-purge.conf:1): exit 0, 0 files moved",
    };
    EXPECT_EQ(SummariesWithoutRuns(), summaries);
    // Each delete run names its record and the undo; a report or purge has none.
    ASSERT_EQ(fake.summaries.size(), summaries.size());
    const std::regex namesItsUndo(".*; run ([^ ,]+), undo with: agedrop --undo \\1");
    for (std::size_t i = 0; i < summaries.size(); ++i)
        EXPECT_EQ(std::regex_match(fake.summaries[i], namesItsUndo), i == 2 || i == 3)
            << fake.summaries[i];
    EXPECT_TRUE(Diagnosed("jobs(a-report.conf:2): Invalid 'days' argument passed:"));
    EXPECT_TRUE(Diagnosed(
        "jobs(a-report.conf:2): days(): no number of days given: \"job\" is not a number"));
    EXPECT_TRUE(fake.messages.empty()) << "no job may wait on a message box";
    EXPECT_TRUE(fake.commandOutputEnds.empty()) << "nor the jobs run as a whole";

    // One log per file, named after it; a file's runs one after another.
    std::vector<std::string> logNames;
    for (const auto& [path, text] : fake.logs) logNames.push_back(path);
    EXPECT_EQ(logNames, (std::vector<std::string>{"C:/Jobs/a-report.log", "C:/Jobs/b-spool.log"}));
    const std::string& spoolLog = fake.logs["C:/Jobs/b-spool.log"];
    EXPECT_EQ(Occurrences(spoolLog, "Agedrop activity log for "), 2u);
    EXPECT_EQ(Occurrences(spoolLog, "Number of files deleted: 1\r\n"), 2u);
    EXPECT_LT(spoolLog.find("Delete      : /spool/old.txt"),
              spoolLog.find("Delete      : /cache/Sub/stale.bin"));
    EXPECT_EQ(Occurrences(fake.logs["C:/Jobs/a-report.log"], "Eligible for deletion: "), 1u);
    EXPECT_EQ(fake.shellCalls.size(), 2u);
}

// The Windows GUI program keeps its lines for one message box; a scheduled
// task must not wait on one, so they go into a file beside the logs.
TEST_F(JobsTest, LinesTheOsKeptGoIntoAFileNotABox) {
    fake.files["/jobs/spool.conf"] = "/spool 30 -n\n";
    fake.logs["C:/Jobs/jobs.txt"] = "last night's\r\n";
    fake.keptCommandOutput = "jobs(spool.conf:1): exit 0, 1 file eligible\r\n";

    EXPECT_EQ(Run("--jobs /jobs"), kExitCompleted);

    EXPECT_EQ(fake.logs["C:/Jobs/jobs.txt"], "jobs(spool.conf:1): exit 0, 1 file eligible\r\n");
    EXPECT_TRUE(fake.commandOutputEnds.empty());
    EXPECT_TRUE(fake.messages.empty());
}

TEST_F(JobsTest, AFileEmptiesItsLogOnceThenAppends) {
    fake.files["/jobs/spool.conf"] = "/spool 30 -n\n/spool 30 -n\n";
    fake.logs["C:/Jobs/spool.log"] = "yesterday's\r\n";

    EXPECT_EQ(Run("--jobs /jobs"), kExitCompleted);

    const std::string& log = fake.logs["C:/Jobs/spool.log"];
    EXPECT_EQ(log.find("yesterday's"), std::string::npos);
    EXPECT_EQ(Occurrences(log, "Number of files eligible for deletion: 1\r\n"), 2u);
}

TEST_F(JobsTest, ARunStoppedByItsRecordLeavesTheNextItsLog) {
    fake.files["/jobs/spool.conf"] = "/spool 30\n/cache 30 -r\n";
    fakeRecords.appendsBeforeFailure = 0;

    EXPECT_EQ(Run("--jobs /jobs"), kExitLogFailure);

    EXPECT_EQ(SummariesWithoutRuns(),
              (std::vector<std::string>{"jobs(spool.conf:1): exit 3, 0 files moved",
                                        "jobs(spool.conf:2): exit 3, 0 files moved"}));
    EXPECT_EQ(Occurrences(fake.logs["C:/Jobs/spool.log"], "Begin directory: /cache/\r\n"), 1u);
}

TEST_F(JobsTest, RefusedFilesAndLinesAreNamedAndTheRestRun) {
    fake.files["/jobs/a.conf"] =
        "--metrics /x.prom /spool 30\n--jobs /jobs\n?\n--keep-newest x /spool 30\n--undo 1 2\n";
    fake.files["/jobs/b.conf"] = "/spool 30\n";
    fake.files["/jobs/c.conf"] = "/cache 30 -r\n";
    fake.fileProblems["/jobs/c.conf"] = "open(/jobs/c.conf): owned by user 5, neither root nor you";

    EXPECT_EQ(Run("--jobs /jobs"), kExitArgumentError);

    for (const char* line : {
             "jobs(a.conf:1): Invalid '--metrics' argument passed: give it with --jobs",
             "jobs(a.conf:2): Invalid '--jobs' argument passed: not within a job",
             "jobs(a.conf:3): not a job: a sweep, --undo, --purge or --runs",
             "jobs(a.conf:4): Invalid '--keep-newest' argument passed: not a number of files: x",
             "jobs(a.conf:5): Invalid '--undo' arguments passed: only one run may be named",
             "jobs(c.conf): open(/jobs/c.conf): owned by user 5, neither root nor you",
         })
        EXPECT_TRUE(Diagnosed(line)) << line;
    EXPECT_EQ(fake.summaries.size(), 6u);
    EXPECT_EQ(SummariesWithoutRuns()[5], "jobs(b.conf:1): exit 0, 1 file moved");
    EXPECT_TRUE(fake.messages.empty());
}

TEST_F(JobsTest, TheCommandItselfMayBeRefused) {
    EXPECT_EQ(Run("--jobs /none"), kExitArgumentError);
    EXPECT_TRUE(Diagnosed("open(/none): No such file or directory"));

    // With no home there is no default: never the working directory's files.
    ResetFake();
    fake.defaultJobsDirectory = "";
    fake.files[fake.currentDirectory + fake.separator + "x.conf"] = "/spool 30\n";
    EXPECT_EQ(Run("--jobs"), kExitArgumentError);
    EXPECT_TRUE(Diagnosed("jobs: no directory given, and no home to find the default one in"));
    EXPECT_TRUE(fake.shellCalls.empty());

    ResetFake();
    // Named as the jobs' own lines are: a scheduled task must not wait on a box.
    EXPECT_EQ(Run("--exclude *.pid --jobs /jobs"), kExitArgumentError);
    EXPECT_TRUE(Diagnosed(
        "Invalid '--jobs' arguments passed: only --metrics comes before it; give the other "
        "options on a job's line"));
    EXPECT_TRUE(fake.messages.empty());

    // Forms of --jobs, and texts that only look like one.
    for (const char* text :
         {"--jobs", "--jobs /etc/x y", "--metrics=m --jobs", "--metrics m --jobs"})
        EXPECT_TRUE(IsJobsCommand(text)) << text;
    for (const char* text : {" --jobs", "--jobsx", "/tmp --jobs 3", "--metrics --jobs"})
        EXPECT_FALSE(IsJobsCommand(text)) << text;
}

TEST_F(JobsTest, MetricsTellEachJobsLastRun) {
    fake.files["/jobs/x.conf"] = "/cache 30 -r\n/spool 0 -n\n--keep-newest x /spool 30\n";

    EXPECT_EQ(Run("--metrics /var/lib/agedrop.prom --jobs /jobs"), kExitArgumentError);

    const std::string& text = fake.writtenFiles["/var/lib/agedrop.prom"];
    for (const char* line : {
             "# TYPE agedrop_last_run_timestamp_seconds gauge\n",
             "agedrop_last_run_timestamp_seconds{job=\"x.conf:1\"} 952445109.000\n",
             "agedrop_files_selected{job=\"x.conf:2\"} 2\n",
             "agedrop_files_moved{job=\"x.conf:1\"} 1\n",
             "agedrop_files_moved{job=\"x.conf:2\"} 0\n",
             "agedrop_bytes_moved{job=\"x.conf:1\"} 700\n",
             "agedrop_exit_status{job=\"x.conf:3\"} 2\n",
         })
        EXPECT_EQ(Occurrences(text, line), 1u) << line << text;
    EXPECT_EQ(Occurrences(text, "# HELP "), 6u);
    EXPECT_EQ(Occurrences(text, "\nagedrop_"), 18u);  // six metrics, three jobs
    EXPECT_NE(text.find("agedrop_last_run_duration_seconds{job=\"x.conf:1\"} "), std::string::npos);
}

// No directory's path begins with --metrics: it may follow the directory.
TEST_F(JobsTest, MetricsMayComeOnEitherSideOfTheJobs) {
    struct Case {
        const char* text;
        int status;
        const char* diagnosed;  // empty when the metrics are written
    };
    const Case cases[] = {
        {"--jobs /etc/agedrop.d --metrics /m.prom", kExitCompleted, ""},
        {"--jobs  /etc/agedrop.d  --metrics=/m.prom ", kExitCompleted, ""},
        {"--jobs --metrics /m.prom", kExitCompleted, ""},
        {"--metrics /m.prom --jobs /etc/agedrop.d", kExitCompleted, ""},
        {"--metrics /a.prom --jobs /etc/agedrop.d --metrics /m.prom", kExitArgumentError,
         "Invalid '--metrics' argument passed: given twice"},
        {"--jobs /etc/agedrop.d --metrics /m.prom --json", kExitArgumentError,
         "Invalid '--jobs' arguments passed: only --metrics FILE may follow the directory"},
        {"--jobs /etc/agedrop.d --metrics", kExitArgumentError,
         "Invalid '--metrics' argument passed: a value is needed"},
    };
    for (const Case& c : cases) {
        SetUp();
        fake.files["/etc/agedrop.d/x.conf"] = "/spool 30\n";
        EXPECT_EQ(Run(c.text), c.status) << c.text;
        if (*c.diagnosed != '\0') {
            EXPECT_TRUE(Diagnosed(c.diagnosed)) << c.text;
            EXPECT_TRUE(fake.writtenFiles.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(SummariesWithoutRuns(),
                  std::vector<std::string>{"jobs(x.conf:1): exit 0, 1 file moved"})
            << c.text;
        EXPECT_NE(fake.writtenFiles["/m.prom"].find("agedrop_files_moved{job=\"x.conf:1\"} 1\n"),
                  std::string::npos)
            << c.text;
    }
}

TEST_F(JobsTest, MetricsOfASingleRunAndAFailedWrite) {
    EXPECT_EQ(Run("--metrics=run.prom /spool 30"), kExitCompleted);
    const std::string& text = fake.writtenFiles["run.prom"];
    EXPECT_NE(text.find("agedrop_files_moved{directory=\"/spool/\"} 1\n"), std::string::npos);
    EXPECT_EQ(FakeLogLines()[4], "Options: --metrics run.prom");  // how the run was made

    // A refused run is measured too; a write that fails changes no status.
    fake.atomicWriteProblem = "write(run.prom): No space left on device";
    EXPECT_EQ(Run("--metrics run.prom /spool x"), kExitArgumentError);
    EXPECT_TRUE(Diagnosed("write(run.prom): No space left on device"));
    fake.files["/jobs/x.conf"] = "/spool 30\n";
    EXPECT_EQ(Run("--metrics run.prom --jobs /jobs"), kExitCompleted);
}

// Where there is no standard error, a run of its own shows the failure in a
// message (as a log that cannot be written); --jobs keeps it with its lines.
TEST_F(JobsTest, AFailedMetricsWriteIsShownWhereTheRunShowsItsProblems) {
    fake.atomicWriteProblem = "write(run.prom): File exists";
    fake.keptCommandOutput = "list(/spool/x): not entered\r\n";  // the sweep's, in its log
    EXPECT_EQ(Run("--metrics run.prom /spool 30"), kExitCompleted);
    EXPECT_TRUE(Diagnosed("write(run.prom): File exists"));
    EXPECT_EQ(fake.commandOutputEnds, std::vector<bool>{true});
    EXPECT_EQ(fake.keptCommandOutput, "");

    fake.commandOutputEnds.clear();
    fake.atomicWriteProblem.clear();
    EXPECT_EQ(Run("--metrics run.prom /spool 30"), kExitCompleted);
    EXPECT_TRUE(fake.commandOutputEnds.empty());

    fake.atomicWriteProblem = "write(run.prom): File exists";
    fake.files["/jobs/x.conf"] = "/spool 30\n";
    EXPECT_EQ(Run("--metrics run.prom --jobs /jobs"), kExitCompleted);
    EXPECT_TRUE(fake.commandOutputEnds.empty()) << "a scheduled task must not wait on a message";
}

TEST(MetricsText, LabelValuesTakeTheFormatsEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"/var/tmp/", "\"/var/tmp/\""},
        {"C:\\Temp\\", "\"C:\\\\Temp\\\\\""},
        {"say \"hi\"\nthere", "\"say \\\"hi\\\"\\nthere\""},
        {"caf\xc3\xa9 \xff\xc3", "\"caf\xc3\xa9 %FF%C3\""},
    };
    for (const auto& [bytes, label] : cases) {
        std::string text;
        AppendLabelValue(text, bytes);
        EXPECT_EQ(text, label);
    }
}

// Who may have written a job file or the jobs directory on Windows, read
// from its security descriptor: the owner, and every entry of its access
// list that applies to it and grants a writing right.
TEST(JobWritersOnWindows, OnlyTrustedAccountsMayOwnOrWrite) {
    const std::string me = "S-1-5-21-1-2-3-1001";
    const std::string users = "S-1-5-32-545";
    const auto allow = [](std::uint32_t mask, const std::string& who, std::uint8_t flags = 0) {
        return AccessEntry{kAccessAllowedEntry, flags, mask, who};
    };
    const std::uint32_t readOnly = 0x1200a9;
    const std::uint32_t full = 0x1f01ff;
    const AccessEntry adminsFull = allow(full, kAdministratorsSid);
    const AccessEntry systemFull = allow(full, kSystemSid);
    const struct {
        SecurityFacts facts;
        std::string problem;
    } cases[] = {
        // What the README's icacls line leaves, and the runner's own.
        {{kAdministratorsSid, true, {adminsFull, systemFull, allow(readOnly, users)}}, ""},
        {{me, true, {allow(full, me), allow(full, kTrustedInstallerSid)}}, ""},
        // %ProgramData%'s inherited entries: users may add files.
        {{kAdministratorsSid, true, {adminsFull, allow(0x116, users)}},
         "writable by name of S-1-5-32-545"},
        {{users, true, {adminsFull}},
         "owned by name of S-1-5-32-545, not Administrators, SYSTEM, TrustedInstaller or you"},
        {{kSystemSid, false, {}}, "writable by everyone (it has no access list)"},
        // Each writing right on its own, generic ones too.
        {{kSystemSid, true, {allow(kWriteData, "S-1-1-0")}}, "writable by name of S-1-1-0"},
        {{kSystemSid, true, {allow(kAppendData, "S-1-1-0")}}, "writable by name of S-1-1-0"},
        {{kSystemSid, true, {allow(kWriteAccessList, "S-1-1-0")}}, "writable by name of S-1-1-0"},
        {{kSystemSid, true, {allow(kWriteOwner, "S-1-1-0")}}, "writable by name of S-1-1-0"},
        {{kSystemSid, true, {allow(kGenericAll, "S-1-1-0")}}, "writable by name of S-1-1-0"},
        {{kSystemSid, true, {allow(kGenericWrite, "S-1-1-0")}}, "writable by name of S-1-1-0"},
        // DELETE, and FILE_DELETE_CHILD on a directory: whoever may take a
        // job file or the directory away may put another in its place.
        {{kSystemSid, true, {allow(0x10000, "S-1-1-0")}}, "writable by name of S-1-1-0"},
        {{kSystemSid, true, {allow(0x40, "S-1-1-0")}}, "writable by name of S-1-1-0"},
        // What grants nothing here: entries only for children, deny entries,
        // CREATOR OWNER and OWNER RIGHTS.
        {{kSystemSid,
          true,
          {allow(full, users, kInheritOnlyFlag), {kAccessDeniedEntry, 0, full, users}}},
         ""},
        {{kSystemSid, true, {allow(full, kCreatorOwnerSid), allow(full, kOwnerRightsSid)}}, ""},
        // An entry whose layout the check does not read is refused, not passed.
        {{kSystemSid, true, {{0x5, 0, 0, ""}}},
         "an access entry of a kind not checked here (type 5)"},
    };
    for (const auto& [facts, problem] : cases)
        EXPECT_EQ(ForeignWriterProblem(facts, me,
                                       [](const std::string& sid) { return "name of " + sid; }),
                  problem)
            << facts.owner << ", " << facts.entries.size() << " entries";
    // A runner whose account could not be read trusts no owner or entry
    // whose account could not be read either.
    EXPECT_NE(ForeignWriterProblem({"", true, {allow(full, "")}}, "",
                                   [](const std::string& sid) { return "name of " + sid; }),
              "");
}

}  // namespace
