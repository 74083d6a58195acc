// The text of a run's record: one file per delete run, appended to as the
// run goes:
//   agedrop-run 2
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
//   [<size> <last-write time>]   (where the trash keeps no index entries)
//   ...
//   end
//   back <number of a file line> [<where it is now>]   (an undo put that file back)
//   held <number of a file line> <why>     (an undo could not: it stays in the trash)
//   ...
//   undone                            (every file back or gone)
//   end
// Paths and names are bytes with '%', blanks, control bytes and bytes above
// 0x7E written as %XX. Directories end in the separator. A trash is named
// before the first file moves into it. Where the trash keeps one, each
// file's index entry ends with a mark (kRunMarkKey) that holds its line, so
// that the lines a killed run never wrote are found again.
//
// The "above", "dir" and "trash" lines are numbered from 0 in the order they
// come; a path is written once: later lines write it "N:rest", the rest after
// the path of line N (in records of version 1, every path is whole). A file's
// name in the trash is "." where it is its own name: a long path costs its
// bytes once, not once per file and directory below it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trash_records.h"

namespace records {

// What a run writes; kFirstMagic begins the records made before paths
// were written once, still read.
extern const char kMagic[];
extern const char kFirstMagic[];
bool IsMagic(const std::string& line);
// Begins the line that ties an index entry to the run that moved its file:
//   X-Agedrop-Run=<run id> <number of the file line> <the file line>
// Trash clients pass over keys they do not know.
extern const char kRunMarkKey[];
// Appends the mark of the run `runId` for its file line `line` (without its
// line end), numbered `sequence` as the run counted its moves.
void AppendRunMark(std::string& text, std::string_view runId, long long sequence,
                   std::string_view line);
struct RunMark {
    long long sequence = 0;
    std::string line;    // the file line, without its line end
    bool leads = false;  // the tail begins with it, as the run wrote it
};
// The run's mark in an index entry's tail: at its start, or else at the
// start of a later line of it; false when the tail holds none of the run's.
bool ReadRunMark(const std::string& tail, const std::string& runId, RunMark& mark);

void AppendEscaped(std::string& text, std::string_view bytes);
// As AppendEscaped, but blanks kept: a text at the end of its line.
void AppendEscapedText(std::string& text, std::string_view bytes);
std::string Escaped(const std::string& bytes);
// Also reads the trash's own percent-encoding. False on a broken escape.
bool Unescaped(const std::string& text, std::string& bytes);
std::vector<std::string> Words(const std::string& line);

// The paths of a record's "above", "dir" and "trash" lines, by number, each
// kept as the line writes it: memory in proportion to the record.
class RecordPaths {
  public:
    // Numbers a line that names a path; any other line is passed over.
    void Read(const std::string& line);
    // A path as a line writes it, whole or "N:rest"; false on a broken
    // escape or a number no line read has.
    bool Resolve(const std::string& text, std::string& path) const;

  private:
    static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);
    struct Named {
        std::size_t base = kWhole;  // the line its path follows on, or kWhole
        std::string rest;           // unescaped
    };
    std::vector<Named> named_;
};

// A file line of a record.
struct Entry {
    platform::TrashEntry trash;
    std::string line;          // as the record holds it, without its newline
    long long lineNumber = 0;  // of that line in the record, from 0
};
// False for any other line.
bool ParseEntry(const std::string& line, const RecordPaths& paths, Entry& entry);
// Where a line writes a path after another line's: that line's number and
// the length of its path; kNoLine writes the path whole.
struct PathBase {
    std::size_t line = kNoLine;
    std::size_t length = 0;
    static constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);
};
// Appended to a buffer the caller keeps: written once per moved file, with
// no allocation once the buffer is large enough.
void AppendEntryLine(std::string& text, const platform::TrashEntry& entry, PathBase trash,
                     PathBase directory);

struct RecordStart {
    long long startSeconds = 0;
    std::string startLocal;  // YYYY-MM-DDTHH:MM:SS
    std::string startDirectory;
};
// How a delete run was asked for: its days and flags.
struct RunSettings {
    std::optional<long long> days;  // none in records made before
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
                         const platform::DirectoryFacts& facts, PathBase base = {});
bool ParseDirectoryLine(const std::string& line, const RecordPaths& paths, std::string& path,
                        platform::DirectoryFacts& facts);

// "pruned" lines: times in nanoseconds since 1970; each extended attribute
// one word, its name with '=' written as %3D.
void AppendPrunedLine(std::string& text, const std::string& path,
                      const platform::DirectoryProperties& properties);
bool ParsePrunedLine(const std::string& line, std::string& path,
                     platform::DirectoryProperties& properties);

// What undo added after the file lines: the files it put back ("back N",
// "back N PATH" where it put one back under another name or directory)
// and "undone" once every file was back or gone. Such a line no longer
// stands for an entry in the trash. A file it could not put back anywhere
// safe is held ("held N WHY"): no purge deletes it. "partly" where an undo
// chose some of the files and left the rest to the run.
struct Retired {
    std::vector<bool> lines;
    bool all = false;
    std::map<long long, std::string> held;  // why, by line, until put back
    bool partly = false;                    // "partly": an undo left files for another
    void Read(const std::string& line);
    bool Has(long long lineNumber) const {
        return all || (lineNumber < static_cast<long long>(lines.size()) &&
                       lines[static_cast<std::size_t>(lineNumber)]);
    }
    // Why the file of that line is held; null when it is not.
    const std::string* Held(long long lineNumber) const {
        const auto found = held.find(lineNumber);
        return found != held.end() && !Has(lineNumber) ? &found->second : nullptr;
    }
};
// "held N WHY".
std::string HeldLine(long long lineNumber, const std::string& why);
// "back N" or, put back elsewhere, "back N PATH".
std::string BackLine(long long lineNumber, const std::string& whereNow);

// Run ids name record files: no separator, no leading dot.
bool IsRunId(const std::string& id);

}  // namespace records
