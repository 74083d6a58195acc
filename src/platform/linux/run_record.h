// The record of each delete run, shared by the files that write it and
// the files that list, undo and purge what it recorded. See
// run_record.cpp for the format.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/internal.h"

namespace platform::linux_platform::records {

extern const std::string kInfoSuffix;
extern const std::string kMagic;
// Begins the line that ties an info file to the run that moved its file:
//   X-Agedrop-Run=<run id> <number of the file line> <the file line>
// Trash clients pass over keys they do not know.
extern const std::string kRunMarkKey;

// --- Text of a record
std::string Escaped(const std::string& bytes);
// Also reads the trash's own percent-encoding. False on a broken escape.
bool Unescaped(const std::string& text, std::string& bytes);

struct Entry {
    FileIdentity identity;
    FileIdentity infoIdentity;  // inode and birth time; none in records made before it
    std::string deletionDate;
    std::string trashPath;
    std::string trashName;
    std::string originalPath;
    std::string line;          // the file line as the record holds it
    long long lineNumber = 0;  // of that line in the record, from 0
};

// The start of a record; its file lines are read one at a time, so that a
// run of a million files costs no more memory than one of ten.
struct Record {
    long long startSeconds = 0;
    std::string startLocal;  // YYYY-MM-DDTHH:MM:SS
    std::string startDirectory;
};

std::vector<std::string> Words(const std::string& line);
// A file line; false for any other line.
bool ParseEntry(const std::string& line, Entry& entry);
void AppendEscaped(std::string& text, const std::string& bytes);
void AppendEntryLine(std::string& text, const std::string& trashPath, const std::string& trashName,
                     const std::string& originalPath, const std::string& deletionDate,
                     const FileIdentity& identity, const FileIdentity& infoIdentity);

// Complete lines from an open file; a last line with no newline was cut
// short by a kill, and its file never moved.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}
    bool Next(std::string& line);
    int error() const { return error_; }
    long long lines() const { return lines_; }  // returned so far

  private:
    int fd_;
    long long lines_ = 0;
    off_t offset_ = 0;
    std::string buffer_;
    std::size_t at_ = 0;
    int error_ = 0;
};

bool ReadRecordStart(LineReader& reader, Record& record);

// The largest info file read: its path and its mark's line, each written up
// to three times a 32 KiB path's length.
constexpr off_t kMostInfoFileBytes = 1 << 20;

// What undo added after the file lines: the files it put back, by the
// number of their line ("back N"), and "undone" once every file of the run
// was back or gone. Such a line no longer stands for an entry in the trash.
struct Retired {
    std::vector<bool> lines;
    bool all = false;
    bool Has(long long lineNumber) const {
        return all || (lineNumber < static_cast<long long>(lines.size()) &&
                       lines[static_cast<std::size_t>(lineNumber)]);
    }
};
// Reads the whole record for them; false on a read error.
bool ReadRetired(int fd, Retired& retired);

// Calls `act` with each file line after the start, and `other` with every
// other line; false on a read error.
template <typename Act, typename Other>
bool ForEachLine(LineReader& reader, Act act, Other other) {
    std::string line;
    Entry entry;
    while (reader.Next(line)) {
        if (ParseEntry(line, entry)) {
            entry.lineNumber = reader.lines() - 1;
            act(entry);
        } else {
            other(line);
        }
    }
    return reader.error() == 0;
}

template <typename Act>
bool ForEachEntry(LineReader& reader, Act act) {
    return ForEachLine(reader, act, [](const std::string&) {});
}

// --- Directories
// The runs directory; -1 with an empty error when there is none and not `make`.
int OpenRunsDirectory(bool make, std::string& path, std::string& error);
bool ReadAllFrom(int fd, off_t offset, std::string& text);
bool IsRunId(const std::string& id);
// An open record of ours, locked. -1 with `error` (empty when it is locked by
// a run still going and `skipBusy`).
int OpenRecord(int runsFd, const std::string& id, const std::string& path, bool skipBusy,
               std::string& error);

// --- The trashes a record names
struct TrashParts {
    int filesFd = -1;
    int infoFd = -1;
    std::string problem;
};

// Each trash opened once, safely, for all the entries that name it.
class Trashes {
  public:
    Trashes() = default;
    ~Trashes();
    Trashes(const Trashes&) = delete;
    Trashes& operator=(const Trashes&) = delete;
    const TrashParts& Of(const std::string& path);

  private:
    std::map<std::string, TrashParts> opened_;
};

enum class EntryState { InTrash, Phantom, Gone, Replaced, NoTrash };

struct Examined {
    EntryState state = EntryState::Gone;
    std::int64_t size = 0;
};

bool StatxAt(int directoryFd, const char* name, FileIdentity& identity, std::int64_t& size);
// An entry is the run's only while both its file is the one the run moved
// and its info file the one the run wrote, with the run's mark for this very
// line: the same file moved again later, by another run or by hand, has an
// info file of its own.
Examined Examine(const TrashParts& trash, const Entry& entry, const std::string& runId);
void RemoveInfo(const TrashParts& trash, const Entry& entry);

}  // namespace platform::linux_platform::records
