// The program's own start, and the one run it drives.
#pragma once

#include <string>

struct Command;
struct LogTarget;

// Exit statuses.
constexpr int kExitCompleted = 0;
constexpr int kExitAborted = 1;
constexpr int kExitArgumentError = 2;
constexpr int kExitLogFailure = 3;
// --at-most: more would have moved, so nothing did.
constexpr int kExitBreaker = 4;
// The clock reads wrong (earlier than a recorded run, or than what the file
// system stamps): nothing moved, or no more.
constexpr int kExitClock = 5;

// Reads the date, the start directory and the argument text, and either shows
// a message or runs. Returns the exit status.
int Main();
// Shows the message of a command that asks for no run (help, the version, a
// refused argument), or runs it with its log `log`. Returns the exit status.
int RunParsedCommand(const Command& command, const std::string& startDirectory,
                     const LogTarget& log);
