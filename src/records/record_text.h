// The text of a run's record: one file per delete run, appended to as the
// run goes:
//   agedrop-run 1
//   start <seconds since 1970> <local time YYYY-MM-DDTHH:MM:SS> <start directory>
//   run <days> <the flags as given, "-" for none>
//   above <owner> <group> <mode> <directory>   (each above the start directory)
//   dir <owner> <group> <mode> <directory>     (each directory a file moved from)
//   pruned <access ns> <modify ns> <directory> [<attribute name>=<value> ...]
//                                     (each directory --prune-empty removes, as
//                                      the run entered it, before it goes)
//   trash <trash directory>
//   file <volume> <number> <birth ns> <index number> <its birth ns> <deletion date>
//   <trash directory> <name in the trash> <original path>
//   ...
//   end
//   back <number of a file line>      (an undo put that file back)
//   ...
//   undone                            (every file back or gone)
//   end
// Paths and names are bytes with '%', blanks, control bytes and bytes above
// 0x7E written as %XX. Directories end in the separator. A trash is named
// before the first file moves into it. Where the trash keeps one, each
// file's index entry ends with a mark (kRunMarkKey) that holds its line, so
// that the lines a killed run never wrote are found again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/trash_records.h"

namespace records {

extern const char kMagic[];
// Begins the line that ties an index entry to the run that moved its file:
//   X-Agedrop-Run=<run id> <number of the file line> <the file line>
// Trash clients pass over keys they do not know.
extern const char kRunMarkKey[];

void AppendEscaped(std::string& text, const std::string& bytes);
std::string Escaped(const std::string& bytes);
// Also reads the trash's own percent-encoding. False on a broken escape.
bool Unescaped(const std::string& text, std::string& bytes);
std::vector<std::string> Words(const std::string& line);

// A file line of a record.
struct Entry {
    platform::TrashEntry trash;
    std::string line;          // as the record holds it, without its newline
    long long lineNumber = 0;  // of that line in the record, from 0
};
// False for any other line.
bool ParseEntry(const std::string& line, Entry& entry);
// Appended to a buffer the caller keeps: written once per moved file.
void AppendEntryLine(std::string& text, const platform::TrashEntry& entry);

struct RecordStart {
    long long startSeconds = 0;
    std::string startLocal;  // YYYY-MM-DDTHH:MM:SS
    std::string startDirectory;
};
// How a delete run was asked for: its days and flags.
struct RunSettings {
    long long days = -1;  // -1 in records made before
    std::string flags;
};
std::string StartLines(long long seconds, const std::string& local, const std::string& directory,
                       const RunSettings& settings);
// A "run" line; false for any other.
bool ParseRunLine(const std::string& line, RunSettings& settings);
// The first two lines of a record.
bool ParseStart(const std::string& magicLine, const std::string& startLine, RecordStart& start);

// "dir" and "above" lines.
void AppendDirectoryLine(std::string& text, const char* word, const std::string& path,
                         const platform::DirectoryFacts& facts);
bool ParseDirectoryLine(const std::string& line, std::string& path,
                        platform::DirectoryFacts& facts);

// "pruned" lines: times in nanoseconds since 1970; each extended attribute
// one word, its name with '=' written as %3D.
void AppendPrunedLine(std::string& text, const std::string& path,
                      const platform::DirectoryProperties& properties);
bool ParsePrunedLine(const std::string& line, std::string& path,
                     platform::DirectoryProperties& properties);

// What undo added after the file lines: the files it put back ("back N")
// and "undone" once every file was back or gone. Such a line no longer
// stands for an entry in the trash.
struct Retired {
    std::vector<bool> lines;
    bool all = false;
    void Read(const std::string& line);
    bool Has(long long lineNumber) const {
        return all || (lineNumber < static_cast<long long>(lines.size()) &&
                       lines[static_cast<std::size_t>(lineNumber)]);
    }
};

// Run ids name record files: no separator, no leading dot.
bool IsRunId(const std::string& id);

}  // namespace records
