// A scripted stand-in for platform.h: listings with any attribute word or file
// time (read as the Windows mechanics read them, win32_words.h), shell results
// to return, a clock to set, and a record of every call.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/win32_words.h"

constexpr platform::DWORD kFile = 0x20;  // archive: an ordinary file
constexpr platform::DWORD kDir = platform::FILE_ATTRIBUTE_DIRECTORY;

struct FakeEntry {
    std::string name;
    platform::DWORD attributes = 0;
    platform::FILETIME lastWrite;
    const char* notEnteredBecause = nullptr;  // past the listing's limits, for a plain directory
    platform::FILETIME lastAccess{};
    platform::FILETIME lastChange{};
    platform::FILETIME creation{};
    std::int64_t size = 10;
    bool locked = false;  // another process holds a lock on it
    std::uint32_t owner = 0;
};

struct FakeDirectory {
    std::vector<FakeEntry> entries;  // in listing order
    bool listingFails = false;
    std::size_t entriesBeforeFailure = SIZE_MAX;  // the listing stops after this many
};

// A move to the trash, as the Windows mechanics hand it to the shell.
struct ShellCall {
    unsigned wFunc = 0;
    unsigned fFlags = 0;
    std::string pathList;             // up to and including its closing double NUL
    std::size_t logBytesWritten = 0;  // log bytes handed to the system before the call
};

struct FakePlatform {
    std::string argumentText;
    std::string currentDirectory = "/start";
    std::string baseName = "agedrop";
    std::string decimalSeparator = ".";
    char separator = '/';
    platform::ProgramVersionNumbers version{3, 0, 0};
    std::map<std::string, FakeDirectory> directories;  // keyed by path with final separator
    std::string directoryQueryProblem;
    platform::SYSTEMTIME now{};
    int secondsPerClockReading = 0;  // LocalNow moves `now` on by this much after each reading
    int utcOffsetMinutes = 0;
    bool timeShowsZone = false;  // the long time ends in " CET", or " CEST" from April to October
    bool timeConversionFails = false;
    std::vector<int> shellResults;  // one per move, 0 once used up

    bool logCreateFails = false;
    std::optional<platform::FILETIME> logWriteTime;  // none: LogFileWriteTime fails
    std::size_t logWritesBeforeFailure = SIZE_MAX;
    std::string logPath;
    std::string logText;  // every byte handed to WriteLogFile since the log was opened
    // Every log file by its path: what it holds, appended runs included.
    std::map<std::string, std::string> logs;
    bool logOpen = false;
    bool logClosed = false;

    std::vector<ShellCall> shellCalls;
    std::vector<std::pair<std::string, bool>> messages;  // text, isError
    std::vector<std::string> diagnostics;
    bool watched = false;
    std::int64_t monotonicMilliseconds = 0;
    std::int64_t millisecondsPerClockReading = 0;  // the clock moves on by this much each time
    std::vector<std::string> progressLines;
    std::vector<std::string> summaries;
    std::vector<bool> commandOutputEnds;  // `failed`, each time a command ended its output
    std::string keptCommandOutput;        // what TakeCommandOutput hands over, as Windows would
    std::vector<std::string> events;      // "write", "shell <path>", "find <directory>"
    int openSearches = 0;
    bool keepsChangeTimes = true;
    std::string creationTimesProblem;  // CheckCreationTimes's error text
    std::set<std::string> gone;        // paths moved to the trash or removed

    std::int64_t unixTimeMilliseconds = 952445109000;  // 2000-03-07 16:05:09 UTC
    std::string defaultJobsDirectory = "/etc/agedrop.d";
    // Files to read (ReadJobFiles reads those directly in a directory), and
    // why one cannot be read.
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> fileProblems;
    std::map<std::string, std::string> writtenFiles;  // by WriteFileAtomically
    std::string atomicWriteProblem;
};

extern FakePlatform fake;

void ResetFake();
// A directory holding "." and ".." followed by the given entries.
void AddDirectory(const std::string& path, std::vector<FakeEntry> entries);
// The UTC file time that shows as this local time under fake.utcOffsetMinutes.
platform::FILETIME LocalFileTime(int year, int month, int day, int hour = 0, int minute = 0,
                                 int second = 0, int milliseconds = 0);
platform::SYSTEMTIME MakeSystemTime(int year, int month, int day, int hour = 0, int minute = 0,
                                    int second = 0);
// The log's lines, CR LF removed; fails the test on a bare LF.
std::vector<std::string> FakeLogLines();

// Whole runs of the program against the fake, started in C:/Jobs as
// "Agedrop" on 3/7/2000 at 4:05:09 PM.
class FakeRunTest : public ::testing::Test {
  protected:
    void SetUp() override;
    int Run(const std::string& argumentText);

    platform::FILETIME newFile;  // the day before the run
    platform::FILETIME oldFile;  // 52 days before the run
};
