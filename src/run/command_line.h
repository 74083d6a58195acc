// The argument text: help requests, trailing flags, the split of path and
// age, and the two validations.
#pragma once

#include <cstdint>
#include <string>

#include "sweep/run_state.h"

enum class CommandKind { Help, Version, OptionError, DaysError, PathError, Run };

struct Command {
    CommandKind kind = CommandKind::Help;
    std::string daysText;
    std::string pathText;  // completed: ends in the directory separator
    // Why the path was refused: the system's reason where it has one
    // ("resolve(path): ..."), else "path(...): reason".
    std::string pathProblem;
    std::string daysProblem;  // "days(...): reason", for DaysError
    std::int32_t ageDays = 0;
    bool recurse = false;
    bool deleteMode = true;
    SweepOptions options;
    std::string optionError;  // the message, for OptionError
};

bool IsHelpRequest(const std::string& argumentText);
// "--version" exactly; blanks or flags around it make it an ordinary text.
bool IsVersionRequest(const std::string& argumentText);
Command ParseArgumentText(const std::string& argumentText);
// Where the trimmed text, its flags cut off, splits into path and days: the
// number of characters of the path. The split falls on the last character of
// the path, since the blanks before the age join the days text.
std::size_t SplitPosition(const std::string& text, const std::string& decimalSeparator);

std::string HelpScreenText();
// The program's name and version on one line: "agedrop 3.0.0".
std::string VersionText();
std::string DaysErrorText(const std::string& daysText);
std::string PathErrorText(const std::string& pathText);
