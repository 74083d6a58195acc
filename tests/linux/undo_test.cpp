// The record of delete runs with the real binary on real trees: --runs,
// --undo and --purge, checked against the trash as trash-cli reads it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <utility>

#include "records/run_recording.h"
#include "test_support.h"

namespace {

class UndoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeDirectory(scratch / "tree");
        MakeDirectory(scratch / "start", 0777);
        MakeDirectory(scratch / "data", 0700);
        tree = scratch / "tree";
        start = scratch / "start";
        trash = scratch / "data/Trash";
        runs = scratch / "data/agedrop/runs";
    }

    ProcessResult Agedrop(const std::vector<std::string>& args, RunOptions options = {}) {
        return RunAgedrop(args, std::move(options), start, scratch / "data");
    }

    // A run under a clock set back by `days` days, on purpose: --clock-ok.
    ProcessResult AgedropDaysAgo(int days, const std::vector<std::string>& args) {
        const std::time_t then = DaysAgo(days);
        std::tm fields{};
        gmtime_r(&then, &fields);
        char date[32];
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &fields);
        std::vector<std::string> argv{"/usr/bin/faketime", date, kBinary, "--clock-ok"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.workingDirectory = start;
        options.environment = {{"XDG_DATA_HOME", scratch / "data"},
                               {"XDG_STATE_HOME", scratch / "data"},
                               // faketime is preloaded ahead of the sanitizers' runtime.
                               {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
        return RunProcess(argv, options);
    }

    std::string TrashList() {
        RunOptions options;
        options.environment["XDG_DATA_HOME"] = scratch / "data";
        return RunProcess({"/usr/bin/trash-list"}, options).out;
    }

    ScratchDirectory scratch;
    std::string tree;
    std::string start;
    std::string trash;
    std::string runs;
};

// Every name under `path` with its type, bytes (or link target) and
// modification time in nanoseconds.
void Snapshot(const std::string& path, const std::string& prefix,
              std::map<std::string, std::string>& result) {
    for (const std::string& name : ListingOrder(path)) {
        const std::string full = path + "/" + name;
        struct stat status {};
        lstat(full.c_str(), &status);
        const std::string when =
            std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
        if (S_ISDIR(status.st_mode)) {
            result[prefix + name] = "dir";
            Snapshot(full, prefix + name + "/", result);
        } else if (S_ISLNK(status.st_mode)) {
            char target[4096];
            const ssize_t length = readlink(full.c_str(), target, sizeof target);
            result[prefix + name] =
                "link " + std::string(target, length > 0 ? length : 0) + " " + when;
        } else {
            result[prefix + name] = "file " + ReadFile(full) + " " + when;
        }
    }
}

std::map<std::string, std::string> Snapshot(const std::string& path) {
    std::map<std::string, std::string> result;
    Snapshot(path, "", result);
    return result;
}

void WriteOldFile(const std::string& path, const std::string& content, int daysAgo = 100) {
    WriteFile(path, content);
    SetModificationTime(path, DaysAgo(daysAgo));
}

std::string OnlyRun(const std::string& runsDirectory) {
    const std::vector<std::string> ids = ListingOrder(runsDirectory);
    EXPECT_EQ(ids.size(), 1u);
    return ids.empty() ? "" : ids[0];
}

// A directory mounted again elsewhere, read-only when asked; unmounted when
// the test ends.
class BoundDirectory {
  public:
    BoundDirectory(const std::string& source, const std::string& target, bool readOnly)
        : target_(target) {
        mounted_ = mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (mounted_ && readOnly)
            readOnly_ = mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                              nullptr) == 0;
    }
    ~BoundDirectory() {
        if (mounted_) umount2(target_.c_str(), MNT_DETACH);
    }
    BoundDirectory(const BoundDirectory&) = delete;
    BoundDirectory& operator=(const BoundDirectory&) = delete;
    bool mounted(bool readOnly) const { return mounted_ && readOnly_ == readOnly; }

  private:
    std::string target_;
    bool mounted_ = false;
    bool readOnly_ = false;
};

std::size_t FileLines(const std::string& record) {
    std::size_t count = 0;
    const std::string text = "\n" + ReadFile(record);
    for (std::size_t at = text.find("\nfile "); at != std::string::npos;
         at = text.find("\nfile ", at + 1))
        ++count;
    return count;
}

TEST_F(UndoTest, UndoPutsTheTreeBackExactly) {
    const std::vector<std::string> oldNames = {"plain.txt",    "with blank",  "new\nline",
                                               "latin1-\xe9",  "%41",         "-n",
                                               "deep/er/file", "deep/sibling"};
    MakeDirectory(tree + "/deep");
    MakeDirectory(tree + "/deep/er");
    for (const std::string& name : oldNames) WriteOldFile(tree + "/" + name, "bytes of " + name);
    ASSERT_EQ(symlink("plain.txt", (tree + "/old link").c_str()), 0);
    const timespec linkTimes[2] = {{DaysAgo(100), 0}, {DaysAgo(100), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (tree + "/old link").c_str(), linkTimes, AT_SYMLINK_NOFOLLOW), 0);
    WriteFile(tree + "/young.txt", "young");
    SetModificationTime(tree + "/deep", DaysAgo(3));
    const std::map<std::string, std::string> before = Snapshot(tree);

    EXPECT_EQ(Agedrop({"--runs"}).out,
              "agedrop: 0 runs recorded, 0 files and 0 bytes still in the trash\n");
    ASSERT_EQ(Agedrop({tree, "30", "-r", "-n"}).exitStatus, 0);
    EXPECT_FALSE(Exists(runs)) << "a report-only run records nothing";
    const ProcessResult swept = Agedrop({tree, "30", "-r"});
    ASSERT_EQ(swept.exitStatus, 0) << swept.err;
    ASSERT_FALSE(Exists(tree + "/plain.txt"));
    const std::string id = OnlyRun(runs);
    struct stat record {};
    ASSERT_EQ(stat((runs + "/" + id).c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(runs.c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 07777, 0700u);

    std::int64_t bytes = 0;
    for (const std::string& name : oldNames)
        bytes += static_cast<std::int64_t>(("bytes of " + name).size());
    bytes += 9;  // the link's target
    const ProcessResult listed = Agedrop({"--runs"});
    EXPECT_EQ(listed.exitStatus, 0);
    EXPECT_TRUE(std::regex_match(
        listed.out,
        std::regex(
            id +
            "  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  30 days -r  9 files moved  9 in trash  " +
            std::to_string(bytes) + " bytes  " + tree + "/\n" +
            "agedrop: 1 run recorded, 9 files and " + std::to_string(bytes) +
            " bytes still in the trash\n")))
        << listed.out;

    // The emptied sub-directory is gone: the undo makes it again.
    ASSERT_EQ(rmdir((tree + "/deep/er").c_str()), 0);
    const std::map<std::string, std::string> swept_tree = Snapshot(tree);
    const ProcessResult dry = Agedrop({"--undo", "-n"});
    EXPECT_EQ(dry.exitStatus, 0) << dry.err;
    // Each file it would put back, then the count.
    EXPECT_NE(dry.out.find(tree + "/deep/er/file  21 bytes\n"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find(tree + "/new\\012line  17 bytes\n"), std::string::npos) << dry.out;
    EXPECT_EQ(std::count(dry.out.begin(), dry.out.end(), '\n'), 10);
    EXPECT_NE(dry.out.find("\nagedrop: run " + id + ": 9 files would be restored\n"),
              std::string::npos);
    EXPECT_EQ(Snapshot(tree), swept_tree);

    const ProcessResult undone = Agedrop({"--undo", id});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    EXPECT_EQ(undone.out, "agedrop: run " + id + ": 9 files restored\n");
    EXPECT_EQ(undone.err, "");
    std::map<std::string, std::string> after = Snapshot(tree);
    after["deep/er"] = before.at("deep/er");  // made again, with a time of its own
    after["deep"] = before.at("deep");
    EXPECT_EQ(after, before);
    EXPECT_EQ(TrashList(), "");
    EXPECT_TRUE(ListingOrder(trash + "/info").empty());

    const ProcessResult again = Agedrop({"--undo"});
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(again.out, "agedrop: run " + id + ": 0 files restored\n");
    EXPECT_EQ(Agedrop({"--runs"}).out.find("30 days -r  9 files moved  0 in trash  0 bytes"),
              id.size() + 23);
}

TEST_F(UndoTest, UndoNamesWhatItCannotPutBackAndRestoresTheRest) {
    for (const char* name : {"by-hand", "taken", "kept"}) WriteOldFile(tree + "/" + name, name);
    ASSERT_EQ(Agedrop({tree, "30"}).exitStatus, 0);
    // One file restored by hand, another name taken meanwhile.
    ASSERT_EQ(rename((trash + "/files/by-hand").c_str(), (tree + "/by-hand").c_str()), 0);
    ASSERT_EQ(unlink((trash + "/info/by-hand.trashinfo").c_str()), 0);
    WriteFile(tree + "/by-hand", "changed since");
    ASSERT_EQ(rename((tree + "/by-hand").c_str(), (tree + "/moved-away").c_str()), 0);
    WriteFile(tree + "/taken", "a new file");

    // The name taken: it comes back beside it under a free name.
    WriteFile(tree + "/taken.restored-1", "taken too");
    const ProcessResult undone = Agedrop({"--undo"});
    EXPECT_EQ(undone.exitStatus, 1);
    EXPECT_EQ(undone.out, tree + "/taken  restored as " + tree + "/taken.restored-2\n" +
                              "agedrop: run " + OnlyRun(runs) +
                              ": 2 files restored, 1 could not be\n");
    EXPECT_EQ(undone.err, "undo(" + tree + "/by-hand): no longer in the trash\n");
    EXPECT_EQ(ReadFile(tree + "/kept"), "kept");
    EXPECT_EQ(ReadFile(tree + "/taken"), "a new file");
    EXPECT_EQ(ReadFile(tree + "/taken.restored-1"), "taken too");
    EXPECT_EQ(ReadFile(tree + "/taken.restored-2"), "taken");
    EXPECT_EQ(TrashList().find(" " + tree + "/taken\n"), std::string::npos);
    const std::string record = ReadFile(runs + "/" + OnlyRun(runs));
    EXPECT_TRUE(
        std::regex_search(record, std::regex("\nback [0-9]+ " + tree + "/taken.restored-2\n")))
        << record;
}

TEST_F(UndoTest, ArgumentsAndRecordsThatCannotBeUsed) {
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        std::string errStart;
    };
    const std::vector<Case> cases = {
        {{"--runs", "x"}, 2, "Invalid '--runs' arguments passed"},
        {{"--undo", "a", "b"}, 2, "Invalid '--undo' arguments passed"},
        {{"--undo", "20000101-000000"},
         2,
         "Invalid '--undo' arguments passed: no recorded run 20000101-000000"},
        {{"--purge"}, 2, "Invalid '--purge' arguments passed"},
        {{"--purge", "x"}, 2, "Invalid '--purge' arguments passed"},
        {{"--purge", "-1"}, 2, "Invalid '--purge' arguments passed"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Agedrop(c.args);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.args[0];
        EXPECT_EQ(result.err.rfind(c.errStart, 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // A state directory others may write: the record is refused as the log
    // would be, and the file stays where it was.
    WriteOldFile(tree + "/old", "old");
    MakeDirectory(scratch / "open", 0777);
    RunOptions options;
    options.environment["XDG_STATE_HOME"] = scratch / "open";
    const ProcessResult refused = Agedrop({tree, "30"}, options);
    EXPECT_EQ(refused.exitStatus, 3);
    EXPECT_EQ(refused.err, "runs(" + scratch / "open" + "): writable by others\n");
    EXPECT_EQ(ReadFile(tree + "/old"), "old");
    EXPECT_TRUE(ListingOrder(trash + "/info").empty());
    for (const char* form : {"--runs", "--undo"})
        EXPECT_EQ(Agedrop({form}, options).exitStatus, 3) << form;
}

TEST_F(UndoTest, PurgeDeletesOnlyWhatOldRunsMoved) {
    if (access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
    WriteOldFile(tree + "/old-1", "12345");
    WriteOldFile(tree + "/old-2", "67");
    ASSERT_EQ(AgedropDaysAgo(40, {tree, "30"}).exitStatus, 0);
    WriteOldFile(tree + "/recent", "recent");
    ASSERT_EQ(Agedrop({tree, "30"}).exitStatus, 0);
    // Of the same age, but moved by someone else.
    WriteFile(trash + "/files/unrelated", "unrelated");
    const std::time_t then = DaysAgo(40);
    std::tm fields{};
    gmtime_r(&then, &fields);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &fields);
    WriteFile(trash + "/info/unrelated.trashinfo",
              "[Trash Info]\nPath=" + tree + "/unrelated\nDeletionDate=" + date + "\n");
    const std::vector<std::string> recorded = ListingOrder(runs);
    ASSERT_EQ(recorded.size(), 2u);
    const std::map<std::string, std::string> trashBefore = Snapshot(trash);

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> reports = {
        {{"--purge", "40", "-n"},
         "agedrop: 0 runs older than 40 days: 0 files, 0 bytes would be freed\n"},
        {{"--purge", "39", "-N"},
         tree + "/old-1  5 bytes\n" + tree + "/old-2  2 bytes\n" +
             "agedrop: 1 run older than 39 days: 2 files, 7 bytes would be freed\n"},
        {{"--purge", "0", "-n"},
         tree + "/old-1  5 bytes\n" + tree + "/old-2  2 bytes\n" +
             "agedrop: 1 run older than 0 days: 2 files, 7 bytes would be freed\n"},
    };
    for (const Case& c : reports) {
        const ProcessResult result = Agedrop(c.args);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
    EXPECT_EQ(Snapshot(trash), trashBefore);
    EXPECT_EQ(ListingOrder(runs).size(), 2u);

    const ProcessResult purged = Agedrop({"--purge", "30"});
    EXPECT_EQ(purged.exitStatus, 0) << purged.err;
    EXPECT_EQ(purged.out, "agedrop: 1 run older than 30 days: 2 files, 7 bytes freed\n");
    const std::string listed = TrashList();
    EXPECT_EQ(listed.find("old-"), std::string::npos) << listed;
    EXPECT_NE(listed.find(" " + tree + "/unrelated\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find(" " + tree + "/recent\n"), std::string::npos) << listed;
    EXPECT_EQ(ListingOrder(trash + "/files").size(), 2u);
    // The purged run's record is gone; the purge log says what went for good.
    std::vector<std::string> left = ListingOrder(runs);
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1], "purged.log");
    const std::string purgedRun = recorded[0] == left[0] ? recorded[1] : recorded[0];
    EXPECT_TRUE(std::regex_match(ReadFile(runs + "/purged.log"),
                                 std::regex(purgedRun + " [-0-9]+T[:0-9]+ 2 files 7 bytes\n")))
        << ReadFile(runs + "/purged.log");
    EXPECT_EQ(Agedrop({"--purge", "30"}).out,
              "agedrop: 0 runs older than 30 days: 0 files, 0 bytes freed\n");
}

TEST_F(UndoTest, InfoFileOfAKilledRunIsRemovedByTheNextRun) {
    WriteOldFile(tree + "/moved", "moved");
    ASSERT_EQ(Agedrop({tree, "30"}).exitStatus, 0);
    // As a kill between the info file and the move leaves it: the file still
    // in place, its info file in the trash, the record not ended.
    ASSERT_EQ(rename((trash + "/files/moved").c_str(), (tree + "/moved").c_str()), 0);
    const std::string record = runs + "/" + OnlyRun(runs);
    std::string text = ReadFile(record);
    ASSERT_EQ(text.substr(text.size() - 4), "end\n");
    text.resize(text.size() - 4);
    WriteFile(record, text);
    WriteFile(trash + "/info/stranger.trashinfo",
              "[Trash Info]\nPath=/elsewhere\nDeletionDate=2026-01-01T00:00:00\n");
    // Not the same content: kept.
    WriteFile(trash + "/info/other.trashinfo",
              "[Trash Info]\nPath=" + tree + "/other\nDeletionDate=2026-01-01T00:00:00\n");
    MakeDirectory(scratch / "empty");

    const ProcessResult next = Agedrop({scratch / "empty", "30"});
    EXPECT_EQ(next.exitStatus, 0) << next.err;
    std::vector<std::string> left = ListingOrder(trash + "/info");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"other.trashinfo", "stranger.trashinfo"}));
    EXPECT_EQ(ReadFile(tree + "/moved"), "moved");
    EXPECT_EQ(ReadFile(record).substr(ReadFile(record).size() - 4), "end\n");
    const ProcessResult undone = Agedrop({"--undo"});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
}

// A delete run tidies first, then sweeps for as long as it takes: the trashes
// the tidying looked at, on any file system, are let go before the sweep,
// or a mount a killed run's files went to stays busy all that time.
TEST_F(UndoTest, TidyingLetsGoOfTheTrashesItLookedAt) {
    WriteOldFile(tree + "/moved", "moved");
    ASSERT_EQ(Agedrop({tree, "30"}).exitStatus, 0);
    const std::string record = runs + "/" + OnlyRun(runs);
    std::string text = ReadFile(record);
    text.resize(text.size() - 4);  // killed: no "end"
    WriteFile(record, text);

    // In a process of its own, as the run's tidying: nothing of the trash is
    // left open after it.
    EXPECT_EXIT(
        {
            setenv("XDG_STATE_HOME", (scratch / "data").c_str(), 1);
            records::TidyKilledRuns();
            int held = 0;
            for (const std::string& fd : ListingOrder("/proc/self/fd")) {
                char target[4096];
                const ssize_t length =
                    readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target);
                const std::string path(target, length > 0 ? static_cast<std::size_t>(length) : 0);
                if (path.compare(0, trash.size(), trash) == 0) {
                    std::fprintf(stderr, "%s ", path.c_str());
                    ++held;
                }
            }
            _exit(held);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFile(record).substr(ReadFile(record).size() - 4), "end\n");
}

// A delete run makes its record at its first move, maybe hours after its
// tidying opened the store: a store removed meanwhile is made again, as
// it was before the store's descriptor was kept.
TEST_F(UndoTest, RecordIsMadeWhereTheStoreIsAtTheFirstMove) {
    MakeDirectory(scratch / "data/agedrop", 0700);
    MakeDirectory(runs, 0700);
    // In a process of its own, as a run: the store is opened once for it.
    EXPECT_EXIT(
        {
            setenv("XDG_STATE_HOME", (scratch / "data").c_str(), 1);
            records::RunRecording recording;
            recording.Begin(tree + "/", records::RunSettings{30, ""});
            RemoveTree(scratch / "data/agedrop");
            const platform::Error made = recording.Prepare(trash, tree + "/");
            const platform::Error ended = recording.End();
            std::fprintf(stderr, "%s%s", made.text.c_str(), ended.text.c_str());
            _exit(!made && !ended && Exists(runs) && ListingOrder(runs).size() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(UndoTest, MovesAKilledRunNeverWroteDownAreFoundFromTheirInfoFiles) {
    for (const char* name : {"a", "b", "c"}) WriteOldFile(tree + "/" + name, name);
    ASSERT_EQ(Agedrop({tree, "30"}).exitStatus, 0);
    // As a kill while the run still held its file lines leaves it: the record
    // cut short inside its first file line, and "b" never moved.
    const std::string record = runs + "/" + OnlyRun(runs);
    const std::string text = ReadFile(record);
    const std::size_t firstFile = text.find("\nfile ");
    ASSERT_NE(firstFile, std::string::npos);
    WriteFile(record, text.substr(0, firstFile + 10));
    ASSERT_EQ(rename((trash + "/files/b").c_str(), (tree + "/b").c_str()), 0);

    const ProcessResult undone = Agedrop({"--undo"});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(ReadFile(tree + "/" + name), name);
    EXPECT_TRUE(ListingOrder(trash + "/files").empty());
    EXPECT_TRUE(ListingOrder(trash + "/info").empty());
    // Tidied: the cut line closed, "a" and "c" added, "end"; then the undo's
    // own word that every file is back.
    std::string tidied = ReadFile(record);
    ASSERT_EQ(tidied.substr(tidied.size() - 16), "\nend\nundone\nend\n") << tidied;
    tidied.resize(tidied.size() - 11);
    EXPECT_EQ(
        std::count(tidied.begin(), tidied.end(), '\n') - std::count(text.begin(), text.end(), '\n'),
        0)
        << tidied;
}

TEST_F(UndoTest, KilledRunsMoveOfAFileWithALongPathIsFoundToo) {
    // 60 levels of 200 bytes that are all written as %XX: its info file,
    // which holds the path twice, is far past 64 KiB.
    const std::string level(200, '\xe9');
    int fd = open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 60 && fd >= 0; ++i) {
        mkdirat(fd, level.c_str(), 0755);
        const int child = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = child;
    }
    ASSERT_GE(fd, 0);
    const int file = openat(fd, "deep", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(write(file, "deep", 4), 4);
    const timespec old[2] = {{DaysAgo(100), 0}, {DaysAgo(100), 0}};
    futimens(file, old);
    close(file);
    close(fd);
    ASSERT_EQ(Agedrop({tree, "30", "-r"}).exitStatus, 0);
    // Killed before it wrote its file line.
    const std::string record = runs + "/" + OnlyRun(runs);
    const std::string text = ReadFile(record);
    WriteFile(record, text.substr(0, text.find("\nfile ") + 1));

    const ProcessResult undone = Agedrop({"--undo"});
    EXPECT_EQ(undone.exitStatus, 0) << undone.out << undone.err.substr(0, 300);
    // Back in place, read level by level: the path is past PATH_MAX.
    fd = open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 60 && fd >= 0; ++i) {
        const int child = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = child;
    }
    ASSERT_GE(fd, 0);
    const int back = openat(fd, "deep", O_RDONLY | O_CLOEXEC);
    close(fd);
    char content[8] = {};
    EXPECT_EQ(back >= 0 ? read(back, content, sizeof content) : -1, 4) << "not put back";
    if (back >= 0) close(back);
    EXPECT_STREQ(content, "deep");
    EXPECT_TRUE(ListingOrder(trash + "/files").empty());
}

// As root, the attacker owns the tree and swaps a directory on a file's way
// back for a link to a directory of root's, again and again, while the undo
// runs. Nothing may land outside the original path.
TEST_F(UndoTest, UndoAsRootNeverFollowsASwappedLink) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const Account account = TestAccount("agedrop-atk");
    ASSERT_TRUE(account.valid()) << "cannot make the test account";
    const std::string attacker = account.name;
    // Many directories under the swapped one: each is walked to anew.
    MakeDirectory(tree + "/dir");
    const int directories = 100;
    for (int d = 0; d < directories; ++d) {
        MakeDirectory(tree + "/dir/s" + std::to_string(d));
        for (int i = 0; i < 3; ++i)
            WriteOldFile(tree + "/dir/s" + std::to_string(d) + "/f" + std::to_string(i),
                         std::to_string(i));
    }
    MakeDirectory(scratch / "rootdir");
    ASSERT_EQ(RunProcess({"/bin/chown", "-R", attacker + ":", tree}, {}).exitStatus, 0);
    ASSERT_EQ(Agedrop({tree, "30", "-r"}).exitStatus, 0);
    ASSERT_TRUE(ListingOrder(tree + "/dir/s0").empty());
    ASSERT_EQ(RunProcess({"/usr/bin/setpriv", "--reuid=" + attacker, "--regid=" + attacker,
                          "--clear-groups", "/bin/ln", "-s", scratch / "rootdir", tree + "/swap"},
                         {})
                  .exitStatus,
              0);

    const pid_t child = fork();
    if (child == 0) {
        const char* script =
            "import ctypes, sys\n"
            "libc = ctypes.CDLL(None)\n"
            "a, b = sys.argv[1].encode(), sys.argv[2].encode()\n"
            "while True: libc.renameat2(-100, a, -100, b, 2)\n";
        execl("/usr/bin/setpriv", "setpriv", ("--reuid=" + attacker).c_str(),
              ("--regid=" + attacker).c_str(), "--clear-groups", "/usr/bin/python3", "-c", script,
              (tree + "/dir").c_str(), (tree + "/swap").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Rounds of a sweep with the attacker stopped and the real directory in
    // place, then an undo while it swaps, until one undo met the link: a
    // busy machine may not run the attacker during every undo.
    const auto realDirectoryInPlace = [&] {
        struct stat status {};
        if (lstat((tree + "/dir").c_str(), &status) == 0 && S_ISLNK(status.st_mode))
            renameat2(AT_FDCWD, (tree + "/dir").c_str(), AT_FDCWD, (tree + "/swap").c_str(),
                      RENAME_EXCHANGE);
    };
    bool metTheLink = false;
    for (int round = 0; round < 20 && !metTheLink; ++round) {
        kill(child, SIGSTOP);
        realDirectoryInPlace();
        if (round > 0) {
            ASSERT_EQ(Agedrop({tree, "30", "-r"}).exitStatus, 0);
        }
        kill(child, SIGCONT);
        struct stat seen {};
        for (int wait = 0;
             wait < 500 && !(lstat((tree + "/dir").c_str(), &seen) == 0 && S_ISLNK(seen.st_mode));
             ++wait)
            usleep(1000);
        const ProcessResult raced = Agedrop({"--undo"});
        EXPECT_TRUE(raced.exitStatus == 0 || raced.exitStatus == 1) << raced.err;
        EXPECT_TRUE(ListingOrder(scratch / "rootdir").empty()) << raced.err;
        // The link found where the directory was: another is made beside it.
        metTheLink =
            raced.out.find("  restored as " + tree + "/dir.restored-") != std::string::npos;
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(metTheLink);

    // The real directory back in its place, the rest comes back too.
    realDirectoryInPlace();
    const ProcessResult rest = Agedrop({"--undo"});
    EXPECT_EQ(rest.exitStatus, 0) << rest.err;
    std::size_t back = 0;
    for (const std::string& name : ListingOrder(tree)) {
        if (name != "dir" && name.rfind("dir.restored-", 0) != 0) continue;
        for (int d = 0; d < directories; ++d)
            back += ListingOrder(tree + "/" + name + "/s" + std::to_string(d)).size();
    }
    EXPECT_EQ(back, 3u * directories);
    EXPECT_TRUE(ListingOrder(scratch / "rootdir").empty());
    std::vector<std::string> top = ListingOrder(scratch.path());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"data", "rootdir", "start", "tree"}));
}

// The record names only files that reached a trash, each once, for the
// trash it reached: a move that failed (a read-only mount: the home trash is
// on another mount, and no trash can be made on this one), and a move the
// home trash refused before the top directory's trash took it (a home that
// is a bind mount of a directory on the same file system).
TEST_F(UndoTest, RecordNamesOnlyWhatMovedOnceEach) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    {
        MakeDirectory(scratch / "source");
        WriteOldFile(scratch / "source/stuck", "stuck");
        MakeDirectory(scratch / "readonly");
        const BoundDirectory readOnly(scratch / "source", scratch / "readonly", true);
        ASSERT_TRUE(readOnly.mounted(true));
        const ProcessResult stuck = Agedrop({scratch / "readonly", "30"});
        EXPECT_EQ(stuck.exitStatus, 1) << stuck.err;
        EXPECT_NE(ReadFile(start + "/agedrop.log").find("*** ERROR *** 30 retruned"),
                  std::string::npos);
        EXPECT_EQ(ReadFile(scratch / "source/stuck"), "stuck");
        const std::string id = OnlyRun(runs);
        EXPECT_EQ(FileLines(runs + "/" + id), 0u) << ReadFile(runs + "/" + id);
        EXPECT_NE(Agedrop({"--runs"}).out.find(id + "  "), std::string::npos);
        EXPECT_NE(Agedrop({"--runs"}).out.find("  0 files moved  0 in trash  0 bytes  "),
                  std::string::npos);
        const ProcessResult undone = Agedrop({"--undo"});
        EXPECT_EQ(undone.exitStatus, 0) << undone.err;
        EXPECT_EQ(undone.out, "agedrop: run " + id + ": 0 files restored\n");
        EXPECT_EQ(undone.err, "");
    }

    const std::string top = scratch / "m";
    SmallFileSystem fileSystem(top, "1M", 0755);
    ASSERT_TRUE(fileSystem.mounted());
    MakeDirectory(top + "/home-itself", 0700);
    MakeDirectory(top + "/home", 0700);
    MakeDirectory(top + "/tree");
    WriteOldFile(top + "/tree/old", "old");
    const BoundDirectory home(top + "/home-itself", top + "/home", false);
    ASSERT_TRUE(home.mounted(false));
    MakeDirectory(scratch / "state", 0700);
    RunOptions options;
    options.environment["XDG_STATE_HOME"] = scratch / "state";
    const auto run = [&](const std::vector<std::string>& args) {
        return RunAgedrop(args, options, start, top + "/home");
    };
    const ProcessResult moved = run({top + "/tree", "30"});
    ASSERT_EQ(moved.exitStatus, 0) << moved.err;
    EXPECT_EQ(ReadFile(top + "/.Trash-0/files/old"), "old");
    const std::string record =
        scratch / "state/agedrop/runs" + "/" + OnlyRun(scratch / "state/agedrop/runs");
    EXPECT_EQ(FileLines(record), 1u) << ReadFile(record);
    EXPECT_NE(run({"--runs"}).out.find("  1 file moved  1 in trash  3 bytes  "), std::string::npos)
        << run({"--runs"}).out;
    const ProcessResult undone = run({"--undo"});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    EXPECT_EQ(undone.err, "");
    EXPECT_EQ(ReadFile(top + "/tree/old"), "old");
}

// A trash entry is a run's only while its file is the one the run moved and
// its info file the one the run wrote. Run A's files put back by its undo
// and moved again today by run B, and run H's file put back and trashed
// again by hand: the same files, the same names in the trash, none of them
// A's or H's any longer.
TEST_F(UndoTest, EntriesMovedAgainLaterAreNoEarlierRunsToPurge) {
    if (access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
    MakeDirectory(tree + "/a");
    MakeDirectory(tree + "/h");
    for (const char* name : {"a/1", "a/2", "h/3"}) WriteOldFile(tree + "/" + name, name);
    ASSERT_EQ(AgedropDaysAgo(40, {tree + "/a", "30"}).exitStatus, 0);
    const std::string runA = OnlyRun(runs);
    ASSERT_EQ(AgedropDaysAgo(40, {tree + "/h", "30"}).exitStatus, 0);
    std::string runH;
    for (const std::string& id : ListingOrder(runs))
        if (id != runA) runH = id;
    ASSERT_EQ(Agedrop({"--undo", runA}).exitStatus, 0);
    ASSERT_EQ(ReadFile(tree + "/a/1"), "a/1");
    ASSERT_EQ(Agedrop({tree + "/a", "30"}).exitStatus, 0);
    std::string runB;
    for (const std::string& id : ListingOrder(runs))
        if (id != runA && id != runH) runB = id;
    ASSERT_FALSE(Exists(tree + "/a/1"));
    // As trash-restore puts a file back, and trash-put moves it again.
    ASSERT_EQ(rename((trash + "/files/3").c_str(), (tree + "/h/3").c_str()), 0);
    ASSERT_EQ(unlink((trash + "/info/3.trashinfo").c_str()), 0);
    ASSERT_EQ(rename((tree + "/h/3").c_str(), (trash + "/files/3").c_str()), 0);
    WriteFile(trash + "/info/3.trashinfo",
              "[Trash Info]\nPath=" + tree + "/h/3\nDeletionDate=2026-12-01T10:00:00\n");
    const std::map<std::string, std::string> trashBefore = Snapshot(trash);

    const std::string listed = Agedrop({"--runs"}).out;
    EXPECT_NE(listed.find(runA + "  "), std::string::npos) << listed;
    for (const auto& [id, counts] :
         std::vector<std::pair<std::string, std::string>>{{runA, "2 files moved  0 in trash"},
                                                          {runH, "1 file moved  0 in trash"},
                                                          {runB, "2 files moved  2 in trash"}}) {
        const std::size_t line = ("\n" + listed).find("\n" + id + "  ");
        ASSERT_NE(line, std::string::npos) << id << "\n" << listed;
        EXPECT_EQ(listed.substr(line + id.size() + 32, counts.size()), counts) << listed;
    }
    EXPECT_NE(listed.find("agedrop: 3 runs recorded, 2 files and 6 bytes still in the trash\n"),
              std::string::npos)
        << listed;

    const ProcessResult purged = Agedrop({"--purge", "30"});
    EXPECT_EQ(purged.exitStatus, 0) << purged.err;
    EXPECT_EQ(purged.out, "agedrop: 2 runs older than 30 days: 0 files, 0 bytes freed\n");
    EXPECT_EQ(Snapshot(trash), trashBefore);
    // A's record says all its files are back: a second undo finds nothing to do.
    EXPECT_EQ(ListingOrder(runs).size(), 1u);
    const ProcessResult undone = Agedrop({"--undo", runB});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    EXPECT_EQ(undone.out, "agedrop: run " + runB + ": 2 files restored\n");
    EXPECT_EQ(ReadFile(tree + "/a/2"), "a/2");
    EXPECT_EQ(ReadFile(trash + "/files/3"), "h/3");
}

// An undo takes out of its record each file it put back; a record whose
// files are all back is done with, whatever happens to those files later.
TEST_F(UndoTest, UndoRetiresWhatItPutBack) {
    for (const char* name : {"1", "2", "3"}) WriteOldFile(tree + "/" + name, name);
    ASSERT_EQ(Agedrop({tree, "30"}).exitStatus, 0);
    const std::string runA = OnlyRun(runs);
    // One file the kernel will not let go: the rest comes back, that one
    // stays, held.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file immutable";
    ASSERT_EQ(RunProcess({"/usr/bin/chattr", "+i", trash + "/files/3"}, {}).exitStatus, 0);
    ProcessResult undone = Agedrop({"--undo"});
    RunProcess({"/usr/bin/chattr", "-i", trash + "/files/3"}, {});
    EXPECT_EQ(undone.exitStatus, 1) << undone.err;
    EXPECT_EQ(undone.out, "agedrop: run " + runA + ": 2 files restored, 1 could not be\n");
    // A later run moves the two again.
    ASSERT_EQ(Agedrop({tree, "30"}).exitStatus, 0);
    undone = Agedrop({"--undo", runA});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    EXPECT_EQ(undone.out, "agedrop: run " + runA + ": 1 file restored\n");
    EXPECT_EQ(undone.err, "");
    EXPECT_EQ(ReadFile(tree + "/3"), "3");
    EXPECT_FALSE(Exists(tree + "/1"));
    const std::string record = ReadFile(runs + "/" + runA);
    EXPECT_EQ(record.substr(record.size() - 11), "undone\nend\n") << record;
    undone = Agedrop({"--undo", runA});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    EXPECT_EQ(undone.out, "agedrop: run " + runA + ": 0 files restored\n");
    const std::string listed = Agedrop({"--runs"}).out;
    EXPECT_NE(listed.find("agedrop: 2 runs recorded, 2 files and 2 bytes still in the trash\n"),
              std::string::npos)
        << listed;
}

// A file undo cannot put back anywhere stays in the trash, held: --runs
// says why, a purge of its aged run never deletes it (nor the record that
// names it), and the next undo tries it again.
TEST_F(UndoTest, PurgeNeverDeletesAFileWhoseUndoWasRefused) {
    if (access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a directory immutable";
    MakeDirectory(tree + "/sub");
    WriteOldFile(tree + "/a", "12345");
    WriteOldFile(tree + "/sub/b", "67");
    ASSERT_EQ(AgedropDaysAgo(40, {tree, "30", "-r"}).exitStatus, 0);
    const std::string id = OnlyRun(runs);
    ASSERT_EQ(RunProcess({"/usr/bin/chattr", "+i", tree + "/sub"}, {}).exitStatus, 0);
    const ProcessResult refused = Agedrop({"--undo"});
    const std::string why = "Operation not permitted";
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.err, "undo(" + tree + "/sub/b): " + why + "\n");
    EXPECT_EQ(ReadFile(tree + "/a"), "12345");

    const std::string listed = Agedrop({"--runs"}).out;
    EXPECT_NE(listed.find("  1 in trash  2 bytes  " + tree + "/\n  held  " + tree + "/sub/b  " +
                          why + "\n"),
              std::string::npos)
        << listed;
    EXPECT_NE(
        Agedrop({"--runs", "--json"})
            .out.find(R"(,"held":[{"path":")" + tree + R"(/sub/b","why":")" + why + R"("}]})"),
        std::string::npos);
    for (const char* mode : {"-n", ""}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args{"--purge", "30"};
        if (*mode != '\0') args.push_back(mode);
        const ProcessResult purged = Agedrop(args);
        EXPECT_EQ(purged.exitStatus, 0) << purged.err;
        EXPECT_EQ(purged.out, std::string("agedrop: 1 run older than 30 days: 0 files, 0 bytes ") +
                                  (*mode != '\0' ? "would be freed" : "freed") + ", 1 file held\n");
        EXPECT_EQ(ReadFile(trash + "/files/b"), "67");
        EXPECT_EQ(ListingOrder(runs), std::vector<std::string>{id});
    }

    ASSERT_EQ(RunProcess({"/usr/bin/chattr", "-i", tree + "/sub"}, {}).exitStatus, 0);
    const ProcessResult undone = Agedrop({"--undo"});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    EXPECT_EQ(undone.out, "agedrop: run " + id + ": 1 file restored\n");
    EXPECT_EQ(ReadFile(tree + "/sub/b"), "67");
    EXPECT_EQ(Agedrop({"--purge", "30"}).out,
              "agedrop: 1 run older than 30 days: 0 files, 0 bytes freed\n");
    EXPECT_TRUE(ListingOrder(runs).empty());
}

// A deep tree of long names costs the record about the bytes of its names,
// not a whole path per file and per directory; the info file's mark no
// more than the record's line.
TEST_F(UndoTest, RecordCostsNoMoreThanTheNamesItHolds) {
    std::string directory = tree;
    std::size_t names = 0;
    for (int depth = 0; depth < 12; ++depth) {
        directory += "/" + std::string(200, static_cast<char>('a' + depth));
        names += 201;
        MakeDirectory(directory);
    }
    const int files = 50;
    for (int i = 0; i < files; ++i) WriteOldFile(directory + "/f" + std::to_string(i), "");
    ASSERT_EQ(Agedrop({tree, "30", "-r"}).exitStatus, 0);
    const std::size_t recorded = ReadFile(runs + "/" + OnlyRun(runs)).size();
    EXPECT_LT(recorded, tree.size() * 4 + names + files * 130u);
    const std::string info = ReadFile(trash + "/info/f0.trashinfo");
    const std::size_t mark = info.find("X-Agedrop-Run=");
    ASSERT_NE(mark, std::string::npos);
    EXPECT_LT(info.size() - mark, 200u) << info;
    EXPECT_EQ(Agedrop({"--undo"}).exitStatus, 0);
    EXPECT_EQ(ListingOrder(directory).size(), static_cast<std::size_t>(files));
}

// --only puts back the files it chooses; the run stays undoable for the
// rest, shown as such, and a plain undo then puts back the rest.
TEST_F(UndoTest, UndoOnlyPutsBackTheChosenFilesAndAPlainUndoTheRest) {
    MakeDirectory(tree + "/sub");
    for (const char* name : {"a.conf", "b.log", "sub/c.conf", "sub/d.log"})
        WriteOldFile(tree + "/" + name, name);
    ASSERT_EQ(Agedrop({tree, "30", "-r"}).exitStatus, 0);
    const std::string id = OnlyRun(runs);

    const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
        {{"--undo", "--only", "["}, "Invalid '--only' argument passed: a \"[\" never closed"},
        {{"--undo", id, "--only"}, "Invalid '--only' argument passed: a pattern is needed"},
    };
    for (const auto& [args, refusal] : refusals) {
        const ProcessResult refused = Agedrop(args);
        EXPECT_EQ(refused.exitStatus, 2);
        EXPECT_EQ(refused.err, refusal + "\n\nenter Agedrop -? for more information.\n");
    }
    const ProcessResult report = Agedrop({"--undo", "--only", "*.conf", "-n"});
    EXPECT_EQ(report.exitStatus, 0) << report.err;
    EXPECT_NE(report.out.find("agedrop: run " + id +
                              ": 2 files would be restored, 2 left for a later undo\n"),
              std::string::npos)
        << report.out;
    EXPECT_FALSE(Exists(tree + "/a.conf"));

    // A name, and a whole path that matches nothing.
    ProcessResult undone = Agedrop({"--undo", id, "--only", "*.conf", "--only", "/none/*"});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    EXPECT_EQ(undone.out, "agedrop: run " + id + ": 2 files restored, 2 left for a later undo\n");
    EXPECT_EQ(ReadFile(tree + "/a.conf"), "a.conf");
    EXPECT_EQ(ReadFile(tree + "/sub/c.conf"), "sub/c.conf");
    EXPECT_FALSE(Exists(tree + "/b.log"));
    EXPECT_FALSE(Exists(tree + "/sub/d.log"));
    const std::string listed = Agedrop({"--runs"}).out;
    EXPECT_NE(listed.find("  2 in trash  14 bytes  partly undone  " + tree + "/\n"),
              std::string::npos)
        << listed;
    EXPECT_NE(Agedrop({"--runs", "--json"}).out.find(",\"partly_undone\":true}"),
              std::string::npos);

    // A path below the run's start directory.
    undone = Agedrop({"--undo", "--only", "sub/*.log"});
    EXPECT_EQ(undone.out, "agedrop: run " + id + ": 1 file restored, 1 left for a later undo\n");
    EXPECT_EQ(ReadFile(tree + "/sub/d.log"), "sub/d.log");

    undone = Agedrop({"--undo"});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    EXPECT_EQ(undone.out, "agedrop: run " + id + ": 1 file restored\n");
    EXPECT_EQ(ReadFile(tree + "/b.log"), "b.log");
    const std::string record = ReadFile(runs + "/" + id);
    EXPECT_EQ(record.substr(record.size() - 11), "undone\nend\n") << record;
    EXPECT_EQ(Agedrop({"--runs"}).out.find("partly"), std::string::npos);
}

std::int64_t FreeBytes(const std::string& path) {
    struct statvfs status {};
    statvfs(path.c_str(), &status);
    return static_cast<std::int64_t>(status.f_bavail * status.f_frsize);
}

// --free: the oldest run's files go first, and the purge stops as soon as
// the trash's file system has the room asked for.
TEST_F(UndoTest, PurgeWithFreeStopsAtTheRoomAskedFor) {
    if (access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
    const std::string data = scratch / "data";
    ASSERT_EQ(rmdir(data.c_str()), 0);
    SmallFileSystem small(data, "4m", 0700);
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    // On the trash's own file system, so that the home trash takes them.
    const std::string swept = data + "/swept";
    MakeDirectory(swept);
    const std::string piece(512 * 1024, 'x');
    for (const char* name : {"old-1", "old-2", "old-3", "old-4"})
        WriteOldFile(swept + "/" + name, piece);
    ASSERT_EQ(AgedropDaysAgo(50, {swept, "30"}).exitStatus, 0);
    for (const char* name : {"newer-1", "newer-2"}) WriteOldFile(swept + "/" + name, piece);
    ASSERT_EQ(AgedropDaysAgo(40, {swept, "30"}).exitStatus, 0);
    const std::int64_t asked = 2 * 1024 * 1024;
    const std::int64_t freeBefore = FreeBytes(data);
    ASSERT_LT(freeBefore, asked);

    const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
        {{"--purge", "30", "--free"}, "a value is needed"},
        {{"--purge", "30", "--free", "1T"}, "not a size (whole bytes, or with K, M or G): 1T"},
        {{"--purge", "30", "--free", "101%"}, "not a percent from 0% to 100%: 101%"},
    };
    for (const auto& [args, refusal] : refusals) {
        const ProcessResult refused = Agedrop(args);
        EXPECT_EQ(refused.exitStatus, 2);
        EXPECT_EQ(refused.err, "Invalid '--free' argument passed: " + refusal +
                                   "\n\nenter Agedrop -? for more information.\n");
    }

    // Just enough of the oldest run's files, as the report expects.
    const std::int64_t needed = (asked - freeBefore + 512 * 1024 - 1) / (512 * 1024);
    const ProcessResult report = Agedrop({"--purge", "30", "--free", "2M", "-n"});
    EXPECT_EQ(report.exitStatus, 0) << report.err;
    EXPECT_EQ(std::count(report.out.begin(), report.out.end(), '\n'), needed + 2) << report.out;
    EXPECT_EQ(report.out.find("newer-"), std::string::npos) << report.out;
    const std::string expected = std::to_string(freeBefore + needed * 512 * 1024);
    EXPECT_NE(report.out.find("agedrop: 2 runs older than 30 days: " + std::to_string(needed) +
                              " files, " + std::to_string(needed * 512 * 1024) +
                              " bytes would be freed\nagedrop: free where " + data +
                              "/Trash lies: " + std::to_string(freeBefore) + " bytes now, " +
                              expected + " expected\n"),
              std::string::npos)
        << report.out;
    EXPECT_EQ(FreeBytes(data), freeBefore);

    const ProcessResult purged = Agedrop({"--purge", "30", "--free", "2M"});
    EXPECT_EQ(purged.exitStatus, 0) << purged.err;
    const std::int64_t freeAfter = FreeBytes(data);
    EXPECT_GE(freeAfter, asked);
    EXPECT_LT(freeAfter - 512 * 1024, asked);
    std::size_t oldLeft = 0;
    for (const std::string& name : ListingOrder(data + "/Trash/files"))
        oldLeft += name.compare(0, 4, "old-") == 0 ? 1 : 0;
    EXPECT_EQ(oldLeft, static_cast<std::size_t>(4 - needed));
    EXPECT_TRUE(Exists(data + "/Trash/files/newer-1"));
    EXPECT_TRUE(
        std::regex_match(ReadFile(runs + "/purged.log"),
                         std::regex("[-0-9]+ [-0-9]+T[:0-9]+ " + std::to_string(needed) +
                                    " files [0-9]+ bytes, free " + std::to_string(freeBefore) +
                                    " bytes before, [0-9]+ after\n")))
        << ReadFile(runs + "/purged.log");
    // Both runs keep their records: each still has files in the trash.
    EXPECT_EQ(ListingOrder(runs).size(), 3u);
}

}  // namespace
