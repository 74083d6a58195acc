#include "sweep/progress.h"

#include <string>

#include "platform/platform.h"
#include "sweep/run_state.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

// The clock is read only every so many entries, and the line redrawn at most
// ten times a second.
constexpr std::int64_t kEntriesBetweenClockReadings = 512;
constexpr std::int64_t kMillisecondsBetweenRedraws = 100;

struct ProgressCounts {
    std::int64_t directories = 0;
    std::int64_t entries = 0;
};

ProgressCounts counts;
bool watched = false;
std::int64_t lastRedraw = 0;

void Redraw() {
    const std::int64_t now = MonotonicMilliseconds();
    if (now - lastRedraw < kMillisecondsBetweenRedraws) return;
    lastRedraw = now;
    ShowProgress("swept " + std::to_string(counts.directories) + " directories, examined " +
                 std::to_string(counts.entries) + " entries, " +
                 (RunState.DeleteMode ? "moved " : "eligible ") +
                 std::to_string(RunState.FileCount) + " files");
}

}  // namespace

void StartProgress() {
    counts = ProgressCounts{};
    watched = IsWatchedByUser();
    lastRedraw = watched ? MonotonicMilliseconds() : 0;
}

void NoteDirectory() {
    ++counts.directories;
    if (watched) Redraw();
}

void NoteEntry() {
    if (++counts.entries % kEntriesBetweenClockReadings == 0 && watched) Redraw();
}

std::string RunAndUndo(const std::string& runId) {
    return "run " + runId + ", undo with: agedrop --undo " + runId;
}

void EndProgress(std::int64_t fileCount, bool deleteMode, const char* logPath,
                 const std::string& runId) {
    if (!watched) return;
    ShowProgress("");
    // With --json the driver's object takes the place of this line.
    if (RunState.Options.json) return;
    // The run that moved files names itself, and how it is undone.
    ShowSummary("agedrop: " + std::to_string(fileCount) +
                (deleteMode ? " files moved to the trash" : " files eligible for deletion") +
                ", log in " + logPath + (runId.empty() ? "" : "; " + RunAndUndo(runId)));
}

void AbandonProgress() {
    if (watched) ShowProgress("");
    watched = false;
}
