#include "records/record_text.h"

#include <charconv>
#include <cstdlib>

#include "platform/platform.h"

namespace records {

const char kMagic[] = "agedrop-run 1";
const char kRunMarkKey[] = "X-Agedrop-Run=";

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

template <typename Number>
void AppendNumber(std::string& text, Number number, int base = 10) {
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, number, base).ptr);
}

std::uint64_t Unsigned(const std::string& word, int base = 10) {
    return std::strtoull(word.c_str(), nullptr, base);
}

}  // namespace

void AppendEscaped(std::string& text, const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        if (c <= ' ' || c >= 0x7F || c == '%') {
            const char escape[] = {'%', kHex[c >> 4], kHex[c & 15]};
            text.append(escape, sizeof escape);
        } else {
            text += static_cast<char>(c);
        }
    }
}

std::string Escaped(const std::string& bytes) {
    std::string text;
    AppendEscaped(text, bytes);
    return text;
}

bool Unescaped(const std::string& text, std::string& bytes) {
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0)
            return false;
        bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        i += 2;
    }
    return true;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while ((start = line.find_first_not_of(' ', start)) != std::string::npos) {
        const std::size_t end = line.find(' ', start);
        words.push_back(line.substr(start, end - start));
        start = end;
    }
    return words;
}

// Records made before the index entry's identity was kept have 8 words.
bool ParseEntry(const std::string& line, Entry& entry) {
    if (line.compare(0, 5, "file ") != 0) return false;
    std::vector<std::string> words = Words(line);
    if (words.size() != 8 && words.size() != 10) return false;
    platform::TrashEntry& trash = entry.trash;
    entry.line = line;
    trash.file.volume = Unsigned(words[1]);
    trash.file.number = Unsigned(words[2]);
    trash.file.birth = std::strtoll(words[3].c_str(), nullptr, 10);
    trash.index = platform::FileId{};
    if (words.size() == 10) {
        trash.index.volume = trash.file.volume;
        trash.index.number = Unsigned(words[4]);
        trash.index.birth = std::strtoll(words[5].c_str(), nullptr, 10);
        words.erase(words.begin() + 4, words.begin() + 6);
    }
    trash.deletionDate = words[4];
    // The name is one name in the trash, never a way out of it.
    return Unescaped(words[5], trash.trash) && Unescaped(words[6], trash.name) &&
           Unescaped(words[7], trash.originalPath) && !trash.name.empty() &&
           trash.name.find('/') == std::string::npos && trash.name[0] != '.' &&
           platform::IsFullyQualifiedPath(trash.trash) &&
           platform::IsFullyQualifiedPath(trash.originalPath) &&
           trash.originalPath.back() != platform::DirectorySeparator();
}

void AppendEntryLine(std::string& text, const platform::TrashEntry& entry) {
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
    AppendEscaped(text, entry.trash);
    text += ' ';
    AppendEscaped(text, entry.name);
    text += ' ';
    AppendEscaped(text, entry.originalPath);
    text += '\n';
}

std::string StartLines(long long seconds, const std::string& local, const std::string& directory,
                       const RunSettings& settings) {
    return std::string(kMagic) + "\nstart " + std::to_string(seconds) + " " + local + " " +
           Escaped(directory) + "\nrun " + std::to_string(settings.days) + " " +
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
    if (magicLine != kMagic) return false;
    const std::vector<std::string> words = Words(startLine);
    if (words.size() != 4 || words[0] != "start" || !Unescaped(words[3], start.startDirectory))
        return false;
    start.startSeconds = std::atoll(words[1].c_str());
    start.startLocal = words[2];
    return true;
}

void AppendDirectoryLine(std::string& text, const char* word, const std::string& path,
                         const platform::DirectoryFacts& facts) {
    text += word;
    text += ' ';
    AppendNumber(text, facts.owner);
    text += ' ';
    AppendNumber(text, facts.group);
    text += ' ';
    AppendNumber(text, facts.mode & 07777u, 8);
    text += ' ';
    AppendEscaped(text, path);
    text += '\n';
}

bool ParseDirectoryLine(const std::string& line, std::string& path,
                        platform::DirectoryFacts& facts) {
    const std::vector<std::string> words = Words(line);
    if (words.size() != 5 || (words[0] != "dir" && words[0] != "above") ||
        !Unescaped(words[4], path) || !platform::IsFullyQualifiedPath(path) ||
        path.back() != platform::DirectorySeparator())
        return false;
    facts.owner = static_cast<std::uint32_t>(Unsigned(words[1]));
    facts.group = static_cast<std::uint32_t>(Unsigned(words[2]));
    facts.mode = static_cast<std::uint32_t>(Unsigned(words[3], 8) & 07777u);
    return true;
}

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
    if (line.compare(0, 5, "back ") != 0) return;
    const std::vector<std::string> words = Words(line);
    char* end = nullptr;
    const long long number = words.size() == 2 ? std::strtoll(words[1].c_str(), &end, 10) : -1;
    if (number < 0 || end == nullptr || *end != '\0') return;
    if (number >= static_cast<long long>(lines.size()))
        lines.resize(static_cast<std::size_t>(number) + 1);
    lines[static_cast<std::size_t>(number)] = true;
}

bool IsRunId(const std::string& id) {
    return !id.empty() && id[0] != '.' &&
           id.find_first_not_of(
               "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.") ==
               std::string::npos;
}

}  // namespace records
