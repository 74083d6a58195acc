/*
 * Cuts a record's bytes into whole lines, and opens a stored record for reading. Open leaves
 * reader_ just past the magic and start lines, then goes through the whole record with a second
 * reader to fill `retired`. Call ReadError only after an Open that succeeded, since reader_ is
 * null until then.
 */
#include "records/record_file.h"

#include "platform/platform.h"

using platform::Error;

namespace records {

namespace {
constexpr std::size_t kChunk = 65536;
}

bool LineReader::Next(std::string& line) {
    for (;;) {
        const std::size_t newline = buffer_.find('\n', at_);
        if (newline != std::string::npos) {
            line.assign(buffer_, at_, newline - at_);
            at_ = newline + 1;
            ++lines_;
            return true;
        }
        // Drops the lines already returned but keeps an unfinished one, to be joined to the next
        // chunk: with "a\nb" and at_ 2, "b" stays.
        buffer_.erase(0, at_);
        at_ = 0;
        std::string chunk;
        error_ = platform::ReadRecord(record_, offset_, kChunk, chunk);
        // What is left in the buffer at the end has no newline and is never returned.
        if (error_ || chunk.empty()) return false;
        offset_ += static_cast<std::int64_t>(chunk.size());
        buffer_ += chunk;
    }
}

bool EndsCutShort(platform::RecordHandle record) {
    platform::RecordFacts facts;
    std::string last;
    // An empty record or a failed read answers false; the size test also keeps the offset from
    // being -1.
    return !platform::RecordFactsOf(record, facts) && facts.size > 0 &&
           !platform::ReadRecord(record, facts.size - 1, 1, last) && last != "\n";
}

std::string RecordPath(const std::string& id) {
    return platform::RecordStorePath() + platform::DirectorySeparator() + id;
}

OpenedRecord::~OpenedRecord() {
    // Only read: a close that fails loses nothing.
    if (handle != platform::kNoRecord) static_cast<void>(platform::CloseRecord(handle));
}

Error OpenedRecord::Open(const std::string& runId,
                         const std::function<void(const std::string&)>& eachLine) {
    bool exists = false;
    if (Error error = platform::OpenRecordStore(false, exists)) return error;
    if (!exists)
        return Error{0, "runs(" + platform::RecordStorePath() + "): no recorded run " + runId};
    path = RecordPath(runId);
    if (!IsRunId(runId)) return Error{0, "runs(" + path + "): no such run"};
    bool busy = false;
    if (Error error = platform::OpenRecord(runId, false, handle, busy)) return error;
    reader_ = std::make_unique<LineReader>(handle);
    std::string magic;
    std::string startLine;
    if (!reader_->Next(magic) || !reader_->Next(startLine) ||
        !ParseStart(magic, startLine, start)) {
        // Next returns false both at the end and on a failed read, so the error is asked for
        // first.
        if (reader_->error()) return reader_->error();
        return Error{0, "runs(" + path + "): not a record of a run"};
    }
    // Starts again at offset 0 with its own buffer, so reader_ keeps its place.
    LineReader all(handle);
    std::string line;
    while (all.Next(line)) {
        retired.Read(line);
        if (eachLine) eachLine(line);
    }
    if (all.error()) return all.error();
    id = runId;
    return Error{};
}

Error OpenedRecord::ReadError() const { return reader_->error(); }

}  // namespace records
