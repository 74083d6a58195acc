// The argument text: help requests, trailing flags, the split of path and
// age, and the two validations.
#pragma once

#include <cstdint>
#include <string>

enum class CommandKind { Help, DaysError, PathError, Run };

struct Command {
    CommandKind kind = CommandKind::Help;
    std::string daysText;
    std::string pathText;  // completed: ends in the directory separator
    std::int32_t ageDays = 0;
    bool recurse = false;
    bool deleteMode = true;
};

bool IsHelpRequest(const std::string& argumentText);
Command ParseArgumentText(const std::string& argumentText);

std::string HelpScreenText();
std::string DaysErrorText(const std::string& daysText);
std::string PathErrorText(const std::string& pathText);
