#include "records/entry_rule.h"

#include "platform/platform.h"

using platform::TrashEntryFacts;

namespace records {

namespace {

// A trash at the top of a file system holds paths relative to that top.
bool NamesOriginalPath(const std::string& indexPath, const std::string& originalPath) {
    if (indexPath.empty()) return false;
    if (platform::IsFullyQualifiedPath(indexPath)) return indexPath == originalPath;
    const std::string suffix = platform::DirectorySeparator() + indexPath;
    return originalPath.size() > suffix.size() &&
           originalPath.compare(originalPath.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// After the date, nothing but the mark: the run, the line's number as the
// run counted it, the line.
bool IsMarkOf(const std::string& tail, const Entry& entry, const std::string& runId) {
    RunMark mark;
    return ReadRunMark(tail, runId, mark) && mark.leads && mark.line == entry.line;
}

bool IsRecordedIndex(const TrashEntryFacts& facts, const Entry& entry, const std::string& runId) {
    return facts.indexRead && facts.indexDate == entry.trash.deletionDate &&
           (!platform::TrashKeepsMarks() || IsMarkOf(facts.indexTail, entry, runId)) &&
           NamesOriginalPath(facts.indexPath, entry.trash.originalPath);
}

// By the index entry's identity where the line holds it; by its content in
// records made before, and where the file system keeps no birth time: a
// freed number is soon another file's.
bool IsRunsIndex(TrashEntryFacts& facts, const Entry& entry, const std::string& runId) {
    const platform::FileId& recorded = entry.trash.index;
    if (recorded.number != 0) {
        if (!facts.indexFound || facts.index.number != recorded.number ||
            facts.index.birth != recorded.birth)
            return false;
        if (facts.index.birth != 0) return true;
    }
    if (!facts.indexRead) facts = platform::LookAtTrashEntry(entry.trash, true);
    return IsRecordedIndex(facts, entry, runId);
}

bool Within(std::int64_t value, std::int64_t from, std::int64_t to) {
    return from <= value && value <= to;
}

bool IsRecordedItem(const platform::ShownTrashItem& item, const platform::TrashEntry& recorded) {
    const bool sizeFits = recorded.size < 0 || Within(recorded.size, item.sizeFrom, item.sizeTo);
    const bool timeFits = recorded.modified < 0 || !item.modifiedShown ||
                          Within(recorded.modified, item.modifiedFrom, item.modifiedTo);
    const bool fileFits = item.file.number == 0 || item.file == recorded.file;
    return item.name == recorded.name && item.originalPath == recorded.originalPath &&
           item.deletionDate == recorded.deletionDate && sizeFits && timeFits && fileFits;
}

}  // namespace

Examined ChooseShownItem(const Entry& entry, const std::vector<platform::ShownTrashItem>& items) {
    Examined result;
    const platform::ShownTrashItem* runs = nullptr;
    for (const platform::ShownTrashItem& item : items)
        if (IsRecordedItem(item, entry.trash) && runs == nullptr) runs = &item;
    if (runs == nullptr) return result;
    for (const platform::ShownTrashItem& item : items) {
        if (&item == runs) continue;
        // A date the trash shows that cannot be read is no earlier.
        const bool sameDate = item.deletionDate == runs->deletionDate;
        if (!sameDate && runs->deletedFrom <= runs->deletedTo &&
            item.deletedFrom <= item.deletedTo && item.deletedTo < runs->deletedFrom)
            continue;
        result.state = EntryState::Alike;
        result.trashProblem = sameDate ? "several items of the Recycle Bin alike, deleted in the "
                                         "same minute"
                                       : "several items of the Recycle Bin alike, another from the "
                                         "same place deleted later";
        return result;
    }
    result.state = EntryState::InTrash;
    result.item = runs->key;
    result.size = entry.trash.size >= 0 ? entry.trash.size : runs->sizeTo;
    return result;
}

platform::TrashEntry ToActOn(const Entry& entry, const Examined& examined) {
    platform::TrashEntry trash = entry.trash;
    trash.item = examined.item;
    return trash;
}

Examined Examine(const Entry& entry, const std::string& runId) {
    Examined result;
    if (!platform::TrashKeepsMarks()) {
        std::vector<platform::ShownTrashItem> items;
        if (const platform::Error error = platform::ShownTrashItems(entry.trash, items)) {
            result.state = EntryState::NoTrash;
            result.trashProblem = error.text;
            return result;
        }
        return ChooseShownItem(entry, items);
    }
    // Where the index entry's identity cannot tell (none recorded, or no
    // birth time), its content is read in the same look.
    const platform::FileId& index = entry.trash.index;
    TrashEntryFacts facts =
        platform::LookAtTrashEntry(entry.trash, index.number == 0 || index.birth == 0);
    if (facts.trashProblem) {
        result.state = EntryState::NoTrash;
        result.trashProblem = facts.trashProblem.text;
        return result;
    }
    result.size = facts.size;
    if (facts.fileFound) {
        if (facts.file != entry.trash.file)
            result.state = EntryState::Replaced;
        else
            result.state =
                IsRunsIndex(facts, entry, runId) ? EntryState::InTrash : EntryState::Gone;
    } else {
        result.state = IsRunsIndex(facts, entry, runId) ? EntryState::Phantom : EntryState::Gone;
    }
    return result;
}

}  // namespace records
