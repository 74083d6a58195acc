// Scratch trees, file times and process runs for the Linux tests.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "crlf_lines.h"

// A scratch directory, removed with everything in it when the test ends.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Removes a tree of any depth, paths longer than PATH_MAX included.
void RemoveTree(const std::string& path);
void MakeDirectory(const std::string& path, int mode = 0755);
void WriteFile(const std::string& path, const std::string& content = "x");
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// Sets the modification time to a local time under the TZ in force.
void SetModificationTime(const std::string& path, int year, int month, int day, int hour = 12,
                         int minute = 0, int second = 0);
void SetModificationTime(const std::string& path, std::time_t when);
// Seconds since the epoch of a local date under the TZ in force.
std::time_t LocalTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);
std::time_t DaysAgo(int days);
// Names in the order the file system lists them, "." and ".." left out.
std::vector<std::string> ListingOrder(const std::string& directory);
std::string PercentDecoded(const std::string& text);
// What a trash holds: each name in files/ with the original path its info
// file gives ("" for a file without one).
std::map<std::string, std::string> TrashContents(const std::string& trash);

// A small tmpfs of its own, removed when the test ends. Mounting needs root:
// without it mounted() is false and the test skips.
class SmallFileSystem {
  public:
    SmallFileSystem(const std::string& mountPoint, const std::string& size, int mode = 0777);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::string mountPoint_;
    bool mounted_;
};

// Sets TZ for the test process and puts back what was there when it goes,
// however the test ends.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const std::string& zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    bool hadZone_ = false;
    std::string previous_;
};

// An account of this machine, made without a home when missing (as root).
struct Account {
    std::string name;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    bool valid() const { return uid != static_cast<uid_t>(-1); }
};
Account TestAccount(const std::string& name);

// A process of another account that repeats `step` until the object goes,
// when it is killed and reaped. It drops to the account's uid and gid, with
// no supplementary groups, before its first step; started() tells whether it
// got that far. Needs root.
class AccountLoop {
  public:
    AccountLoop(const Account& account, const std::function<bool()>& step);
    ~AccountLoop();
    AccountLoop(const AccountLoop&) = delete;
    AccountLoop& operator=(const AccountLoop&) = delete;
    bool started() const { return started_; }
    long successes() const;  // steps that returned true so far

  private:
    pid_t pid_ = -1;
    bool started_ = false;
    long* successes_ = nullptr;  // shared with the child
};

// One busy process per processor until the object goes, so that a thread's
// protocol is tried while it has to take turns with other work.
class ProcessorLoad {
  public:
    ProcessorLoad();
    ~ProcessorLoad();
    ProcessorLoad(const ProcessorLoad&) = delete;
    ProcessorLoad& operator=(const ProcessorLoad&) = delete;

  private:
    std::vector<pid_t> busy_;
};

struct ProcessResult {
    int exitStatus = -1;  // 128 + signal when killed
    std::string out;
    std::string err;
    long peakMemoryKiB = 0;  // only when measured
};

struct RunOptions {
    std::string workingDirectory;
    int workingDirectoryFd = -1;                     // fchdir into this instead, when set
    std::map<std::string, std::string> environment;  // added to a clean base
    std::string input;                               // standard input
    bool asNobody = false;                           // when root, drop to uid/gid 65534 first
    std::string asUser;                              // when root, run as this account instead
    long openFilesLimit = 0;                         // soft limit on open files, when set
    long openFilesHardLimit = 0;                     // hard limit on open files, when set
    long killAfterMicroseconds = -1;                 // SIGKILL after this long, when set
    long timeoutMicroseconds = -1;                   // SIGKILL if still running after this long
    bool measurePeakMemory = false;                  // the program's own, not this process's
};

// A copy of a file or directory of the build (a binary, the test locales)
// that any account can reach, wherever the build lies: a clone in root's home
// is mode 0700. Made once each, removed at exit.
std::string ReachableCopy(const std::string& binary);

ProcessResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options);
// The agedrop binary under test, started in `startDirectory` (unless the
// options name another) with its home trash under `dataHome`.
ProcessResult RunAgedrop(const std::vector<std::string>& args, RunOptions options,
                         const std::string& startDirectory, const std::string& dataHome);
extern const std::string kBinary;
// The environment every run starts from: en_US from the test locales, UTC.
std::map<std::string, std::string> BaseEnvironment();
std::string LocaleDirectory();
