// Whether a record's file line still stands for a file of its run in the
// trash. An entry is the run's only while both its file is the one the run
// moved and its index entry the one the run wrote, with the run's mark for
// this very line where the trash keeps marks: the same file moved again
// later, by another run or by hand, has an index entry of its own.
#pragma once

#include <cstdint>
#include <string>

#include "records/record_text.h"

namespace records {

enum class EntryState {
    InTrash,   // the run's file, in the trash
    Phantom,   // the run's index entry, but its file never moved
    Gone,      // neither: put back, deleted, or moved again since
    Replaced,  // another file has its name in the trash
    NoTrash,   // the trash cannot be used
};

struct Examined {
    EntryState state = EntryState::Gone;
    std::int64_t size = 0;
    std::string trashProblem;  // for NoTrash
};

Examined Examine(const Entry& entry, const std::string& runId);

// The mark an index entry of the run ends with, for the line numbered
// `sequence` as the run counted its moves.
std::string MarkOf(const std::string& runId, long long sequence, const std::string& line);

}  // namespace records
