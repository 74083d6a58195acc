// A record opened from the store, read a line at a time, so that a run of a
// million files costs no more memory than one of ten.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/trash_records.h"
#include "records/record_text.h"

namespace records {

// Complete lines from an open record; a last line with no newline was cut
// short by a kill, and its file never moved.
class LineReader {
  public:
    explicit LineReader(platform::RecordHandle record) : record_(record) {}
    bool Next(std::string& line);
    const platform::Error& error() const { return error_; }
    long long lines() const { return lines_; }  // returned so far

  private:
    platform::RecordHandle record_;
    long long lines_ = 0;
    std::int64_t offset_ = 0;
    std::string buffer_;
    std::size_t at_ = 0;
    platform::Error error_;
};

// Calls `act` with each file line after the start, and `other` with every
// other line, once `paths` has read it; false on a read error.
template <typename Act, typename Other>
bool ForEachLine(LineReader& reader, RecordPaths& paths, Act act, Other other) {
    std::string line;
    Entry entry;
    while (reader.Next(line)) {
        if (ParseEntry(line, paths, entry)) {
            entry.lineNumber = reader.lines() - 1;
            act(entry);
        } else {
            paths.Read(line);
            other(line);
        }
    }
    return !reader.error();
}

// Whether the record's last byte is not a newline: a line cut short by a kill.
bool EndsCutShort(platform::RecordHandle record);

// One record of the store, locked while this lasts, its start and retired
// lines read.
class OpenedRecord {
  public:
    OpenedRecord() = default;
    ~OpenedRecord();
    OpenedRecord(const OpenedRecord&) = delete;
    OpenedRecord& operator=(const OpenedRecord&) = delete;
    // For --undo and --purge: an error names why it cannot be had. Every
    // line goes to `eachLine`, when set, as the record is read through for
    // its retired lines: one written after the files it concerns is known
    // before the first of them.
    platform::Error Open(const std::string& id,
                         const std::function<void(const std::string&)>& eachLine = nullptr);
    // Reading from the first file line on; false on a read error.
    LineReader& Lines() { return *reader_; }
    platform::Error ReadError() const;

    platform::RecordHandle handle = platform::kNoRecord;
    std::string id;
    std::string path;
    RecordStart start;
    Retired retired;

  private:
    std::unique_ptr<LineReader> reader_;
};

std::string RecordPath(const std::string& id);

}  // namespace records
