// The run log: the one file a run writes.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

// Each call that writes returns the error of a log that cannot be created,
// written or closed: the run ends there, with nothing more written. A write
// that fails closes the log.

std::string RunLogPath(const std::string& startDirectory, const std::string& baseName);
// Creates or empties `<baseName>.log` in the start directory; with `append`,
// keeps what it holds and writes after it.
platform::Error OpenRunLog(const std::string& startDirectory, const std::string& baseName,
                           bool append = false);
platform::Error WriteLogLine(std::string_view text);
platform::Error WriteEmptyLine();
// Lines already ended by "\r\n", added as they are.
platform::Error WriteLogText(std::string_view lines);
// A path as the log shows it, appended to `text`: its control bytes (0x01 to
// 0x1F and 0x7F) as "\xHH", as standard error shows them, so that a name
// cannot end its line and forge the next; on Linux also the bytes of U+0085,
// U+2028 and U+2029, and a "\" that begins "\x" and two hex digits, so that
// the text reads back to exactly the name's bytes (platform/shown_bytes.h);
// every other byte as it is.
void AppendLogPath(std::string& text, std::string_view path);
// One line: `label`, then `path` as the log shows it.
platform::Error WriteLogPathLine(std::string_view label, std::string_view path);
// Hands every line written so far to the OS.
platform::Error FlushRunLog();
// The last line handed to the OS, without its line end: once a run has
// ended on an error line, that line.
const std::string& LastLogLine();
platform::Error CloseRunLog();
