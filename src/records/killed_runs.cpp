// The tidying after runs that were killed between an index entry and its
// move, or before they wrote their last lines.
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/trash_records.h"
#include "records/entry_rule.h"
#include "records/record_file.h"
#include "records/record_text.h"
#include "records/run_recording.h"

using platform::Error;

namespace records {

namespace {

// What a killed run's record holds: its file lines (written in order, so the
// count tells which marks are missing), the trashes it named, and its last
// file line, whose file may never have moved.
struct KilledRecord {
    long long startSeconds = 0;
    long long fileLines = 0;
    std::vector<std::string> trashes;
    std::string lastFileLine;
    bool ended = false;
    RecordPaths paths;
};

bool ReadKilledRecord(platform::RecordHandle handle, KilledRecord& record) {
    LineReader reader(handle);
    std::string line;
    while (reader.Next(line)) {
        // An undo adds its own lines after "end".
        record.ended = record.ended || line == "end";
        record.paths.Read(line);
        if (line.compare(0, 6, "start ") == 0) {
            record.startSeconds = std::atoll(line.c_str() + 6);
        } else if (line.compare(0, 5, "file ") == 0) {
            ++record.fileLines;
            record.lastFileLine = line;
        } else if (line.compare(0, 6, "trash ") == 0) {
            std::string path;
            if (Unescaped(line.substr(6), path)) record.trashes.push_back(path);
        }
    }
    return !reader.error();
}

// The lines of moves the run made but never wrote down, from the marks in
// the index entries of one of its trashes, in the order the run made them.
// An index entry whose file never moved is dropped instead.
void RecoverMarkedLines(const std::string& runId, const KilledRecord& record,
                        const std::string& trash, std::string& lines) {
    std::map<long long, std::string> found;
    const auto visit = [&](const std::string& name, const platform::TrashEntryFacts& facts) {
        RunMark mark;
        Entry entry;
        if (!ReadRunMark(facts.indexTail, runId, mark)) return;
        entry.line = std::move(mark.line);
        if (mark.sequence < record.fileLines || !ParseEntry(entry.line, record.paths, entry) ||
            entry.trash.trash != trash || entry.trash.name != name)
            return;
        if (Examine(entry, runId).state == EntryState::Phantom) {
            // Tidying is best effort: one that stays names no file.
            static_cast<void>(platform::DropTrashIndex(entry.trash));
        } else {
            found[mark.sequence] = entry.line + "\n";
        }
    };
    const std::string head = std::string(kRunMarkKey) + runId + " ";
    if (platform::ForEachMarkedEntry(trash, head, record.startSeconds, visit)) return;
    for (const auto& [sequence, line] : found) lines += line;
}

// A killed run may have moved files it had not yet written down (their
// index entries carry its mark), and may have written an index entry and
// its line but never moved the file: only its last file line, or a marked
// index entry, can name such a file.
void CompleteKilledRecord(const std::string& runId, platform::RecordHandle handle) {
    KilledRecord record;
    if (!ReadKilledRecord(handle, record) || record.ended) return;
    Entry last;
    if (ParseEntry(record.lastFileLine, record.paths, last) &&
        Examine(last, runId).state == EntryState::Phantom)
        static_cast<void>(platform::DropTrashIndex(last.trash));  // best effort, as above
    // A line cut short is closed with a word that no file line ends in.
    std::string text = EndsCutShort(handle) ? " cut\n" : "";
    for (const std::string& trash : record.trashes) RecoverMarkedLines(runId, record, trash, text);
    text += "end\n";
    // Tidying is best effort: a record still without its end is completed
    // by the next run's.
    static_cast<void>(platform::AppendToRecord(handle, text));
}

// The purge log lies beside the records: never completed as one.
bool IsRecord(platform::RecordHandle handle) {
    std::string head;
    const std::size_t length = std::string(kMagic).size();
    return !platform::ReadRecord(handle, 0, length + 1, head) && head.size() == length + 1 &&
           head.back() == '\n' && IsMagic(head.substr(0, length));
}

void TidyRecord(const std::string& runId) {
    platform::RecordHandle handle = platform::kNoRecord;
    bool busy = false;
    // Another run's, still going, or not a record of ours.
    if (platform::OpenRecord(runId, true, handle, busy) || busy) return;
    platform::RecordFacts facts;
    std::string last;
    // Most records ended: four bytes tell, whatever their length.
    const bool ended = !platform::RecordFactsOf(handle, facts) && facts.size >= 4 &&
                       !platform::ReadRecord(handle, facts.size - 4, 4, last) && last == "end\n";
    if (!ended && facts.size == 0) {
        // Killed as it made its record, before it wrote anything: nothing
        // moved. A young one may be a run's that has yet to take its lock.
        if (facts.modifiedSeconds < static_cast<std::int64_t>(std::time(nullptr)) - 60) {
            // Best effort: one that stays is tried again by the next tidying.
            static_cast<void>(platform::CloseRecord(handle));
            static_cast<void>(platform::RemoveRecord(runId));
            return;
        }
    } else if (!ended && IsRecord(handle)) {
        CompleteKilledRecord(runId, handle);
    }
    // What was appended has reached the OS; a close has nothing to add.
    static_cast<void>(platform::CloseRecord(handle));
}

}  // namespace

void TidyKilledRuns() {
    bool exists = false;
    std::vector<std::string> names;
    // The first move says why the store cannot be used, if it matters.
    if (platform::OpenRecordStore(false, exists) || !exists || platform::ListRecordNames(names))
        return;
    for (const std::string& runId : names) {
        if (IsRunId(runId)) TidyRecord(runId);
    }
}

}  // namespace records
