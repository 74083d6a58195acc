#include "log/run_log.h"

#include "platform/platform.h"
#include "platform/shown_bytes.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

// Lines are gathered and handed to the OS in large writes; callers that need a
// line to be out before they act (a file about to move) call FlushRunLog.
constexpr std::size_t kFlushThreshold = 64 * 1024;

std::string pendingText;
bool logOpen = false;
std::string lastLine;

void RequireOpen() {
    if (!logOpen) throw RunLogError("run log: written while not open");
}

// Kept at each write rather than at each line: one search from the end.
void KeepLastLine() {
    if (pendingText.size() < 2 || pendingText.compare(pendingText.size() - 2, 2, "\r\n") != 0)
        return;
    const std::size_t end = pendingText.size() - 2;
    const std::size_t previous = end == 0 ? std::string::npos : pendingText.rfind("\r\n", end - 1);
    const std::size_t begin = previous == std::string::npos ? 0 : previous + 2;
    lastLine.assign(pendingText, begin, end - begin);
}

void FlushIfFull() {
    if (pendingText.size() >= kFlushThreshold) FlushRunLog();
}

}  // namespace

std::string RunLogPath(const std::string& startDirectory, const std::string& baseName) {
    return startDirectory + "/" + baseName + ".log";
}

void OpenRunLog(const std::string& startDirectory, const std::string& baseName, bool append) {
    // A run its record stopped leaves its log open; the next job's must not
    // find it still held (its lock would refuse the next job of that file).
    if (logOpen) {
        logOpen = false;
        pendingText.clear();
        CloseLogFile();
    }
    const Error error = CreateLogFile(startDirectory, baseName + ".log", append);
    if (error) throw RunLogError(error.text);
    pendingText.clear();
    pendingText.reserve(kFlushThreshold + 4096);
    lastLine.clear();
    logOpen = true;
}

void WriteLogLine(std::string_view text) {
    RequireOpen();
    pendingText += text;
    pendingText += "\r\n";
    FlushIfFull();
}

void WriteLogText(std::string_view lines) {
    RequireOpen();
    pendingText += lines;
    FlushIfFull();
}

void AppendLogPath(std::string& text, std::string_view path) {
    // Where "/" is the separator, a name may hold any other byte, and the
    // log is UTF-8; the Windows log is ANSI text whose names hold no "\".
    AppendShownBytes(text, path, DirectorySeparator() == '/');
}

void WriteLogPathLine(std::string_view label, std::string_view path) {
    RequireOpen();
    pendingText += label;
    AppendLogPath(pendingText, path);
    pendingText += "\r\n";
    FlushIfFull();
}

void WriteEmptyLine() {
    RequireOpen();
    pendingText += "\r\n";
    FlushIfFull();
}

void FlushRunLog() {
    RequireOpen();
    if (pendingText.empty()) return;
    KeepLastLine();
    const Error error = WriteLogFile(pendingText.data(), pendingText.size());
    if (error) {
        logOpen = false;
        pendingText.clear();
        CloseLogFile();  // the write error is the one reported
        throw RunLogError(error.text);
    }
    pendingText.clear();
}

const std::string& LastLogLine() { return lastLine; }

void CloseRunLog() {
    FlushRunLog();
    logOpen = false;
    const Error error = CloseLogFile();
    if (error) throw RunLogError(error.text);
}
