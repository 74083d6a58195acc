// The record a delete run writes as it goes. Set as the mechanics' move
// recorder for the sweep: each move is noted before it is made and taken
// back when it fails, so that the record names only files that reached the
// trash, each once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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
        std::size_t line = 0;  // its number among the lines that name paths
    };
    void NameDirectory(const char* word, EnteredDirectory& directory,
                       const EnteredDirectory* above);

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
    std::string pending_;          // lines not yet written
    long long linesRecorded_ = 0;  // file lines, written or pending
    std::size_t lastLineAt_ = 0;   // where the newest file line begins in `pending_`
    std::string mark_;             // the newest move's, kept between moves
    // Each named once, at its first use, with the number of its line.
    std::vector<std::pair<std::string, std::size_t>> trashesNamed_;
    std::size_t pathLines_ = 0;          // lines that name paths, so far
    std::size_t preparedTrash_ = 0;      // in trashesNamed_, for the next move
    std::size_t preparedDirectory_ = 0;  // in entered_, plus one; 0: none
    // The directories from the start directory to the one being swept, as
    // the sweep entered them; each is named in the record once, before the
    // first file that moves from it or from below it.
    std::vector<EnteredDirectory> entered_;
    // Above the start directory, named with the first "dir" lines.
    std::vector<EnteredDirectory> ancestors_;
};

// Ends the records of runs that were killed: the moves they had not yet
// written down are added from the marks in the trash's index entries, and
// the index entry of a file that never moved is dropped.
void TidyKilledRuns();

}  // namespace records
