// Whether a record's file line still stands for a file of its run in the
// trash. An entry is the run's only while both its file is the one the run
// moved and its index entry the one the run wrote, with the run's mark for
// this very line where the trash keeps marks: the same file moved again
// later, by another run or by hand, has an index entry of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/record_text.h"

namespace records {

enum class EntryState {
    InTrash,   // the run's file, in the trash
    Phantom,   // the run's index entry, but its file never moved
    Gone,      // neither: put back, deleted, or moved again since
    Replaced,  // another file has its name in the trash
    NoTrash,   // the trash cannot be used
    Alike,     // the trash holds an item it cannot be told from
};

struct Examined {
    EntryState state = EntryState::Gone;
    std::int64_t size = 0;
    std::string trashProblem;  // for NoTrash, and why for Alike
    std::string item;          // where the trash keeps no index: the item taken for the run's
};

// Where the trash keeps no index entry of its own (the Recycle Bin), the
// run's item is the one whose every shown value is what the record holds;
// and it is told apart only while no other item from the same place was
// deleted as late or later (the same file, put back and deleted again,
// would be that one). `items` are those from the entry's original path.
Examined ChooseShownItem(const Entry& entry, const std::vector<platform::ShownTrashItem>& items);
// The entry, to act on the item `examined` took for the run's.
platform::TrashEntry ToActOn(const Entry& entry, const Examined& examined);

Examined Examine(const Entry& entry, const std::string& runId);

}  // namespace records
