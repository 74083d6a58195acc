// A text of the command line or of a job file without the blanks (spaces
// only) around it; shared so that both read a directory alike.
#pragma once

#include <cstddef>
#include <string>

inline std::string TrimBlanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
