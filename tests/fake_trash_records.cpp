/*
 * Keeps the record store, the trash and the directories in maps, so that the code that writes and
 * undoes run records works without a disk. The scripted state is in fakeRecords, while the open
 * records, the open directories and the current recorder are kept here, and ResetFakeRecords
 * clears both. FakeMoveWithRecord puts an item in the trash and tells the recorder, and the
 * platform functions below look that item up, restore it or erase it. A restore needs a directory
 * from OpenDirectoryForUndo first, because its handle stands for the path.
 */
#include "fake_trash_records.h"

#include <cstdio>
#include <sstream>

#include "fake_platform.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

FakeRecords fakeRecords;

namespace {

const char kTrash[] = "/trash";

// `open` means that the record is held, not merely that a handle exists: one opened to read is
// stored with false, so that IsHeld passes over it.
struct OpenRecordFile {
    std::string name;
    bool open = false;
};
// A RecordHandle is an index into this list. Closing leaves the slot in place, so later handles
// keep their numbers and none is reused before a reset.
std::vector<OpenRecordFile> openRecords;
// The handle of an UndoDirectory is an index into this list in the same way.
std::vector<std::string> openDirectories;
MoveRecorder* recorder = nullptr;

bool IsHeld(const std::string& name) {
    if (fakeRecords.heldElsewhere.count(name) != 0) return true;
    for (const OpenRecordFile& record : openRecords)
        if (record.open && record.name == name) return true;
    return false;
}

RecordHandle Opened(const std::string& name) {
    openRecords.push_back(OpenRecordFile{name, true});
    return static_cast<RecordHandle>(openRecords.size() - 1);
}

// The content is found by name at each call, and `at` throws on a handle that was never given out.
std::string& Content(RecordHandle record) {
    return fakeRecords.records[openRecords.at(static_cast<std::size_t>(record)).name];
}

// Without a slash, rfind gives npos and npos + 1 wraps to 0: the whole path is then the base name
// and the directory is empty.
std::string BaseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// The item the core chose, where the trash keeps no marks.
FakeTrashItem* ItemOf(const TrashEntry& entry) {
    // Found with find, not the subscript, so that asking about an unknown trash does not create
    // it. The pointer returned is good until the item is erased.
    auto trash = fakeRecords.trashes.find(entry.trash);
    if (trash == fakeRecords.trashes.end()) return nullptr;
    auto item = trash->second.find(fakeRecords.keepsMarks ? entry.name : entry.item);
    return item == trash->second.end() ? nullptr : &item->second;
}

Error Missing(const std::string& what) {
    return Error{2, "fake(" + what + "): missing", "missing"};
}

}  // namespace

// Handles given out before a reset must not be used after it, since both lists start again at 0.
void ResetFakeRecords() {
    fakeRecords = FakeRecords{};
    openRecords.clear();
    openDirectories.clear();
    recorder = nullptr;
}

FileId AddFakeFile(const std::string& path, std::int64_t size) {
    // The search starts after the root's slash: "/a/b/c.txt" adds "/a/" and "/a/b/". emplace
    // leaves a directory already there as it is, so a test may set its owner and mode beforehand.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        fakeRecords.directories.emplace(path.substr(0, at + 1), DirectoryFacts{0, 0, 0755});
    const FileId id{7, fakeRecords.nextNumber++, 0};
    fakeRecords.files[path] = id;
    (void)size;
    return id;
}

// Without a recorder nothing is moved and the call succeeds.
Error FakeMoveWithRecord(const std::string& path) {
    if (recorder == nullptr) return Error{};
    // Prepare comes before any change, so when it fails the file is still in place and the trash
    // is untouched.
    if (Error error = recorder->Prepare(kTrash, DirectoryOf(path))) return error;
    auto& trash = fakeRecords.trashes[kTrash];
    TrashPlacement placement;
    placement.entry.trash = kTrash;
    placement.entry.name = BaseOf(path);
    // A taken name gets the first free number: "a.txt", then "a.txt_1", then "a.txt_2".
    for (int n = 1; trash.count(placement.entry.name) != 0; ++n)
        placement.entry.name = BaseOf(path) + "_" + std::to_string(n);
    placement.entry.originalPath = path;
    placement.entry.deletionDate = fakeRecords.deletionDate;
    const auto file = fakeRecords.files.find(path);
    // A path never added with AddFakeFile can be moved too; it gets a new identity here.
    placement.entry.file =
        file != fakeRecords.files.end() ? file->second : FileId{7, fakeRecords.nextNumber++, 0};
    // The Recycle Bin has no index entry of its own to identify.
    if (fakeRecords.keepsMarks)
        placement.entry.index = FileId{7, fakeRecords.nextNumber++, fakeRecords.indexBirth};
    FakeTrashItem item;
    item.file = placement.entry.file;
    item.size = 10;
    item.index = placement.entry.index;
    item.indexPath = path;
    item.indexDate = placement.entry.deletionDate;
    // With no marks to find the item by, the record must carry the size and last-write time, which
    // have to match what ShownTrashItems later shows.
    if (!fakeRecords.keepsMarks) {
        placement.entry.size = item.size;
        placement.entry.modified = item.modified = fakeRecords.modified;
    }
    // Note needs the finished placement, and what it returns becomes the tail that
    // ForEachMarkedEntry searches, so it runs before the item is stored.
    item.indexTail = recorder->Note(placement);
    trash[placement.entry.name] = item;
    fakeRecords.files.erase(path);
    return Error{};
}

void FakeNoteEntered(const std::string& directory) {
    if (recorder == nullptr) return;
    // A directory that was not set up is reported with default facts and is not added to the map.
    const auto found = fakeRecords.directories.find(directory);
    recorder->Entered(directory,
                      found != fakeRecords.directories.end() ? found->second : DirectoryFacts{},
                      false);
}

std::vector<std::string> FakeRecordLines(const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream text(fakeRecords.records[name]);
    // A last line without its newline still counts, and a final newline adds no empty line.
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

namespace platform {

// The fake's directories have POSIX modes, as the tables write them.
bool GrantsMoreThan(std::uint32_t mode, std::uint32_t recorded) {
    // True when a permission bit is set now that was not recorded: 0755 against 0700 leaves 055,
    // while 0700 against 0755 leaves nothing.
    return (mode & 0777 & ~recorded) != 0;
}
bool LetsGroupIn(std::uint32_t mode) { return (mode & 070) != 0; }
// Losing the sticky bit counts only while group or others may write: 01777 turned into 0777 does,
// 01777 turned into 0755 does not.
bool LostSticky(std::uint32_t mode, std::uint32_t recorded) {
    return (recorded & 01000) != 0 && (mode & 01000) == 0 && (mode & 022) != 0;
}

std::string RecordStorePath() { return "/state/agedrop/runs"; }

// A store that does not exist is reported through `exists`, not as an error; once made it stays
// until the reset.
Error OpenRecordStore(bool make, bool& exists) {
    fakeRecords.storeExists = fakeRecords.storeExists || make;
    exists = fakeRecords.storeExists;
    return Error{};
}

Error ListRecordNames(std::vector<std::string>& names) {
    names.clear();
    for (const auto& [name, content] : fakeRecords.records) names.push_back(name);
    return Error{};
}

Error CreateRecord(const std::string& name, RecordHandle& record, bool& taken) {
    taken = fakeRecords.records.count(name) != 0;
    if (!taken) {
        // The subscript alone adds the empty record, which makes the name taken from here on.
        fakeRecords.records[name];
        record = Opened(name);
    }
    return Error{};
}

Error OpenRecord(const std::string& name, bool skipBusy, RecordHandle& record, bool& busy) {
    busy = false;
    if (fakeRecords.records.count(name) == 0) return Missing(name);
    // A held record is an error unless the caller asked to skip busy ones; then the call succeeds
    // with `busy` set and `record` left unset.
    if (IsHeld(name)) {
        busy = skipBusy;
        return busy ? Error{} : Error{0, "runs(" + name + "): in use by a run still going"};
    }
    record = Opened(name);
    return Error{};
}

Error OpenRecordToRead(const std::string& name, RecordHandle& record) {
    if (fakeRecords.records.count(name) == 0) return Missing(name);
    // There is no check for a holder, and false is stored: a record can be read while a run writes
    // it, and reading does not keep others from opening it.
    openRecords.push_back(OpenRecordFile{name, false});
    record = static_cast<RecordHandle>(openRecords.size() - 1);
    return Error{};
}

Error RecordFactsOf(RecordHandle record, RecordFacts& facts) {
    facts.size = static_cast<std::int64_t>(Content(record).size());
    facts.modifiedSeconds = 0;
    return Error{};
}

Error ReadRecord(RecordHandle record, std::int64_t offset, std::size_t most, std::string& bytes) {
    const std::string& content = Content(record);
    const auto at = static_cast<std::size_t>(offset);
    // An offset at or past the end gives empty bytes, not an error. Of 10 bytes, reading 4 from
    // offset 8 gives the last 2.
    bytes = at < content.size() ? content.substr(at, most) : "";
    return Error{};
}

Error AppendToRecord(RecordHandle record, std::string_view bytes) {
    // With a count of 2, two appends succeed and the third fails. The count then stays at 0, so
    // later ones fail too, and a failed append writes nothing.
    if (fakeRecords.appendsBeforeFailure == 0)
        return Error{28, "write(record): No space left on device"};
    --fakeRecords.appendsBeforeFailure;
    Content(record).append(bytes);
    return Error{};
}

Error CloseRecord(RecordHandle record) {
    openRecords.at(static_cast<std::size_t>(record)).open = false;
    return Error{};
}

Error AppendToPurgeLog(std::string_view line) {
    fakeRecords.purgeLog.append(line);
    return Error{};
}

Error RemoveRecord(const std::string& name) {
    fakeRecords.records.erase(name);
    return Error{};
}

bool TrashKeepsMarks() { return fakeRecords.keepsMarks; }

TrashEntryFacts LookAtTrashEntry(const TrashEntry& entry, bool readIndex) {
    ++fakeRecords.lookups;
    TrashEntryFacts facts;
    // An unusable trash sets only trashProblem, which keeps it apart from a usable trash that
    // lacks the item.
    if (fakeRecords.unusableTrashes.count(entry.trash) != 0) {
        facts.trashProblem = Error{0, "trash(" + entry.trash + "): not owned by you"};
        facts.trashProblem.reason = facts.trashProblem.text;
        return facts;
    }
    const FakeTrashItem* item = ItemOf(entry);
    if (item == nullptr) {
        facts.indexRead = readIndex;
        return facts;
    }
    facts.fileFound = item->fileThere;
    facts.file = item->file;
    facts.size = item->size;
    facts.indexFound = item->indexThere;
    facts.index = item->index;
    facts.indexRead = readIndex;
    // The index's contents are filled in only when asked for, though indexFound is set either way.
    if (readIndex && item->indexThere) {
        facts.indexPath = item->indexPath;
        facts.indexDate = item->indexDate;
        facts.indexTail = item->indexTail;
    }
    return facts;
}

namespace {
// Dates as the fake writes them, to the second.
std::int64_t FakeDateSeconds(const std::string& date) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // All six fields must be read; otherwise the result is -1, which ShownTrashItems turns into an
    // empty range.
    if (std::sscanf(date.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute,
                    &second) != 6)
        return -1;
    // Days since 1970 of the civil date.
    year -= month <= 2;
    // The year is counted from March, so that a leap day falls at its end; January and February
    // belong to the year before.
    const std::int64_t era = year / 400, yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    // For 2000-03-07 the era is 5, the year of the era 0 and the day of the year 6: 730485 + 6 -
    // 719468 = 11023 days. At 16:05:09 that gives 952445109 seconds.
    const std::int64_t days =
        era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
    return ((days * 24 + hour) * 60 + minute) * 60 + second;
}
}  // namespace

Error ShownTrashItems(const TrashEntry& entry, std::vector<ShownTrashItem>& items) {
    ++fakeRecords.lookups;
    items.clear();
    if (fakeRecords.unusableTrashes.count(entry.trash) != 0) {
        const std::string problem = "trash(" + entry.trash + "): not owned by you";
        return Error{0, problem, problem};
    }
    for (const auto& [name, item] : fakeRecords.trashes[entry.trash]) {
        // Items are matched by original path alone, so several may be shown for one entry and the
        // caller has to choose.
        if (!item.indexThere || item.indexPath != entry.originalPath) continue;
        ShownTrashItem shown;
        // The key is what ItemOf looks for in entry.item where the trash keeps no marks.
        shown.key = name;
        shown.name = item.shownName.empty() ? name : item.shownName;
        shown.originalPath = item.indexPath;
        shown.deletionDate = item.indexDate;
        shown.deletedFrom = shown.deletedTo = FakeDateSeconds(item.indexDate);
        // An unreadable date gives the range -1 to -2, which no time can fall in.
        if (shown.deletedFrom < 0) shown.deletedTo = -2;
        // Sizes are rounded up to whole KB, and the range holds every size that shows the same: 10
        // bytes give 1 to 1024, 1025 bytes give 1025 to 2048, and 0 gives only 0.
        const std::int64_t kb = (item.size + 1023) / 1024;
        shown.sizeFrom = kb == 0 ? 0 : kb * 1024 - 1023;
        shown.sizeTo = kb * 1024;
        shown.modifiedShown = item.modified >= 0;
        // The time is cut to its minute and covers all 60 seconds of it. For -1 modifiedShown is
        // false and the range means nothing.
        shown.modifiedFrom = item.modified - item.modified % 60;
        shown.modifiedTo = shown.modifiedFrom + 59;
        items.push_back(shown);
    }
    return Error{};
}

bool RestoresUnderAnotherName() { return fakeRecords.restoresElsewhere; }

Error RestoreTrashEntry(const TrashEntry& entry, const UndoDirectory& directory,
                        const std::string& baseName, bool& taken) {
    taken = false;
    FakeTrashItem* item = ItemOf(entry);
    // An item of which only the index is left cannot be restored and counts as missing.
    if (item == nullptr || !item->fileThere) return Missing(entry.name);
    const std::string path =
        openDirectories.at(static_cast<std::size_t>(directory.Handle())) + baseName;
    // A file already at the path is never replaced: `taken` is set along with the error, and the
    // item stays in the trash.
    taken = fakeRecords.files.count(path) != 0;
    if (taken)
        return Error{17, "rename(" + path + "): File exists", "its name is taken by another file"};
    // The file returns with the identity it had before the move, and its index goes with the item.
    fakeRecords.files[path] = item->file;
    fakeRecords.trashes[entry.trash].erase(fakeRecords.keepsMarks ? entry.name : entry.item);
    return Error{};
}

Error FreeSpace(const std::string& path, FreeSpaceFacts& facts) {
    facts = fakeRecords.freeSpace[path];
    return Error{};
}

Error EraseTrashEntry(const TrashEntry& entry) {
    const FakeTrashItem* item = ItemOf(entry);
    if (item == nullptr) return Missing(entry.name);
    // The size is added before the erase, which destroys what `item` points to.
    fakeRecords.freeSpace[entry.trash].freeBytes += item->size;
    fakeRecords.trashes[entry.trash].erase(fakeRecords.keepsMarks ? entry.name : entry.item);
    return Error{};
}

Error DropTrashIndex(const TrashEntry& entry) {
    FakeTrashItem* item = ItemOf(entry);
    if (item == nullptr) return Error{};
    // While the file is there only its index goes and the file stays in the trash; with the file
    // gone, nothing is left to keep.
    if (item->fileThere)
        item->indexThere = false;
    else
        fakeRecords.trashes[entry.trash].erase(entry.name);
    return Error{};
}

Error ForEachMarkedEntry(
    const std::string& trash, const std::string& tailPart, std::int64_t,
    const std::function<void(const std::string&, const TrashEntryFacts&)>& visit) {
    const auto items = fakeRecords.trashes[trash];  // a copy: a visit may drop an item
    for (const auto& [name, item] : items) {
        if (!item.indexThere || item.indexTail.find(tailPart) == std::string::npos) continue;
        TrashEntry entry;
        entry.trash = trash;
        entry.name = name;
        // The facts are read at the moment of the visit, so an item that an earlier visit erased
        // is reported as not found. Each visit also adds to `lookups`.
        visit(name, LookAtTrashEntry(entry, true));
    }
    return Error{};
}

Error OpenDirectoryForUndo(const std::string& path, bool make, WayBackRule& rule,
                           UndoDirectory& directory, bool& missing) {
    missing = false;
    DirectoryFacts above{0, 0, 0755};
    // The walk goes from the top down, "/home/" and then "/home/u/". The path must end in a slash,
    // or its last part is not checked and file names are joined to it wrongly.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string walked = path.substr(0, at + 1);
        auto found = fakeRecords.directories.find(walked);
        if (found == fakeRecords.directories.end()) {
            if (!make) {
                missing = true;
                const std::string reason = "its directory " + walked.substr(0, at) + " is missing";
                return Error{0, "undo: " + reason, reason};
            }
            // A missing directory gets its recorded facts back; without a record it takes the
            // owner and group of the one above, with mode 0700.
            const DirectoryFacts* recorded = rule.Recorded(walked);
            const DirectoryFacts made =
                recorded != nullptr ? *recorded : DirectoryFacts{above.owner, above.group, 0700};
            fakeRecords.madeDirectories.push_back(walked);
            found = fakeRecords.directories.emplace(walked, made).first;
        } else {
            // Only directories that already existed are put to the rule, each with the facts of
            // the one above it. A refusal lower down leaves those made before it in place.
            const std::string refusal = rule.Refusal(walked, found->second, above);
            if (!refusal.empty()) return Error{0, "undo: " + refusal, refusal};
        }
        above = found->second;
    }
    openDirectories.push_back(path);
    directory.Reset(static_cast<std::intptr_t>(openDirectories.size() - 1));
    return Error{};
}

// The handle is only an index, so there is nothing to release.
void UndoDirectory::CloseOpened(std::intptr_t) {}
void GiveBackDirectoryTimes(const WayBackRule&) {}

bool IdentityIn(const UndoDirectory& directory, const std::string& name, FileId& identity) {
    const auto found = fakeRecords.files.find(
        openDirectories.at(static_cast<std::size_t>(directory.Handle())) + name);
    if (found == fakeRecords.files.end()) return false;
    identity = found->second;
    return true;
}

// The pointer is kept but not owned: the recorder must live until another, or null, is set.
void SetMoveRecorder(MoveRecorder* moveRecorder) { recorder = moveRecorder; }

}  // namespace platform
