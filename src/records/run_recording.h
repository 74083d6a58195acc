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
    // Before the sweep of `startDirectory`: tidies after killed runs; the
    // record itself is made at the first move, so a run that moves nothing
    // leaves none.
    void Begin(const std::string& startDirectory, const RunSettings& settings);
    platform::Error End();
    // Why the last move failed because the record could not be written;
    // such a failure ends the run as a log that cannot be written does.
    const platform::Error& Failure() const { return failure_; }
    // The run's id once its record is made (at the first move); empty before.
    const std::string& Id() const { return record_ != platform::kNoRecord || ended_ ? id_ : none_; }

    platform::Error Prepare(const std::string& trash, const std::string& directory) override;
    std::string Note(const platform::TrashPlacement& placement) override;
    void Retract() override;
    void Entered(const std::string& directory, const platform::DirectoryFacts& facts,
                 bool above) override;

  private:
    platform::Error Create();
    platform::Error WritePending();
    platform::Error NameDirectoriesOf(const std::string& directory);

    struct EnteredDirectory {
        std::string path;
        platform::DirectoryFacts facts;
        bool named = false;
    };

    bool begun_ = false;
    bool ended_ = false;
    std::string none_;
    RunSettings settings_;
    std::string startDirectory_;
    std::int64_t started_ = 0;
    platform::RecordHandle record_ = platform::kNoRecord;
    std::string id_;
    std::string path_;
    platform::Error failure_;
    std::string pending_;                    // lines not yet written
    long long linesRecorded_ = 0;            // file lines, written or pending
    std::size_t lastLineAt_ = 0;             // where the newest file line begins in `pending_`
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
