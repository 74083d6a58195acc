/*
 * Turns a run's record into text and back, one line at a time. The writers and the parsers rest on
 * the same two steps: splitting a line at its blanks, and percent-encoding whatever would break
 * that split. A path may be written as the number of an earlier line and a rest, so a reader hands
 * the record's lines in order to RecordPaths::Read and resolves the paths of later lines against
 * it. Retired is filled in the same way, line by line, from what an undo appended. The parsers
 * answer false for a line that is not theirs.
 */
#include "records/record_text.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "platform/hex_text.h"
#include "platform/platform.h"

namespace records {

const char kMagic[] = "agedrop-run 2";
const char kFirstMagic[] = "agedrop-run 1";
const char kRunMarkKey[] = "X-Agedrop-Run=";

namespace {

// to_chars writes no terminating zero, so the text is appended up to the end it returns. 24
// characters hold a 64-bit number in both bases used here: 20 with its sign in decimal, 22 in
// octal.
template <typename Number>
void AppendNumber(std::string& text, Number number, int base = 10) {
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, number, base).ptr);
}

// strtoull stops at the first character that is no digit of the base: a word without digits gives
// 0, one too large the highest value.
std::uint64_t Unsigned(const std::string& word, int base = 10) {
    return std::strtoull(word.c_str(), nullptr, base);
}

}  // namespace

bool IsMagic(const std::string& line) { return line == kMagic || line == kFirstMagic; }

// ReadRunMark looks for the blanks after the id and after the number, and takes a mark without its
// line end as cut short.
void AppendRunMark(std::string& text, std::string_view runId, long long sequence,
                   std::string_view line) {
    text += kRunMarkKey;
    text += runId;
    text += ' ';
    AppendNumber(text, sequence);
    text += ' ';
    text += line;
    text += '\n';
}

bool ReadRunMark(const std::string& tail, const std::string& runId, RunMark& mark) {
    // The blank belongs to the head: with it, the mark of run "a12" is not taken for one of run
    // "a1".
    const std::string head = std::string(kRunMarkKey) + runId + " ";
    // The line end is written last, so a tail without one may hold only part of its file line.
    if (tail.empty() || tail.back() != '\n') return false;
    std::size_t at = head.size();
    mark.leads = tail.compare(0, head.size(), head) == 0;
    if (!mark.leads) {
        // Searched with a line end before it, so that the key counts only at the start of a line
        // and not inside another value. The 1 added below steps over that line end.
        at = tail.find("\n" + head);
        if (at == std::string::npos) return false;
        at += 1 + head.size();
    }
    // Digits alone: from_chars would also take a sign.
    if (tail[at] < '0' || tail[at] > '9') return false;
    const char* const end = tail.data() + tail.size();
    const auto [digitsEnd, problem] = std::from_chars(tail.data() + at, end, mark.sequence);
    if (problem != std::errc() || digitsEnd == end || *digitsEnd != ' ') return false;
    const std::size_t lineAt = static_cast<std::size_t>(digitsEnd - tail.data()) + 1;
    // The last character is a line end and *digitsEnd a blank, so lineAt is at most size - 1 and
    // the length cannot fall below zero. In a tail of 30 characters with the line from 20 on, 9
    // are taken.
    mark.line = tail.substr(lineAt, tail.size() - lineAt - 1);
    return true;
}

namespace {
// The lambda is true for a byte to be written as %XX. '%' is one of them, or a name that holds
// "%41" would come back as "A". Line ends are encoded with keepBlanks too, so no text can end its
// line early.
void AppendEscapedBytes(std::string& text, std::string_view bytes, bool keepBlanks) {
    platform::AppendPercentEncoded(text, bytes, [keepBlanks](unsigned char c) {
        return (c <= ' ' && !(keepBlanks && c == ' ')) || c >= 0x7F || c == '%';
    });
}
}  // namespace

void AppendEscaped(std::string& text, std::string_view bytes) {
    AppendEscapedBytes(text, bytes, false);
}

void AppendEscapedText(std::string& text, std::string_view bytes) {
    AppendEscapedBytes(text, bytes, true);
}

std::string Escaped(const std::string& bytes) {
    std::string text;
    AppendEscaped(text, bytes);
    return text;
}

bool Unescaped(const std::string& text, std::string& bytes) {
    return platform::PercentDecoded(text, bytes);
}

// Several blanks in a row make no empty word, so a writer must never leave a field empty: the
// words after it would move up by one.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while ((start = line.find_first_not_of(' ', start)) != std::string::npos) {
        // For the last word `end` is npos: substr cuts the length to what is left, and the next
        // search, from npos, finds nothing and ends the loop.
        const std::size_t end = line.find(' ', start);
        words.push_back(line.substr(start, end - start));
        start = end;
    }
    return words;
}

// A line's number is its place in named_, so the lines must be read in record order, each once.
// One missed line would shift the numbers of all that follow.
void RecordPaths::Read(const std::string& line) {
    const bool directory = line.compare(0, 4, "dir ") == 0 || line.compare(0, 6, "above ") == 0;
    if (!directory && line.compare(0, 6, "trash ") != 0) return;
    // Numbered whatever it holds: a line cut short by a kill keeps its place.
    Named named;
    // The path is the last word, since blanks inside it are encoded: in "dir 501 20 755 3:docs/"
    // it starts at the 3.
    const std::size_t at = line.rfind(' ') + 1;
    std::size_t colon = line.find(':', at);
    std::size_t digits = line.find_first_not_of("0123456789", at);
    // Digits right up to the colon, at least one, make a numbered path. In "/a:b" the first
    // character that is no digit is the slash, so it is taken whole.
    if (colon != std::string::npos && digits == colon && colon > at) {
        // Only an earlier line may be the base. Resolve relies on this: each step of its chain
        // goes to a smaller number.
        named.base = static_cast<std::size_t>(std::strtoull(line.c_str() + at, nullptr, 10));
        if (named.base >= named_.size() || !Unescaped(line.substr(colon + 1), named.rest))
            named = Named{};
    } else if (!Unescaped(line.substr(at), named.rest)) {
        named.rest.clear();
    }
    named_.push_back(std::move(named));
}

bool RecordPaths::Resolve(const std::string& text, std::string& path) const {
    const std::size_t colon = text.find(':');
    if (text.empty() || colon == std::string::npos || colon == 0 ||
        text.find_first_not_of("0123456789") != colon)
        return Unescaped(text, path);
    const auto number = static_cast<std::size_t>(std::strtoull(text.c_str(), nullptr, 10));
    // Also refuses a number too large for strtoull, which comes out as the highest value.
    if (number >= named_.size()) return false;
    std::string rest;
    if (!Unescaped(text.substr(colon + 1), rest)) return false;
    // Each line follows on from an earlier one: the chain ends.
    std::vector<std::size_t> chain{number};
    while (named_[chain.back()].base != kWhole) chain.push_back(named_[chain.back()].base);
    path.clear();
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) path += named_[*link].rest;
    path += rest;
    return true;
}

// Records made before the index entry's identity was kept have 8 words;
// those of a trash without index entries end in the file's size and time.
bool ParseEntry(const std::string& line, const RecordPaths& paths, Entry& entry) {
    if (line.compare(0, 5, "file ") != 0) return false;
    std::vector<std::string> words = Words(line);
    if (words.size() != 8 && words.size() != 10 && words.size() != 12) return false;
    platform::TrashEntry& trash = entry.trash;
    // Filled in before the checks are done: after a false return, entry holds parts of the refused
    // line and must not be used.
    entry.line = line;
    // -1 stands for not recorded: AppendEntryLine writes size and time only for a size of 0 or
    // more.
    trash.size = trash.modified = -1;
    trash.item.clear();
    // The longer forms are cut down to the shortest: 12 words lose the last two, 10 the two of the
    // index entry. After that, word 4 is the deletion date, 5 the trash, 6 the name and 7 the
    // original path.
    if (words.size() == 12) {
        trash.size = std::strtoll(words[10].c_str(), nullptr, 10);
        trash.modified = std::strtoll(words[11].c_str(), nullptr, 10);
        words.resize(10);
    }
    trash.file.volume = Unsigned(words[1]);
    trash.file.number = Unsigned(words[2]);
    trash.file.birth = std::strtoll(words[3].c_str(), nullptr, 10);
    trash.index = platform::FileId{};
    if (words.size() == 10) {
        // The line holds a single volume, used for the file and its index entry alike.
        trash.index.volume = trash.file.volume;
        trash.index.number = Unsigned(words[4]);
        trash.index.birth = std::strtoll(words[5].c_str(), nullptr, 10);
        words.erase(words.begin() + 4, words.begin() + 6);
    }
    trash.deletionDate = words[4];
    // A path built on a line that was cut short lacks its beginning, which the test for a fully
    // qualified path can catch. An original path that ends in the separator would leave an empty
    // name where the line has ".".
    if (!paths.Resolve(words[5], trash.trash) || !paths.Resolve(words[7], trash.originalPath) ||
        !platform::IsFullyQualifiedPath(trash.trash) ||
        !platform::IsFullyQualifiedPath(trash.originalPath) ||
        trash.originalPath.back() == platform::DirectorySeparator())
        return false;
    if (words[6] == ".")
        trash.name = trash.originalPath.substr(
            trash.originalPath.find_last_of(platform::DirectorySeparator()) + 1);
    else if (!Unescaped(words[6], trash.name))
        return false;
    // The name is one name in the trash, never a way out of it.
    return !trash.name.empty() && trash.name.find('/') == std::string::npos && trash.name[0] != '.';
}

namespace {
void AppendPath(std::string& text, std::string_view path, PathBase base) {
    if (base.line == PathBase::kNoLine || base.length > path.size()) {
        AppendEscaped(text, path);
        return;
    }
    AppendNumber(text, base.line);
    text += ':';
    AppendEscaped(text, path.substr(base.length));
}
}  // namespace

// ParseEntry tells the forms apart by their count of words: 10 here, or 12 with size and time. The
// deletion date is not escaped, so it must hold no blank.
void AppendEntryLine(std::string& text, const platform::TrashEntry& entry, PathBase trash,
                     PathBase directory) {
    text += "file ";
    AppendNumber(text, entry.file.volume);
    text += ' ';
    AppendNumber(text, entry.file.number);
    text += ' ';
    AppendNumber(text, entry.file.birth);
    text += ' ';
    AppendNumber(text, entry.index.number);
    text += ' ';
    AppendNumber(text, entry.index.birth);
    text += ' ';
    text += entry.deletionDate;
    text += ' ';
    AppendPath(text, entry.trash, trash);
    text += ' ';
    const std::string_view path = entry.originalPath;
    const std::size_t separator = path.find_last_of(platform::DirectorySeparator());
    // ParseEntry rebuilds the name from the end of the original path when it finds ".". A file
    // "a.txt" kept in the trash as "a 2.txt" is written out as "a%202.txt".
    if (separator != std::string_view::npos && path.substr(separator + 1) == entry.name)
        text += '.';
    else
        AppendEscaped(text, entry.name);
    text += ' ';
    AppendPath(text, path, directory);
    if (entry.size >= 0) {
        text += ' ';
        AppendNumber(text, entry.size);
        text += ' ';
        AppendNumber(text, entry.modified);
    }
    text += '\n';
}

std::string StartLines(long long seconds, const std::string& local, const std::string& directory,
                       const RunSettings& settings) {
    // -1 for unset days and "-" for empty flags keep the "run" line at the three words
    // ParseRunLine asks for.
    return std::string(kMagic) + "\nstart " + std::to_string(seconds) + " " + local + " " +
           Escaped(directory) + "\nrun " + std::to_string(settings.days.value_or(-1)) + " " +
           (settings.flags.empty() ? "-" : Escaped(settings.flags)) + "\n";
}

bool ParseRunLine(const std::string& line, RunSettings& settings) {
    const std::vector<std::string> words = Words(line);
    if (words.size() != 3 || words[0] != "run") return false;
    settings.days = std::atoll(words[1].c_str());
    settings.flags.clear();
    return words[2] == "-" || Unescaped(words[2], settings.flags);
}

bool ParseStart(const std::string& magicLine, const std::string& startLine, RecordStart& start) {
    if (!IsMagic(magicLine)) return false;
    const std::vector<std::string> words = Words(startLine);
    if (words.size() != 4 || words[0] != "start" || !Unescaped(words[3], start.startDirectory))
        return false;
    start.startSeconds = std::atoll(words[1].c_str());
    start.startLocal = words[2];
    return true;
}

void AppendDirectoryLine(std::string& text, const char* word, const std::string& path,
                         const platform::DirectoryFacts& facts, PathBase base) {
    text += word;
    text += ' ';
    AppendNumber(text, facts.owner);
    text += ' ';
    AppendNumber(text, facts.group);
    text += ' ';
    // The file type bits are dropped: a mode of 040755 is written as 755.
    AppendNumber(text, facts.mode & 07777u, 8);
    text += ' ';
    AppendPath(text, path, base);
    text += '\n';
}

// `paths` must already have read the line this path builds on. Asking for a separator at the end
// also refuses a path cut short within a name.
bool ParseDirectoryLine(const std::string& line, const RecordPaths& paths, std::string& path,
                        platform::DirectoryFacts& facts) {
    const std::vector<std::string> words = Words(line);
    if (words.size() != 5 || (words[0] != "dir" && words[0] != "above") ||
        !paths.Resolve(words[4], path) || !platform::IsFullyQualifiedPath(path) ||
        path.back() != platform::DirectorySeparator())
        return false;
    facts.owner = static_cast<std::uint32_t>(Unsigned(words[1]));
    facts.group = static_cast<std::uint32_t>(Unsigned(words[2]));
    facts.mode = static_cast<std::uint32_t>(Unsigned(words[3], 8) & 07777u);
    return true;
}

// The path is written whole, since ParsePrunedLine has no RecordPaths to resolve a number with.
void AppendPrunedLine(std::string& text, const std::string& path,
                      const platform::DirectoryProperties& properties) {
    text += "pruned ";
    AppendNumber(text, properties.accessTime);
    text += ' ';
    AppendNumber(text, properties.modifyTime);
    text += ' ';
    AppendEscaped(text, path);
    for (const platform::DirectoryAttribute& attribute : properties.attributes) {
        text += ' ';
        const std::size_t nameAt = text.size();
        AppendEscaped(text, attribute.name);
        // AppendEscaped leaves '=' as it is, so it is encoded here, from nameAt on to spare the
        // words before. Name "a=b" with value "x=y" becomes "a%3Db=x=y", and the first '=' parts
        // the two when read.
        for (std::size_t at = text.find('=', nameAt); at != std::string::npos;
             at = text.find('=', at))
            text.replace(at, 1, "%3D");
        text += '=';
        AppendEscaped(text, attribute.value);
    }
    text += '\n';
}

bool ParsePrunedLine(const std::string& line, std::string& path,
                     platform::DirectoryProperties& properties) {
    const std::vector<std::string> words = Words(line);
    if (words.size() < 4 || words[0] != "pruned" || !Unescaped(words[3], path) ||
        !platform::IsFullyQualifiedPath(path) || path.back() != platform::DirectorySeparator())
        return false;
    properties.accessTime = std::strtoll(words[1].c_str(), nullptr, 10);
    properties.modifyTime = std::strtoll(words[2].c_str(), nullptr, 10);
    properties.attributes.clear();
    for (std::size_t i = 4; i < words.size(); ++i) {
        const std::size_t equals = words[i].find('=');
        platform::DirectoryAttribute attribute;
        if (equals == std::string::npos || !Unescaped(words[i].substr(0, equals), attribute.name) ||
            attribute.name.empty() || !Unescaped(words[i].substr(equals + 1), attribute.value))
            return false;
        properties.attributes.push_back(std::move(attribute));
    }
    return true;
}

void Retired::Read(const std::string& line) {
    if (line == "undone") all = true;
    if (line == "partly") partly = true;
    const bool back = line.compare(0, 5, "back ") == 0;
    if (!back && line.compare(0, 5, "held ") != 0) return;
    char* end = nullptr;
    // "back " and "held " are both five characters long, so the number starts at 5 in either. One
    // cut short may have lost digits, 12 for 123, and would retire or hold the wrong file.
    const long long number = std::strtoll(line.c_str() + 5, &end, 10);
    // A line cut short in its number was closed with " cut".
    if (number < 0 || end == line.c_str() + 5 || (*end != '\0' && *end != ' ') ||
        std::string(end) == " cut")
        return;
    if (!back) {
        std::string why;
        if (*end == ' ' && Unescaped(end + 1, why)) held[number] = why;
        return;
    }
    // Number 7 makes an empty vector 8 long, the other 7 false. Has takes a number past the end as
    // not put back.
    if (number >= static_cast<long long>(lines.size()))
        lines.resize(static_cast<std::size_t>(number) + 1);
    lines[static_cast<std::size_t>(number)] = true;
    held.erase(number);
}

// The reason comes last on its line, so its blanks can stay without being mistaken for the start
// of another field.
std::string HeldLine(long long lineNumber, const std::string& why) {
    std::string line = "held " + std::to_string(lineNumber) + " ";
    AppendEscapedText(line, why);
    return line + "\n";
}

// Retired::Read uses the number alone, so a line with a path retires its file just as one without.
std::string BackLine(long long lineNumber, const std::string& whereNow) {
    std::string line = "back " + std::to_string(lineNumber);
    if (!whereNow.empty()) {
        line += ' ';
        AppendEscaped(line, whereNow);
    }
    return line + "\n";
}

// Refusing a leading dot also rules out "." and "..". Blanks are outside the set, so an id stays
// one word in the run mark and the purge log.
bool IsRunId(const std::string& id) {
    return !id.empty() && id[0] != '.' &&
           id.find_first_not_of(
               "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.") ==
               std::string::npos;
}

}  // namespace records
