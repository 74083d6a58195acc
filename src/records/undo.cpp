// --undo: every file of a run still in the trash goes back where it came
// from, through directories that still keep out whom they kept out then.
// Where its name is taken, it goes back beside it under a free name; where
// a directory on the way may no longer be gone through, one is made as
// recorded under a free name beside it. What still cannot go back is held
// in the trash, and the record says why.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/trash_records.h"
#include "records/command_support.h"
#include "records/entry_rule.h"
#include "records/record_file.h"
#include "records/record_text.h"
#include "records/recorded_runs.h"
#include "records/run_recording.h"

using platform::DirectoryFacts;
using platform::DirectoryProperties;
using platform::Error;

namespace records {

namespace {

// Who owned each directory the run entered, and its group and mode, from the
// record's "dir" lines; and the same of the start directory's ancestors,
// from its "above" lines (none in records made before). What else each
// directory the run removed had, from its "pruned" lines.
class RecordedDirectories : public platform::WayBackRule {
  public:
    void Read(const std::string& line, const RecordPaths& paths) {
        std::string path;
        DirectoryFacts facts;
        if (ParseDirectoryLine(line, paths, path, facts)) directories_[path] = facts;
    }
    void ReadPruned(const std::string& line) {
        std::string path;
        DirectoryProperties properties;
        if (ParsePrunedLine(line, path, properties)) properties_[path] = std::move(properties);
    }
    const DirectoryFacts* Recorded(const std::string& path) const override {
        const auto found = directories_.find(path);
        return found != directories_.end() ? &found->second : nullptr;
    }
    const DirectoryProperties* RecordedProperties(const std::string& path) const override {
        const auto found = properties_.find(path);
        return found != properties_.end() ? &found->second : nullptr;
    }
    // The files are back all the same: said, not counted as a failure.
    void NotGivenBack(const Error& error) const override { platform::WriteDiagnostic(error.text); }
    // Each directory the run entered, and each above the start directory,
    // must still have the owner it had then and let in no one it shut out;
    // where an older record names none above, the start path's rule holds:
    // no step from one user's directory to another's, but from root's.
    std::string Refusal(const std::string& path, const DirectoryFacts& now,
                        const DirectoryFacts& above) const override {
        const DirectoryFacts* was = Recorded(path);
        if (was == nullptr) {
            if (above.owner != 0 && above.owner != now.owner)
                return "unsafe path: a directory of user " + std::to_string(above.owner) +
                       " leads to one of user " + std::to_string(now.owner);
            return "";
        }
        if (now.owner != was->owner) return "its directory now belongs to another user";
        if (IsOpenerThanRecorded(now, *was)) return "its directory is now open to more users";
        return "";
    }

    std::string NameInstead(const std::string& name, int attempt) const override {
        return FreeName(name, attempt);
    }
    std::string MadeInstead(const std::string& path) const override {
        const auto found = madeInstead_.find(path);
        return found != madeInstead_.end() ? found->second : "";
    }
    void NoteMadeInstead(const std::string& path, const std::string& name) override {
        madeInstead_[path] = name;
    }
    // Where the directory `path` is now, after the directories made
    // instead of those on its way.
    std::string PathNow(const std::string& path) const {
        if (madeInstead_.empty()) return path;
        const char separator = platform::DirectorySeparator();
        std::string now;
        for (std::size_t at = 0, end; (end = path.find(separator, at)) != std::string::npos;
             at = end + 1) {
            const auto found = madeInstead_.find(path.substr(0, end + 1));
            now += found != madeInstead_.end() ? found->second : path.substr(at, end - at);
            now += separator;
        }
        return now;
    }

    // "NAME.restored-N", cut so that it stays one name of at most 255 bytes.
    static std::string FreeName(const std::string& name, int attempt) {
        const std::string suffix = ".restored-" + std::to_string(attempt);
        constexpr std::size_t kLongestName = 255;
        return name.substr(0, std::min(name.size(), kLongestName - suffix.size())) + suffix;
    }

  private:
    // Where others may rename, another directory of the same owner can be
    // put in the place of her closed one.
    static bool IsOpenerThanRecorded(const DirectoryFacts& now, const DirectoryFacts& was) {
        const bool otherGroup = now.group != was.group && platform::LetsGroupIn(now.mode);
        return platform::GrantsMoreThan(now.mode, was.mode) || otherGroup ||
               platform::LostSticky(now.mode, was.mode);
    }
    std::map<std::string, DirectoryFacts> directories_;
    std::map<std::string, std::string> madeInstead_;  // by the path it stands for
    std::map<std::string, DirectoryProperties> properties_;
};

// The last directory opened: a record lists the files of one directory
// together. The handle stays on the directory that was walked to, so
// renaming names on the way meanwhile changes nothing.
class OriginalDirectories {
  public:
    explicit OriginalDirectories(RecordedDirectories& rule) : rule_(rule) {}
    // Empty with `problem` (and `missing`, when only a missing directory
    // stands in the way and not `make`).
    const platform::UndoDirectory& Open(const std::string& directory, bool make,
                                        std::string& problem, bool& missing) {
        missing = false;
        if (opened_ && directory == directory_) return opened_;
        platform::UndoDirectory opened;
        Error error = platform::OpenDirectoryForUndo(directory, make, rule_, opened, missing);
        if (error) {
            problem = error.reason.empty() ? error.text : error.reason;
            return none_;
        }
        opened_ = std::move(opened);
        directory_ = directory;
        return opened_;
    }

  private:
    RecordedDirectories& rule_;
    platform::UndoDirectory opened_;
    const platform::UndoDirectory none_;
    std::string directory_;
};

// What an undo adds to the record as it goes: "back N" for each file it put
// back, by the number of its line, so that no later undo or purge takes the
// same file, moved again since, for the run's; "held N WHY" for each it
// could not; "undone" once every file is back or gone. Each group ends with
// "end", as the record does.
class Retirement {
  public:
    explicit Retirement(platform::RecordHandle record) : record_(record) {}
    // `lasting`: the line says more than "undone" will (where a file went).
    Error Note(const std::string& line, bool lasting = false) {
        text_ += line;
        if (lasting) lasting_ += line;
        return text_.size() < kBatch ? Error{} : Write();
    }
    Error Finish(bool everyFileBackOrGone) {
        if (everyFileBackOrGone) text_ = lasting_ + "undone\n";
        if (text_.empty() && !written_) return Error{};
        text_ += "end\n";
        return Write();
    }

  private:
    static constexpr std::size_t kBatch = 64 * 1024;
    Error Write() {
        // An undo killed as it wrote may have left a line cut short: closed
        // with a word no line of ours ends in.
        if (!written_ && EndsCutShort(record_)) text_.insert(0, " cut\n");
        written_ = true;
        Error error = platform::AppendToRecord(record_, text_);
        text_.clear();
        lasting_.clear();
        return error;
    }
    platform::RecordHandle record_;
    std::string text_;
    std::string lasting_;  // of text_
    bool written_ = false;
};

std::string DirectoryOf(const std::string& path) {
    return path.substr(0, path.find_last_of(platform::DirectorySeparator()) + 1);
}
std::string BaseOf(const std::string& path) {
    return path.substr(path.find_last_of(platform::DirectorySeparator()) + 1);
}

constexpr int kMostFreeNames = 1000;

// Everything one undo goes through, kept for all its files.
struct Undoing {
    Undoing(const std::string& runId, bool reportOnly, RunOutcome& outcome,
            platform::RecordHandle record, const FileLister& list, const PutBackLister& elsewhere)
        : runId(runId),
          reportOnly(reportOnly),
          outcome(outcome),
          list(list),
          elsewhere(elsewhere),
          directories(recorded),
          retirement(record) {}

    void Restore(const Entry& entry);
    void SettleLeftEntry(const Entry& entry, EntryState state);
    void PutBack(const Entry& entry, const Examined& examined);
    bool RestoreUnderFreeName(const Entry& entry, const Examined& examined,
                              const platform::UndoDirectory& directory, std::string& name);
    void Retire(const Entry& entry, const std::string& whereNow = "") {
        if (!reportOnly && !writeError)
            writeError = retirement.Note(BackLine(entry.lineNumber, whereNow), !whereNow.empty());
    }
    void Fail(const Entry& entry, const std::string& reason) {
        NameFailure("undo", entry.trash.originalPath, reason, outcome);
        everyFileBackOrGone = false;
    }
    // Still in the trash, and to stay there: no purge deletes it.
    void Hold(const Entry& entry, const std::string& reason) {
        Fail(entry, reason);
        if (!reportOnly && !writeError)
            writeError = retirement.Note(HeldLine(entry.lineNumber, reason));
    }

    const std::string& runId;
    bool reportOnly;
    RunOutcome& outcome;
    const FileLister& list;
    const PutBackLister& elsewhere;
    RecordedDirectories recorded;
    OriginalDirectories directories;
    Retirement retirement;
    bool everyFileBackOrGone = true;
    Error writeError;
};

void Undoing::Restore(const Entry& entry) {
    const Examined examined = Examine(entry, runId);
    if (examined.state == EntryState::NoTrash || examined.state == EntryState::Alike) {
        Hold(entry, examined.trashProblem);
    } else if (examined.state == EntryState::Replaced) {
        Fail(entry, "another file has its name in the trash");
    } else if (examined.state != EntryState::InTrash) {
        SettleLeftEntry(entry, examined.state);
    } else {
        PutBack(entry, examined);
    }
}

// Never moved (its index entry is dropped), or back already: fine.
void Undoing::SettleLeftEntry(const Entry& entry, EntryState state) {
    // An index entry that stays names no file: the next undo or purge tries again.
    if (state == EntryState::Phantom && !reportOnly)
        static_cast<void>(platform::DropTrashIndex(entry.trash));
    std::string problem;
    bool missing = false;
    const platform::UndoDirectory& directory =
        directories.Open(DirectoryOf(entry.trash.originalPath), false, problem, missing);
    platform::FileId identity;
    const bool back = directory &&
                      platform::IdentityIn(directory, BaseOf(entry.trash.originalPath), identity) &&
                      identity == entry.trash.file;
    if (back || state == EntryState::Phantom) {
        Retire(entry);
    } else {
        // Gone: nothing of the run's is left to put back.
        NameFailure("undo", entry.trash.originalPath, "no longer in the trash", outcome);
    }
}

void Undoing::PutBack(const Entry& entry, const Examined& examined) {
    const std::int64_t size = examined.size;
    std::string problem;
    bool missing = false;
    const std::string& path = entry.trash.originalPath;
    const platform::UndoDirectory& directory =
        directories.Open(DirectoryOf(path), !reportOnly, problem, missing);
    if (!directory && !(reportOnly && missing)) {
        Hold(entry, problem);
        return;
    }
    std::string name = BaseOf(path);
    if (reportOnly) {
        platform::FileId taken;
        if (directory && !platform::RestoresUnderAnotherName() &&
            platform::IdentityIn(directory, name, taken)) {
            Fail(entry, "its name is taken by another file");
            return;
        }
        if (list) list(path, size);
    } else {
        if (!RestoreUnderFreeName(entry, examined, directory, name)) return;
        const std::string now = recorded.PathNow(DirectoryOf(path)) + name;
        Retire(entry, now == path ? "" : now);
        if (now != path && elsewhere) elsewhere(path, now);
    }
    ++outcome.files;
    outcome.bytes += size;
}

// Under its own name, or where that is taken, the first free one of
// NAME.restored-1, -2, ...: each tried by a move that never replaces.
bool Undoing::RestoreUnderFreeName(const Entry& entry, const Examined& examined,
                                   const platform::UndoDirectory& directory, std::string& name) {
    const std::string own = name;
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) name = RecordedDirectories::FreeName(own, attempt);
        bool taken = false;
        const Error error =
            platform::RestoreTrashEntry(ToActOn(entry, examined), directory, name, taken);
        if (!error) return true;
        if (!taken || !platform::RestoresUnderAnotherName() || attempt == kMostFreeNames) {
            Hold(entry, error.reason.empty() ? error.text : error.reason);
            return false;
        }
    }
}

}  // namespace

Error UndoRecordedRun(const std::string& id, bool reportOnly, RunOutcome& outcome,
                      const FileLister& list, const PutBackLister& elsewhere,
                      const PathChooser& only) {
    // A killed run's record is completed first, or its last moves are missed.
    if (!reportOnly) TidyKilledRuns();
    OpenedRecord opened;
    std::vector<std::string> prunedLines;
    const auto keepPruned = [&](const std::string& line) {
        if (line.compare(0, 7, "pruned ") == 0) prunedLines.push_back(line);
    };
    if (Error error = opened.Open(id, keepPruned)) return error;
    Undoing undoing(opened.id, reportOnly, outcome, opened.handle, list, elsewhere);
    for (const std::string& line : prunedLines) undoing.recorded.ReadPruned(line);
    Progress progress("restoring");
    std::size_t done = 0;
    const auto restore = [&](const Entry& entry) {
        if (opened.retired.Has(entry.lineNumber)) return;
        if (only && !only(entry.trash.originalPath)) {
            ++outcome.leftOut;
            return;
        }
        progress.Note(++done);
        undoing.Restore(entry);
    };
    RecordPaths paths;
    const auto other = [&](const std::string& line) {
        if (line.compare(0, 4, "dir ") == 0 || line.compare(0, 6, "above ") == 0)
            undoing.recorded.Read(line, paths);
    };
    const bool read = ForEachLine(opened.Lines(), paths, restore, other);
    platform::GiveBackDirectoryTimes(undoing.recorded);
    if (!read) return opened.ReadError();
    if (reportOnly || undoing.writeError) return undoing.writeError;
    // The rest stays the run's, for a later undo; --runs tells it.
    if (outcome.leftOut > 0 && outcome.files > 0)
        if (Error error = undoing.retirement.Note("partly\n")) return error;
    return undoing.retirement.Finish(undoing.everyFileBackOrGone && outcome.leftOut == 0);
}

}  // namespace records
