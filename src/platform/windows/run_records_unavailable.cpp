// Run records are not kept on Windows yet: every call says so.
#include "platform/trash_records.h"

namespace platform {

namespace {
// Answers the record and trash calls without touching the disk or keeping any state. Calls that
// return an Error hand back the one built here, except CloseRecord; the rest return an empty or
// false value, do nothing, or carry the error inside their result.
Error Unavailable() {
    return Error{0, "runs: not available on Windows yet", "not available on Windows yet"};
}
}  // namespace

std::string RecordStorePath() { return ""; }
// `exists` is set although the call fails, so a caller that reads it finds a defined value.
Error OpenRecordStore(bool, bool& exists) {
    exists = false;
    return Unavailable();
}
Error ListRecordNames(std::vector<std::string>&) { return Unavailable(); }
Error CreateRecord(const std::string&, RecordHandle&, bool&) { return Unavailable(); }
Error OpenRecord(const std::string&, bool, RecordHandle&, bool&) { return Unavailable(); }
Error OpenRecordToRead(const std::string&, RecordHandle&) { return Unavailable(); }
Error RecordFactsOf(RecordHandle, RecordFacts&) { return Unavailable(); }
Error ReadRecord(RecordHandle, std::int64_t, std::size_t, std::string&) { return Unavailable(); }
Error AppendToRecord(RecordHandle, std::string_view) { return Unavailable(); }
// Succeeds because the open and create calls above give out no handle, so there is nothing to
// close.
Error CloseRecord(RecordHandle) { return Error{}; }
Error RemoveRecord(const std::string&) { return Unavailable(); }
bool TrashKeepsMarks() { return false; }
// There is no Error to return here, so the failure travels in trashProblem and the other facts
// keep their defaults.
TrashEntryFacts LookAtTrashEntry(const TrashEntry&, bool) {
    TrashEntryFacts facts;
    facts.trashProblem = Unavailable();
    return facts;
}
Error RestoreTrashEntry(const TrashEntry&, std::intptr_t, const std::string&) {
    return Unavailable();
}
Error EraseTrashEntry(const TrashEntry&) { return Unavailable(); }
void DropTrashIndex(const TrashEntry&) {}
// The callback is never called; the error keeps that from reading as "no marked entries".
Error ForEachMarkedEntry(const std::string&, const std::string&, std::int64_t,
                         const std::function<void(const std::string&, const TrashEntryFacts&)>&) {
    return Unavailable();
}
Error OpenDirectoryForUndo(const std::string&, bool, const WayBackRule&, std::intptr_t&, bool&) {
    return Unavailable();
}
void CloseDirectoryForUndo(std::intptr_t) {}
bool IdentityIn(std::intptr_t, const std::string&, FileId&) { return false; }
void SetMoveRecorder(MoveRecorder*) {}

}  // namespace platform
