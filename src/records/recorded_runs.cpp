/*
 * Lists the recorded runs, and deletes for good what one of them left in the trash. Listing reads
 * the start of a record and, when asked, goes through its file lines to count what is still there;
 * purging goes through the same lines and erases the entries. Both judge a file by the undo's
 * lines first and by Examine second, so one already put back is not looked for in the trash. A
 * RoomToFree passed to the purge ends its deletions in a trash once enough space is free. The
 * record itself goes only when no file has to stay.
 */
#include "records/recorded_runs.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/trash_records.h"
#include "records/command_support.h"
#include "records/entry_rule.h"
#include "records/record_file.h"
#include "records/record_text.h"
#include "records/run_recording.h"

using platform::Error;

namespace records {

namespace {

// No time zone is applied: the record holds local time already. A text that does not give all six
// numbers sets none of the fields.
platform::SYSTEMTIME FromLocalText(const std::string& text) {
    platform::SYSTEMTIME value;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute,
                    &second) == 6) {
        value.wYear = static_cast<platform::WORD>(year);
        value.wMonth = static_cast<platform::WORD>(month);
        value.wDay = static_cast<platform::WORD>(day);
        value.wHour = static_cast<platform::WORD>(hour);
        value.wMinute = static_cast<platform::WORD>(minute);
        value.wSecond = static_cast<platform::WORD>(second);
    }
    return value;
}

// Counts what of the run is still in the trash.
Error CountInTrash(platform::RecordHandle handle, LineReader& reader, const std::string& id,
                   RecordedRun& run) {
    // An undo's lines come after the file lines they speak of, so a first pass collects them
    // before the second can judge a file.
    Retired retired;
    LineReader all(handle);
    std::string line;
    while (all.Next(line)) retired.Read(line);
    if (all.error()) return all.error();
    // Phantom entries are left out of both counts. Of three file lines, one put back, one InTrash
    // and one Phantom, filesMoved becomes 2 and filesInTrash 1.
    const auto count = [&](const Entry& entry) {
        if (retired.Has(entry.lineNumber)) {
            ++run.filesMoved;
            return;
        }
        const Examined examined = Examine(entry, id);
        if (examined.state != EntryState::Phantom) ++run.filesMoved;
        if (examined.state != EntryState::InTrash) return;
        ++run.filesInTrash;
        run.bytesInTrash += examined.size;
        if (const std::string* why = retired.Held(entry.lineNumber))
            run.held.push_back(RecordedRun::HeldFile{entry.trash.originalPath, *why});
    };
    // An "undone" line outweighs any "partly".
    run.partlyUndone = retired.partly && !retired.all;
    RecordPaths paths;
    return ForEachLine(reader, paths, count, [](const std::string&) {}) ? Error{} : reader.error();
}

// One record's start and, `withTrash`, its counts; `found` false when the
// file is no record of a run.
Error ReadRun(const std::string& id, bool withTrash, RecordedRun& run, long long& startSeconds,
              bool& found) {
    platform::RecordHandle handle = platform::kNoRecord;
    if (Error error = platform::OpenRecordToRead(id, handle)) return error;
    LineReader reader(handle);
    std::string magic;
    std::string startLine;
    RecordStart start;
    Error error;
    // A file with too few lines or another first line is no record and leaves found false; that is
    // an error only if the reading itself failed.
    found = reader.Next(magic) && reader.Next(startLine) && ParseStart(magic, startLine, start);
    std::string runLine;
    RunSettings settings;
    // The line after the start; records made before hold no "run" line,
    // and there a "trash", "above" or "dir" line, never a file line.
    if (found && reader.Next(runLine)) ParseRunLine(runLine, settings);
    if (!found) {
        error = reader.error();
    } else {
        run.days = settings.days;
        run.flags = settings.flags;
        // Without the trash, only the start is read: the undo and the purge
        // choose their run from it.
        if (withTrash) error = CountInTrash(handle, reader, id, run);
        // Set even when the counting failed: found stays true, so the run is still listed, with
        // the counts reached so far, beside the error.
        run.id = id;
        run.started = FromLocalText(start.startLocal);
        run.startDirectory = start.startDirectory;
        startSeconds = start.startSeconds;
        run.startSeconds = start.startSeconds;
    }
    // Only read: a close that fails loses nothing.
    static_cast<void>(platform::CloseRecord(handle));
    return error;
}

}  // namespace

Error ListRecordedRuns(bool withTrash, std::vector<RecordedRun>& runs) {
    // Cleared first, so the list is empty when the store cannot be opened or does not exist. The
    // latter is no error.
    runs.clear();
    bool exists = false;
    if (Error error = platform::OpenRecordStore(false, exists)) return error;
    if (!exists) return Error{};
    std::vector<std::string> names;
    // An error here or in a single record does not end the listing: the names at hand are still
    // read, and the first error is returned at the end.
    Error error = platform::ListRecordNames(names);
    std::vector<std::pair<long long, RecordedRun>> found;
    for (const std::string& id : names) {
        if (!IsRunId(id)) continue;
        RecordedRun run;
        long long startSeconds = 0;
        bool isRun = false;
        Error readError = ReadRun(id, withTrash, run, startSeconds, isRun);
        if (readError && !error) error = readError;
        if (isRun) found.emplace_back(startSeconds, run);
    }
    // Newest first. Runs that started in the same second go by id, descending, so their order does
    // not depend on how the names were listed.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second.id > b.second.id;
    });
    for (auto& [seconds, run] : found) runs.push_back(std::move(run));
    return error;
}

// Each trash is asked about once and the answer kept, a failure too, so its diagnostic is written
// a single time. The first call has to come before the first deletion there, as `before` is the
// base of FreeNow's estimate.
RoomToFree::Room& RoomToFree::Find(const std::string& trash) {
    const auto found = rooms_.find(trash);
    if (found != rooms_.end()) return found->second;
    Room& room = rooms_[trash];
    platform::FreeSpaceFacts facts;
    if (const Error error = platform::FreeSpace(trash, facts)) {
        platform::WriteDiagnostic(error.text);
        room.failed = true;
    }
    room.before = facts.freeBytes;
    room.total = facts.totalBytes;
    return room;
}

std::int64_t RoomToFree::FreeNow(const std::string& trash) {
    Room& room = Find(trash);
    // A report deletes nothing, so the file system would show no change and the sum stands in for
    // it: 500 bytes free before and 200 deleted give 700. The same sum serves when the file system
    // cannot be asked.
    if (reportOnly_ || room.failed) return room.before + room.deleted;
    platform::FreeSpaceFacts facts;
    if (const Error error = platform::FreeSpace(trash, facts)) return room.before + room.deleted;
    return facts.freeBytes;
}

bool RoomToFree::Enough(const std::string& trash) {
    Room& room = Find(trash);
    // Unknown free space counts as enough: the files stay, rather than being deleted towards a
    // goal that cannot be checked.
    if (room.failed) return true;
    // A goal once reached stays reached, even if the free space falls again later.
    if (room.enough) return true;
    const std::int64_t free = FreeNow(trash);
    // In percent of the whole, without overflow: 100 * free against percent * total.
    room.enough = percent_ < 0
                      ? free >= bytes_
                      : static_cast<double>(free) * 100.0 >=
                            static_cast<double>(percent_) * static_cast<double>(room.total);
    return room.enough;
}

// Adds to `outcome` without resetting it, so each run needs a fresh one, or the log line would mix
// their totals. With `reportOnly` the same cases are gone through, but nothing is erased, logged
// or removed.
Error PurgeRecordedRun(const std::string& id, bool reportOnly, RunOutcome& outcome,
                       const FileLister& list, RoomToFree* room) {
    // Done before the record is opened, so that it is read as the tidying leaves it.
    if (!reportOnly) TidyKilledRuns();
    OpenedRecord opened;
    if (Error error = opened.Open(id)) return error;
    // One file that stays is enough to keep the record, whose lines are needed to find that file
    // again.
    bool anythingLeft = false;
    // The free space of each trash's file system before this run's first
    // deletion there.
    std::map<std::string, std::int64_t> freeBefore;
    Progress progress("purging");
    std::size_t done = 0;
    const auto purge = [&](const Entry& entry) {
        if (opened.retired.Has(entry.lineNumber)) return;
        progress.Note(++done);
        // The order of the cases matters: a held file is counted as held even where there is room
        // enough, and free space is asked about only for files that could be deleted.
        const Examined examined = Examine(entry, opened.id);
        if (examined.state == EntryState::Phantom) {
            // One that stays names no file: the next purge tries again.
            if (!reportOnly) static_cast<void>(platform::DropTrashIndex(entry.trash));
        } else if (examined.state == EntryState::NoTrash || examined.state == EntryState::Alike) {
            NameFailure("purge", entry.trash.originalPath, examined.trashProblem, outcome);
            anythingLeft = true;
        } else if (examined.state == EntryState::InTrash &&
                   opened.retired.Held(entry.lineNumber) != nullptr) {
            // An undo could not put it back: it is still its owner's.
            ++outcome.held;
            anythingLeft = true;
        } else if (examined.state == EntryState::InTrash && room != nullptr &&
                   room->Enough(entry.trash.trash)) {
            // Room enough there already: it stays, and the run with it.
            anythingLeft = true;
        } else if (examined.state == EntryState::InTrash) {
            // Only at the first file to go from each trash: a later reading would include this
            // run's own deletions.
            if (room != nullptr && !freeBefore.count(entry.trash.trash))
                freeBefore[entry.trash.trash] = room->FreeNow(entry.trash.trash);
            if (!reportOnly) {
                // A file that could not be erased stays out of the totals and of room->Deleted,
                // and the loop goes on with the next.
                if (Error error = platform::EraseTrashEntry(ToActOn(entry, examined))) {
                    NameFailure("purge", entry.trash.originalPath, error.reason, outcome);
                    anythingLeft = true;
                    return;
                }
            } else if (list) {
                list(entry.trash.originalPath, examined.size);
            }
            ++outcome.files;
            outcome.bytes += examined.size;
            // Told in a report as well: with no real deletions to measure, Enough depends on this
            // tally to stop where a purge would.
            if (room != nullptr) room->Deleted(entry.trash.trash, examined.size);
        }
    };
    RecordPaths paths;
    // The unread lines may name files still in the trash, so the record is kept.
    if (!ForEachLine(opened.Lines(), paths, purge, [](const std::string&) {}))
        return opened.ReadError();
    if (!reportOnly && outcome.files > 0) {
        // Named on standard error when it fails: the files are gone all the same.
        std::string line = id + " " + opened.start.startLocal + " " +
                           std::to_string(outcome.files) + " files " +
                           std::to_string(outcome.bytes) + " bytes";
        if (room != nullptr) {
            std::int64_t before = 0;
            std::int64_t after = 0;
            // Covers only the trashes this run deleted from. The line then ends like ", free 1000
            // bytes before, 5096 after".
            for (const auto& [trash, free] : freeBefore) {
                before += free;
                after += room->FreeNow(trash);
            }
            line += ", free " + std::to_string(before) + " bytes before, " + std::to_string(after) +
                    " after";
        }
        const Error logged = platform::AppendToPurgeLog(line + "\n");
        if (logged) platform::WriteDiagnostic(logged.text);
    }
    if (anythingLeft) return Error{};
    // Also reached when every file had been put back: nothing is logged then, but the record goes
    // all the same.
    outcome.recordRemoved = true;
    if (reportOnly) return Error{};
    // Taken out of `opened` before the close, so that the handle is not closed a second time
    // through it.
    const platform::RecordHandle handle = opened.handle;
    opened.handle = platform::kNoRecord;
    // Removed next: the removal says whether it is gone.
    static_cast<void>(platform::CloseRecord(handle));
    return platform::RemoveRecord(id);
}

}  // namespace records
