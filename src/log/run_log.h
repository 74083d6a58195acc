// The run log: the one file a run writes.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// Thrown when the log cannot be created, written or closed; the run ends.
class RunLogError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string RunLogPath(const std::string& startDirectory, const std::string& baseName);
void OpenRunLog(const std::string& startDirectory, const std::string& baseName);
void WriteLogLine(std::string_view text);
void WriteEmptyLine();
// Lines already ended by "\r\n", added as they are.
void WriteLogText(std::string_view lines);
// Hands every line written so far to the OS.
void FlushRunLog();
void CloseRunLog();
