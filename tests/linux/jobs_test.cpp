// --jobs and --metrics with the real binary: the job files it reads and
// refuses, the logs it writes, and the metrics as Prometheus's own parser
// reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>
#include <utility>

#include "test_support.h"

namespace {

// Runs the binary on job files written by each test, then compares its output, the logs named
// after the job files and the metrics with what those lines should have done. SetUp makes two like
// directories, spool and cache, each with a 12-byte file 100 days old and a new empty one, so a
// job of 30 days finds exactly one file in either. The metrics are read back through Python's
// Prometheus parser rather than compared as text, which also checks that their format is valid.
class JobsEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeDirectory(jobs);
        // Open to everyone because the run as nobody must be able to create its log here.
        MakeDirectory(start, 0777);
        MakeDirectory(scratch / "data");
        for (const char* name : {"spool", "cache"}) {
            MakeDirectory(scratch / name, 0777);
            WriteFile(scratch / name + "/old.txt", "twelve bytes");
            SetModificationTime(scratch / name + "/old.txt", DaysAgo(100));
            WriteFile(scratch / name + "/new.txt");
        }
    }

    ProcessResult Agedrop(const std::vector<std::string>& args, RunOptions options = {}) {
        // emplace leaves a value that is already there, so a test can pass its own XDG_STATE_HOME.
        options.environment.emplace("XDG_STATE_HOME", scratch / "state");
        return RunAgedrop(args, std::move(options), start, scratch / "data");
    }

    void WriteJobFile(const std::string& name, const std::string& lines, int mode = 0644) {
        WriteFile(jobs + "/" + name, lines);
        // chmod is not subject to the umask, so a mode such as 0666 arrives exactly as asked; the
        // refusal tests depend on that.
        chmod((jobs + "/" + name).c_str(), mode);
    }

    ScratchDirectory scratch;
    // Members are initialised in the order they are declared, so this and `start` must stay below
    // `scratch`, whose path they use.
    std::string jobs = scratch / "jobs";
    std::string start = scratch / "start";
};

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Each sample as "name{label}" and its value, as prometheus_client's parser
// reads the file (a label's '\\' and line feed escaped again, to keep one
// sample a line); empty with the parser's complaint in `error` when it
// cannot.
std::map<std::string, double> ParsedMetrics(const std::string& path, std::string& error) {
    const char* script =
        "import sys\n"
        "from prometheus_client.parser import text_string_to_metric_families\n"
        "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
        "    for s in family.samples:\n"
        "        labels = ','.join(v.replace('\\\\', '\\\\\\\\').replace('\\n', '\\\\n')\n"
        "                          for k, v in sorted(s.labels.items()))\n"
        "        print(s.name + '{' + labels + '}\\t' + repr(s.value))\n";
    // With -c, Python puts the path that follows the script in sys.argv[1].
    const ProcessResult parsed = RunProcess({"/usr/bin/python3", "-c", script, path}, {});
    error = parsed.exitStatus == 0 ? "" : parsed.err;
    std::map<std::string, double> samples;
    std::istringstream lines(parsed.out);
    std::string line;
    while (std::getline(lines, line)) {
        // The last tab is the separator: a label may contain tabs itself, while the printed value
        // never does.
        const std::size_t tab = line.rfind('\t');
        if (tab != std::string::npos)
            samples[line.substr(0, tab)] = std::stod(line.substr(tab + 1));
    }
    return samples;
}

TEST_F(JobsEndToEndTest, RunsEveryLineLogsPerFileAndWritesMetricsPrometheusReads) {
    // The comment line counts, so the two jobs of this file are reported as spool.conf:2 and
    // spool.conf:3.
    WriteJobFile("spool.conf", "# nightly\n" + scratch / "spool" + " 30\n--exclude *.pid " +
                                   scratch / "cache" + " 30 -r -n\n");
    // The second line has a word where the days belong, so it must fail on its own without undoing
    // the line before it.
    WriteJobFile("tidy.conf", "--purge 30 -n\n" + scratch / "cache" + " soon\n");
    // Does not end in .conf, so it must not be read; its job of 0 days would otherwise add a line
    // to the output.
    WriteJobFile("spool.conf.orig", scratch / "cache 0\n");
    WriteFile(start + "/spool.log", "yesterday's log");

    const std::string metrics = scratch / "agedrop.prom";
    const ProcessResult result = Agedrop({"--metrics", metrics, "--jobs", jobs});

    // One refused line is enough to make the whole run exit with 2, although the other three jobs
    // end with 0.
    EXPECT_EQ(result.exitStatus, 2) << result.err;
    // The delete run names its record and its undo, on its line and in its log.
    std::smatch named;
    // The run's name is not known beforehand, so it is taken from the output, up to the next space
    // or comma, and used in the checks that follow.
    ASSERT_TRUE(std::regex_search(result.out, named, std::regex("; run ([^ ,]+),"))) << result.out;
    const std::string runAndUndo =
        "run " + named[1].str() + ", undo with: agedrop --undo " + named[1].str();
    EXPECT_NE(Agedrop({"--runs"}).out.find(named[1].str()), std::string::npos);
    EXPECT_EQ(result.out,
              "jobs(spool.conf:2): exit 0, 1 file moved; " + runAndUndo +
                  "\n"
                  "jobs(spool.conf:3): exit 0, 1 file eligible\n"
                  "agedrop: 0 runs older than 30 days: 0 files, 0 bytes would be freed\n"
                  "jobs(tidy.conf:1): exit 0, 0 files eligible\n"
                  "jobs(tidy.conf:2): exit 2, 0 files moved\n");
    EXPECT_NE(result.err.find("jobs(tidy.conf:2): Invalid 'days' argument passed:\n"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(Exists(scratch / "spool/old.txt"));
    EXPECT_TRUE(Exists(scratch / "cache/old.txt"));

    const std::string log = ReadFile(start + "/spool.log");
    EXPECT_EQ(log.find("yesterday's"), std::string::npos);
    // Both jobs of spool.conf share one log: the first replaces yesterday's text and the second
    // adds to what the first wrote.
    EXPECT_EQ(Occurrences(log, "agedrop activity log for "), 2u);
    EXPECT_EQ(Occurrences(log, "Number of files deleted: 1\r\n"), 1u);
    EXPECT_EQ(Occurrences(log, "Number of files eligible for deletion: 1\r\n"), 1u);
    EXPECT_EQ(Occurrences(log, "\r\n" + runAndUndo + "\r\n"), 1u);
    // Neither a purge that only reports nor a refused line leaves a log.
    EXPECT_FALSE(Exists(start + "/tidy.log"));
    EXPECT_FALSE(Exists(start + "/agedrop.log"));

    struct stat status {};
    ASSERT_EQ(stat(metrics.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u) << "a collector of another user reads it";
    std::string error;
    const std::map<std::string, double> samples = ParsedMetrics(metrics, error);
    ASSERT_EQ(error, "");
    // Six metrics for each of the four job lines; the refused one has its samples too.
    EXPECT_EQ(samples.size(), 6u * 4u);
    EXPECT_EQ(samples.at("agedrop_files_moved{spool.conf:2}"), 1);
    EXPECT_EQ(samples.at("agedrop_bytes_moved{spool.conf:2}"), 12);
    EXPECT_EQ(samples.at("agedrop_files_selected{spool.conf:3}"), 1);
    EXPECT_EQ(samples.at("agedrop_files_moved{spool.conf:3}"), 0);
    EXPECT_EQ(samples.at("agedrop_exit_status{tidy.conf:2}"), 2);
    EXPECT_NEAR(samples.at("agedrop_last_run_timestamp_seconds{spool.conf:2}"),
                static_cast<double>(time(nullptr)), 60);
}

TEST_F(JobsEndToEndTest, SingleRunMetricsNameTheDirectoryWhateverItsBytes) {
    // Holds a space, quotes, a backslash and a line feed; the last three must be escaped in a
    // label for the parser to accept the file.
    const std::string odd = scratch / "a \"b\"\\c\nd";
    MakeDirectory(odd);
    WriteFile(odd + "/old.txt");
    SetModificationTime(odd + "/old.txt", DaysAgo(100));
    const std::string metrics = scratch / "single.prom";

    EXPECT_EQ(Agedrop({"--metrics=" + metrics, odd, "30", "-n"}).exitStatus, 0);

    std::string error;
    const std::map<std::string, double> samples = ParsedMetrics(metrics, error);
    ASSERT_EQ(error, "");
    // The parser gives back the plain name, and the script then escapes just the backslash and the
    // line feed again, so the quotes stand bare here.
    const std::string label = scratch.path() + "/a \"b\"\\\\c\\nd/";
    EXPECT_EQ(samples.at("agedrop_files_selected{" + label + "}"), 1) << ReadFile(metrics);
    // A file that cannot be written changes nothing of the run.
    const ProcessResult unwritable =
        Agedrop({"--metrics", scratch / "none/m.prom", scratch / "spool", "30", "-n"});
    EXPECT_EQ(unwritable.exitStatus, 0);
    EXPECT_NE(unwritable.err.find("(" + scratch / "none"), std::string::npos) << unwritable.err;
}

TEST_F(JobsEndToEndTest, JobFilesOthersCouldHaveWrittenAreRefused) {
    const Account other = TestAccount("agedrop-usr");
    if (geteuid() != 0 || !other.valid()) GTEST_SKIP() << "needs root and a second account";
    const std::string job = scratch / "spool" + " 30\n";
    WriteJobFile("a-theirs.conf", job);
    ASSERT_EQ(chown((jobs + "/a-theirs.conf").c_str(), other.uid, other.gid), 0);
    WriteJobFile("b-open.conf", job, 0666);
    // The same valid job as in the others, so what is refused below is the link and not the text
    // it leads to.
    WriteFile(scratch / "elsewhere.conf", job);
    ASSERT_EQ(symlink((scratch / "elsewhere.conf").c_str(), (jobs + "/c-link.conf").c_str()), 0);
    // Last by name, to show that the refusals before it do not keep a good file from running.
    WriteJobFile("d-mine.conf", scratch / "cache" + " 30 -n\n");

    const ProcessResult result = Agedrop({"--jobs", jobs});

    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "jobs(d-mine.conf:1): exit 0, 1 file eligible\n");
    for (const std::string& refusal : {
             "jobs(a-theirs.conf): open(" + jobs + "/a-theirs.conf): owned by user " +
                 std::to_string(other.uid) + ", neither root nor you\n",
             "jobs(b-open.conf): open(" + jobs + "/b-open.conf): writable by others (chmod go-w)\n",
             "jobs(c-link.conf): open(" + jobs + "/c-link.conf): is a symbolic link\n",
         })
        EXPECT_NE(result.err.find(refusal), std::string::npos) << refusal << result.err;
    // The three refused files name spool without -n, so any of them, had it run, would have moved
    // this file.
    EXPECT_TRUE(Exists(scratch / "spool/old.txt"));

    // A directory another user may write is refused whole.
    chmod(jobs.c_str(), 0777);
    // Even d-mine.conf, which ran a moment ago, must not run now: the output is empty.
    const ProcessResult open = Agedrop({"--jobs", jobs});
    EXPECT_EQ(open.exitStatus, 2);
    EXPECT_EQ(open.out, "");
    EXPECT_EQ(open.err, "jobs(" + jobs + "): writable by others (chmod go-w)\n");
}

TEST_F(JobsEndToEndTest, AListingCutShortRunsNoJob) {
    // The sanitizers' runtime must come first; a preloaded library would not.
    if (AGEDROP_SANITIZED || AGEDROP_THREAD_SANITIZED) GTEST_SKIP() << "preloads a library";
    // Neither job has -n, so one that ran would show as a missing old.txt at the end.
    WriteJobFile("a.conf", scratch / "spool" + " 30\n");
    WriteJobFile("b.conf", scratch / "cache" + " 30\n");
    RunOptions failing;
    // The library counts calls over the whole process, not per directory: the first readdir
    // succeeds and the next one fails.
    failing.environment["LD_PRELOAD"] = AGEDROP_FAILING_READDIR;

    const ProcessResult result = Agedrop({"--jobs", jobs}, failing);

    // Not the jobs of the entries read before the error, as if they were all.
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "list(" + jobs + "): Input/output error\n");
    EXPECT_TRUE(Exists(scratch / "spool/old.txt"));
    EXPECT_TRUE(Exists(scratch / "cache/old.txt"));
}

TEST_F(JobsEndToEndTest, AUsersJobsAreUnderHerConfigurationByDefault) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    MakeDirectory(scratch / "config");
    MakeDirectory(scratch / "config/agedrop");
    // Points the fixture at the default place, so that WriteJobFile writes where a bare --jobs
    // looks.
    jobs = scratch / "config/agedrop/jobs.d";
    MakeDirectory(jobs);
    WriteJobFile("mine.conf", scratch / "cache" + " 30 -n\n");
    RunOptions nobody;
    nobody.asNobody = true;
    nobody.environment["XDG_CONFIG_HOME"] = scratch / "config";

    // The job file belongs to root, who made it, and not to the user running; root's files are
    // accepted from any account.
    const ProcessResult result = Agedrop({"--jobs"}, nobody);

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "jobs(mine.conf:1): exit 0, 1 file eligible\n");
    EXPECT_TRUE(Exists(start + "/mine.log"));
}

// In a directory every user may write (as node-exporter's textfile directory
// may be), another user takes every name she can foresee, and puts a link of
// hers where the file goes; the run, whose process id she knows (1, in a
// namespace of its own), still writes the file, and only it.
TEST_F(JobsEndToEndTest, MetricsInADirectoryOthersWriteCannotBeStoppedNorRedirected) {
    const Account attacker = TestAccount("agedrop-atk");
    if (geteuid() != 0 || !attacker.valid()) GTEST_SKIP() << "needs root and a second account";
    // Tries the namespace on a harmless command first, so a system that forbids it skips the test
    // instead of failing it.
    if (RunProcess({"/usr/bin/unshare", "--pid", "--fork", "/bin/true"}, {}).exitStatus != 0)
        GTEST_SKIP() << "cannot make a process namespace here";
    const std::string shared = scratch / "shared";
    MakeDirectory(shared);
    // Set by chmod because the umask would trim the mode at creation. The sticky bit, as on /tmp,
    // keeps users from removing or renaming each other's files.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    WriteFile(scratch / "victim", "root's own\n");
    RunOptions asAttacker;
    asAttacker.asUser = attacker.name;
    // Takes the temporary name of each process id from 1 to 4096, mode 'x' failing if one already
    // exists, and then links m.prom to the file given as second argument.
    const char* squat =
        "import os, sys\n"
        "for pid in range(1, 4097):\n"
        "    open(os.path.join(sys.argv[1], '.m.prom.%d.tmp' % pid), 'x').close()\n"
        "os.symlink(sys.argv[2], os.path.join(sys.argv[1], 'm.prom'))\n";
    ASSERT_EQ(RunProcess({"/usr/bin/python3", "-c", squat, shared, scratch / "victim"}, asAttacker)
                  .exitStatus,
              0);

    RunOptions options;
    options.workingDirectory = start;
    options.environment.emplace("XDG_STATE_HOME", scratch / "state");
    options.environment.emplace("XDG_DATA_HOME", scratch / "data");
    // --pid applies to the children of unshare and not to itself, so --fork is needed for the
    // binary to become process 1.
    const ProcessResult result =
        RunProcess({"/usr/bin/unshare", "--pid", "--fork", kBinary, "--metrics", shared + "/m.prom",
                    scratch / "spool", "30", "-n"},
                   options);

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    struct stat status {};
    // lstat, not stat: had the link survived, stat would follow it to the victim, a regular file
    // of root's as well, and the checks below would pass wrongly.
    ASSERT_EQ(lstat((shared + "/m.prom").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_uid, 0u);
    std::string error;
    std::map<std::string, double> samples = ParsedMetrics(shared + "/m.prom", error);
    EXPECT_EQ(error, "");
    // Indexing yields 0 for a sample that is absent, so a failed parse shows as a failed
    // expectation instead of an exception. The division binds before the additions, so the label
    // is the path of spool with a closing slash.
    EXPECT_EQ(samples["agedrop_files_selected{" + scratch / "spool/}"], 1);
    EXPECT_EQ(ReadFile(scratch / "victim"), "root's own\n");
    // Hers untouched, and nothing of the run's left beside them.
    const std::vector<std::string> names = ListingOrder(shared);
    // The 4096 names taken beforehand and m.prom itself; a temporary file left by the run would
    // make 4098.
    EXPECT_EQ(names.size(), 4097u);
    // The name that process id 1 would have led to, still owned by the one who took it.
    ASSERT_EQ(lstat((shared + "/.m.prom.1.tmp").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, attacker.uid);
}

}  // namespace
