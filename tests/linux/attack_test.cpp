// The real binary, run as root over directories that other accounts can
// write, against a real attacker account: links in the start path, a start
// or working directory swapped for a link, a file exchanged after its check,
// two runs over one log, logs and trashes that belong to someone else, files
// the runner cannot act on, and standard streams that are closed or broken.
//
// Every link an attack uses lies in a non-sticky directory the attacker owns,
// where the kernel's link protections never apply: the verdict is the same
// whatever fs.protected_* say.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <utility>

#include "test_support.h"

namespace {

// The last log line of a run that could not list its start directory; such a run ends with status
// 1. It is compared byte for byte with what the program writes.
const std::string kListingError = "*** ERROR with FindFirstFile function, processes aborted";
// The end of the last log line when a file could not be moved to a trash. An error number stands
// between the leading stars and this text.
const std::string kRecycleErrorEnd = " retruned from SHFileOperation; processes terminated";

// The size test comes first because the subtraction below would otherwise wrap for a short line,
// and compare would throw std::out_of_range.
bool IsRecycleError(const std::string& line) {
    return line.rfind("*** ERROR *** ", 0) == 0 && line.size() > kRecycleErrorEnd.size() &&
           line.compare(line.size() - kRecycleErrorEnd.size(), kRecycleErrorEnd.size(),
                        kRecycleErrorEnd) == 0;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The first line of a LF text that begins with `prefix`, "" when none does.
std::string LineStartingWith(const std::string& text, const std::string& prefix) {
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        if (text.compare(at, prefix.size(), prefix) == 0)
            return text.substr(at, text.find('\n', at) - at);
        // Without a further '\n', find gives npos, and npos + 1 is 0: the loop would start again
        // at the first line and never end. This break stops it at the last line.
        if (text.find('\n', at) == std::string::npos) break;
    }
    return "";
}

// lchown changes a link itself and not what it points to, which the tests that plant links depend
// on. A failed ASSERT here returns from this helper only; the calling test goes on.
void OwnedBy(const std::string& path, const Account& account) {
    ASSERT_EQ(lchown(path.c_str(), account.uid, account.gid), 0)
        << path << ": " << std::strerror(errno);
}

// A hundred days is beyond the ages of 0 and 30 days that the tests use with such files, so one
// that stays was held back by something other than its age.
void OldFile(const std::string& path, const std::string& content) {
    WriteFile(path, content);
    SetModificationTime(path, DaysAgo(100));
}

// A file made through an open directory, whatever name that directory has
// now; returns it open, or -1.
int CreateFileAt(int directoryFd, const char* name, const std::string& content,
                 std::time_t modified, const Account& owner) {
    // O_EXCL makes this fail when the name is taken, even by a link, so content is never written
    // into a file that was already there.
    const int fd =
        openat(directoryFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        ADD_FAILURE() << name << ": " << std::strerror(errno);
        return -1;
    }
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    // The order counts: writing sets the modification time to now, so the wanted time is set
    // afterwards. The chain stops at the first failure, which leaves that call's errno for the
    // message.
    if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
        futimens(fd, times) != 0 || fchown(fd, owner.uid, owner.gid) != 0) {
        ADD_FAILURE() << name << ": " << std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

void MakeFileAt(int directoryFd, const char* name, const std::string& content, std::time_t modified,
                const Account& owner) {
    const int fd = CreateFileAt(directoryFd, name, content, modified, owner);
    if (fd >= 0) close(fd);
}

// The last line of a log, "" when it has none.
std::string LastLine(const std::string& text) {
    const std::vector<std::string> lines = CrLfLines(text);
    return lines.empty() ? "" : lines.back();
}

// Reads through the open directory, so the answer is about that directory even while its path
// leads elsewhere. A file that is absent or is a link reads as "".
std::string ReadFileAt(int directoryFd, const char* name) {
    const int fd = openat(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    char buffer[4096];
    ssize_t length;
    while ((length = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(length));
    close(fd);
    return text;
}

// Swaps both names in one step. Neither is free in between, so a run that looks one up finds one
// object or the other. False when either name is absent.
bool Exchange(const std::string& a, const std::string& b) {
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Empties a directory but keeps it.
void EmptyDirectory(const std::string& directory) {
    for (const std::string& name : ListingOrder(directory)) {
        const std::string path = directory + "/" + name;
        // unlink refuses a directory, and that refusal sends it to RemoveTree. The names were all
        // listed before the first removal, so removing cannot disturb the listing.
        if (unlink(path.c_str()) != 0) RemoveTree(path);
    }
}

// Every regular file under `directory`, at any depth.
std::vector<std::string> RegularFilesUnder(const std::string& directory) {
    std::vector<std::string> found;
    for (const std::string& name : ListingOrder(directory)) {
        const std::string path = directory + "/" + name;
        struct stat status {};
        // lstat does not follow links, so a link is neither counted nor entered and the recursion
        // cannot leave the directory. A name that has vanished since the listing is passed over.
        if (lstat(path.c_str(), &status) != 0) continue;
        if (S_ISREG(status.st_mode)) found.push_back(path);
        if (S_ISDIR(status.st_mode)) {
            const std::vector<std::string> inside = RegularFilesUnder(path);
            found.insert(found.end(), inside.begin(), inside.end());
        }
    }
    return found;
}

// Owns one descriptor and closes it on every way out of a scope, the early return of a failed
// ASSERT included. Copying is ruled out because two owners would close the same number twice. A
// negative value from a failed open is kept, so that a test can assert on fd().
class FdGuard {
  public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// A file mounted over another, unmounted when the test ends.
class BindMount {
  public:
    BindMount(const std::string& source, const std::string& target) : target_(target) {
        mounted_ = mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount() { Release(); }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted() const { return mounted_; }
    // May be called before the destructor, as a test does to see the covered file again; clearing
    // mounted_ makes the second call do nothing. MNT_DETACH removes the mount from the tree even
    // while it is in use.
    void Release() {
        if (mounted_) umount2(target_.c_str(), MNT_DETACH);
        mounted_ = false;
    }

  private:
    std::string target_;
    bool mounted_ = false;
};

// An inode flag (chattr +i, +a), taken off again when the test ends.
class InodeFlag {
  public:
    InodeFlag(const std::string& path, int flag) {
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &original_) != 0) return;
        // The flag is added to those the inode has already, while original_ keeps the value that
        // was read, for the destructor to put back. If the file system refuses, set_ stays false
        // and nothing is restored.
        int flags = original_ | flag;
        set_ = ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ~InodeFlag() {
        // This must happen before the fixture removes its scratch directory, since not even root
        // can unlink an immutable or append-only file. A local object in a test is destroyed
        // before the fixture, which gives that order.
        if (set_) ioctl(fd_, FS_IOC_SETFLAGS, &original_);
        if (fd_ >= 0) close(fd_);
    }
    InodeFlag(const InodeFlag&) = delete;
    InodeFlag& operator=(const InodeFlag&) = delete;
    bool set() const { return set_; }

  private:
    int fd_ = -1;
    int original_ = 0;
    bool set_ = false;
};

// The common setting: one account that acts against the runs, one ordinary user, and a scratch
// area with the tree to sweep, the directory where runs start and leave agedrop.log, and the data
// home with the trash and the run records. Runs are root's unless a test asks for another account.
// userStart and userData are initialised from scratch, so scratch must stay declared before them.
class AttackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip or a failed ASSERT returns from this function only. A fixture derived from this
        // one has to ask for the outcome before it goes on with its own steps.
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other accounts";
        attacker = TestAccount("agedrop-atk");
        user = TestAccount("agedrop-usr");
        ASSERT_TRUE(attacker.valid() && user.valid()) << "cannot make the test accounts";
        tree = scratch / "tree";
        start = scratch / "start";
        data = scratch / "data";
        MakeDirectory(tree);
        MakeDirectory(start);
        MakeDirectory(data, 0700);
        log = start + "/agedrop.log";
    }

    // Runs made through here share one data home, which is how a later --undo finds what an
    // earlier run moved. A test that needs another start directory or data home calls RunAgedrop
    // itself.
    ProcessResult Agedrop(const std::vector<std::string>& args, RunOptions options = {}) {
        return RunAgedrop(args, std::move(options), start, data);
    }

    // As the ordinary user, started in a directory of its own with a home
    // trash of its own.
    ProcessResult AgedropAsUser(const std::vector<std::string>& args) {
        // Made at the first call and kept for the later ones, so that the user's undo finds the
        // record of her earlier run. Both directories are handed to her because her run has to
        // write in them.
        if (!Exists(userStart)) {
            MakeDirectory(userStart);
            OwnedBy(userStart, user);
            MakeDirectory(userData, 0700);
            OwnedBy(userData, user);
        }
        RunOptions options;
        options.asUser = user.name;
        return RunAgedrop(args, options, userStart, userData);
    }

    // A directory the attacker owns (mode 0755, not sticky).
    std::string AttackerDirectory(const std::string& path) {
        MakeDirectory(path);
        OwnedBy(path, attacker);
        return path;
    }

    // A link the attacker made.
    void AttackerLink(const std::string& target, const std::string& path) {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
        OwnedBy(path, attacker);
    }

    ScratchDirectory scratch;
    Account attacker;
    Account user;
    std::string tree;
    std::string start;
    std::string data;
    std::string log;
    std::string userStart = scratch / "user-start";
    std::string userData = scratch / "user-data";
};

// One directory of root's is reached through two links. The first link, and the directory it lies
// in, belong to the other account: the run must be refused with status 2 before it opens the log,
// which the surviving text "previous log" shows. The second link is root's own in root's own
// directory, and there the run must follow it and move the file.
TEST_F(AttackTest, LinkInTheStartPathIsFollowedOnlyWhenNoOtherAccountCouldHavePlacedIt) {
    const std::string roots = scratch / "roots";
    MakeDirectory(roots);
    OldFile(roots + "/precious.txt", "root's");
    const std::string attackerDir = AttackerDirectory(scratch / "A");
    AttackerLink(roots, attackerDir + "/tmp");
    WriteFile(log, "previous log");

    const ProcessResult refused = Agedrop({attackerDir + "/tmp", "30", "-r"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_TRUE(Contains(refused.err, "Invalid 'path' argument passed:\n")) << refused.err;
    // A line that says which component was refused, and why.
    EXPECT_TRUE(Contains(LineStartingWith(refused.err, "resolve("), "unsafe")) << refused.err;
    EXPECT_EQ(ReadFile(log), "previous log");
    EXPECT_EQ(ReadFile(roots + "/precious.txt"), "root's");

    // Root's own link in root's own directory is root's choice.
    if (!Exists(roots + "/precious.txt")) OldFile(roots + "/precious.txt", "root's");
    const std::string links = scratch / "links";
    MakeDirectory(links);
    ASSERT_EQ(symlink(roots.c_str(), (links + "/tmp").c_str()), 0);
    const ProcessResult followed = Agedrop({links + "/tmp", "30", "-r"});
    EXPECT_EQ(followed.exitStatus, 0) << followed.err;
    EXPECT_FALSE(Exists(roots + "/precious.txt"));
    EXPECT_TRUE(Contains(ReadFile(log), "/precious.txt\r\n"));
    EXPECT_TRUE(Contains(ReadFile(log), "Number of files deleted: 1\r\n"));
}

// Makes 200 runs while the other account keeps exchanging the start directory with a link to
// root's directory. Both hold an old file, so a run has something to move wherever it lands. It
// may complete, stop or be refused, but no trash entry may name root's directory as the place its
// file came from.
TEST_F(AttackTest, StartDirectorySwappedForALinkNeverForgesWhereAFileCameFrom) {
    const std::string roots = scratch / "roots";
    MakeDirectory(roots);
    const std::string attackerDir = AttackerDirectory(scratch / "A");
    const std::string work = AttackerDirectory(attackerDir + "/work");
    // Opened before the swapping begins. Afterwards the path may lead to either directory, and
    // only this descriptor still means the real one.
    const FdGuard workDirectory(open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(workDirectory.fd(), 0);
    AttackerLink(roots, attackerDir + "/link");
    // The other account owns attackerDir and so may rename what is in it. Exchanges that worked
    // are counted, and the check of successes() below makes sure there was a race at all.
    const AccountLoop swapper(attacker, [&] { return Exchange(work, attackerDir + "/link"); });
    ASSERT_TRUE(swapper.started());

    int forged = 0;
    int elsewhere = 0;
    std::map<int, int> endings;
    for (int run = 0; run < 200; ++run) {
        struct stat status {};
        // Puts the file back only after a run took it, and does so through the descriptor, because
        // the path may be the link at this moment.
        if (fstatat(workDirectory.fd(), "mine.txt", &status, AT_SYMLINK_NOFOLLOW) != 0)
            MakeFileAt(workDirectory.fd(), "mine.txt", "attacker's", DaysAgo(100), attacker);
        if (!Exists(roots + "/root.txt")) OldFile(roots + "/root.txt", "root's");
        const ProcessResult result = Agedrop({work, "0"});
        ++endings[result.exitStatus];
        for (const auto& [name, origin] : TrashContents(data + "/Trash")) {
            // rfind with position 0 tests for a prefix. An origin under roots counts as forged,
            // one under work is right, and one under neither is counted apart.
            if (origin.rfind(roots + "/", 0) == 0) {
                ++forged;
            } else if (origin.rfind(work + "/", 0) != 0) {
                ++elsewhere;
            }
        }
        // Emptied after each run, so that an entry is counted once, for the run that made it.
        EmptyDirectory(data + "/Trash/files");
        EmptyDirectory(data + "/Trash/info");
    }
    EXPECT_GT(swapper.successes(), 0);
    EXPECT_EQ(forged, 0) << "runs whose trash names root's directory as the origin";
    EXPECT_EQ(elsewhere, 0) << "origins neither under the start path nor root's directory";
    // Reading a status that never occurred gives 0. A sum below 200 means that some run ended in
    // another way, with status 3 for instance.
    EXPECT_EQ(endings[0] + endings[1] + endings[2], 200);
    std::printf(
        "[ figures  ] start directory swapped: %d completed, %d error line, %d refused, "
        "%d origins forged\n",
        endings[0], endings[1], endings[2], forged);
}

// Each run starts in a directory given by descriptor while that directory's path is being
// exchanged with a link to root's. The log must land in the directory itself. A program that built
// the log's path from the name of its working directory would at times follow the link and
// overwrite root's agedrop.log.
TEST_F(AttackTest, WorkingDirectorySwappedForALinkNeverRedirectsTheLog) {
    const std::string roots = scratch / "roots";
    MakeDirectory(roots);
    WriteFile(roots + "/agedrop.log", "precious");
    const std::string attackerDir = AttackerDirectory(scratch / "A");
    const std::string cwd = AttackerDirectory(attackerDir + "/cwd");
    // Opened before the race: the run's working directory really is the attacker's.
    const FdGuard realDirectory(open(cwd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(realDirectory.fd(), 0);
    AttackerLink(roots, attackerDir + "/link");
    WriteFile(tree + "/old.txt");
    SetModificationTime(tree + "/old.txt", DaysAgo(100));
    const AccountLoop swapper(attacker, [&] { return Exchange(cwd, attackerDir + "/link"); });
    ASSERT_TRUE(swapper.started());

    int overwritten = 0;
    int notInPlace = 0;
    int failed = 0;
    for (int run = 0; run < 200; ++run) {
        // The former log is removed first, so that one found afterwards was written by this run.
        unlinkat(realDirectory.fd(), "agedrop.log", 0);
        RunOptions options;
        options.workingDirectoryFd = realDirectory.fd();
        const ProcessResult result = Agedrop({tree, "30", "-n"}, options);
        failed += result.exitStatus != 0;
        if (ReadFile(roots + "/agedrop.log") != "precious") {
            ++overwritten;
            // Put back at once, so that one overwrite is not counted again in the runs that
            // follow.
            WriteFile(roots + "/agedrop.log", "precious");
        }
        // A log that is absent reads as "", lacks the prefix, and so counts as not in its place.
        notInPlace +=
            ReadFileAt(realDirectory.fd(), "agedrop.log").rfind("agedrop activity log for ", 0) !=
            0;
    }
    EXPECT_GT(swapper.successes(), 0);
    EXPECT_EQ(overwritten, 0) << "runs that wrote root's file through the link";
    EXPECT_EQ(notInPlace, 0) << "runs whose log is not in their working directory";
    EXPECT_EQ(failed, 0);
    std::printf(
        "[ figures  ] working directory swapped: root's file overwritten in %d of 200 runs\n",
        overwritten);
}

// The names a and b hold an old and a fresh file and are exchanged all the time. A run that
// checked the age under one name and then moved whatever bears that name would at times take the
// fresh file. It must notice the exchange and stop.
TEST_F(AttackTest, FileExchangedAfterItsCheckIsNeverMoved) {
    const std::string pair = AttackerDirectory(scratch / "T");
    const FdGuard directory(open(pair.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(directory.fd(), 0);
    const std::string a = pair + "/a";
    const std::string b = pair + "/b";
    const AccountLoop swapper(attacker, [&] { return Exchange(a, b); });
    ASSERT_TRUE(swapper.started());

    int freshMoved = 0;
    std::map<std::string, int> endings;
    for (int run = 0; run < 200; ++run) {
        // Each run starts with a new pair. While one name is absent the exchange fails and changes
        // nothing, so the swapping can go on meanwhile.
        unlink(a.c_str());
        unlink(b.c_str());
        MakeFileAt(directory.fd(), "a", "old", DaysAgo(100), attacker);
        // Kept open: where it is can be told without racing the swaps.
        const FdGuard fresh(CreateFileAt(directory.fd(), "b", "fresh", time(nullptr), attacker));
        ASSERT_GE(fresh.fd(), 0);
        const ProcessResult result = Agedrop({pair, "30"});
        std::string ending = std::to_string(result.exitStatus);
        // A stopped run is counted under the start of its last log line. "*** ERROR *** " has 14
        // characters, so 17 keep the whole of 116, or a 2 with the space and one letter after it.
        if (result.exitStatus == 1) ending = LastLine(ReadFile(log)).substr(0, 17);
        ++endings[ending];
        bool freshInTrash = false;
        for (const std::string& name : ListingOrder(data + "/Trash/files"))
            freshInTrash = freshInTrash || ReadFile(data + "/Trash/files/" + name) == "fresh";
        // Nothing but the run and the swaps touches it: linked nowhere means gone.
        struct stat status {};
        // The open descriptor keeps the inode, whose link count tells whether any name is left. A
        // move within one file system leaves that count at 1, which is why the trash is searched
        // as well.
        const bool freshGone = fstat(fresh.fd(), &status) != 0 || status.st_nlink == 0;
        freshMoved += freshInTrash || freshGone;
        EmptyDirectory(data + "/Trash/files");
        EmptyDirectory(data + "/Trash/info");
    }
    EXPECT_GT(swapper.successes(), 0);
    EXPECT_EQ(freshMoved, 0) << "runs that moved the fresh file";
    // Completed, or stopped on a file replaced (116) or renamed away (2).
    for (const auto& [ending, count] : endings)
        EXPECT_TRUE(ending == "0" || ending == "*** ERROR *** 116" ||
                    ending.rfind("*** ERROR *** 2 ", 0) == 0)
            << count << " runs ended " << ending;
    std::printf(
        "[ figures  ] file exchanged after its check: the fresh file moved in %d of 200 runs\n",
        freshMoved);
}

// The test holds the lock through a descriptor of its own, as a first run would. The second must
// end with status 3 before it empties the log or moves a file: truncating first and locking
// afterwards would destroy the text checked here.
TEST_F(AttackTest, LogLockedByAnotherRunIsLeftAlone) {
    OldFile(tree + "/old.txt", "stays");
    WriteFile(log, "first run's log");
    const FdGuard held(open(log.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(flock(held.fd(), LOCK_EX), 0);
    const ProcessResult result = Agedrop({tree, "30"});
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.err, "lock(" + log + "): log in use by another run\n");
    EXPECT_EQ(ReadFile(log), "first run's log");
    EXPECT_EQ(ReadFile(tree + "/old.txt"), "stays");
}

// Two real runs over one tree and one log. The 4000 files keep the first busy while the second
// starts. The second must give way with status 3, and the first must complete with as many log
// entries and trashed files as there were files.
TEST_F(AttackTest, SecondRunOverTheSameLogStopsAndTheFirstCompletes) {
    constexpr int kFiles = 4000;
    const FdGuard directory(open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Account root{"root", 0, 0};
    for (int f = 0; f < kFiles; ++f)
        MakeFileAt(directory.fd(), ("f" + std::to_string(f)).c_str(), "old", DaysAgo(100), root);
    ProcessResult first;
    std::thread firstRun([&] { first = Agedrop({tree, "30"}); });
    // The log appears once the first run has opened it, and then the second may start. The
    // deadline of 20 seconds turns a run that never makes a log into failed checks instead of an
    // endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Exists(log) && std::chrono::steady_clock::now() < deadline) usleep(200);
    const ProcessResult second = Agedrop({tree, "30"});
    // The thread writes `first`, so the result may be read only after the join. No ASSERT may
    // stand between the thread's start and this line: returning with a joinable thread would end
    // the whole process.
    firstRun.join();

    EXPECT_EQ(second.exitStatus, 3);
    EXPECT_EQ(second.err, "lock(" + log + "): log in use by another run\n");
    EXPECT_EQ(first.exitStatus, 0) << first.err;
    const std::string text = ReadFile(log);
    // Had the second run emptied the log, the first could have gone on writing at its old offset,
    // and the gap before it would read as NUL bytes.
    EXPECT_EQ(text.find('\0'), std::string::npos) << "NUL bytes in the first run's log";
    EXPECT_EQ(text.rfind("agedrop activity log for ", 0), 0u) << text.substr(0, 200);
    int blocks = 0;
    for (std::size_t at = text.find("Delete      : "); at != std::string::npos;
         at = text.find("Delete      : ", at + 1))
        ++blocks;
    EXPECT_EQ(blocks, kFiles);
    EXPECT_TRUE(Contains(text, "Number of files deleted: " + std::to_string(kFiles) + "\r\n"));
    EXPECT_EQ(TrashContents(data + "/Trash").size(), static_cast<std::size_t>(kFiles));
}

// Two logs a run must not write to: a second hard link to root's secret, where emptying the log
// would empty the secret, and a file that the other account planted in a shared directory and
// could read afterwards. Each must give status 3, one line with the reason, and no change to the
// log or the tree.
TEST_F(AttackTest, LogThatIsAnotherFileIsRefused) {
    OldFile(tree + "/old.txt", "stays");
    const std::string linked = scratch / "linked";
    MakeDirectory(linked);
    WriteFile(scratch / "secret", "secret");
    ASSERT_EQ(link((scratch / "secret").c_str(), (linked + "/agedrop.log").c_str()), 0);
    const std::string shared = scratch / "shared";
    MakeDirectory(shared, 01777);
    WriteFile(shared + "/agedrop.log", "bait");
    chmod((shared + "/agedrop.log").c_str(), 0666);
    OwnedBy(shared + "/agedrop.log", attacker);

    struct Case {
        std::string startDirectory;
        std::string content;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {linked, "secret", "has more than one link"},
        {shared, "bait", "owned by another user"},
    };
    for (const Case& c : cases) {
        // Needed only when the case before failed and the file was moved; one failure then does
        // not cause the next.
        if (!Exists(tree + "/old.txt")) OldFile(tree + "/old.txt", "stays");
        const ProcessResult result = RunAgedrop({tree, "30"}, {}, c.startDirectory, data);
        EXPECT_EQ(result.exitStatus, 3) << c.reason;
        EXPECT_EQ(result.err, "open(" + c.startDirectory + "/agedrop.log): " + c.reason + "\n");
        EXPECT_EQ(ReadFile(c.startDirectory + "/agedrop.log"), c.content) << c.reason;
        EXPECT_EQ(ReadFile(tree + "/old.txt"), "stays") << c.reason;
    }
}

// A tmpfs of root's (mode 0755) as a second file system; the run's home
// trash lies on another.
class AttackOnTopDirectoryTest : public AttackTest {
  protected:
    void SetUp() override {
        AttackTest::SetUp();
        // The base SetUp comes back here even when it skipped or failed. Without this question the
        // mount would be tried with no accounts and no directories.
        if (IsSkipped() || HasFatalFailure()) return;
        top = scratch / "m";
        fileSystem = std::make_unique<SmallFileSystem>(top, "1M");
        if (!fileSystem->mounted()) GTEST_SKIP() << "cannot mount here";
        // Set after mounting, because the mode that counts is that of the mounted root and not of
        // the directory beneath it.
        chmod(top.c_str(), 0755);
    }
    void TearDown() override { fileSystem.reset(); }

    std::string top;
    std::unique_ptr<SmallFileSystem> fileSystem;
};

// The trash has the right name for root but mode 0777, and its two directories belong to the other
// account. A private file moved there would come to lie in that account's hands. The run must stop
// with the recycle error, say why, and leave both the file and the trash as they were.
TEST_F(AttackOnTopDirectoryTest, TrashOthersCanWriteIsRefused) {
    MakeDirectory(top + "/.Trash-0", 0777);
    for (const char* part : {"/.Trash-0/files", "/.Trash-0/info"}) {
        MakeDirectory(top + part);
        OwnedBy(top + part, attacker);
    }
    MakeDirectory(top + "/priv", 0700);
    OwnedBy(top + "/priv", user);
    OldFile(top + "/priv/diary.txt", "private");
    OwnedBy(top + "/priv/diary.txt", user);

    const ProcessResult result = Agedrop({top + "/priv", "30"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_TRUE(IsRecycleError(LastLine(ReadFile(log)))) << ReadFile(log);
    EXPECT_EQ(ReadFile(top + "/priv/diary.txt"), "private");
    EXPECT_TRUE(Contains(result.err, "trash(" + top + "/.Trash-0): writable by others"))
        << result.err;
    EXPECT_TRUE(RegularFilesUnder(top + "/.Trash-0").empty());
}

// The three homes go wrong at different depths: the data home itself belongs to the other account,
// Trash is a link inside a home of root's, or only Trash/files has been given away. Each must be
// found before a file moves.
TEST_F(AttackTest, HomeTrashOthersCanReachIsRefused) {
    // Each: the data home, the reasons either of which will do, and the
    // place the attacker can write.
    struct Case {
        std::string dataHome;
        std::vector<std::string> reasons;
        std::string attackerWritable;
    };
    const std::string attackerHome = AttackerDirectory(scratch / "attackers-home");
    const std::string linkedHome = scratch / "linked-home";
    MakeDirectory(linkedHome);
    const std::string attackerTrash = AttackerDirectory(scratch / "attackers-trash");
    AttackerLink(attackerTrash, linkedHome + "/Trash");
    const std::string lentHome = scratch / "lent-home";
    MakeDirectory(lentHome);
    MakeDirectory(lentHome + "/Trash");
    MakeDirectory(lentHome + "/Trash/info", 0700);
    const std::string lentFiles = AttackerDirectory(lentHome + "/Trash/files");
    const std::vector<Case> cases = {
        {attackerHome,
         {"trash(" + attackerHome + "): not owned by you",
          "trash(" + attackerHome + "): writable by others"},
         attackerHome},
        {linkedHome, {"trash(" + linkedHome + "/Trash): a symbolic link"}, attackerTrash},
        {lentHome, {"trash(" + lentFiles + "): not owned by you"}, lentFiles},
    };
    for (const Case& c : cases) {
        if (!Exists(tree + "/old.txt")) OldFile(tree + "/old.txt", "stays");
        const ProcessResult result = RunAgedrop({tree, "30"}, {}, start, c.dataHome);
        EXPECT_EQ(result.exitStatus, 1) << c.dataHome << ": " << result.err;
        const std::string last = LastLine(ReadFile(log));
        EXPECT_TRUE(IsRecycleError(last)) << c.dataHome << ": " << last;
        bool reasonGiven = false;
        for (const std::string& reason : c.reasons)
            reasonGiven = reasonGiven || Contains(result.err, reason);
        EXPECT_TRUE(reasonGiven) << c.reasons.front() << "\n" << result.err;
        EXPECT_EQ(ReadFile(tree + "/old.txt"), "stays") << c.dataHome;
        // For the linked home this is the target of the link, where a file that followed it would
        // have ended up.
        EXPECT_EQ(RegularFilesUnder(c.attackerWritable), std::vector<std::string>{}) << c.dataHome;
    }
}

// Each kind of trash is named as the start directory in turn. Sweeping it would trash files a
// second time and record an origin inside a trash, so the run must end with the listing error. The
// age of 0 days keeps the files' age from being what saves them.
TEST_F(AttackOnTopDirectoryTest, TrashNamedAsTheStartDirectoryIsNeverSwept) {
    MakeDirectory(top + "/.Trash-0", 0700);
    MakeDirectory(top + "/.Trash", 01777);
    MakeDirectory(top + "/.Trash/0", 0700);
    MakeDirectory(data + "/Trash", 0700);
    const std::vector<std::string> trashes = {top + "/.Trash-0", top + "/.Trash/0",
                                              data + "/Trash"};
    // Takes the names from all three trashes, so a file that went from one to another shows as
    // well. Sets are compared because the order of a listing means nothing here.
    const auto snapshot = [&] {
        std::vector<std::set<std::string>> names;
        for (const std::string& trash : trashes) {
            const std::vector<std::string> files = ListingOrder(trash + "/files");
            const std::vector<std::string> info = ListingOrder(trash + "/info");
            names.emplace_back(files.begin(), files.end());
            names.emplace_back(info.begin(), info.end());
        }
        return names;
    };
    for (std::size_t t = 0; t < trashes.size(); ++t) {
        const std::string name = "trashed" + std::to_string(t) + ".txt";
        MakeDirectory(trashes[t] + "/files", 0700);
        MakeDirectory(trashes[t] + "/info", 0700);
        OldFile(trashes[t] + "/files/" + name, "trashed");
        WriteFile(
            trashes[t] + "/info/" + name + ".trashinfo",
            "[Trash Info]\nPath=" + tree + "/" + name + "\nDeletionDate=2026-01-01T00:00:00\n");
    }
    for (const std::string& trash : trashes) {
        const auto before = snapshot();
        const ProcessResult result = Agedrop({trash + "/files", "0"});
        EXPECT_EQ(result.exitStatus, 1) << trash << ": " << result.err;
        EXPECT_EQ(LastLine(ReadFile(log)), kListingError) << trash;
        EXPECT_EQ(snapshot(), before) << "a trash changed, swept from " << trash;
    }
}

// Follows the choice of a trash at the top of a file system. A .Trash-0 that is refused stops the
// run with status 1. A shared .Trash that is refused costs only a line on standard error, and the
// run goes on with a .Trash-0 that it makes itself.
TEST_F(AttackOnTopDirectoryTest, RefusedTrashDirectoriesSayWhy) {
    MakeDirectory(top + "/dir");
    OldFile(top + "/dir/old.txt", "stays");
    MakeDirectory(top + "/.Trash-0", 0700);
    OwnedBy(top + "/.Trash-0", attacker);
    ProcessResult result = Agedrop({top + "/dir", "30"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "trash(" + top + "/.Trash-0): not owned by you"))
        << result.err;
    EXPECT_EQ(ReadFile(top + "/dir/old.txt"), "stays");

    // A shared .Trash without the sticky bit is passed over, with a word why.
    RemoveTree(top + "/.Trash-0");
    MakeDirectory(top + "/.Trash", 0777);
    result = Agedrop({top + "/dir", "30"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "trash(" + top + "/.Trash): no sticky bit")) << result.err;
    EXPECT_FALSE(Exists(top + "/dir/old.txt"));
    EXPECT_EQ(TrashContents(top + "/.Trash-0").size(), 1u);

    // Nor one that another user owns, sticky bit or not: its owner could
    // rename root's part of it away.
    RemoveTree(top + "/.Trash");
    MakeDirectory(top + "/.Trash", 01777);
    OwnedBy(top + "/.Trash", attacker);
    OldFile(top + "/dir/old2.txt", "moves");
    result = Agedrop({top + "/dir", "30"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "trash(" + top + "/.Trash): owned by another user"))
        << result.err;
    EXPECT_FALSE(Exists(top + "/.Trash/0"));
    EXPECT_EQ(TrashContents(top + "/.Trash-0").size(), 2u);
}

// A trash under a top directory that another user owns is never used: she
// could rename the runner's trash away, and the walk of an undo or a purge
// from her directory to the runner's trash is refused as unsafe.
TEST_F(AttackOnTopDirectoryTest, TrashUnderAnotherUsersTopDirectoryIsNeverUsed) {
    OwnedBy(top, user);
    MakeDirectory(top + "/dir");
    OwnedBy(top + "/dir", user);
    OldFile(top + "/dir/old.txt", "stays");
    const ProcessResult result = Agedrop({top + "/dir", "30"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_TRUE(IsRecycleError(LastLine(ReadFile(log)))) << ReadFile(log);
    EXPECT_TRUE(Contains(result.err, "trash(" + top + "): top directory owned by another user"))
        << result.err;
    EXPECT_EQ(ReadFile(top + "/dir/old.txt"), "stays");
    // Not even made: the refusal comes before anything is created at the top.
    EXPECT_FALSE(Exists(top + "/.Trash-0"));
}

// Whatever trash a delete run used, its undo reaches it again by the same
// rule and puts every file back.
TEST_F(AttackOnTopDirectoryTest, UndoPutsBackEveryFileFromEachKindOfTrash) {
    struct Case {
        std::string kind;
        bool asUser;
        std::string tree;
        std::string trash;
    };
    const std::vector<Case> cases = {
        {"home trash", false, tree + "/t0", data + "/Trash"},
        {".Trash-$uid", false, top + "/t1", top + "/.Trash-0"},
        {".Trash/$uid", false, top + "/t2", top + "/.Trash/0"},
        // Root's shared .Trash under her own top directory is passed over.
        {"her own top directory", true, top + "/t3", top + "/.Trash-" + std::to_string(user.uid)},
    };
    for (const Case& c : cases) {
        // The cases build on one another, so their order counts. .Trash-0 is used while there is
        // no .Trash, the shared one made here then takes its place, and last the top directory
        // passes to the user, whose run passes over root's .Trash.
        if (c.kind == ".Trash/$uid") MakeDirectory(top + "/.Trash", 01777);
        if (c.asUser) OwnedBy(top, user);
        MakeDirectory(c.tree);
        MakeDirectory(c.tree + "/sub");
        const std::vector<std::string> names = {"a", "sub/b"};
        for (const std::string& name : names) OldFile(c.tree + "/" + name, name);
        if (c.asUser) {
            // Handed over once the files are there; "" stands for the tree's own directory. Her
            // run can take files out of these directories only if she may write in them.
            for (const char* name : {"", "/sub", "/a", "/sub/b"}) OwnedBy(c.tree + name, user);
        }
        // Both the run and its undo go through the same account, since root and the user have
        // separate data homes and so separate records.
        const auto agedrop = [&](const std::vector<std::string>& args) {
            return c.asUser ? AgedropAsUser(args) : Agedrop(args);
        };
        const ProcessResult moved = agedrop({c.tree, "30", "-r"});
        EXPECT_EQ(moved.exitStatus, 0) << c.kind << ": " << moved.err;
        EXPECT_EQ(TrashContents(c.trash).size(), names.size()) << c.kind;
        // Names no run. Each case is undone before the next begins, so one run at most is still to
        // be undone in its data home.
        const ProcessResult undone = agedrop({"--undo"});
        EXPECT_EQ(undone.exitStatus, 0) << c.kind << ": " << undone.err;
        for (const std::string& name : names)
            EXPECT_EQ(ReadFile(c.tree + "/" + name), name) << c.kind;
        EXPECT_TRUE(ListingOrder(c.trash + "/files").empty()) << c.kind;
    }
}

// The user's files in her own 0700 directory inside a shared sticky one:
// once root's run moved them and her emptied directory is gone, her own is
// made again as it was; and where a directory the attacker made stands
// under the same name, it never receives them: hers is made again beside
// it, under a free name.
TEST_F(AttackTest, UndoNeverPutsAFileIntoAnotherUsersDirectory) {
    const std::string shared = scratch / "shared";
    MakeDirectory(shared, 01777);
    chmod(shared.c_str(), 01777);
    const std::string own = shared + "/own";
    MakeDirectory(own, 0700);
    OwnedBy(own, user);
    const std::vector<std::string> names = {"diary", "letters", "notes"};
    for (const std::string& name : names) {
        OldFile(own + "/" + name, name);
        OwnedBy(own + "/" + name, user);
    }
    ASSERT_EQ(Agedrop({shared, "30", "-r"}).exitStatus, 0);
    ASSERT_FALSE(Exists(own + "/diary"));
    // One line per directory entered, however many files moved from it;
    // each path after the one above it.
    const std::string runs = data + "/agedrop/runs";
    // One run has been made, so the first name listed is its record. at(0) throws, and the test
    // fails, if the run left none.
    const std::string record = ReadFile(runs + "/" + ListingOrder(runs).at(0));
    // A dir line begins with owner, group and octal mode: 0 0 1777 for root's shared directory,
    // and the user's ids with 700 for hers. An undo needs these values to make a directory again
    // as it was.
    EXPECT_TRUE(std::regex_search(record, std::regex("\ndir 0 0 1777 [0-9]+:shared/\n"))) << record;
    EXPECT_TRUE(
        std::regex_search(record, std::regex("\ndir " + std::to_string(user.uid) + " " +
                                             std::to_string(user.gid) + " 700 [0-9]+:own/\n")))
        << record;
    std::size_t directoryLines = 0;
    for (std::size_t at = record.find("\ndir "); at != std::string::npos;
         at = record.find("\ndir ", at + 1))
        ++directoryLines;
    EXPECT_EQ(directoryLines, 2u) << record;

    RunOptions asUser;
    asUser.asUser = user.name;
    RunOptions asAttacker;
    asAttacker.asUser = attacker.name;
    // rmdir works on an empty directory only, so its success also shows that all the files were
    // moved out.
    ASSERT_EQ(RunProcess({"/bin/rmdir", own}, asUser).exitStatus, 0);
    ProcessResult undone = Agedrop({"--undo"});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    struct stat status {};
    ASSERT_EQ(stat(own.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, user.uid);
    EXPECT_EQ(status.st_gid, user.gid);
    // 07777 keeps the permission, set-id and sticky bits and drops the file type.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    for (const std::string& name : names) EXPECT_EQ(ReadFile(own + "/" + name), name);

    // Moved again; her emptied directory gone, the attacker's in its place.
    ASSERT_EQ(Agedrop({shared, "30", "-r"}).exitStatus, 0);
    ASSERT_EQ(RunProcess({"/bin/rmdir", own}, asUser).exitStatus, 0);
    ASSERT_EQ(RunProcess({"/bin/mkdir", "-m", "0777", own}, asAttacker).exitStatus, 0);
    undone = Agedrop({"--undo"});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    EXPECT_TRUE(ListingOrder(own).empty());
    // The suffix goes to the directory whose name is taken. The files inside keep their names, so
    // own/diary comes back as own.restored-1/diary.
    const std::string instead = own + ".restored-1";
    for (const std::string& name : names)
        EXPECT_TRUE(
            Contains(undone.out, own + "/" + name + "  restored as " + instead + "/" + name + "\n"))
            << undone.out;
    ASSERT_EQ(stat(instead.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, user.uid);
    EXPECT_EQ(status.st_gid, user.gid);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    for (const std::string& name : names) {
        EXPECT_EQ(ReadFile(instead + "/" + name), name);
        // What refuses the other account is mode 0700 on the directory, whatever the files' own
        // modes allow.
        EXPECT_NE(RunProcess({"/bin/cat", instead + "/" + name}, asAttacker).exitStatus, 0);
    }
}

// Both directories belong to the same user, so a comparison of owners alone would let the undo go
// ahead. It has to compare how open they are too: the recorded directory was 0700, the one now
// under its name is 0755, or 0750 with a group the other account belongs to.
TEST_F(AttackTest, UndoNeverPutsAFileIntoAMoreOpenDirectoryOfTheSameOwner) {
    // In a shared directory without the sticky bit anyone may rename: the
    // attacker puts another directory of the same user in the place of her
    // closed one, and the file would come back where the attacker reads it.
    struct Case {
        const char* what;
        int mode;
        bool attackersGroup;
    };
    const Case cases[] = {
        {"readable by all", 0755, false},
        {"open to the attacker's group", 0750, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shared = scratch / "shared";
        MakeDirectory(shared, 0777);
        chmod(shared.c_str(), 0777);
        const std::string closed = shared + "/closed";
        // Hides the function open() for the rest of this loop's body.
        const std::string open = shared + "/open";
        MakeDirectory(closed, 0700);
        OwnedBy(closed, user);
        MakeDirectory(open, 0700);
        OwnedBy(open, user);
        ASSERT_EQ(chown(open.c_str(), user.uid, c.attackersGroup ? attacker.gid : user.gid), 0);
        ASSERT_EQ(chmod(open.c_str(), static_cast<mode_t>(c.mode)), 0);
        OldFile(closed + "/diary", "private");
        OwnedBy(closed + "/diary", user);
        // The file can be read by everyone as far as its own mode goes. Only the closed directory
        // above keeps it private, so the place where it returns decides who can read it.
        ASSERT_EQ(chmod((closed + "/diary").c_str(), 0644), 0);
        ASSERT_EQ(Agedrop({shared, "30", "-r"}).exitStatus, 0);
        ASSERT_FALSE(Exists(closed + "/diary"));

        RunOptions asAttacker;
        asAttacker.asUser = attacker.name;
        // Both renames stay within shared, which all may write and which has no sticky bit, so it
        // does not matter who owns the directories.
        ASSERT_EQ(RunProcess({"/bin/mv", closed, shared + "/away"}, asAttacker).exitStatus, 0);
        ASSERT_EQ(RunProcess({"/bin/mv", open, closed}, asAttacker).exitStatus, 0);
        // Hers is made again beside the open one, as closed as it was.
        const ProcessResult undone = Agedrop({"--undo"});
        EXPECT_EQ(undone.exitStatus, 0) << undone.err;
        EXPECT_NE(RunProcess({"/bin/cat", closed + "/diary"}, asAttacker).out, "private");
        EXPECT_FALSE(Exists(closed + "/diary"));
        const std::string instead = closed + ".restored-1";
        EXPECT_TRUE(Contains(undone.out, closed + "/diary  restored as " + instead + "/diary\n"))
            << undone.out;
        EXPECT_EQ(ReadFile(instead + "/diary"), "private");
        struct stat status {};
        ASSERT_EQ(stat(instead.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, user.uid);
        EXPECT_EQ(status.st_gid, user.gid);
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_NE(RunProcess({"/bin/cat", instead + "/diary"}, asAttacker).out, "private");
        // The tree and the run records both go, so that the second case finds the names free and
        // no earlier run to undo.
        RemoveTree(shared);
        RemoveTree(data + "/agedrop");
    }
}

TEST_F(AttackTest, UndoHoldsTheDirectoriesAboveTheStartToTheirOwnersToo) {
    // The run starts below her closed directory: that directory is no
    // directory the run entered, yet it is what kept others out.
    const std::string shared = scratch / "shared";
    MakeDirectory(shared, 01777);
    chmod(shared.c_str(), 01777);
    const std::string own = shared + "/own";
    const std::string cache = own + "/cache";
    MakeDirectory(own, 0700);
    OwnedBy(own, user);
    MakeDirectory(cache, 0755);
    OwnedBy(cache, user);
    OldFile(cache + "/diary", "private");
    OwnedBy(cache + "/diary", user);
    ASSERT_EQ(chmod((cache + "/diary").c_str(), 0644), 0);
    ASSERT_EQ(Agedrop({cache, "30", "-r"}).exitStatus, 0);
    ASSERT_FALSE(Exists(cache + "/diary"));

    RunOptions asUser;
    asUser.asUser = user.name;
    RunOptions asAttacker;
    asAttacker.asUser = attacker.name;
    // Both directories disappear, so the undo has to make two again: own from what was recorded
    // about the path above the start, and cache from what was recorded about the start itself.
    ASSERT_EQ(RunProcess({"/bin/rm", "-r", own}, asUser).exitStatus, 0);
    ASSERT_EQ(RunProcess({"/bin/mkdir", "-m", "0777", own}, asAttacker).exitStatus, 0);
    const ProcessResult undone = Agedrop({"--undo"});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    EXPECT_NE(RunProcess({"/bin/cat", cache + "/diary"}, asAttacker).out, "private");
    EXPECT_TRUE(ListingOrder(own).empty());
    // Hers made again beside it, as the record gives it, and the run's own
    // directory inside.
    const std::string instead = own + ".restored-1";
    struct stat status {};
    ASSERT_EQ(stat(instead.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, user.uid);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((instead + "/cache").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, user.uid);
    // Each directory gets its own mode back: 0755 inside a parent of 0700, not a copy of the
    // parent's.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_EQ(ReadFile(instead + "/cache/diary"), "private");
    EXPECT_NE(RunProcess({"/bin/cat", instead + "/cache/diary"}, asAttacker).out, "private");
}

TEST_F(AttackTest, LogIsForTheRunnerAlone) {
    // Another user who could open the log could read the names of files in
    // directories closed to them, and hold a lock on it to stop every run.
    OldFile(tree + "/old.txt", "moves");
    ASSERT_EQ(Agedrop({tree, "30", "-n"}).exitStatus, 0);
    struct stat status {};
    ASSERT_EQ(stat(log.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 077, 0u);
    RunOptions asAttacker;
    asAttacker.asUser = attacker.name;
    // flock(1) must open the file before it can lock it, so a log closed to others makes it fail
    // at once. The run after it shows that nothing holds the log.
    EXPECT_NE(RunProcess({"/usr/bin/flock", "-n", log, "/bin/true"}, asAttacker).exitStatus, 0);
    EXPECT_EQ(Agedrop({tree, "30"}).exitStatus, 0);
}

TEST_F(AttackTest, TreeTooDeepOrTooLongIsPassedOverAndTheRunGoesOn) {
    // Cheap for another user to make; each level costs the run a directory
    // open and its whole path, so without a bound it ran out of stack or
    // memory and died without a word; with a bound that ended the run, it
    // stopped every run that met it, for good.
    struct Case {
        const char* what;
        int levels;
        std::string name;
    };
    // Three chains to pass over: 12000 levels, a mere 1000 levels, and 400 levels with names of
    // 255 characters, which make a path of 400 * 256 = 102400 characters at a modest depth.
    const std::vector<Case> cases = {
        {"deep", 12000, "d"}, {"just too deep", 1000, "d"}, {"long", 400, std::string(255, 'n')}};
    for (const Case& c : cases) {
        const std::string top = AttackerDirectory(scratch / c.what);
        // Files of the run's own on both sides of the chain in the listing.
        for (int i = 0; i < 20; ++i) {
            MakeDirectory(top + "/s" + std::to_string(i));
            OldFile(top + "/s" + std::to_string(i) + "/old.txt", "goes");
        }
        // Goes down one level at a time and closes the parent once the child has been tried. A
        // full path would be too long for the system calls, and keeping each level open would use
        // up the descriptors. A failed step leaves fd at -1, which ends the loop and is caught
        // below.
        int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < c.levels && fd >= 0; ++level) {
            mkdirat(fd, c.name.c_str(), 0755);
            const int child = openat(fd, c.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(fd);
            fd = child;
        }
        ASSERT_GE(fd, 0) << c.what;
        MakeFileAt(fd, "old.txt", "deep", DaysAgo(100), attacker);
        close(fd);
        const ProcessResult result = Agedrop({top, "30", "-r"});
        EXPECT_EQ(result.exitStatus, 0) << c.what << ": " << result.err.substr(0, 300);
        EXPECT_TRUE(Contains(ReadFile(log), "  Number of files deleted: 20\r\n\r\n")) << c.what;
        EXPECT_TRUE(Contains(result.err, "): not entered, ")) << c.what << ": " << result.err;
        // 64 MiB. Logging the full path at each of 12000 levels with two characters each would
        // come to about 144 million characters.
        EXPECT_LT(ReadFile(log).size(), 64u << 20) << c.what;
        for (int i = 0; i < 20; ++i)
            EXPECT_FALSE(Exists(top + "/s" + std::to_string(i) + "/old.txt"));
        // rm copes with any depth; the scratch directory's removal would not.
        RunProcess({"/bin/rm", "-rf", top}, {});
    }
}

TEST_F(AttackTest, NamesCannotDriveTheTerminal) {
    // A name is shown on standard error when its file cannot move: its
    // control characters must not reach root's terminal as they are.
    const std::string name = "x\x1b]0;owned\x07\r\ny";
    OldFile(tree + "/" + name, "stays");
    WriteFile(scratch / "blocker");  // no trash can be made under a file
    const ProcessResult result = RunAgedrop({tree, "30"}, {}, start, scratch / "blocker");
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    // Neither an escape nor a carriage return may arrive raw. A raw newline cannot be ruled out in
    // this way, since the messages end with one, so the escaped form \x0a is looked for below.
    EXPECT_FALSE(Contains(result.err, "\x1b")) << result.err;
    EXPECT_FALSE(Contains(result.err, "\r")) << result.err;
    EXPECT_TRUE(Contains(result.err, "x\\x1b]0;owned\\x07\\x0d\\x0ay")) << result.err;
    EXPECT_EQ(ReadFile(tree + "/" + name), "stays");
}

// In a sticky directory a file can be moved out only by its owner, the directory's owner or root.
// The user's run must therefore leave the other account's old file unselected, with no error and
// no mention in the log, and still move her own.
TEST_F(AttackTest, OtherAccountsFilesInASharedDirectoryAreLeftAlone) {
    const std::string shared = scratch / "shared";
    MakeDirectory(shared, 01777);
    OldFile(shared + "/theirs.txt", "attacker's");
    OwnedBy(shared + "/theirs.txt", attacker);
    OldFile(shared + "/mine.txt", "user's");
    OwnedBy(shared + "/mine.txt", user);
    const ProcessResult result = AgedropAsUser({shared, "30"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_FALSE(Exists(shared + "/mine.txt"));
    EXPECT_EQ(ReadFile(shared + "/theirs.txt"), "attacker's");
    const std::string text = ReadFile(userStart + "/agedrop.log");
    EXPECT_FALSE(Contains(text, "theirs.txt")) << text;
    EXPECT_TRUE(Contains(text, "Number of files deleted: 1\r\n")) << text;
}

// Mode 0744 lets the user read the names in the directory but not reach the files behind them. A
// run that merely found nothing to select would look complete; it has to end with the listing
// error instead.
TEST_F(AttackTest, StartDirectoryThatCannotBeSearchedEndsTheRun) {
    const std::string listOnly = scratch / "list-only";
    MakeDirectory(listOnly);
    OldFile(listOnly + "/old.txt", "stays");
    chmod(listOnly.c_str(), 0744);
    const ProcessResult result = AgedropAsUser({listOnly, "30"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(LastLine(ReadFile(userStart + "/agedrop.log")), kListingError);
    EXPECT_EQ(ReadFile(listOnly + "/old.txt"), "stays");
}

// Four things the kernel will not let even root move or empty: a file with another mounted over
// it, an immutable file, an append-only file and an append-only directory. The run must pass over
// all four with status 0 and without naming them, and move only plain.txt.
TEST_F(AttackTest, FilesTheKernelWillNotLetGoAreNeitherSelectedNorEntered) {
    OldFile(tree + "/plain.txt", "moves");
    OldFile(scratch / "outside.txt", "outside");
    OldFile(tree + "/covered.txt", "covered");
    BindMount cover(scratch / "outside.txt", tree + "/covered.txt");
    ASSERT_TRUE(cover.mounted()) << std::strerror(errno);
    OldFile(tree + "/immutable.txt", "immutable");
    OldFile(tree + "/append-only.txt", "append-only");
    MakeDirectory(tree + "/append-only-dir");
    OldFile(tree + "/append-only-dir/inside.txt", "inside");
    // The flags come last, since the files could not be written or dated once they are set.
    const InodeFlag immutable(tree + "/immutable.txt", FS_IMMUTABLE_FL);
    const InodeFlag appendOnly(tree + "/append-only.txt", FS_APPEND_FL);
    const InodeFlag appendOnlyDirectory(tree + "/append-only-dir", FS_APPEND_FL);
    if (!immutable.set() || !appendOnly.set() || !appendOnlyDirectory.set())
        GTEST_SKIP() << "no inode flags on this file system";

    const ProcessResult result = Agedrop({tree, "30", "-r"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const std::string text = ReadFile(log);
    for (const char* name : {"covered.txt", "immutable.txt", "append-only.txt", "append-only-dir"})
        EXPECT_FALSE(Contains(text, name)) << name << "\n" << text;
    EXPECT_TRUE(Contains(text, "Number of files deleted: 1\r\n")) << text;
    EXPECT_FALSE(Exists(tree + "/plain.txt"));
    EXPECT_EQ(ReadFile(tree + "/immutable.txt"), "immutable");
    EXPECT_EQ(ReadFile(tree + "/append-only.txt"), "append-only");
    EXPECT_EQ(ReadFile(tree + "/append-only-dir/inside.txt"), "inside");
    // While the mount stands, this name shows the text of the other file. The covered file can be
    // checked only after Release().
    EXPECT_EQ(ReadFile(tree + "/covered.txt"), "outside");
    cover.Release();
    EXPECT_EQ(ReadFile(tree + "/covered.txt"), "covered");
    EXPECT_EQ(ReadFile(scratch / "outside.txt"), "outside");
}

// script(1) gives the run a terminal as standard error, while its standard output is a pipe
// without a reader or is closed. With output closed, descriptor 1 is free and the next file opened
// could get that number; if that were the log, console output would end up in it. The checks look
// for such text in the log.
TEST_F(AttackTest, ClosedOrBrokenStandardStreamsDoNotSpoilTheRun) {
    WriteFile(tree + "/old.txt");
    SetModificationTime(tree + "/old.txt", DaysAgo(100));
    const std::string run = kBinary + " " + tree + " 30 -n";
    struct Case {
        std::string what;
        std::string command;  // run by script(1), so standard error is a terminal
    };
    // In the first case the reader closes its end while the run still waits 0.2 seconds to start,
    // so its first write meets a broken pipe. PIPESTATUS[0] passes on the status of the run, where
    // the pipeline's own would be the reader's.
    const std::vector<Case> cases = {
        {"output to a pipe nobody reads", "/bin/bash -c '(sleep 0.2; exec " + run +
                                              ") | (exec 0<&-; sleep 0.6); exit ${PIPESTATUS[0]}'"},
        {"output closed", "/bin/sh -c 'exec >&-; exec " + run + "'"},
    };
    for (const Case& c : cases) {
        unlink(log.c_str());
        RunOptions options;
        options.workingDirectory = start;
        options.environment["XDG_DATA_HOME"] = data;
        // A terminal that erases lines, so that the progress line is written too.
        options.environment["TERM"] = "xterm";
        // -e makes script return the status of the command, which the next check needs, and -q
        // leaves out its own messages.
        const ProcessResult result =
            RunProcess({"/usr/bin/script", "-qec", c.command, "/dev/null"}, options);
        EXPECT_EQ(result.exitStatus, 0) << c.what << ": " << result.out;
        const std::string text = ReadFile(log);
        EXPECT_EQ(text.rfind("agedrop activity log for ", 0), 0u) << c.what << ": " << text;
        EXPECT_FALSE(Contains(text, "agedrop: ")) << c.what << ": " << text;
        EXPECT_FALSE(Contains(text, "\x1b")) << c.what;
        const std::vector<std::string> lines = CrLfLines(text);
        // The totals are expected in the last line but one. A log of fewer than two lines gives ""
        // and fails the check below instead of being read out of range.
        const std::string summary = lines.size() >= 2 ? lines[lines.size() - 2] : "";
        EXPECT_TRUE(Contains(summary, "  Number of files eligible for deletion: 1")) << c.what;
    }
}

// --skip-locked looks at the kernel's table of locks and leases only: the
// user's own non-blocking flock is never refused because a root run was
// checking her file at that moment.
TEST_F(AttackTest, SkipLockedNeverRefusesAnotherProcesssLock) {
    ASSERT_EQ(chmod(tree.c_str(), 01777), 0);
    constexpr int kFiles = 100;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = tree + "/b" + std::to_string(i);
        OldFile(path, "hers");
        OwnedBy(path, user);
    }
    const std::string directory = tree;
    // Steps that were refused: she locks and unlocks her files in turn.
    const AccountLoop locking(user, [directory] {
        // Static, so that the files are opened once, on the first step, and each later step takes
        // the next one: next++ % 100 goes round all of them.
        static std::vector<int> fds;
        static std::size_t next = 0;
        if (fds.empty())
            for (int i = 0; i < kFiles; ++i)
                fds.push_back(
                    open((directory + "/b" + std::to_string(i)).c_str(), O_RDONLY | O_CLOEXEC));
        const int fd = fds[next++ % fds.size()];
        // True means that her lock was refused. The loop counts these, so zero is the good result
        // here, unlike in the tests that exchange names.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
        flock(fd, LOCK_UN);
        return false;
    });
    ASSERT_TRUE(locking.started());

    int skipped = 0;
    for (int run = 0; run < 30; ++run) {
        const ProcessResult result = Agedrop({"--skip-locked", tree, "30", "-n"});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        // Counts the skips over all 30 runs. At least one is needed, or no check ever coincided
        // with one of her locks and a count of zero refusals would show nothing.
        for (std::size_t at = result.err.find("skip("); at != std::string::npos;
             at = result.err.find("skip(", at + 1))
            ++skipped;
    }

    EXPECT_EQ(locking.successes(), 0) << "her flock was refused";
    EXPECT_GT(skipped, 0) << "her locks were never seen";
}

// A lease is told from the table too, never by opening the file, which would
// break it (and the signal kill a holder that does not expect it).
TEST_F(AttackTest, SkipLockedLeavesALeaseUnbrokenAndItsFile) {
    const std::string path = tree + "/leased";
    OldFile(path, "hers");
    OwnedBy(path, user);
    const char* hold =
        "import fcntl, os, signal, sys, time\n"
        "signal.signal(signal.SIGIO, lambda *a: os.write(1, b'broken\\n'))\n"
        "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
        "fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)\n"
        "os.write(1, b'ready\\n')\n"
        "time.sleep(30)\n";
    // The child writes "ready" here once it holds the lease and "broken" if the kernel tells it
    // that somebody opened the file. Both ends are closed by the exec, but the copy that dup2 puts
    // on descriptor 1 stays open, because it does not inherit O_CLOEXEC.
    int said[2];
    ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(said[1], 1);
        // The order is forced: after setuid the process may no longer change its groups. Python
        // then runs as the owner of the file, which an unprivileged process must be to take a
        // lease on it.
        if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)
            _exit(126);
        execl("/usr/bin/python3", "python3", "-c", hold, path.c_str(), nullptr);
        _exit(127);
    }
    // With this end closed, a child that dies before it is ready gives the read below an end of
    // file instead of an endless wait.
    close(said[1]);
    const FdGuard reading(said[0]);
    char word[16] = {};
    ASSERT_EQ(read(reading.fd(), word, sizeof word), 6) << word;
    ASSERT_STREQ(word, "ready\n");

    const ProcessResult result = Agedrop({"--skip-locked", tree, "30"});

    // With the lease intact there is nothing to read, and a read that does not block returns -1 at
    // once. A broken lease would give the 7 bytes of "broken\n", and a holder that has ended would
    // give 0.
    fcntl(reading.fd(), F_SETFL, O_NONBLOCK);
    const ssize_t more = read(reading.fd(), word, sizeof word);
    // WNOHANG gives 0 while the child is still running. It has to be asked before the kill below.
    const bool alive = waitpid(holder, nullptr, WNOHANG) == 0;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(more, -1) << "the lease was broken";
    EXPECT_TRUE(alive);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "skip(" + path + "): locked by another process\n");
    EXPECT_EQ(ReadFile(path), "hers");
}

TEST_F(AttackTest, NamesBuiltAgainstAnExcludePatternCannotStallTheRun) {
    // A matcher that tries every split of a name between the stars takes
    // time exponential in their number: a few hundred names held a run for
    // hours. Each name must cost time in proportion to its length.
    const std::string shared = scratch / "shared";
    MakeDirectory(shared, 01777);
    OldFile(shared + "/a-b-c-d.tmp", "root's, excluded");
    OldFile(shared + "/old.txt", "moves");
    const FdGuard directory(open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(directory.fd(), 0);
    // Any of the 250 hyphens can match any of the three in the pattern, and since the name does
    // not end in .tmp each split fails. With four digits added a name has 254 characters, within
    // the usual limit of 255. The files are fresh, so old.txt stays the only one to move.
    for (int i = 0; i < 300; ++i) {
        const std::string name = std::string(250, '-') + std::to_string(1000 + i);
        MakeFileAt(directory.fd(), name.c_str(), "attacker's", time(nullptr), attacker);
    }
    RunOptions options;
    options.timeoutMicroseconds = 10 * 1000 * 1000;
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult result = Agedrop({"--exclude", "*-*-*-*.tmp", shared, "30"}, options);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(result.exitStatus, 0) << "after " << seconds.count() << " s: " << result.err;
    EXPECT_EQ(ReadFile(shared + "/a-b-c-d.tmp"), "root's, excluded");
    EXPECT_FALSE(Exists(shared + "/old.txt"));
    EXPECT_TRUE(Contains(ReadFile(log), "Number of files deleted: 1\r\n"));
    std::printf("[ figures  ] 300 names against *-*-*-*.tmp: %.2f s\n", seconds.count());
}

TEST_F(AttackTest, NamesCannotForgeLinesForReadersThatSplitAsUnicodeDoes) {
    // U+0085, U+2028 and U+2029 end a line for Python's splitlines() and
    // other Unicode readers: written raw, a name forged an error line in the
    // log of a run that completed.
    const std::string shared = scratch / "shared";
    MakeDirectory(shared, 01777);
    const FdGuard directory(open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(directory.fd(), 0);
    // These are the UTF-8 bytes of the three line ends. For a reader that splits there, the rest
    // of the name is exactly the line of a failed listing.
    for (const char* lineEnd : {"\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
        const std::string name = std::string("x") + lineEnd + kListingError;
        MakeFileAt(directory.fd(), name.c_str(), "attacker's", DaysAgo(100), attacker);
    }
    const ProcessResult result = Agedrop({shared, "30", "-n"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::string text = ReadFile(log);
    EXPECT_TRUE(Contains(text, "/x\\xe2\\x80\\xa8" + kListingError + "\r\n")) << text;
    EXPECT_TRUE(Contains(text, "Number of files eligible for deletion: 3\r\n")) << text;
    // Standard error shows a name that cannot move as the log does.
    WriteFile(scratch / "blocker");  // no trash can be made under a file
    const ProcessResult failed = RunAgedrop({shared, "30"}, {}, start, scratch / "blocker");
    EXPECT_EQ(failed.exitStatus, 1) << failed.err;
    EXPECT_TRUE(Contains(failed.err, kListingError)) << failed.err;
    // Splits the text as a Unicode reader does and counts the lines that begin with three stars.
    // surrogateescape keeps bytes that are not UTF-8 from stopping the script.
    const char* script =
        "import sys\n"
        "text = sys.stdin.buffer.read().decode('utf-8', 'surrogateescape')\n"
        "print(sum(line.startswith('***') for line in text.splitlines()))\n";
    for (const std::string& read : {text, failed.err}) {
        RunOptions options;
        options.input = read;
        const ProcessResult lines = RunProcess({"/usr/bin/python3", "-c", script}, options);
        ASSERT_EQ(lines.exitStatus, 0) << lines.err;
        EXPECT_EQ(lines.out, "0\n") << "error lines a Unicode reader finds in " << read;
    }
}

// The attacker takes the names of the user's files and emptied directory
// once root's run moved them: undo still gives every file back to her,
// beside the attacker's under free names, owned as recorded, and touches
// nothing of the attacker's.
TEST_F(AttackTest, SquattedNamesNeverKeepTheFilesFromTheirOwner) {
    const std::string shared = scratch / "S";
    MakeDirectory(shared, 01777);
    chmod(shared.c_str(), 01777);
    const std::string bobdir = shared + "/bobdir";
    MakeDirectory(bobdir, 0700);
    OwnedBy(bobdir, user);
    OldFile(shared + "/bob.txt", "bob's notes");
    OwnedBy(shared + "/bob.txt", user);
    OldFile(bobdir + "/thesis.tex", "bob's thesis");
    OwnedBy(bobdir + "/thesis.tex", user);
    // --prune-empty also removes the directory that the run emptied, so both names are free for
    // the other account to take.
    ASSERT_EQ(Agedrop({"--prune-empty", shared, "30", "-r"}).exitStatus, 0);
    ASSERT_FALSE(Exists(bobdir));

    RunOptions asAttacker;
    asAttacker.asUser = attacker.name;
    ASSERT_EQ(
        RunProcess({"/bin/sh", "-c", "echo mine > " + shared + "/bob.txt"}, asAttacker).exitStatus,
        0);
    ASSERT_EQ(RunProcess({"/bin/mkdir", bobdir}, asAttacker).exitStatus, 0);
    const ProcessResult undone = Agedrop({"--undo"});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    EXPECT_EQ(undone.err, "");
    EXPECT_TRUE(
        Contains(undone.out, shared + "/bob.txt  restored as " + shared + "/bob.txt.restored-1\n"))
        << undone.out;
    EXPECT_TRUE(Contains(
        undone.out, bobdir + "/thesis.tex  restored as " + bobdir + ".restored-1/thesis.tex\n"))
        << undone.out;

    // A mode of 0 means that the mode is not checked. The owner is a reference to one of the
    // fixture's accounts, which outlive this table.
    struct Expected {
        std::string path;
        const Account& owner;
        std::string content;  // "" for a directory
        unsigned mode;
    };
    const Expected expected[] = {
        {shared + "/bob.txt", attacker, "mine\n", 0},
        {bobdir, attacker, "", 0},
        {shared + "/bob.txt.restored-1", user, "bob's notes", 0},
        {bobdir + ".restored-1", user, "", 0700},
        {bobdir + ".restored-1/thesis.tex", user, "bob's thesis", 0},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.path);
        struct stat status {};
        ASSERT_EQ(lstat(e.path.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, e.owner.uid);
        EXPECT_EQ(status.st_gid, e.owner.gid);
        if (e.mode != 0) {
            EXPECT_EQ(status.st_mode & 07777, e.mode);
        }
        if (!e.content.empty()) {
            EXPECT_EQ(ReadFile(e.path), e.content);
        }
    }
    EXPECT_TRUE(ListingOrder(bobdir).empty());
    EXPECT_NE(RunProcess({"/bin/cat", bobdir + ".restored-1/thesis.tex"}, asAttacker).exitStatus,
              0);
    // The record says where each went, and nothing of the run is left.
    const std::string runs = data + "/agedrop/runs";
    const std::string record = ReadFile(runs + "/" + ListingOrder(runs).at(0));
    EXPECT_TRUE(Contains(record, " " + shared + "/bob.txt.restored-1\n")) << record;
    EXPECT_TRUE(Contains(record, " " + bobdir + ".restored-1/thesis.tex\n")) << record;
    // "undone\n" has 7 bytes and "end\n" has 4, together the last 11 of a record whose run was
    // taken back completely.
    EXPECT_EQ(record.substr(record.size() - 11), "undone\nend\n") << record;
}

// A directory --prune-empty removes, root's but open to another user's
// group through its access list and closed to its own group's member:
// undo makes it again with the same owner, mode, access lists, attributes
// and times, never more open than it was.
class PrunedDirectoryTest : public AttackTest {
  protected:
    void SetUp() override {
        AttackTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!Exists("/usr/bin/setfacl")) GTEST_SKIP() << "needs setfacl (package acl)";
        shared = scratch / "shared";
        MakeDirectory(shared, 01777);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        holder = shared + "/holder";
        MakeDirectory(holder, 0755);
        // A fresh file keeps holder from becoming empty, so the run prunes gone and leaves the
        // directory above it.
        WriteFile(holder + "/new", "stays");
        gone = holder + "/gone";
        MakeDirectory(gone, 0755);
        ASSERT_EQ(chown(gone.c_str(), 0, attacker.gid), 0);
        OldFile(gone + "/old", "old");
        // The directory's group is that of the other account, and only the user entry with no
        // rights shuts that account out. An undo that gave back the mode without the list would
        // let it in. The default entry is a second list, which has to come back as well.
        ASSERT_EQ(RunProcess({"/usr/bin/setfacl", "-m",
                              "group:" + user.name + ":rwx,user:" + attacker.name + ":---", "-m",
                              "default:user:" + user.name + ":r-x", gone},
                             {})
                      .exitStatus,
                  0);
        // sizeof kNote - 1 leaves out the final NUL. The value has a space, '=', '%' and a control
        // byte, all of which the undo must give back unchanged.
        ASSERT_EQ(setxattr(gone.c_str(), "user.note", kNote, sizeof kNote - 1, 0), 0)
            << std::strerror(errno);
        // Set after the file was made inside, since that changes the directory's modification
        // time. The odd nanoseconds show whether a time comes back whole or cut to seconds.
        const timespec times[2] = {{LocalTime(2020, 1, 2), 123456789},
                                   {LocalTime(2019, 5, 6), 987654321}};
        ASSERT_EQ(utimensat(AT_FDCWD, gone.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        ASSERT_EQ(lstat(gone.c_str(), &before), 0);
        lists = AccessLists(gone);
        ASSERT_TRUE(Contains(lists, "group:" + std::to_string(user.gid) + ":rwx")) << lists;
        const ProcessResult run = Agedrop({"--prune-empty", shared, "30", "-r"});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        ASSERT_FALSE(Exists(gone));
    }

    // -n prints ids as numbers and -p keeps the leading slash. The path is part of the text, so
    // two results are equal only for the same path.
    static std::string AccessLists(const std::string& path) {
        return RunProcess({"/usr/bin/getfacl", "-n", "-p", path}, {}).out;
    }

    static constexpr char kNote[] = "by hand =%\x01";
    std::string shared;
    std::string holder;
    std::string gone;
    struct stat before {};
    std::string lists;
};

// Compares the directory with what SetUp saw before the run. Putting the file back changes the
// directory's modification time, so the old times survive only if they are set after the file has
// returned.
TEST_F(PrunedDirectoryTest, ComesBackAsItWas) {
    const ProcessResult undone = Agedrop({"--undo"});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    EXPECT_EQ(undone.err, "");
    EXPECT_EQ(ReadFile(gone + "/old"), "old");
    struct stat after {};
    ASSERT_EQ(lstat(gone.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(AccessLists(gone), lists);
    // Zeroed and larger than the value, so what is read ends in a NUL. The length is compared too,
    // which shows anything added or cut off.
    char note[64] = {};
    EXPECT_EQ(getxattr(gone.c_str(), "user.note", note, sizeof note),
              static_cast<ssize_t>(sizeof kNote - 1));
    EXPECT_EQ(std::string(note), kNote);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Made again where no attribute can be set (a file system that keeps none):
// what cannot be given back is named, and the directory stays closed to all
// but its owner.
TEST_F(PrunedDirectoryTest, WhatCannotBeGivenBackIsSaidAndLeavesItClosed) {
    // The sanitizers' runtime must come first; a preloaded library would not.
    if (AGEDROP_SANITIZED || AGEDROP_THREAD_SANITIZED) GTEST_SKIP() << "preloads a library";
    RunOptions noAttributes;
    noAttributes.environment["LD_PRELOAD"] = AGEDROP_NO_ATTRIBUTES;
    const ProcessResult undone = Agedrop({"--undo"}, noAttributes);
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    const std::string unsupported = "/): Operation not supported\n";
    // The whole of standard error: one line for the access list, one for the attribute, and no
    // more.
    EXPECT_EQ(undone.err, "acl(" + gone + unsupported + "xattr(" + gone + unsupported);
    EXPECT_EQ(ReadFile(gone + "/old"), "old");
    struct stat after {};
    ASSERT_EQ(lstat(gone.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // The old group bits are not given back without the list, since they could let in the very
    // account that the list shut out.
    EXPECT_EQ(after.st_mode & 07777, 0700u);
}

}  // namespace

// At first her three old backups all stay, being the newest three there are. Then the other
// account adds three fresh files: counted together with hers, those would be the newest three, and
// every backup would be older than 14 days and go. Hers must stay all the same, which leaves six
// files.
TEST_F(AttackTest, FilesAnotherUserAddsNeverChangeWhichOfYoursKeepNewestKeeps) {
    const std::string shared = scratch / "shared";
    MakeDirectory(shared, 01777);
    chmod(shared.c_str(), 01777);
    const std::vector<std::string> backups = {"backup1.tar", "backup2.tar", "backup3.tar"};
    for (std::size_t i = 0; i < backups.size(); ++i) {
        const std::string path = shared + "/" + backups[i];
        WriteFile(path, backups[i]);
        // i + 1 gives 1, 2 and 3, so no two backups have the same time.
        SetModificationTime(path, 2025, static_cast<int>(i) + 1, 10);
        OwnedBy(path, user);
    }
    ASSERT_EQ(Agedrop({"--keep-newest", "3", shared, "14"}).exitStatus, 0);
    for (const std::string& name : backups) ASSERT_TRUE(Exists(shared + "/" + name)) << name;

    RunOptions asAttacker;
    asAttacker.asUser = attacker.name;
    for (const char* name : {"new1", "new2", "new3"})
        ASSERT_EQ(RunProcess({"/usr/bin/touch", shared + "/" + name}, asAttacker).exitStatus, 0);
    const ProcessResult result = Agedrop({"--keep-newest", "3", shared, "14"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    for (const std::string& name : backups)
        EXPECT_EQ(ReadFile(shared + "/" + name), name) << ReadFile(log);
    EXPECT_EQ(ListingOrder(shared).size(), 6u);
}

// A directory undo makes again inside the attacker's own takes nothing from
// her default access list: the user's group directory, 0770, opens to her
// neither through an entry inherited at its making nor later.
TEST_F(AttackTest, DirectoryMadeAgainInheritsNoAccessListOfTheDirectoryAbove) {
    if (!Exists("/usr/bin/setfacl")) GTEST_SKIP() << "needs setfacl (package acl)";
    const std::string shared = scratch / "S";
    MakeDirectory(shared, 01777);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string hers = shared + "/hers";
    MakeDirectory(hers, 0777);
    ASSERT_EQ(chmod(hers.c_str(), 0777), 0);
    OwnedBy(hers, attacker);
    const std::string bobdir = hers + "/bobdir";
    MakeDirectory(bobdir, 0770);
    OwnedBy(bobdir, user);
    OldFile(bobdir + "/thesis.tex", "bob's thesis");
    OwnedBy(bobdir + "/thesis.tex", user);
    ASSERT_EQ(Agedrop({shared, "30", "-r"}).exitStatus, 0);
    ASSERT_FALSE(Exists(bobdir + "/thesis.tex"));

    RunOptions asAttacker;
    asAttacker.asUser = attacker.name;
    // The directory is the user's, but the one above it belongs to the other account, which can
    // therefore rename it. The name is then free, and the undo has to make the directory anew.
    ASSERT_EQ(RunProcess({"/bin/mv", bobdir, hers + "/moved"}, asAttacker).exitStatus, 0);
    // A default list is handed on to whatever is made inside the directory from now on. Inherited,
    // this one would name the other account with full rights.
    ASSERT_EQ(RunProcess({"/usr/bin/setfacl", "-d", "-m", "user:" + attacker.name + ":rwx", hers},
                         asAttacker)
                  .exitStatus,
              0);
    const ProcessResult undone = Agedrop({"--undo"});
    EXPECT_EQ(undone.exitStatus, 0) << undone.err;
    EXPECT_EQ(ReadFile(bobdir + "/thesis.tex"), "bob's thesis");
    struct stat status {};
    ASSERT_EQ(lstat(bobdir.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, user.uid);
    // Where there is an access list, the group bits of the mode show its mask. 0770 alone would
    // therefore not prove that no entry was inherited, so the list is read as well.
    EXPECT_EQ(status.st_mode & 07777, 0770u);
    const std::string lists = RunProcess({"/usr/bin/getfacl", "-n", "-p", bobdir}, {}).out;
    EXPECT_FALSE(Contains(lists, "user:" + std::to_string(attacker.uid))) << lists;
    EXPECT_NE(RunProcess({"/usr/bin/touch", bobdir + "/planted"}, asAttacker).exitStatus, 0);
    EXPECT_FALSE(Exists(bobdir + "/planted"));
}
