/*
 * Builds the surroundings of a test, runs programs in them and reads back what they left behind.
 * RunAgedrop puts the binary in front of the arguments, fills in defaults and hands over to
 * RunProcess, which forks, applies the options in the child and collects exit status and output.
 * The classes for mounts, time zone, accounts and processor load set up their state in the
 * constructor and undo it in the destructor, so their scope decides how long it lasts. For a run
 * under another account, ReachableCopy supplies copies of programs and locale data that this
 * account can read.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The runs get TZ=UTC; the test itself must date files in the same zone,
// whatever zone the machine is set to.
const bool kUtcForTheTests = [] {
    // This runs while static objects are set up, before main starts the tests, so LocalTime works
    // in UTC unless a ScopedTimeZone says otherwise.
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

}  // namespace

ScratchDirectory::ScratchDirectory() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/agedrop-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path_ = made != nullptr ? made : "/tmp";
    // mkdtemp makes the directory with mode 0700; other accounts need to pass through it to reach
    // the files of a test.
    chmod(path_.c_str(), 0755);
}

ScratchDirectory::~ScratchDirectory() { RemoveTree(path_); }

namespace {

// Works relative to open directories, so depth and path length do not matter;
// gives back any permission a test took away.
void RemoveEntriesAt(int directoryFd) {
    // The listing takes over the descriptor: closedir closes it at the end, and until then it
    // still serves the calls relative to this directory.
    DIR* listing = fdopendir(directoryFd);
    if (listing == nullptr) return;
    // All names are read before the first removal, because changing a directory while reading it
    // may make readdir skip or repeat entries.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    for (const std::string& name : names) {
        // Links are not followed, so a link to a directory is itself unlinked and what it points
        // to stays.
        struct stat status {};
        if (fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(status.st_mode)) {
            // Best effort, like the removals below.
            if (fchmodat(directoryFd, name.c_str(), 0755, 0) != 0) {
            }
            const int child =
                openat(directoryFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            // The child must be emptied before it can be removed. The recursive call also closes
            // the child's descriptor; until then each level keeps one open.
            if (child >= 0) RemoveEntriesAt(child);
            unlinkat(directoryFd, name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(directoryFd, name.c_str(), 0);
        }
    }
    closedir(listing);
}

}  // namespace

void RemoveTree(const std::string& path) {
    // Read and search permission are needed to list the directory, and a test may have taken them
    // away.
    chmod(path.c_str(), 0755);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) RemoveEntriesAt(fd);
    rmdir(path.c_str());
}

void MakeDirectory(const std::string& path, int mode) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path << ": " << std::strerror(errno);
    // chmod sets the exact mode, since the one given to mkdir is cut by the umask: 0777 under a
    // umask of 022 would end up as 0755.
    chmod(path.c_str(), mode);
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary);
    ASSERT_TRUE(file.good()) << path;
    file << content;
}

// A file that is missing or cannot be opened reads as empty text, so callers cannot tell it from
// an empty file; TrashContents relies on this for missing info files.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool Exists(const std::string& path) {
    struct stat status {};
    // lstat looks at the entry itself, so a link whose target is gone still exists.
    return lstat(path.c_str(), &status) == 0;
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    tzset();
    std::tm fields{};
    // The tm fields count years from 1900 and months from 0, so March 2024 becomes 124 and 2. A
    // tm_isdst of -1 lets mktime work out daylight saving time.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return mktime(&fields);
}

std::time_t DaysAgo(int days) { return time(nullptr) - static_cast<std::time_t>(days) * 86400; }

void SetModificationTime(const std::string& path, std::time_t when) {
    // Sets access and modification time alike. With the no-follow flag below, a link is dated
    // itself and not its target.
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void SetModificationTime(const std::string& path, int year, int month, int day, int hour,
                         int minute, int second) {
    SetModificationTime(path, LocalTime(year, month, day, hour, minute, second));
}

// Names come in the order readdir gives them, unsorted. A directory that does not exist gives an
// empty list, so a trash can be listed before the first move has made it.
std::vector<std::string> ListingOrder(const std::string& directory) {
    std::vector<std::string> names;
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    return names;
}

std::string PercentDecoded(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two more characters must follow the percent sign. In "%41" index 2 is still below the
        // length 3, so it decodes to A; a final "%4" is kept as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Goes by the entries in files, so an info file without its file does not appear. A file without a
// usable info file gets an empty origin, which callers take as the sign of it.
std::map<std::string, std::string> TrashContents(const std::string& trash) {
    std::map<std::string, std::string> contents;
    for (const std::string& name : ListingOrder(trash + "/files")) {
        const std::string info = ReadFile(trash + "/info/" + name + ".trashinfo");
        // The leading line break ties the match to the start of a line; with it the marker is 6
        // characters long. If no line break ends the value, the length becomes huge and substr
        // stops at the end of the text.
        const std::size_t at = info.find("\nPath=");
        contents[name] =
            at == std::string::npos
                ? ""
                : PercentDecoded(info.substr(at + 6, info.find('\n', at + 6) - at - 6));
    }
    return contents;
}

SmallFileSystem::SmallFileSystem(const std::string& mountPoint, const std::string& size, int mode)
    : mountPoint_(mountPoint) {
    MakeDirectory(mountPoint, mode);
    char options[64];
    std::snprintf(options, sizeof options, "mode=%04o,size=%s", mode, size.c_str());
    // Mounting needs privileges the tester may not have. A failure is only recorded, and the tests
    // ask mounted() and skip.
    mounted_ = mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options) == 0;
}

SmallFileSystem::~SmallFileSystem() {
    // MNT_DETACH takes the mount out of the tree even while something still uses it. An object
    // local to a test is destroyed before the fixture's scratch directory, whose removal then
    // finds a plain empty directory.
    if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
}

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
    const char* previous = getenv("TZ");
    hadZone_ = previous != nullptr;
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    if (hadZone_) previous_ = previous;
    setenv("TZ", zone.c_str(), 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    // A variable that was unset must be unset again, since an empty TZ is a setting of its own.
    if (hadZone_)
        setenv("TZ", previous_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Makes the account if it is not there and looks it up again. If that fails too, uid and gid keep
// the defaults of Account. The account is not removed afterwards.
Account TestAccount(const std::string& name) {
    Account account;
    account.name = name;
    if (getpwnam(name.c_str()) == nullptr) {
        RunOptions options;
        RunProcess({"/usr/sbin/useradd", "-M", "-s", "/usr/sbin/nologin", name}, options);
    }
    if (const passwd* found = getpwnam(name.c_str())) {
        account.uid = found->pw_uid;
        account.gid = found->pw_gid;
    }
    return account;
}

// Forks a child that becomes the account and calls step without end, counting the calls that
// return true. The constructor returns once the child has switched accounts or has failed to.
AccountLoop::AccountLoop(const Account& account, const std::function<bool()>& step) {
    // Memory shared across fork: the child's counts would otherwise go into its own copy and never
    // reach this process.
    void* shared =
        mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return;
    successes_ = static_cast<long*>(shared);
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        // Gone with the test program, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The order matters, since after setuid the process no longer has the right to change its
        // groups. The ids are read back to make sure the switch took effect.
        if (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0 ||
            getuid() != account.uid || geteuid() != account.uid || getgid() != account.gid)
            _exit(126);
        if (write(ready[1], "!", 1) != 1) _exit(126);
        close(ready[1]);
        for (;;)
            if (step()) __atomic_add_fetch(successes_, 1, __ATOMIC_RELAXED);
    }
    // The parent has to give up its write end: if the child exits early, read then returns 0 at
    // once and started_ stays false, where an open end would block it forever.
    close(ready[1]);
    char byte = 0;
    started_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
}

AccountLoop::~AccountLoop() {
    if (pid_ > 0) {
        // The child never ends by itself, so it is killed and then waited for, which also keeps it
        // from staying behind as a zombie.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (successes_ != nullptr) munmap(successes_, sizeof(long));
}

long AccountLoop::successes() const {
    return successes_ != nullptr ? __atomic_load_n(successes_, __ATOMIC_RELAXED) : 0;
}

// One spinning process per online processor, so a measured run has to share whichever processor it
// gets.
ProcessorLoad::ProcessorLoad() {
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < processors; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The volatile counter makes each step a visible effect, so the loop cannot be
            // optimised away.
            for (volatile unsigned long spin = 0;; ++spin) {
            }
        }
        if (pid > 0) busy_.push_back(pid);
    }
}

ProcessorLoad::~ProcessorLoad() {
    // All are signalled before the first wait, so none keeps running while another is being
    // collected.
    for (const pid_t pid : busy_) kill(pid, SIGKILL);
    for (const pid_t pid : busy_) waitpid(pid, nullptr, 0);
}

std::string LocaleDirectory() { return AGEDROP_LOCALE_DIR; }

// A small fixed environment, so language, time zone and other settings of the tester do not change
// what a run prints; HOME alone is passed on.
std::map<std::string, std::string> BaseEnvironment() {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", getenv("HOME") != nullptr ? getenv("HOME") : "/root"},
            {"LOCPATH", LocaleDirectory()},
            {"LC_ALL", "en_US.UTF-8"},
            {"TZ", "UTC"}};
}

namespace {

std::string ReadAll(int fd) {
    std::string text;
    char buffer[65536];
    ssize_t length;
    while ((length = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(length));
    return text;
}

// The copies made by ReachableCopy, removed with their directory at exit.
class ReachableCopies {
  public:
    ~ReachableCopies() {
        if (!directory_.empty()) RemoveTree(directory_);
    }
    // Copies each source once and remembers the result. When a copy fails, the original path is
    // returned and remembered in its place, so later calls do not try again.
    std::string CopyOf(const std::string& binary) {
        const auto found = copies_.find(binary);
        if (found != copies_.end()) return found->second;
        if (directory_.empty()) {
            char pattern[] = "/tmp/agedrop-bin-XXXXXX";
            if (mkdtemp(pattern) == nullptr) return binary;
            directory_ = pattern;
            chmod(directory_.c_str(), 0755);
        }
        // Under its own name: the program names its log after it.
        const std::string copyDirectory = directory_ + "/" + std::to_string(copies_.size());
        MakeDirectory(copyDirectory);
        // The part from the last slash on, slash included, so the path given must contain one.
        const std::string copy = copyDirectory + binary.substr(binary.find_last_of('/'));
        std::error_code error;
        // Recursive, as the locale directory is copied this way as well as single programs. The
        // error code keeps a failure from throwing.
        std::filesystem::copy(binary, copy, std::filesystem::copy_options::recursive, error);
        chmod(copy.c_str(), 0755);
        return copies_[binary] = error ? binary : copy;
    }

  private:
    std::string directory_;
    std::map<std::string, std::string> copies_;
};

// uid and gid of the account a child runs as; false to stay as this process.
bool OtherAccount(const RunOptions& options, uid_t& uid, gid_t& gid) {
    // Only root can become another account; otherwise the options asNobody and asUser have no
    // effect and the child stays as the tester. If both are set, asNobody wins.
    if (geteuid() != 0) return false;
    if (options.asNobody) {
        uid = 65534;
        gid = 65534;
        return true;
    }
    if (options.asUser.empty()) return false;
    const passwd* account = getpwnam(options.asUser.c_str());
    if (account == nullptr) return false;
    uid = account->pw_uid;
    gid = account->pw_gid;
    return true;
}

}  // namespace

// The static object is made on first use and shared by all runs, so each program is copied once
// per test process.
std::string ReachableCopy(const std::string& binary) {
    static ReachableCopies copies;
    return copies.CopyOf(binary);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options) {
    ProcessResult result;
    char outName[] = "/tmp/agedrop-out-XXXXXX";
    char errName[] = "/tmp/agedrop-err-XXXXXX";
    // Output goes to files and not pipes, so the child can write any amount while the parent waits
    // without either blocking the other. Unlinked at once, the files vanish when the last
    // descriptor is closed.
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    unlink(outName);
    unlink(errName);
    int inputPipe[2];
    if (pipe(inputPipe) != 0) return result;

    char reportName[] = "/tmp/agedrop-peak-XXXXXX";
    uid_t uid = 0;
    gid_t gid = 0;
    const bool otherAccount = OtherAccount(options, uid, gid);
    // A missing account is a test failure, as going on would run the program as root and let
    // permission checks pass wrongly.
    if (!options.asUser.empty() && geteuid() == 0 && !otherAccount) {
        ADD_FAILURE() << "no account " << options.asUser;
        return result;
    }
    // Another account may not reach the build tree.
    const auto runnable = [&](const std::string& binary) {
        // Programs under /usr/ are taken to be reachable by everyone and run from where they are.
        return otherAccount && binary.rfind("/usr/", 0) != 0 ? ReachableCopy(binary) : binary;
    };
    std::vector<std::string> command = argv;
    command[0] = runnable(command[0]);
    if (options.measurePeakMemory) {
        const int reportFd = mkstemp(reportName);
        // The measuring program runs under the other account too and must be able to write the
        // report, which mkstemp made for this user alone.
        if (otherAccount && fchown(reportFd, uid, gid) != 0)
            ADD_FAILURE() << "fchown: " << std::strerror(errno);
        close(reportFd);
        // The command becomes the measuring program, the report file, then the real program and
        // its arguments.
        command.insert(command.begin(), {runnable(AGEDROP_PEAK_MEMORY), reportName});
    }

    std::map<std::string, std::string> environment = BaseEnvironment();
    if (otherAccount) environment["LOCPATH"] = ReachableCopy(LocaleDirectory());
    // Values from the options replace those of the base environment and also the copied locale
    // path.
    for (const auto& [name, value] : options.environment) environment[name] = value;
    // The records of delete runs beside the trash, never in the tester's home.
    if (environment.count("XDG_DATA_HOME") != 0)
        environment.emplace("XDG_STATE_HOME", environment["XDG_DATA_HOME"]);
    std::vector<std::string> environmentText;
    for (const auto& [name, value] : environment) environmentText.push_back(name + "=" + value);

    const pid_t child = fork();
    if (child == 0) {
        dup2(inputPipe[0], 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        // While the child held a write end of its own input, it would never see the end of that
        // input.
        close(inputPipe[1]);
        if (options.workingDirectoryFd >= 0) {
            if (fchdir(options.workingDirectoryFd) != 0) _exit(126);
        } else if (!options.workingDirectory.empty() &&
                   chdir(options.workingDirectory.c_str()) != 0) {
            _exit(126);
        }
        if (options.openFilesLimit > 0 || options.openFilesHardLimit > 0) {
            rlimit limit{};
            // Reads the current limits first, so the one that is not asked for keeps its value.
            getrlimit(RLIMIT_NOFILE, &limit);
            if (options.openFilesHardLimit > 0)
                limit.rlim_max = static_cast<rlim_t>(options.openFilesHardLimit);
            if (options.openFilesLimit > 0)
                limit.rlim_cur = static_cast<rlim_t>(options.openFilesLimit);
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
        }
        // Comes after changing directory and limits, which may need root's rights, and drops
        // groups before the user id.
        if (otherAccount && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(126);
        std::vector<char*> args;
        for (const std::string& arg : command) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        std::vector<char*> env;
        for (const std::string& entry : environmentText)
            env.push_back(const_cast<char*>(entry.c_str()));
        env.push_back(nullptr);
        // execve does not search PATH, so the command must be a path. On success it does not
        // return; 127 tells a failed start from the 125 and 126 of a failed setup.
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    close(inputPipe[0]);
    if (!options.input.empty() &&
        write(inputPipe[1], options.input.data(), options.input.size()) < 0) {
    }
    // Closing the pipe marks the end of input, so a program that reads on after the given text
    // does not wait forever.
    close(inputPipe[1]);
    // A delay of 0 is a real request to kill at once; only a negative value means no kill.
    if (options.killAfterMicroseconds >= 0) {
        usleep(static_cast<useconds_t>(options.killAfterMicroseconds));
        // A child that has already ended keeps its process id until it is waited for, so the
        // signal cannot hit a stranger and the real exit status survives.
        kill(child, SIGKILL);
    }
    int status = 0;
    if (options.timeoutMicroseconds >= 0) {
        long waited = 0;
        // Polls every millisecond, as waitpid has no time limit. After the kill the loop goes on
        // until the child has been collected, so status is filled in either way.
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (waited >= options.timeoutMicroseconds) kill(child, SIGKILL);
            usleep(1000);
            waited += 1000;
        }
    } else {
        waitpid(child, &status, 0);
    }
    if (options.measurePeakMemory) {
        // The leading 0 makes an empty report read as 0 instead of throwing, and leaves a figure
        // unchanged: "05120" is 5120 in base ten.
        result.peakMemoryKiB = std::stol("0" + ReadFile(reportName));
        unlink(reportName);
    }
    // Follows the shell's way of telling a signal from an exit: SIGKILL gives 128 + 9 = 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The child wrote through the same open file, so the position stands at the end of its output
    // and must go back to the start.
    lseek(outFd, 0, SEEK_SET);
    lseek(errFd, 0, SEEK_SET);
    result.out = ReadAll(outFd);
    result.err = ReadAll(errFd);
    close(outFd);
    close(errFd);
    return result;
}

const std::string kBinary = AGEDROP_BINARY;

ProcessResult RunAgedrop(const std::vector<std::string>& args, RunOptions options,
                         const std::string& startDirectory, const std::string& dataHome) {
    std::vector<std::string> argv{kBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    // The default applies only if the caller named no directory in either form, since both forms
    // are choices of the test.
    if (options.workingDirectory.empty() && options.workingDirectoryFd < 0)
        options.workingDirectory = startDirectory;
    // emplace leaves an existing entry alone, so a test can set another data home in its options.
    options.environment.emplace("XDG_DATA_HOME", dataHome);
    return RunProcess(argv, options);
}
