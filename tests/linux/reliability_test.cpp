// The real binary under attack: killed at random moments, a full disk, a tree
// that changes under it, odd names, deep and wide trees, unusable trashes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <utility>

#include "test_support.h"

namespace {

// Runs the agedrop binary as a child process on real directory trees and checks three witnesses
// against each other: what is left in the tree, what lies in the trash and what agedrop.log says.
// Every test gets its own scratch directory. Runs start in its start directory unless a test names
// another, so the log lands there, and scratch/data is passed as the data home, so files from the
// same file system go to data/Trash. The usual path is to date files past the day limit, run the
// binary, then compare exit status, last log line and TrashContents.
class ReliabilityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Mode 0777 lets a run under another account work here too; the last test starts one as
        // nobody, which must create its log in start.
        MakeDirectory(scratch / "tree", 0777);
        MakeDirectory(scratch / "start", 0777);
        tree = scratch / "tree";
        start = scratch / "start";
        trash = scratch / "data/Trash";
    }

    // The start directory is only a default: a test that sets its own working directory in the
    // options keeps it, as the full log disk test does.
    ProcessResult Agedrop(const std::vector<std::string>& args, RunOptions options = {}) {
        return RunAgedrop(args, std::move(options), start, scratch / "data");
    }

    // trash-restore, asked for exactly one original path.
    ProcessResult Restore(const std::string& originalPath) {
        RunOptions options;
        options.environment["XDG_DATA_HOME"] = scratch / "data";
        options.workingDirectory = start;
        // trash-restore lists the matching entries and reads an index from standard input, so 0
        // takes the first one.
        options.input = "0\n";
        return RunProcess({"/usr/bin/trash-restore", originalPath}, options);
    }

    ScratchDirectory scratch;
    std::string tree;
    std::string start;
    std::string trash;
};

// The rule under test is that after a kill at any point each old file is in exactly one place, and
// that a file in the trash already has its info file and its whole log block. The state left by
// one kill is the starting point of the next run, so damage would add up and show.
TEST_F(ReliabilityTest, KilledAtAnyMomentNothingIsLost) {
    std::set<std::string> selected;
    int batches = 0;
    // A batch of 3,000 old files; a new batch whenever the last is all moved.
    const auto addBatch = [&] {
        for (int d = 0; d < 10; ++d) {
            const std::string directory = tree + "/d" + std::to_string(d);
            // Directories stay when their files are moved, so a later batch finds them;
            // MakeDirectory would report a failure for one that exists.
            if (!Exists(directory)) MakeDirectory(directory);
            for (int f = 0; f < 300; ++f) {
                const std::string path =
                    directory + "/b" + std::to_string(batches) + "f" + std::to_string(f) + ".log";
                // Each file holds its own path, so a trashed file can be compared with the Path in
                // its info file without a separate table.
                WriteFile(path, path);
                SetModificationTime(path, DaysAgo(100));
                selected.insert(path);
            }
        }
        ++batches;
    };
    addBatch();
    // The fixed seed gives the same series of delays every time, though where in the run a kill
    // lands still depends on the machine.
    std::mt19937 random(20261215);
    // In microseconds, so a run lives for at most about 40 ms before the signal is sent.
    std::uniform_int_distribution<long> delay(0, 40000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int kills = 0;
    std::set<std::string> loggedBlocks;
    // Content is read once per origin over all rounds; otherwise each round would read the whole
    // growing trash again.
    std::set<std::string> checkedContent;
    std::size_t movedBeforeKills = 0;
    std::size_t trashedBefore = 0;
    while (kills < 40 && std::chrono::steady_clock::now() < deadline) {
        // With 3,000 files made and 3,000 in the trash there is nothing left to move, so a second
        // batch raises the total to 6,000. In the first round 0 differs from 3,000 and nothing is
        // added.
        if (trashedBefore == selected.size()) addBatch();
        RunOptions options;
        options.killAfterMicroseconds = delay(random);
        const ProcessResult result = Agedrop({tree, "30", "-r"}, options);
        // RunProcess reports death by a signal as 128 plus its number, 137 here. A run that
        // finished before the signal came is not counted as a kill.
        if (result.exitStatus == 128 + SIGKILL) ++kills;

        const std::map<std::string, std::string> contents = TrashContents(trash);
        // Whole file blocks of this run's log, kept for good: a later run empties the log.
        const std::string log = ReadFile(start + "/agedrop.log");
        const std::string fileLine = "Delete      : ";
        for (std::size_t at = log.find(fileLine); at != std::string::npos;
             at = log.find(fileLine, at + 1)) {
            // A block counts only once its next line has begun. A kill in the middle of a block
            // leaves no such line, so a file moved before its block was complete fails the
            // loggedBlocks check below.
            const std::size_t end = log.find("\r\nCompare date: ", at);
            if (end != std::string::npos)
                loggedBlocks.insert(log.substr(at + fileLine.size(), end - at - fileLine.size()));
        }
        std::set<std::string> trashedOrigins;
        for (const auto& [name, origin] : contents) {
            ASSERT_FALSE(origin.empty()) << "in the trash without an info file: " << name;
            // The first insert happens for each entry, since the existence check below needs the
            // full set; the second is reached only when this origin is new in this round.
            if (trashedOrigins.insert(origin).second && checkedContent.insert(origin).second) {
                ASSERT_EQ(ReadFile(trash + "/files/" + name), origin)
                    << "content does not match its Path";
            }
            ASSERT_EQ(loggedBlocks.count(origin), 1u) << "moved without a file block: " << origin;
        }
        // Unequal booleans mean exactly one place: true and true is a file both in the tree and in
        // the trash, false and false is one in neither.
        for (const std::string& path : selected)
            ASSERT_NE(Exists(path), trashedOrigins.count(path) == 1) << "lost or doubled: " << path;
        // Nothing leaves the trash during this loop, so the unsigned difference cannot wrap. If
        // the trash grows from 500 to 820 entries, this round adds 320.
        movedBeforeKills += contents.size() - trashedBefore;
        trashedBefore = contents.size();
    }
    // The loop may also end at the deadline, so half of the 40 kills is enough; fewer would mean
    // that most of the checks saw undisturbed runs.
    EXPECT_GE(kills, 20);

    // The standard client puts trashed files back where they were.
    int restored = 0;
    // The map is a snapshot that lives as long as the loop, so restoring files does not disturb
    // the iteration.
    for (const auto& [name, origin] : TrashContents(trash)) {
        if (restored == 3) break;
        const ProcessResult result = Restore(origin);
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        EXPECT_EQ(ReadFile(origin), origin);
        ++restored;
    }
    // Every move of every run, killed or not, is in its record: undoing them
    // all puts every file back and leaves the trash empty. (A slow build may
    // be killed each time before its first move, and leave no record.)
    for (const std::string& id : ListingOrder(scratch / "data/agedrop/runs")) {
        // A run killed as it made its record moved nothing.
        if (ReadFile(scratch / ("data/agedrop/runs/" + id)).empty()) continue;
        // Runs are undone in directory order, not in the order they ran, and each must exit with 0
        // even though three of the moved files are already back.
        const ProcessResult undone = Agedrop({"--undo", id});
        EXPECT_EQ(undone.exitStatus, 0) << id << "\n" << undone.out << undone.err;
    }
    EXPECT_TRUE(ListingOrder(trash + "/files").empty());
    EXPECT_TRUE(ListingOrder(trash + "/info").empty());
    // Covers every batch, with the files put back by trash-restore among them.
    for (const std::string& path : selected) ASSERT_TRUE(Exists(path)) << "not put back: " << path;
    std::printf(
        "[ figures  ] %d runs killed with SIGKILL at random moments, %zu of %zu old files "
        "moved in all, none lost\n",
        kills, movedBeforeKills, selected.size());
}

// Only the log lies on the small disk, while the trash has room, so the run has to stop because it
// can no longer log and not because a move failed.
TEST_F(ReliabilityTest, FullDiskUnderTheLogEndsTheRunAtOnce) {
    SmallFileSystem logDisk(scratch / "logdisk", "8k");
    if (!logDisk.mounted()) GTEST_SKIP() << "cannot mount here";
    // Each file's path adds more than 200 bytes to the log, so 100 files need over 20,000 bytes
    // and the 8 KiB disk fills partway through.
    const std::string longName(200, 'x');
    for (int f = 0; f < 100; ++f) {
        WriteFile(tree + "/" + longName + std::to_string(f), "kept");
        SetModificationTime(tree + "/" + longName + std::to_string(f), DaysAgo(100));
    }
    RunOptions options;
    options.workingDirectory = scratch / "logdisk";
    const ProcessResult result = Agedrop({tree, "30"}, options);

    EXPECT_EQ(result.exitStatus, 3);
    // The slash operator binds tighter than plus, so the scratch path is joined first and then
    // placed inside the text.
    EXPECT_EQ(result.err,
              "write(" + scratch / "logdisk/agedrop.log" + "): No space left on device\n");
    const std::string log = ReadFile(scratch / "logdisk/agedrop.log");
    const std::map<std::string, std::string> contents = TrashContents(trash);
    EXPECT_LT(contents.size(), 100u);
    EXPECT_GT(ListingOrder(tree).size(), 0u);
    // The last log line may be cut short by the full disk, but no moved file may depend on it:
    // each needs its complete line, line ending included.
    for (const auto& [name, origin] : contents) {
        EXPECT_EQ(ReadFile(trash + "/files/" + name), "kept");
        EXPECT_NE(log.find("Delete      : " + origin + "\r\n"), std::string::npos);
    }
    std::printf(
        "[ figures  ] full log disk: %zu files moved, each logged, before the write failed\n",
        contents.size());
}

// Tree and trash share one small file system, so space runs out while the trash is being filled.
// The log is written elsewhere and can still take the closing error line.
TEST_F(ReliabilityTest, FullDiskUnderTheTrashEndsTheRunAtOnce) {
    const std::string disk = scratch / "disk";
    // The size has to take the 40 files of the tree but not the trash entries for all of them.
    SmallFileSystem trashDisk(disk, "48k");
    if (!trashDisk.mounted()) GTEST_SKIP() << "cannot mount here";
    MakeDirectory(disk + "/tree");
    for (int f = 0; f < 40; ++f) {
        WriteFile(disk + "/tree/f" + std::to_string(f));
        SetModificationTime(disk + "/tree/f" + std::to_string(f), DaysAgo(100));
    }
    const ProcessResult result = Agedrop({disk + "/tree", "30"});

    ASSERT_EQ(result.exitStatus, 1) << result.err;
    const std::vector<std::string> lines = CrLfLines(ReadFile(start + "/agedrop.log"));
    ASSERT_FALSE(lines.empty());
    // 28 is ENOSPC on Linux, the same error that standard error spells out as text.
    EXPECT_EQ(lines.back(), "*** ERROR *** 28 retruned from SHFileOperation; processes terminated");
    EXPECT_NE(result.err.find("): No space left on device\n"), std::string::npos) << result.err;
    // Files on another file system than the home trash go to a directory at the top of their own
    // mount, named after the user id.
    const std::string topTrash = disk + "/.Trash-" + std::to_string(getuid());
    const std::map<std::string, std::string> contents = TrashContents(topTrash);
    // TrashContents lists only the moved files, so the info directory is counted separately; one
    // more there would be an info file whose file never arrived.
    EXPECT_EQ(ListingOrder(topTrash + "/info").size(), contents.size())
        << "an info file was left behind";
    // Whatever the number moved, both sides must add up to the 40 files made. A lost file lowers
    // the sum and a doubled one raises it.
    EXPECT_EQ(ListingOrder(disk + "/tree").size() + contents.size(), 40u);
    // In this trash the Path is relative to the top of the mount: for the name f7 it is tree/f7,
    // and both sides become disk/tree/f7.
    for (const auto& [name, origin] : contents)
        EXPECT_EQ(disk + "/" + origin, disk + "/tree/" + name);
}

// Another thread swaps directories for links while the binary runs. Whatever the run meets, it
// must neither follow a link to the outside nor end in a way other than success or a reported
// error.
TEST_F(ReliabilityTest, TreeThatChangesUnderTheRunIsNeverEscaped) {
    ScratchDirectory outside;
    // These files are also 100 days old, so a run that followed a link would select and move them,
    // and the count at the end would drop.
    for (int i = 0; i < 20; ++i) {
        WriteFile(outside / ("keep" + std::to_string(i)));
        SetModificationTime(outside / ("keep" + std::to_string(i)), DaysAgo(100));
    }
    std::atomic<bool> running{true};
    std::mutex treeSettled;  // held while the test adds files, so none lands outside
    for (int d = 0; d < 4; ++d) MakeDirectory(tree + "/d" + std::to_string(d));
    std::thread attacker([&] {
        // Sub-directories keep turning into links to the outside and back,
        // and files keep changing names.
        while (running) {
            // The lock spans a whole round, and a round puts back all it renamed. Whoever gets the
            // lock next therefore finds d0 to d3 as real directories.
            const std::lock_guard<std::mutex> lock(treeSettled);
            for (int d = 0; d < 4; ++d) {
                const std::string dir = tree + "/d" + std::to_string(d);
                // The directory has to be moved aside before the link can take its name, and the
                // link removed before the directory can come back.
                rename(dir.c_str(), (dir + ".aside").c_str());
                if (symlink(outside.path().c_str(), dir.c_str()) == 0) unlink(dir.c_str());
                rename((dir + ".aside").c_str(), dir.c_str());
                for (const std::string& name : ListingOrder(dir)) {
                    const std::string path = dir + "/" + name;
                    rename(path.c_str(), (path + "~").c_str());
                    rename((path + "~").c_str(), path.c_str());
                }
            }
        }
    });
    std::map<int, int> endings;
    for (int run = 0; run < 30; ++run) {
        {
            // The inner scope releases the lock before the binary starts; holding it longer would
            // stop the swapping for the whole run and leave nothing to test.
            const std::lock_guard<std::mutex> lock(treeSettled);
            for (int d = 0; d < 4; ++d) {
                const std::string file =
                    tree + "/d" + std::to_string(d) + "/old" + std::to_string(run);
                WriteFile(file);
                SetModificationTime(file, DaysAgo(100));
            }
        }
        const ProcessResult result = Agedrop({tree, "30", "-r"});
        ++endings[result.exitStatus];
        EXPECT_TRUE(result.exitStatus == 0 || result.exitStatus == 1) << result.err;
        if (result.exitStatus == 1) {
            // A directory no longer the one listed, or a file renamed away
            // before it could move: the run stops and says so.
            const std::vector<std::string> lines = CrLfLines(ReadFile(start + "/agedrop.log"));
            ASSERT_FALSE(lines.empty());
            const std::string& last = lines.back();
            // Searching from position 0 tests for a prefix. On Linux 2 is ENOENT and 116 is
            // ESTALE, and the blank after the number keeps 2 from matching 28.
            EXPECT_TRUE(last == "*** ERROR with FindFirstFile function, processes aborted" ||
                        last.rfind("*** ERROR *** 2 ", 0) == 0 ||
                        last.rfind("*** ERROR *** 116 ", 0) == 0)
                << last;
            // A listing ends the run only for a swapped sub-directory, never
            // for a file taken for one.
            if (last.rfind("*** ERROR with", 0) == 0) {
                // The path must end in d0 to d3, with or without .aside. A message for d2/old5/
                // does not match, as it would mean that a file was opened as a directory.
                EXPECT_TRUE(std::regex_search(
                    result.err, std::regex("(^|\n)list\\(.*/d[0-3](\\.aside)?/\\): ")))
                    << result.err;
            }
        }
    }
    // The flag has to be cleared first, as the thread loops until it sees it and join would wait
    // forever.
    running = false;
    attacker.join();
    EXPECT_EQ(ListingOrder(outside.path()).size(), 20u);
    std::printf(
        "[ figures  ] changing tree: %d runs completed, %d ended on an error line, nothing outside "
        "moved\n",
        endings[0], endings[1]);
}

// Many windows of the listing's look-ahead while other work takes turns with
// its two threads: every run must see every entry as what it is.
TEST_F(ReliabilityTest, LargeReportOnlySweepsCompleteUnderLoad) {
    // A tenth of the tree where ThreadSanitizer makes each call many times slower.
    const int directories = AGEDROP_THREAD_SANITIZED ? 300 : 3000;
    int old = 0;
    // Names are resolved relative to open directories, which spares a walk from the root for each
    // of up to 300,000 files.
    const int top = open(tree.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(top, 0);
    const timespec oldTimes[2] = {{DaysAgo(100), 0}, {DaysAgo(100), 0}};
    for (int d = 0; d < directories; ++d) {
        const std::string name = "d" + std::to_string(d % 30) + "/d" + std::to_string(d);
        // The first 30 rounds also make the parent they need: round 0 makes d0 and then d0/d0,
        // while round 31 finds d1 and makes d1/d31.
        if (d < 30) {
            ASSERT_EQ(mkdirat(top, ("d" + std::to_string(d)).c_str(), 0755), 0);
        }
        ASSERT_EQ(mkdirat(top, name.c_str(), 0755), 0);
        const int directory = openat(top, name.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(directory, 0);
        for (int f = 0; f < 100; ++f) {
            const int file = openat(directory, ("f" + std::to_string(f) + ".log").c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(file, 0);
            // Old and new files alternate, 50 of each per directory, so 3,000 directories give
            // 150,000 old ones. Neighbours differ, so a date credited to the wrong entry can
            // change the count.
            if ((d + f) % 2 == 0) {
                futimens(file, oldTimes);
                ++old;
            }
            close(file);
        }
        close(directory);
    }
    close(top);

    // Started only once the tree is built, so the load slows the runs and not the setup; it ends
    // with the test.
    const ProcessorLoad load;
    const int runs = AGEDROP_SANITIZED || AGEDROP_THREAD_SANITIZED ? 2 : 5;
    for (int run = 0; run < runs; ++run) {
        // With -n the tree stays as it is, so each run must report the same number.
        const ProcessResult result = Agedrop({tree, "44", "-r", "-n"});
        ASSERT_EQ(result.exitStatus, 0) << "run " << run << ": " << result.err;
        const std::string log = ReadFile(start + "/agedrop.log");
        EXPECT_NE(
            log.find("Number of files eligible for deletion: " + std::to_string(old) + "\r\n"),
            std::string::npos)
            << "run " << run << ": " << log.substr(log.size() > 300 ? log.size() - 300 : 0);
    }
}

// A path as the log shows it: control bytes as "\xHH", lower-case hex.
std::string AsLogged(const std::string& path) {
    std::string shown;
    for (const char c : path) {
        char escape[8];
        // Where char is signed, a byte such as 0xff would be negative and pass the test for being
        // below 0x20; as an unsigned value it stays out of the escapes.
        const auto byte = static_cast<unsigned char>(c);
        std::snprintf(escape, sizeof escape, "\\x%02x", byte);
        // A new line in "new\nline" is shown as the four characters \x0a. Backslashes and bytes
        // from 0x80 up go through unchanged.
        shown += byte < 0x20 || byte == 0x7f ? std::string(escape) : std::string(1, c);
    }
    return shown;
}

TEST_F(ReliabilityTest, OddNamesAreListedLoggedMovedAndRestored) {
    // "%41 not A" would come back as "A not A" if the percent sign were not encoded in the info
    // file. The 255-byte name leaves no room for .trashinfo, so its name in the trash must be
    // shorter, which is why the lookup below goes by original path.
    const std::vector<std::string> names = {
        "new\nline",          "carriage\rreturn", "per%cent",
        "%41 not A",          "quest?ion",        "st*ar",
        "back\\slash",        "-leading",         " blanks at both ends ",
        "bad utf-8 \xff\xfe", "tab\there",        std::string(255, 'L')};
    for (const std::string& name : names) {
        WriteFile(tree + "/" + name, name);
        SetModificationTime(tree + "/" + name, DaysAgo(100));
    }
    const ProcessResult result = Agedrop({tree, "30"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;

    const std::string log = ReadFile(start + "/agedrop.log");
    std::map<std::string, std::string> origins;  // original path to name in the trash
    for (const auto& [trashName, origin] : TrashContents(trash)) origins[origin] = trashName;
    int restored = 0;
    for (const std::string& name : names) {
        const std::string path = tree + "/" + name;
        EXPECT_NE(log.find("Delete      : " + AsLogged(path) + "\r\n"), std::string::npos) << name;
        EXPECT_FALSE(Exists(path)) << name;
        ASSERT_EQ(origins.count(path), 1u) << "Path does not decode to the name: " << name;
        EXPECT_EQ(ReadFile(trash + "/files/" + origins[path]), name);
        if (name.find('\xff') != std::string::npos) continue;  // trash-cli cannot restore these
        const ProcessResult restore = Restore(path);
        EXPECT_EQ(restore.exitStatus, 0) << restore.out << restore.err;
        EXPECT_EQ(ReadFile(path), name) << "not restored: " << name;
        restored += ReadFile(path) == name;
    }
    std::printf(
        "[ figures  ] odd names: %zu tried, all logged and moved, %d restored by trash-restore\n",
        names.size(), restored);
}

// A chain of `depth` directories with long names, made relative to each other
// since the whole path is longer than PATH_MAX; returns the bottom's path.
std::string MakeDeepTree(const std::string& top, int depth) {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    std::string path = top;
    for (int level = 0; level < depth; ++level) {
        const std::string name = "a-rather-long-directory-name-" + std::to_string(level);
        // The result is ignored on purpose of reuse: a second call on the same top walks through
        // the directories that already exist and only makes deep.txt anew.
        mkdirat(fd, name.c_str(), 0755);
        const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        // The parent is closed as soon as the child is open, so two directory descriptors at most
        // are in use at any depth.
        close(fd);
        fd = child;
        path += "/" + name;
    }
    const int file = openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
    const timespec old[2] = {{DaysAgo(100), 0}, {DaysAgo(100), 0}};
    futimens(file, old);
    close(file);
    close(fd);
    return path;
}

TEST_F(ReliabilityTest, DeepTreeBeyondTheOpenFileLimitAndPathMax) {
    // Each level adds 30 bytes and its number, so 300 levels come to 9,790 bytes on top of the
    // tree's own path.
    const std::string bottom = MakeDeepTree(tree, 300);
    ASSERT_GT(bottom.size(), 4096u);
    RunOptions lowSoftLimit;
    lowSoftLimit.openFilesLimit = 64;  // raised back toward the hard limit at start
    ProcessResult result = Agedrop({tree, "30", "-r"}, lowSoftLimit);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const std::string log = ReadFile(start + "/agedrop.log");
    EXPECT_NE(log.find("Delete      : " + bottom + "/deep.txt\r\n"), std::string::npos);
    EXPECT_NE(log.find("Number of files deleted: 1\r\n"), std::string::npos);
    const std::map<std::string, std::string> contents = TrashContents(trash);
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents.begin()->second, bottom + "/deep.txt");

    // Where the hard limit itself is too low, the run ends cleanly.
    MakeDeepTree(tree, 300);
    RunOptions lowHardLimit;
    lowHardLimit.openFilesLimit = 64;
    // With soft and hard limit both at 64 there is no gap to raise the soft one into, and the
    // chain of 300 directories exceeds it.
    lowHardLimit.openFilesHardLimit = 64;
    result = Agedrop({tree, "30", "-r"}, lowHardLimit);
    ASSERT_EQ(result.exitStatus, 1);
    const std::vector<std::string> lines = CrLfLines(ReadFile(start + "/agedrop.log"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "*** ERROR with FindFirstFile function, processes aborted");
    EXPECT_NE(result.err.find("): Too many open files\n"), std::string::npos) << result.err;
}

TEST_F(ReliabilityTest, WideDirectoryIsSweptInBoundedMemory) {
    constexpr int kEntries = 200000;
    const int fd = open(tree.c_str(), O_RDONLY | O_DIRECTORY);
    const timespec old[2] = {{DaysAgo(100), 0}, {DaysAgo(100), 0}};
    for (int i = 0; i < kEntries; ++i) {
        const int file =
            openat(fd, ("entry" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
        futimens(file, old);
        close(file);
    }
    close(fd);
    // A large test process must not weigh on the figure.
    std::vector<char> ballast(32 << 20, 1);
    // The block is 32 MiB, so a peak figure that took in this process's own memory would exceed
    // the 8 MiB limit below.
    asm volatile("" : : "r"(ballast.data()) : "memory");  // kept and touched
    RunOptions measured;
    measured.measurePeakMemory = true;
    MakeDirectory(scratch / "empty");
    // The empty directory is swept first because both runs write the same log, and the check below
    // needs the one from the large directory.
    const ProcessResult baseline = Agedrop({scratch / "empty", "30", "-n"}, measured);
    const ProcessResult result = Agedrop({tree, "30", "-n"}, measured);
    EXPECT_EQ(baseline.exitStatus, 0) << baseline.err;
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(
        ReadFile(start + "/agedrop.log").find("Number of files eligible for deletion: 200000\r\n"),
        std::string::npos);
    // The sanitizers' own bookkeeping would swamp the figure.
    if (!AGEDROP_SANITIZED) {
        // RunProcess gives 0 when the report is empty, and a 0 would pass the upper limits without
        // anything having been measured.
        EXPECT_GT(baseline.peakMemoryKiB, 0);
        EXPECT_GT(result.peakMemoryKiB, 0);
        // 1 MiB over 200,000 entries is about 5 bytes each, too little to keep even the names, so
        // the sweep cannot hold the whole listing.
        EXPECT_LT(result.peakMemoryKiB - baseline.peakMemoryKiB, 1024);
        EXPECT_LT(result.peakMemoryKiB, 8 * 1024);
    }
    std::printf(
        "[ figures  ] %d entries in one directory swept with %ld KiB peak memory (%ld KiB for "
        "none)\n",
        kEntries, result.peakMemoryKiB, baseline.peakMemoryKiB);
}

TEST_F(ReliabilityTest, FileWhoseTrashCannotBeUsedStaysInPlace) {
    // Its file system's top directory is not writable for the user, and the
    // home trash lies on another file system.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string top = scratch / "top";
    SmallFileSystem other(top, "256k");
    if (!other.mounted()) GTEST_SKIP() << "cannot mount here";
    // The top belongs to root and is closed to others for writing, so nobody cannot make a trash
    // directory there.
    chmod(top.c_str(), 0755);
    // This directory is open to everyone, so nobody may take the file out of it; only the unusable
    // trash stands in the way.
    MakeDirectory(top + "/dir", 0777);
    WriteFile(top + "/dir/old.txt", "stays");
    SetModificationTime(top + "/dir/old.txt", DaysAgo(100));
    RunOptions nobody;
    nobody.asNobody = true;
    const ProcessResult result = Agedrop({top + "/dir", "30"}, nobody);
    ASSERT_EQ(result.exitStatus, 1) << result.err;
    const std::vector<std::string> lines = CrLfLines(ReadFile(start + "/agedrop.log"));
    ASSERT_FALSE(lines.empty());
    // 13 is EACCES on Linux. The run reports it and stops, and does not copy the file to the home
    // trash or delete it outright.
    EXPECT_EQ(lines.back(), "*** ERROR *** 13 retruned from SHFileOperation; processes terminated");
    EXPECT_EQ(ReadFile(top + "/dir/old.txt"), "stays");
}

}  // namespace
