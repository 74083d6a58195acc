// Shell patterns for --exclude, matched as fnmatch(3) with FNM_PATHNAME
// does, the same on every OS: "*" and "?" never match the separator, "[...]"
// a set or range ("[!...]" or "[^...]" its complement), "\" takes the next
// character as it is.
#pragma once

#include <string>

// Whether `text` (a name, or a path relative to the start directory with
// '/' between its names) matches `pattern`, in time in proportion to the
// text's length times the pattern's, however many stars it holds.
bool MatchesPattern(const std::string& pattern, const std::string& text);
// Why a pattern cannot be used (an unclosed "[" or a "\" at its end); empty
// when it can.
std::string PatternProblem(const std::string& pattern);
