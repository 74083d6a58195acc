// --jobs: the jobs of a directory's *.conf files, one after another, each a
// whole run as the program's own command line would make it.
#pragma once

#include <string>

// Whether the argument text asks for the jobs: "--jobs", alone or followed by
// a directory, after options (only --metrics is taken).
bool IsJobsCommand(const std::string& argumentText);
// Runs every job; returns the highest of their exit statuses.
int RunJobsMain(const std::string& argumentText, const std::string& startDirectory);
