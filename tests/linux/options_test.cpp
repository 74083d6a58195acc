// The options before the path, with the real binary on real trees: what each
// keeps and moves, what the log says of it, and how a bad value is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "test_support.h"

namespace {

enum class Lock { None, Flock, SharedFlock, Posix, PosixRead, OpenFileDescription };

// A file of a case's tree, its content its own path, its times in days
// before the run's clock (the access time as the modification time unless
// given); or a directory, when the path ends in "/".
struct Entry {
    std::string path;
    int modifiedDaysAgo = 100;
    int accessedDaysAgo = -1;
    Lock lock = Lock::None;
    long size = -1;  // its path, as content, where -1
};
using Tree = std::vector<Entry>;

const Tree kNames = {{"a.log"},           {"a.pid"},     {"new.log", 1},
                     {"sub/b.log"},       {"sub/b.pid"}, {"cache/keep/c.log"},
                     {"cache/drop/d.log"}};
// Five old files, one alone, and the start directory's young file that
// counts among its newest.
const Tree kAges = {{"young", 1},     {"old", 100},     {"older", 101},
                    {"five/f1", 100}, {"five/f2", 101}, {"five/f3", 102},
                    {"five/f4", 103}, {"five/f5", 104}, {"one/only", 100}};
const Tree kPrune = {
    {"old"},    {"deep/er/old"},   {"deep/old"},   {"mixed/old"},  {"mixed/young", 1},
    {"empty/"}, {"holder/inner/"}, {"holder/old"}, {"dotted/old"}, {"dotted/.hidden"}};
const Tree kEmptied = {{"old"}, {"a/b/old"}};
const Tree kTimes = {{"m-old", 100, 1}, {"a-old", 1, 100}, {"both-old", 100, 100}, {"young", 1}};
const Tree kLocks = {{"flock", 100, -1, Lock::Flock},
                     {"flock-shared", 100, -1, Lock::SharedFlock},
                     {"posix", 100, -1, Lock::Posix},
                     {"posix-read", 100, -1, Lock::PosixRead},
                     {"ofd", 100, -1, Lock::OpenFileDescription},
                     {"free"}};
const Tree kSizes = {{"under-1k", 100, -1, Lock::None, 1023}, {"1k", 100, -1, Lock::None, 1024},
                     {"over-1k", 100, -1, Lock::None, 1025},  {"2k", 100, -1, Lock::None, 2048},
                     {"young-4k", 1, -1, Lock::None, 4096},   {"empty", 100, -1, Lock::None, 0}};

// What a run with the options moves and logs; every other file stays. A
// case runs 200 days ahead with `clockDaysAhead`, through faketime: a
// status change or a birth, always now, cannot be set back. Such a case
// gives --clock-ok: the file system's clock stays behind.
struct Case {
    const Tree* tree;
    std::vector<std::string> options;       // before the path
    std::vector<std::string> moved;         // the files that go, below the tree
    std::vector<std::string> removed = {};  // the directories pruned, in the log's order
    std::vector<std::string> notEntered = {};
    std::vector<std::string> skipped = {};  // locked, named on standard error
    std::vector<std::string> flags = {"-r"};
    int clockDaysAhead = 0;
};

// clang-format off
const std::vector<Case> kCases = {
    {&kNames, {}, {"a.log", "a.pid", "sub/b.log", "sub/b.pid", "cache/keep/c.log",
                   "cache/drop/d.log"}},
    {&kNames, {"--exclude", "*.pid"}, {"a.log", "sub/b.log", "cache/keep/c.log",
                                       "cache/drop/d.log"}},
    // With a "/", the path below the start directory is matched, not the name.
    {&kNames, {"--exclude", "sub/*.pid"}, {"a.log", "a.pid", "sub/b.log", "cache/keep/c.log",
                                           "cache/drop/d.log"}},
    {&kNames, {"--exclude", "cache/keep", "--exclude", "*.log"}, {"a.pid", "sub/b.pid"}, {},
     {"cache/keep"}},
    {&kNames, {"--exclude=*/keep"}, {"a.log", "a.pid", "sub/b.log", "sub/b.pid",
                                     "cache/drop/d.log"}, {}, {"cache/keep"}},
    {&kNames, {"--exclude", "sub"}, {"a.log", "a.pid", "cache/keep/c.log", "cache/drop/d.log"}, {},
     {"sub"}},

    {&kAges, {"--keep-newest", "2"}, {"older", "five/f3", "five/f4", "five/f5"}},
    {&kAges, {"--keep-newest=0"}, {"old", "older", "five/f1", "five/f2", "five/f3", "five/f4",
                                   "five/f5", "one/only"}},

    // Deepest first; never a directory empty before the run, nor one that
    // still holds a file, young or hidden.
    {&kPrune, {"--prune-empty"}, {"old", "deep/er/old", "deep/old", "mixed/old", "holder/old",
                                  "dotted/old"}, {"deep/er", "deep"}},
    {&kPrune, {}, {"old", "deep/er/old", "deep/old", "mixed/old", "holder/old", "dotted/old"}},
    {&kPrune, {"--prune-empty"}, {}, {}, {}, {}, {"-r", "-n"}},
    // The start directory stays, emptied.
    {&kEmptied, {"--prune-empty"}, {"old", "a/b/old"}, {"a/b", "a"}},

    // Changed and made today, whatever the other times say.
    {&kTimes, {"--age-by", "modified"}, {"m-old", "both-old"}},
    {&kTimes, {"--age-by", "accessed"}, {"a-old", "both-old"}},
    {&kTimes, {"--age-by", "changed"}, {}},
    {&kTimes, {"--age-by", "created"}, {}},
    {&kTimes, {"--age-by", "newest"}, {}},
    {&kTimes, {"--age-by", "changed", "--clock-ok"}, {"m-old", "a-old", "both-old", "young"}, {},
     {}, {}, {"-r"}, 200},
    {&kTimes, {"--age-by=created", "--clock-ok"}, {"m-old", "a-old", "both-old", "young"}, {}, {},
     {}, {"-r"}, 200},
    {&kTimes, {"--age-by", "newest", "--clock-ok"}, {"both-old"}, {}, {}, {}, {"-r"}, 200},

    // Locks only advise: without the option every locked file goes.
    {&kLocks, {}, {"flock", "flock-shared", "posix", "posix-read", "ofd", "free"}},
    {&kLocks, {"--skip-locked", "--json"}, {"free"}, {}, {},
     {"flock", "flock-shared", "posix", "posix-read", "ofd"}},

    // Byte for byte, both ends included, and old enough all the same.
    {&kSizes, {"--min-size", "1K"}, {"1k", "over-1k", "2k"}},
    {&kSizes, {"--max-size=1024"}, {"under-1k", "1k", "empty"}},
    {&kSizes, {"--min-size", "1025", "--max-size", "2k"}, {"over-1k", "2k"}},
    {&kSizes, {"--min-size", "1k", "--max-size", "1024"}, {"1k"}},
    {&kSizes, {"--max-size", "0"}, {"empty"}},
};

// A bad value of each, refused before anything is logged or moved.
const std::vector<std::pair<std::vector<std::string>, std::string>> kRefusals = {
    {{"--exclude", "["}, "Invalid '--exclude' argument passed: a \"[\" never closed"},
    {{"--exclude="}, "Invalid '--exclude' argument passed: a value is needed"},
    {{"--keep-newest", "-1"}, "Invalid '--keep-newest' argument passed: not a number of files: -1"},
    {{"--keep-newest", "1", "--keep-newest", "2"},
     "Invalid '--keep-newest' argument passed: given twice"},
    {{"--prune-empty=yes"}, "Invalid '--prune-empty' argument passed: it takes no value"},
    {{"--age-by=sideways"}, "Invalid '--age-by' argument passed: not one of modified, accessed, "
                            "changed, created, newest: sideways"},
    {{"--skip-locked=1"}, "Invalid '--skip-locked' argument passed: it takes no value"},
    {{"--json=1"}, "Invalid '--json' argument passed: it takes no value"},
    {{"--min-size="}, "Invalid '--min-size' argument passed: a value is needed"},
    {{"--min-size", "-1"}, "Invalid '--min-size' argument passed: not a size (whole bytes, or "
                           "with K, M or G): -1"},
    {{"--max-size", "1.5K"}, "Invalid '--max-size' argument passed: not a size (whole bytes, "
                             "or with K, M or G): 1.5K"},
    {{"--max-size", "1T"}, "Invalid '--max-size' argument passed: not a size (whole bytes, or "
                           "with K, M or G): 1T"},
    {{"--min-size", "abc"}, "Invalid '--min-size' argument passed: not a size (whole bytes, or "
                            "with K, M or G): abc"},
    {{"--min-size", "K"}, "Invalid '--min-size' argument passed: not a size (whole bytes, or "
                          "with K, M or G): K"},
    {{"--max-size", "9223372036854775808"},
     "Invalid '--max-size' argument passed: too large a size: 9223372036854775808"},
    {{"--max-size", "8589934592G"},
     "Invalid '--max-size' argument passed: too large a size: 8589934592G"},
    {{"--min-size", "2K", "--max-size", "1K"},
     "Invalid '--max-size' argument passed: --min-size 2K is more than --max-size 1K"},
};
// clang-format on

// Another program holding a lock on a file, from when it says so until the
// object goes, when its process group is killed.
class LockHolder {
  public:
    LockHolder(const std::string& path, Lock lock) {
        // A POSIX lock is taken by a process of its own: Python's lockf.
        const std::string holdPosix =
            "import fcntl, sys, time\nf = open(sys.argv[1], 'r+')\n"
            "fcntl.lockf(f, getattr(fcntl, sys.argv[2]))\nprint('ready', flush=True)\n"
            "time.sleep(30)\n";
        const std::string holdFlock = "echo ready; exec sleep 30";
        const std::string holdOfd =
            "import fcntl, struct, sys, time\nf = open(sys.argv[1], 'r+')\n"
            "fcntl.fcntl(f, fcntl.F_OFD_SETLK, struct.pack('hhqqi', fcntl.F_WRLCK, 0, 0, 0, 0))\n"
            "print('ready', flush=True)\ntime.sleep(30)\n";
        std::vector<std::string> argv;
        if (lock == Lock::Flock) argv = {"/usr/bin/flock", path, "/bin/sh", "-c", holdFlock};
        if (lock == Lock::SharedFlock)
            argv = {"/usr/bin/flock", "-s", path, "/bin/sh", "-c", holdFlock};
        if (lock == Lock::Posix) argv = {"/usr/bin/python3", "-c", holdPosix, path, "LOCK_EX"};
        if (lock == Lock::PosixRead) argv = {"/usr/bin/python3", "-c", holdPosix, path, "LOCK_SH"};
        if (lock == Lock::OpenFileDescription) argv = {"/usr/bin/python3", "-c", holdOfd, path};
        int ready[2];
        // Not left open in the program under test.
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(ready[1], 1);
            std::vector<char*> args;
            for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);
        close(ready[1]);
        // Open until the holder goes: it may write its word in pieces.
        said_ = ready[0];
        char said[16] = {};
        locked_ = pid_ > 0 && read(said_, said, sizeof said) > 0;
    }
    ~LockHolder() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (said_ >= 0) close(said_);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool locked() const { return locked_; }

  private:
    pid_t pid_ = -1;
    int said_ = -1;
    bool locked_ = false;
};

std::string Parent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Every directory of the tree, those its files imply included.
std::set<std::string> Directories(const Tree& tree) {
    std::set<std::string> directories;
    for (const Entry& entry : tree) {
        std::string directory = entry.path.back() == '/'
                                    ? entry.path.substr(0, entry.path.size() - 1)
                                    : Parent(entry.path);
        for (; !directory.empty(); directory = Parent(directory)) directories.insert(directory);
    }
    return directories;
}

std::string Content(const Entry& entry) {
    return entry.size < 0 ? entry.path : std::string(static_cast<std::size_t>(entry.size), 'x');
}

void MakeTree(const std::string& root, const Tree& tree, std::time_t runClock) {
    MakeDirectory(root);
    for (const std::string& directory : Directories(tree)) MakeDirectory(root + "/" + directory);
    for (const Entry& entry : tree) {
        if (entry.path.back() == '/') continue;
        const std::string path = root + "/" + entry.path;
        WriteFile(path, Content(entry));
        const int accessed =
            entry.accessedDaysAgo >= 0 ? entry.accessedDaysAgo : entry.modifiedDaysAgo;
        const timespec times[2] = {{runClock - accessed * 86400L, 0},
                                   {runClock - entry.modifiedDaysAgo * 86400L, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }
}

std::string AgeBy(const std::vector<std::string>& options) {
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] == "--age-by" && i + 1 < options.size()) return options[i + 1];
        if (options[i].rfind("--age-by=", 0) == 0) return options[i].substr(9);
    }
    return "modified";
}

// The date the log's "Compare date" starts with: of the time --age-by names.
std::string CompareDate(const std::string& path, const std::string& ageBy) {
    struct statx status {};
    EXPECT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &status), 0);
    std::time_t when = status.stx_mtime.tv_sec;
    if (ageBy == "accessed") when = status.stx_atime.tv_sec;
    if (ageBy == "changed") when = status.stx_ctime.tv_sec;
    if (ageBy == "created") when = status.stx_btime.tv_sec;
    if (ageBy == "newest")
        when = std::max(
            {when, std::time_t{status.stx_atime.tv_sec}, std::time_t{status.stx_ctime.tv_sec}});
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%Y", &local);
    return text;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

std::ptrdiff_t LineIndex(const std::vector<std::string>& lines, const std::string& line) {
    const auto found = std::find(lines.begin(), lines.end(), line);
    return found == lines.end() ? -1 : found - lines.begin();
}

// The options as the log's header names them: each value after a blank.
std::string OptionsText(const std::vector<std::string>& options) {
    std::string text = Joined(options);
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find(" --", at + 1)) {
        const std::size_t equals = text.find('=', at);
        if (equals != std::string::npos && equals < text.find(' ', at + 1)) text[equals] = ' ';
    }
    return text;
}

// The lines of standard error, sorted: a sweep's order is the listing's.
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

class OptionsTest : public ::testing::Test {
  protected:
    // A case's own tree, start directory and trash, under `name`.
    std::string MakeCase(const std::string& name, const Tree& tree, std::time_t runClock) {
        const std::string directory = scratch / name;
        MakeDirectory(directory);
        MakeDirectory(directory + "/start");
        MakeDirectory(directory + "/data");
        MakeTree(directory + "/tree", tree, runClock);
        return directory;
    }

    ProcessResult Run(const std::string& directory, const std::vector<std::string>& options,
                      const std::vector<std::string>& flags, int clockDaysAhead = 0) {
        std::vector<std::string> argv{kBinary};
        if (clockDaysAhead != 0) {
            const std::time_t runClock = time(nullptr) + clockDaysAhead * 86400L;
            std::tm fields{};
            gmtime_r(&runClock, &fields);
            char date[32];
            std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &fields);
            argv.insert(argv.begin(), {"/usr/bin/faketime", date});
        }
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {directory + "/tree", "30"});
        argv.insert(argv.end(), flags.begin(), flags.end());
        RunOptions run;
        run.workingDirectory = directory + "/start";
        run.environment = {{"XDG_DATA_HOME", directory + "/data"},
                           // faketime is preloaded ahead of the sanitizers' runtime.
                           {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
        return RunProcess(argv, run);
    }

    ScratchDirectory scratch;
};

// The files `moved` are in the trash under their paths, every other file in
// place with its content; the directories `removed` are gone, every other there.
void ExpectTreeAfter(const std::string& directory, const Tree& tree,
                     const std::vector<std::string>& moved,
                     const std::vector<std::string>& removed) {
    const std::string root = directory + "/tree";
    std::set<std::string> movedPaths;
    for (const std::string& name : moved) movedPaths.insert(root + "/" + name);
    std::set<std::string> trashed;
    for (const auto& [name, original] : TrashContents(directory + "/data/Trash"))
        trashed.insert(original);
    EXPECT_EQ(trashed, movedPaths);
    for (const Entry& entry : tree) {
        if (entry.path.back() == '/' || movedPaths.count(root + "/" + entry.path) != 0) continue;
        EXPECT_TRUE(ReadFile(root + "/" + entry.path) == Content(entry)) << entry.path;
    }
    for (const std::string& name : Directories(tree)) {
        const bool gone = std::find(removed.begin(), removed.end(), name) != removed.end();
        EXPECT_EQ(Exists(root + "/" + name), !gone) << name;
    }
    EXPECT_TRUE(Exists(root));
}

// The log names the options, each file moved with the date --age-by gives,
// each directory removed after its own block, and no excluded one entered.
void ExpectLog(const std::string& directory, const Case& c,
               std::map<std::string, std::string>& compareDates) {
    const std::string root = directory + "/tree/";
    const std::vector<std::string> lines = CrLfLines(ReadFile(directory + "/start/agedrop.log"));
    const auto optionsLine = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Options:", 0) == 0;
    });
    EXPECT_EQ(optionsLine == lines.end() ? "" : *optionsLine,
              c.options.empty() ? "" : "Options: " + OptionsText(c.options));
    std::set<std::string> deleted;
    std::vector<std::string> removedLines;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("Delete      : " + root, 0) == 0) {
            const std::string name = lines[i].substr(14 + root.size());
            deleted.insert(name);
            EXPECT_EQ(lines[i + 1].rfind("Compare date: " + compareDates[name], 0), 0u)
                << lines[i + 1] << " for " << name;
        }
        if (lines[i].rfind("Removed empty directory: ", 0) == 0) removedLines.push_back(lines[i]);
    }
    EXPECT_EQ(deleted, std::set<std::string>(c.moved.begin(), c.moved.end()));
    std::vector<std::string> expectedRemoved;
    for (const std::string& name : c.removed) {
        expectedRemoved.push_back("Removed empty directory: " + root + name + "/");
        EXPECT_GT(LineIndex(lines, expectedRemoved.back()),
                  LineIndex(lines, "End directory: " + root + name + "/"));
    }
    EXPECT_EQ(removedLines, expectedRemoved);
    for (const std::string& name : c.notEntered)
        EXPECT_EQ(LineIndex(lines, "Begin directory: " + root + name + "/"), -1) << name;
}

TEST_F(OptionsTest, EachOptionKeepsAndMovesWhatItSaysAndLogsItself) {
    for (std::size_t index = 0; index < kCases.size(); ++index) {
        const Case& c = kCases[index];
        SCOPED_TRACE("case " + std::to_string(index) + ": " + Joined(c.options) + " " +
                     Joined(c.flags));
        const std::time_t runClock = time(nullptr) + c.clockDaysAhead * 86400L;
        const std::string directory = MakeCase(std::to_string(index), *c.tree, runClock);
        std::map<std::string, std::string> compareDates;
        for (const std::string& name : c.moved)
            compareDates[name] = CompareDate(directory + "/tree/" + name, AgeBy(c.options));
        std::vector<std::unique_ptr<LockHolder>> holders;
        for (const Entry& entry : *c.tree) {
            if (entry.lock == Lock::None) continue;
            holders.push_back(
                std::make_unique<LockHolder>(directory + "/tree/" + entry.path, entry.lock));
            ASSERT_TRUE(holders.back()->locked()) << entry.path;
        }

        const ProcessResult result = Run(directory, c.options, c.flags, c.clockDaysAhead);
        holders.clear();

        EXPECT_EQ(result.exitStatus, 0) << result.err;
        std::vector<std::string> skipped;
        for (const std::string& name : c.skipped)
            skipped.push_back("skip(" + directory + "/tree/" + name +
                              "): locked by another process");
        std::sort(skipped.begin(), skipped.end());
        EXPECT_EQ(SortedLines(result.err), skipped);
        if (std::find(c.options.begin(), c.options.end(), "--json") != c.options.end()) {
            EXPECT_NE(result.out.find("\"files_moved\":" + std::to_string(c.moved.size()) +
                                      ",\"passed_over\":" + std::to_string(c.skipped.size())),
                      std::string::npos)
                << result.out;
        } else {
            EXPECT_EQ(result.out, "");
        }
        ExpectTreeAfter(directory, *c.tree, c.moved, c.removed);
        ExpectLog(directory, c, compareDates);
    }
}

TEST_F(OptionsTest, BadValueIsRefusedBeforeAnythingIsLoggedOrMoved) {
    for (std::size_t index = 0; index < kRefusals.size(); ++index) {
        const auto& [options, refusal] = kRefusals[index];
        SCOPED_TRACE(Joined(options));
        const std::string directory = MakeCase(std::to_string(index), kNames, time(nullptr));
        const ProcessResult result = Run(directory, options, {"-r"});
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, refusal + "\n\nenter Agedrop -? for more information.\n");
        EXPECT_FALSE(Exists(directory + "/start/agedrop.log"));
        ExpectTreeAfter(directory, kNames, {}, {});
    }
}

TEST_F(OptionsTest, KeepNewestKeepsExactlyNOfFilesThatShareATime) {
    // Which of them stay, their names decide: the same in the report as in
    // the run that moves them.
    const std::string directory =
        MakeCase("same", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"older", 101}}, time(nullptr));
    const ProcessResult report = Run(directory, {"--keep-newest", "2"}, {"-n"});
    ASSERT_EQ(report.exitStatus, 0) << report.err;
    const std::string reported = ReadFile(directory + "/start/agedrop.log");
    const ProcessResult result = Run(directory, {"--keep-newest", "2"}, {});
    ASSERT_EQ(result.exitStatus, 0) << result.err;

    const std::vector<std::string> left = ListingOrder(directory + "/tree");
    EXPECT_EQ(left.size(), 2u);
    for (const std::string& name : left) {
        EXPECT_NE(name, "older");
        EXPECT_EQ(reported.find("/tree/" + name + "\r\n"), std::string::npos) << name;
    }
    EXPECT_EQ(TrashContents(directory + "/data/Trash").size(), 4u);
}

// Each name below `root`: a file with its bytes and modification time, a
// directory with its owner, group and mode.
std::map<std::string, std::string> Snapshot(const std::string& root,
                                            const std::string& below = "") {
    std::map<std::string, std::string> result;
    for (const std::string& name : ListingOrder(root + below)) {
        const std::string path = below + "/" + name;
        struct stat status {};
        EXPECT_EQ(lstat((root + path).c_str(), &status), 0) << path;
        char facts[64];
        if (S_ISDIR(status.st_mode)) {
            std::snprintf(facts, sizeof facts, "dir %u:%u %04o", status.st_uid, status.st_gid,
                          status.st_mode & 07777u);
            result[path] = facts;
            const std::map<std::string, std::string> inside = Snapshot(root, path);
            result.insert(inside.begin(), inside.end());
        } else {
            std::snprintf(facts, sizeof facts, " %ld.%09ld", status.st_mtim.tv_sec,
                          status.st_mtim.tv_nsec);
            result[path] = "file " + ReadFile(root + path) + facts;
        }
    }
    return result;
}

TEST_F(OptionsTest, UndoMakesThePrunedDirectoriesAgainAsTheyWere) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
    const std::string tree = scratch / "tree";
    const std::string data = scratch / "data";
    MakeDirectory(scratch / "start");
    MakeDirectory(data);
    MakeTree(tree,
             {{"old"},
              {"young", 1},
              {"theirs/old"},
              {"theirs/shared/old"},
              {"theirs/shared/older", 200},
              {"mixed/old"},
              {"mixed/young", 1}},
             time(nullptr));
    // Another user's directory, closed to others, and below it one of root's
    // shared with that user's group, setgid.
    ASSERT_EQ(chown((tree + "/theirs").c_str(), 1234, 1234), 0);
    ASSERT_EQ(chmod((tree + "/theirs").c_str(), 0750), 0);
    ASSERT_EQ(chown((tree + "/theirs/shared").c_str(), 0, 1234), 0);
    ASSERT_EQ(chmod((tree + "/theirs/shared").c_str(), 02770), 0);
    ASSERT_EQ(chmod((tree + "/mixed").c_str(), 0701), 0);
    const std::map<std::string, std::string> before = Snapshot(tree);

    const ProcessResult swept =
        RunAgedrop({"--prune-empty", tree, "30", "-r"}, {}, scratch / "start", data);
    ASSERT_EQ(swept.exitStatus, 0) << swept.err;
    ASSERT_FALSE(Exists(tree + "/theirs"));
    ASSERT_TRUE(Exists(tree + "/mixed/young"));

    const ProcessResult undone = RunAgedrop({"--undo"}, {}, scratch / "start", data);
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    EXPECT_EQ(undone.err, "");
    EXPECT_NE(undone.out.find(": 5 files restored\n"), std::string::npos) << undone.out;
    EXPECT_EQ(Snapshot(tree), before);
}

TEST_F(OptionsTest, CreatedIsRefusedWhereTheFileSystemKeepsNoBirthTimes) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    // ext4 with 128-byte inodes has no room for a birth time.
    const std::string image = scratch / "image";
    const std::string mounted = scratch / "mounted";
    WriteFile(image);
    ASSERT_EQ(truncate(image.c_str(), 4 << 20), 0);
    MakeDirectory(mounted);
    ASSERT_EQ(RunProcess({"/usr/sbin/mkfs.ext4", "-q", "-F", "-I", "128", image}, {}).exitStatus,
              0);
    if (RunProcess({"/usr/bin/mount", "-o", "loop", image, mounted}, {}).exitStatus != 0)
        GTEST_SKIP() << "no loop device";
    const struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mounted};
    MakeDirectory(scratch / "start");
    MakeTree(mounted + "/tree", {{"old"}}, time(nullptr));

    const ProcessResult result = RunAgedrop({"--age-by", "created", mounted + "/tree", "30"}, {},
                                            scratch / "start", scratch / "data");
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "Invalid '--age-by' argument passed: created(" + mounted +
                              "/tree/): its file system keeps no creation times\n\n"
                              "enter Agedrop -? for more information.\n");
    EXPECT_TRUE(Exists(mounted + "/tree/old"));
    EXPECT_FALSE(Exists(scratch / "start/agedrop.log"));
}

// Where the kernel's table of locks cannot be read (no /proc in the run's
// mount namespace), no file is taken for unlocked: each stays, named.
TEST_F(OptionsTest, SkipLockedKeepsEveryFileWhenLocksCannotBeTold) {
    if (geteuid() != 0) GTEST_SKIP() << "unmounting /proc needs root";
    // LeakSanitizer reads /proc at exit, and fails the run without it.
    if (AGEDROP_SANITIZED || AGEDROP_THREAD_SANITIZED) GTEST_SKIP() << "the sanitizers need /proc";
    const std::string directory = MakeCase("noproc", {{"old"}}, time(nullptr));
    const std::string run = "umount -l /proc && exec \"$0\" --skip-locked \"$1\" 30";
    RunOptions options;
    options.workingDirectory = directory + "/start";
    options.environment = {{"XDG_DATA_HOME", directory + "/data"}};
    const ProcessResult result =
        RunProcess({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", run,
                    kBinary, directory + "/tree"},
                   options);
    if (result.exitStatus == 1 && result.err.find("umount") != std::string::npos)
        GTEST_SKIP() << "cannot unmount /proc here: " << result.err;

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err,
              "lock(" + directory + "/tree/old): /proc/locks: No such file or directory\n");
    EXPECT_TRUE(Exists(directory + "/tree/old"));
}

}  // namespace
