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

enum class Lock { None, Flock, SharedFlock, Posix, PosixRead };

// A file of a case's tree, its content its own path, its times in days
// before the run's clock (the access time as the modification time unless
// given); or a directory, when the path ends in "/".
struct Entry {
    std::string path;
    int modifiedDaysAgo = 100;
    int accessedDaysAgo = -1;
    Lock lock = Lock::None;
};
using Tree = std::vector<Entry>;

const Tree kNames = {{"a.log"},           {"a.pid"},     {"new.log", 1},
                     {"sub/b.log"},       {"sub/b.pid"}, {"cache/keep/c.log"},
                     {"cache/drop/d.log"}};
// Five old files, one alone, two sharing the second newest time, and the
// start directory's young file that counts among its newest.
const Tree kAges = {{"young", 1},      {"old", 100},     {"older", 101},   {"five/f1", 100},
                    {"five/f2", 101},  {"five/f3", 102}, {"five/f4", 103}, {"five/f5", 104},
                    {"one/only", 100}, {"tie/t1", 100},  {"tie/t2", 101},  {"tie/t3", 101},
                    {"tie/t4", 102}};
const Tree kPrune = {
    {"old"},    {"deep/er/old"},   {"deep/old"},   {"mixed/old"},  {"mixed/young", 1},
    {"empty/"}, {"holder/inner/"}, {"holder/old"}, {"dotted/old"}, {"dotted/.hidden"}};
const Tree kEmptied = {{"old"}, {"a/b/old"}};
const Tree kTimes = {{"m-old", 100, 1}, {"a-old", 1, 100}, {"both-old", 100, 100}, {"young", 1}};
const Tree kLocks = {{"flock", 100, -1, Lock::Flock},
                     {"flock-shared", 100, -1, Lock::SharedFlock},
                     {"posix", 100, -1, Lock::Posix},
                     {"posix-read", 100, -1, Lock::PosixRead},
                     {"free"}};

struct Case {
    const Tree* tree;
    std::vector<std::string> options;       // before the path
    std::vector<std::string> moved = {};    // the files that go, below the tree
    std::vector<std::string> removed = {};  // the directories pruned, in the log's order
    std::vector<std::string> notEntered = {};
    std::vector<std::string> skipped = {};  // locked, named on standard error
    std::string refusal = "";               // the argument error, exit status 2
    std::vector<std::string> flags = {"-r"};
    int clockDaysAhead = 0;   // the run's clock ahead of the real one
    std::string header = "";  // the log's "Options:" text when not the options as given
};

const std::vector<Case> kCases = {
    {&kNames,
     {},
     {"a.log", "a.pid", "sub/b.log", "sub/b.pid", "cache/keep/c.log", "cache/drop/d.log"}},
    {&kNames,
     {"--exclude", "*.pid"},
     {"a.log", "sub/b.log", "cache/keep/c.log", "cache/drop/d.log"}},
    // With a "/", the path below the start directory is matched, not the name.
    {&kNames,
     {"--exclude", "sub/*.pid"},
     {"a.log", "a.pid", "sub/b.log", "cache/keep/c.log", "cache/drop/d.log"}},
    {&kNames,
     {"--exclude", "cache/keep", "--exclude", "*.log"},
     {"a.pid", "sub/b.pid"},
     {},
     {"cache/keep"}},
    {&kNames,
     {"--exclude=*/keep"},
     {"a.log", "a.pid", "sub/b.log", "sub/b.pid", "cache/drop/d.log"},
     {},
     {"cache/keep"},
     {},
     "",
     {"-r"},
     0,
     "--exclude */keep"},
    {&kNames,
     {"--exclude", "sub"},
     {"a.log", "a.pid", "cache/keep/c.log", "cache/drop/d.log"},
     {},
     {"sub"}},
    {&kNames,
     {"--exclude", "["},
     {},
     {},
     {},
     {},
     "Invalid '--exclude' argument passed: a \"[\" never closed"},
    {&kNames,
     {"--exclude="},
     {},
     {},
     {},
     {},
     "Invalid '--exclude' argument passed: a value is needed"},

    {&kAges, {"--keep-newest", "2"}, {"older", "five/f3", "five/f4", "five/f5", "tie/t4"}},
    {&kAges,
     {"--keep-newest", "0"},
     {"old", "older", "five/f1", "five/f2", "five/f3", "five/f4", "five/f5", "one/only", "tie/t1",
      "tie/t2", "tie/t3", "tie/t4"}},
    {&kAges,
     {"--keep-newest", "-1"},
     {},
     {},
     {},
     {},
     "Invalid '--keep-newest' argument passed: not a number of files: -1"},
    {&kAges,
     {"--keep-newest", "1", "--keep-newest", "2"},
     {},
     {},
     {},
     {},
     "Invalid '--keep-newest' argument passed: given twice"},

    // Deepest first; never a directory empty before the run, nor one that
    // still holds a file, young or hidden.
    {&kPrune,
     {"--prune-empty"},
     {"old", "deep/er/old", "deep/old", "mixed/old", "holder/old", "dotted/old"},
     {"deep/er", "deep"}},
    {&kPrune, {}, {"old", "deep/er/old", "deep/old", "mixed/old", "holder/old", "dotted/old"}},
    {&kPrune, {"--prune-empty"}, {}, {}, {}, {}, "", {"-r", "-n"}},
    // The start directory stays, emptied.
    {&kEmptied, {"--prune-empty"}, {"old", "a/b/old"}, {"a/b", "a"}},
    {&kEmptied,
     {"--prune-empty=yes"},
     {},
     {},
     {},
     {},
     "Invalid '--prune-empty' argument passed: it takes no value"},

    // Changed and created today whatever the other times say.
    {&kTimes, {"--age-by", "modified"}, {"m-old", "both-old"}},
    {&kTimes, {"--age-by", "accessed"}, {"a-old", "both-old"}},
    {&kTimes, {"--age-by", "changed"}, {}},
    {&kTimes, {"--age-by", "created"}, {}},
    {&kTimes, {"--age-by", "newest"}, {}},
    // Run 200 days ahead, the status change and the birth are that old.
    {&kTimes,
     {"--age-by", "changed"},
     {"m-old", "a-old", "both-old", "young"},
     {},
     {},
     {},
     "",
     {"-r"},
     200},
    {&kTimes,
     {"--age-by", "created"},
     {"m-old", "a-old", "both-old", "young"},
     {},
     {},
     {},
     "",
     {"-r"},
     200},
    {&kTimes, {"--age-by", "newest"}, {"both-old"}, {}, {}, {}, "", {"-r"}, 200},
    {&kTimes,
     {"--age-by=sideways"},
     {},
     {},
     {},
     {},
     "Invalid '--age-by' argument passed: not one of modified, accessed, changed, created, newest: "
     "sideways"},

    // Locks only advise: without the option every locked file goes.
    {&kLocks, {}, {"flock", "flock-shared", "posix", "posix-read", "free"}},
    {&kLocks,
     {"--skip-locked", "--json"},
     {"free"},
     {},
     {},
     {"flock", "flock-shared", "posix", "posix-read"}},
    {&kLocks,
     {"--skip-locked=1"},
     {},
     {},
     {},
     {},
     "Invalid '--skip-locked' argument passed: it takes no value"},
    {&kLocks, {"--json=1"}, {}, {}, {}, {}, "Invalid '--json' argument passed: it takes no value"},
};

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
        std::vector<std::string> argv;
        if (lock == Lock::Flock) argv = {"/usr/bin/flock", path, "/bin/sh", "-c", holdFlock};
        if (lock == Lock::SharedFlock)
            argv = {"/usr/bin/flock", "-s", path, "/bin/sh", "-c", holdFlock};
        if (lock == Lock::Posix) argv = {"/usr/bin/python3", "-c", holdPosix, path, "LOCK_EX"};
        if (lock == Lock::PosixRead) argv = {"/usr/bin/python3", "-c", holdPosix, path, "LOCK_SH"};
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

void MakeTree(const std::string& root, const Tree& tree, std::time_t runClock) {
    MakeDirectory(root);
    for (const std::string& directory : Directories(tree)) MakeDirectory(root + "/" + directory);
    for (const Entry& entry : tree) {
        if (entry.path.back() == '/') continue;
        const std::string path = root + "/" + entry.path;
        WriteFile(path, entry.path);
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

class OptionsTest : public ::testing::Test {
  protected:
    ProcessResult Run(const std::string& caseDirectory, const Case& c, std::time_t runClock) {
        std::vector<std::string> argv{kBinary};
        if (c.clockDaysAhead != 0) {
            std::tm fields{};
            gmtime_r(&runClock, &fields);
            char date[32];
            std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &fields);
            argv.insert(argv.begin(), {"/usr/bin/faketime", date});
        }
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {caseDirectory + "/tree", "30"});
        argv.insert(argv.end(), c.flags.begin(), c.flags.end());
        RunOptions options;
        options.workingDirectory = caseDirectory + "/start";
        options.environment = {{"XDG_DATA_HOME", caseDirectory + "/data"},
                               // faketime is preloaded ahead of the sanitizers' runtime.
                               {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
        return RunProcess(argv, options);
    }

    ScratchDirectory scratch;
};

TEST_F(OptionsTest, EachOptionKeepsAndMovesWhatItSaysAndLogsItself) {
    for (std::size_t index = 0; index < kCases.size(); ++index) {
        const Case& c = kCases[index];
        SCOPED_TRACE("case " + std::to_string(index) + ": " + Joined(c.options) + " " +
                     Joined(c.flags));
        const std::string directory = scratch / std::to_string(index);
        const std::string tree = directory + "/tree";
        const std::time_t runClock = time(nullptr) + c.clockDaysAhead * 86400L;
        MakeDirectory(directory);
        MakeDirectory(directory + "/start");
        MakeDirectory(directory + "/data");
        MakeTree(tree, *c.tree, runClock);
        std::map<std::string, std::string> compareDates;
        for (const std::string& name : c.moved)
            compareDates[name] = CompareDate(tree + "/" + name, AgeBy(c.options));
        std::vector<std::unique_ptr<LockHolder>> holders;
        for (const Entry& entry : *c.tree) {
            if (entry.lock == Lock::None) continue;
            holders.push_back(std::make_unique<LockHolder>(tree + "/" + entry.path, entry.lock));
            ASSERT_TRUE(holders.back()->locked()) << entry.path;
        }

        const ProcessResult result = Run(directory, c, runClock);
        holders.clear();

        const std::string log = directory + "/start/agedrop.log";
        if (!c.refusal.empty()) {
            EXPECT_EQ(result.exitStatus, 2);
            EXPECT_EQ(result.err, c.refusal + "\n\nenter Agedrop -? for more information.\n");
            EXPECT_FALSE(Exists(log));
        } else {
            EXPECT_EQ(result.exitStatus, 0) << result.err;
            std::vector<std::string> skipped = {};
            for (const std::string& name : c.skipped)
                skipped.push_back("skip(" + tree + "/" + name + "): locked by another process");
            std::vector<std::string> errLines;
            std::istringstream err(result.err);
            for (std::string line; std::getline(err, line);) errLines.push_back(line);
            std::sort(skipped.begin(), skipped.end());
            std::sort(errLines.begin(), errLines.end());
            EXPECT_EQ(errLines, skipped);
        }
        const bool json =
            std::find(c.options.begin(), c.options.end(), "--json") != c.options.end();
        if (json) {
            EXPECT_NE(result.out.find("\"files_moved\":" + std::to_string(c.moved.size()) +
                                      ",\"passed_over\":" + std::to_string(c.skipped.size())),
                      std::string::npos)
                << result.out;
        } else {
            EXPECT_EQ(result.out, "");
        }

        // The tree: what moved is in the trash under its path, the rest in place.
        std::set<std::string> movedPaths;
        for (const std::string& name : c.moved) movedPaths.insert(tree + "/" + name);
        std::set<std::string> trashed;
        for (const auto& [name, original] : TrashContents(directory + "/data/Trash"))
            trashed.insert(original);
        EXPECT_EQ(trashed, movedPaths);
        for (const Entry& entry : *c.tree) {
            if (entry.path.back() == '/' || movedPaths.count(tree + "/" + entry.path) != 0)
                continue;
            EXPECT_EQ(ReadFile(tree + "/" + entry.path), entry.path) << entry.path;
        }
        for (const std::string& name : Directories(*c.tree)) {
            const bool removed =
                std::find(c.removed.begin(), c.removed.end(), name) != c.removed.end();
            EXPECT_EQ(Exists(tree + "/" + name), !removed) << name;
        }
        EXPECT_TRUE(Exists(tree));
        if (!c.refusal.empty()) continue;

        // The log: the options, each file moved with its date, each directory
        // removed after its own block, none excluded entered.
        const std::vector<std::string> lines = CrLfLines(ReadFile(log));
        const std::string header = c.header.empty() ? Joined(c.options) : c.header;
        const auto optionsLine =
            std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.rfind("Options:", 0) == 0; });
        EXPECT_EQ(optionsLine == lines.end() ? "" : *optionsLine,
                  header.empty() ? "" : "Options: " + header);
        std::set<std::string> deleted;
        std::vector<std::string> removedLines;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind("Delete      : ", 0) == 0) {
                const std::string path = lines[i].substr(14);
                deleted.insert(path);
                const std::string name = path.substr(tree.size() + 1);
                ASSERT_LT(i + 1, lines.size());
                EXPECT_EQ(lines[i + 1].rfind("Compare date: " + compareDates[name], 0), 0u)
                    << lines[i + 1] << " for " << name;
            }
            if (lines[i].rfind("Removed empty directory: ", 0) == 0)
                removedLines.push_back(lines[i]);
        }
        EXPECT_EQ(deleted, movedPaths);
        std::vector<std::string> expectedRemoved;
        for (const std::string& name : c.removed) {
            const std::string path = tree + "/" + name + "/";
            expectedRemoved.push_back("Removed empty directory: " + path);
            EXPECT_GT(LineIndex(lines, expectedRemoved.back()),
                      LineIndex(lines, "End directory: " + path));
        }
        EXPECT_EQ(removedLines, expectedRemoved);
        for (const std::string& name : c.notEntered)
            EXPECT_EQ(LineIndex(lines, "Begin directory: " + tree + "/" + name + "/"), -1) << name;
    }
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

}  // namespace
