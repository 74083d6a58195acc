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

Error RequireOpen() { return logOpen ? Error{} : Error{0, "run log: written while not open"}; }

// Kept at each write rather than at each line: one search from the end.
void KeepLastLine() {
    if (pendingText.size() < 2 || pendingText.compare(pendingText.size() - 2, 2, "\r\n") != 0)
        return;
    const std::size_t end = pendingText.size() - 2;
    const std::size_t previous = end == 0 ? std::string::npos : pendingText.rfind("\r\n", end - 1);
    const std::size_t begin = previous == std::string::npos ? 0 : previous + 2;
    lastLine.assign(pendingText, begin, end - begin);
}

Error FlushIfFull() { return pendingText.size() >= kFlushThreshold ? FlushRunLog() : Error{}; }

}  // namespace

std::string RunLogPath(const std::string& startDirectory, const std::string& baseName) {
    return startDirectory + "/" + baseName + ".log";
}

Error OpenRunLog(const std::string& startDirectory, const std::string& baseName, bool append) {
    // A run its record stopped leaves its log open; the next job's must not
    // find it still held (its lock would refuse the next job of that file).
    if (logOpen) {
        logOpen = false;
        pendingText.clear();
        // Its run has ended and said why; this run has its own log to open.
        static_cast<void>(CloseLogFile());
    }
    if (Error error = CreateLogFile(startDirectory, baseName + ".log", append)) return error;
    pendingText.clear();
    pendingText.reserve(kFlushThreshold + 4096);
    lastLine.clear();
    logOpen = true;
    return Error{};
}

Error WriteLogLine(std::string_view text) {
    if (Error error = RequireOpen()) return error;
    pendingText += text;
    pendingText += "\r\n";
    return FlushIfFull();
}

Error WriteLogText(std::string_view lines) {
    if (Error error = RequireOpen()) return error;
    pendingText += lines;
    return FlushIfFull();
}

void AppendLogPath(std::string& text, std::string_view path) {
    // Where "/" is the separator, a name may hold any other byte, and the
    // log is UTF-8; the Windows log is ANSI text whose names hold no "\".
    AppendShownBytes(text, path, DirectorySeparator() == '/');
}

Error WriteLogPathLine(std::string_view label, std::string_view path) {
    if (Error error = RequireOpen()) return error;
    pendingText += label;
    AppendLogPath(pendingText, path);
    pendingText += "\r\n";
    return FlushIfFull();
}

Error WriteEmptyLine() {
    if (Error error = RequireOpen()) return error;
    pendingText += "\r\n";
    return FlushIfFull();
}

Error FlushRunLog() {
    if (Error error = RequireOpen()) return error;
    if (pendingText.empty()) return Error{};
    KeepLastLine();
    Error error = WriteLogFile(pendingText.data(), pendingText.size());
    pendingText.clear();
    if (error) {
        logOpen = false;
        static_cast<void>(CloseLogFile());  // the write error is the one reported
    }
    return error;
}

const std::string& LastLogLine() { return lastLine; }

Error CloseRunLog() {
    if (Error error = FlushRunLog()) return error;
    logOpen = false;
    return CloseLogFile();
}
