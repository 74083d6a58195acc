#include "records/run_recording.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/platform.h"
#include "records/record_file.h"
#include "records/record_text.h"

using platform::Error;

namespace records {

namespace {

// A write per moved file would cost as much as the move's own index entry:
// lines go out in batches of about this size, and at the end.
constexpr std::size_t kRecordBatch = 64 * 1024;

bool IsWithin(const std::string& directory, const std::string& ancestor) {
    return directory.compare(0, ancestor.size(), ancestor) == 0;
}

// Local time of `seconds` since 1970 in the form `format` gives
// ("%04d%02d%02d-%02d%02d%02d" or with separators).
std::string LocalText(std::int64_t seconds, bool compact) {
    constexpr std::int64_t kTicksPerSecond = 10000000;
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    const auto ticks =
        static_cast<std::uint64_t>((seconds + kSecondsFrom1601To1970) * kTicksPerSecond);
    platform::FILETIME utc;
    utc.dwLowDateTime = static_cast<platform::DWORD>(ticks & 0xFFFFFFFFu);
    utc.dwHighDateTime = static_cast<platform::DWORD>(ticks >> 32);
    platform::SYSTEMTIME t;
    platform::FileTimeToLocalSystemTime(utc, t);
    char text[48];
    std::snprintf(text, sizeof text,
                  compact ? "%04d%02d%02d-%02d%02d%02d" : "%04d-%02d-%02dT%02d:%02d:%02d", t.wYear,
                  t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return text;
}

}  // namespace

RunRecording::~RunRecording() {
    if (!state_.begun) return;
    platform::SetMoveRecorder(nullptr);
    // The run already ended on its own error; the record, left without its
    // end, is completed by the next tidying whatever the close says.
    if (state_.record != platform::kNoRecord)
        static_cast<void>(platform::CloseRecord(state_.record));
}

void RunRecording::Begin(const std::string& startDirectory, const RunSettings& settings) {
    TidyKilledRuns();
    state_ = State{};
    pending_.clear();
    linesRecorded_ = 0;
    lastLineAt_ = 0;
    trashesNamed_.clear();
    pathLines_ = 0;
    preparedTrash_ = 0;
    preparedDirectory_ = 0;
    entered_.clear();
    ancestors_.clear();
    state_.begun = true;
    state_.settings = settings;
    state_.startDirectory = startDirectory;
    state_.started = static_cast<std::int64_t>(std::time(nullptr));
    platform::SetMoveRecorder(this);
}

Error RunRecording::End() {
    platform::SetMoveRecorder(nullptr);
    state_.begun = false;
    if (state_.record == platform::kNoRecord) return Error{};
    Error error;
    // After a failed write the record may end mid-line: it is left without
    // "end", and the next tidying completes it from the marks.
    if (!state_.failure) {
        pending_ += "end\n";
        error = WritePending();
    }
    Error closing = platform::CloseRecord(state_.record);
    state_.record = platform::kNoRecord;
    state_.ended = true;
    return error ? error : closing;
}

Error RunRecording::WritePending() {
    if (pending_.empty()) return Error{};
    Error error = platform::AppendToRecord(state_.record, pending_);
    pending_.clear();
    if (error) state_.failure = error;
    return error;
}

// Made at the first move, so that a run that moves nothing leaves no record.
Error RunRecording::Create() {
    bool exists = false;
    if (Error error = platform::OpenRecordStore(true, exists)) return state_.failure = error;
    const std::string base = LocalText(state_.started, true);
    for (int attempt = 1; attempt < 1000; ++attempt) {
        state_.id = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        state_.path = RecordPath(state_.id);
        bool taken = false;
        if (Error error = platform::CreateRecord(state_.id, state_.record, taken))
            return state_.failure = error;
        if (!taken) break;
    }
    if (state_.record == platform::kNoRecord)
        return state_.failure =
                   Error{0, "runs(" + state_.path + "): no free name for the run's record"};
    pending_ = StartLines(state_.started, LocalText(state_.started, false), state_.startDirectory,
                          state_.settings) +
               pending_;
    return Error{};
}

// Written at once, with the file lines before them: a line the record lacks
// would let an undo put files back into whatever directory stands there by
// then, and the lines of a killed run are found again for files only.
Error RunRecording::NameDirectoriesOf(const std::string& directory) {
    while (!entered_.empty() && entered_.back().path != directory &&
           !IsWithin(directory, entered_.back().path))
        entered_.pop_back();
    if (entered_.empty() || entered_.back().path != directory || entered_.back().named)
        return Error{};
    for (std::size_t i = 0; i < ancestors_.size(); ++i)
        if (!ancestors_[i].named)
            NameDirectory("above", ancestors_[i], i == 0 ? nullptr : &ancestors_[i - 1]);
    for (std::size_t i = 0; i < entered_.size(); ++i) {
        if (entered_[i].named) continue;
        const EnteredDirectory* above = i > 0                ? &entered_[i - 1]
                                        : ancestors_.empty() ? nullptr
                                                             : &ancestors_.back();
        NameDirectory("dir", entered_[i], above);
    }
    return WritePending();
}

// After the directory above where it can: its own name is all it adds.
void RunRecording::NameDirectory(const char* word, EnteredDirectory& directory,
                                 const EnteredDirectory* above) {
    PathBase base;
    if (above != nullptr && above->named && IsWithin(directory.path, above->path))
        base = PathBase{above->line, above->path.size()};
    AppendDirectoryLine(pending_, word, directory.path, directory.facts, base);
    directory.named = true;
    directory.line = pathLines_++;
}

Error RunRecording::Prepare(const std::string& trash, const std::string& directory) {
    if (!state_.begun) return Error{};
    if (state_.record == platform::kNoRecord) {
        if (Error error = Create()) return error;
    }
    if (Error error = NameDirectoriesOf(directory)) return error;
    // Every line pending now is a file that moved: written here, before the
    // next file's index entry, a batch that cannot be written stops the run
    // with that file still in place.
    if (pending_.size() >= kRecordBatch) {
        if (Error error = WritePending()) return error;
    }
    // The trash is named, and written, before any index entry in it carries
    // a mark: the tidying of a killed run looks for marks only where it names.
    preparedTrash_ = 0;
    while (preparedTrash_ < trashesNamed_.size() && trashesNamed_[preparedTrash_].first != trash)
        ++preparedTrash_;
    if (preparedTrash_ == trashesNamed_.size()) {
        pending_ += "trash ";
        AppendEscaped(pending_, trash);
        pending_ += '\n';
        if (Error error = WritePending()) return error;
        trashesNamed_.emplace_back(trash, pathLines_++);
    }
    const bool named =
        !entered_.empty() && entered_.back().path == directory && entered_.back().named;
    preparedDirectory_ = named ? entered_.size() : 0;
    return Error{};
}

const std::string& RunRecording::Note(const platform::TrashPlacement& placement) {
    mark_.clear();
    if (!state_.begun) return mark_;
    lastLineAt_ = pending_.size();
    // Its trash and its directory by the lines that named them, where the
    // move is the one prepared.
    PathBase trash;
    PathBase directory;
    const platform::TrashEntry& entry = placement.entry;
    if (preparedTrash_ < trashesNamed_.size() && trashesNamed_[preparedTrash_].first == entry.trash)
        trash = PathBase{trashesNamed_[preparedTrash_].second, entry.trash.size()};
    if (preparedDirectory_ > 0 && preparedDirectory_ <= entered_.size()) {
        const EnteredDirectory& prepared = entered_[preparedDirectory_ - 1];
        if (IsWithin(entry.originalPath, prepared.path))
            directory = PathBase{prepared.line, prepared.path.size()};
    }
    AppendEntryLine(pending_, entry, trash, directory);
    const std::string_view line(pending_);
    AppendRunMark(mark_, state_.id, linesRecorded_,
                  line.substr(lastLineAt_, line.size() - lastLineAt_ - 1));
    ++linesRecorded_;
    return mark_;
}

void RunRecording::Retract() {
    if (!state_.begun || linesRecorded_ == 0) return;
    pending_.resize(lastLineAt_);
    --linesRecorded_;
}

void RunRecording::Entered(const std::string& directory, const platform::DirectoryFacts& facts,
                           bool above) {
    if (!state_.begun) return;
    if (above) {
        ancestors_.push_back(EnteredDirectory{directory, facts, false, 0});
        return;
    }
    // Directories swept since are done with: the sweep went on elsewhere.
    while (!entered_.empty() && !IsWithin(directory, entered_.back().path)) entered_.pop_back();
    // A directory read twice (--keep-newest) is entered once.
    if (!entered_.empty() && entered_.back().path == directory) return;
    entered_.push_back(EnteredDirectory{directory, facts, false, 0});
}

// Written at once, before the directory goes: a killed run would lose it
// with the directory, and undo would make it again more open than it was.
// A directory that then stays (a file added meanwhile) only has a line that
// no undo reads, since it never makes an existing directory.
Error RunRecording::Removing(const std::string& directory,
                             const platform::DirectoryProperties& properties) {
    if (!state_.begun || state_.record == platform::kNoRecord) return Error{};
    AppendPrunedLine(pending_, directory, properties);
    return WritePending();
}

}  // namespace records
