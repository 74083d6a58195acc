// The record a delete run writes as it goes. Set as the mechanics' move
// recorder for the sweep: each move is noted before it is made and taken
// back when it fails, so that the record names only files that reached the
// trash, each once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/trash_records.h"
#include "records/record_text.h"

namespace records {

class RunRecording : public platform::MoveRecorder {
  public:
    RunRecording() = default;
    // A run ended by an error never reaches End: the mechanics must not
    // keep telling a recorder that is gone.
    ~RunRecording() override;
    RunRecording(const RunRecording&) = delete;
    RunRecording& operator=(const RunRecording&) = delete;
    // Before the sweep of `startDirectory`: tidies after killed runs; the
    // record itself is made at the first move, so a run that moves nothing
    // leaves none.
    void Begin(const std::string& startDirectory, const RunSettings& settings);
    platform::Error End();
    // Why the last move failed because the record could not be written;
    // such a failure ends the run as a log that cannot be written does.
    const platform::Error& Failure() const { return state_.failure; }
    // The run's id once its record is made (at the first move); empty before.
    const std::string& Id() const {
        return state_.record != platform::kNoRecord || state_.ended ? state_.id : none_;
    }

    platform::Error Prepare(const std::string& trash, const std::string& directory) override;
    const std::string& Note(const platform::TrashPlacement& placement) override;
    void Retract() override;
    void Entered(const std::string& directory, const platform::DirectoryFacts& facts,
                 bool above) override;
    platform::Error Removing(const std::string& directory,
                             const platform::DirectoryProperties& properties) override;

  private:
    platform::Error Create();
    platform::Error WritePending();
    platform::Error NameDirectoriesOf(const std::string& directory);

    struct EnteredDirectory {
        std::string path;
        platform::DirectoryFacts facts;
        bool named = false;
    };

    // What one run holds; made afresh at each Begin.
    struct State {
        bool begun = false;
        bool ended = false;
        RunSettings settings;
        std::string startDirectory;
        std::int64_t started = 0;
        platform::RecordHandle record = platform::kNoRecord;
        std::string id;
        std::string path;
        platform::Error failure;
    };
    State state_;
    std::string none_;
    std::string pending_;                    // lines not yet written
    long long linesRecorded_ = 0;            // file lines, written or pending
    std::size_t lastLineAt_ = 0;             // where the newest file line begins in `pending_`
    std::string mark_;                       // the newest move's, kept between moves
    std::vector<std::string> trashesNamed_;  // each named once, at its first use
    // The directories from the start directory to the one being swept, as
    // the sweep entered them; each is named in the record once, before the
    // first file that moves from it or from below it.
    std::vector<EnteredDirectory> entered_;
    std::string ancestorLines_;  // "above" lines, written with the first "dir" lines
};

// Why the last move of the run going failed because its record could not
// be written; empty when it did not.
std::string RunRecordProblem();

// Ends the records of runs that were killed: the moves they had not yet
// written down are added from the marks in the trash's index entries, and
// the index entry of a file that never moved is dropped.
void TidyKilledRuns();

}  // namespace records
