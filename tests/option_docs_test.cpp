// The manual page and the bash completion against the option table: a row
// added there without its entry here (or the reverse) fails.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run/option_table.h"

namespace {

std::vector<std::string> FileLines(const std::string& relativePath) {
    std::ifstream file(std::string(AGEDROP_SOURCE_DIR) + "/" + relativePath);
    EXPECT_TRUE(file) << relativePath;
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// roff's "\-" is the hyphen of an option's name.
std::string Unescaped(std::string line) {
    for (std::size_t at = line.find("\\-"); at != std::string::npos; at = line.find("\\-", at))
        line.erase(at, 1);
    return line;
}

std::set<std::string> LongWords(const std::string& text) {
    static const std::regex word("--[a-z][a-z-]*");
    std::set<std::string> words;
    for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it)
        words.insert(it->str());
    return words;
}

// The words a form takes after its name ("--only" of --undo).
std::set<std::string> FormArgumentWords() {
    std::set<std::string> words;
    for (const FormRow& row : FormRows())
        for (const std::string& word : LongWords(row.arguments)) words.insert(word);
    return words;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::set<std::string> OptionNameSet() {
    std::set<std::string> names;
    for (const OptionRow& row : OptionRows()) names.insert(row.name);
    return names;
}

// Each option's heading in OPTIONS, as ".BI \-\-exclude " pattern"": the
// name, and the value's name as the help prints it, in lower case.
TEST(OptionDocs, ManualPageListsEveryOptionAndForm) {
    const std::vector<std::string> lines = FileLines("doc/agedrop.1");
    std::set<std::string> headings;
    std::string section;
    std::string synopsis;
    std::string page;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Unescaped(lines[i]);
        page += line + "\n";
        if (line.compare(0, 4, ".SH ") == 0) section = line.substr(4);
        if (section == "SYNOPSIS") synopsis += line + "\n";
        if (section != "OPTIONS" || line != ".TP" || i + 1 == lines.size()) continue;
        static const std::regex heading(R"re(^\.BI? (--[a-z-]+)(?: +" ([a-z]+)")?$)re");
        std::smatch match;
        const std::string next = Unescaped(lines[i + 1]);
        if (std::regex_match(next, match, heading))
            headings.insert(match[1].str() + (match[2].matched ? " " + match[2].str() : ""));
    }
    std::set<std::string> expected;
    for (const OptionRow& row : OptionRows())
        expected.insert(row.name + (row.TakesValue() ? " " + Lower(row.valueName) : ""));
    EXPECT_EQ(headings, expected);

    // The synopsis shows the forms the help shows, and options; the page
    // names every form (--help among the rules of the text).
    std::set<std::string> synopsisForms;
    const std::set<std::string> formWords = FormArgumentWords();
    for (const std::string& word : LongWords(synopsis))
        if (FindOption(word) == nullptr && !formWords.count(word)) synopsisForms.insert(word);
    for (const std::string& word : formWords) EXPECT_TRUE(LongWords(synopsis).count(word)) << word;
    std::set<std::string> listed;
    for (const FormRow& row : FormRows()) {
        if (row.meaning != nullptr) listed.insert(row.name);
        if (row.platforms & kLinux) {
            EXPECT_TRUE(LongWords(page).count(row.name)) << row.name;
        }
    }
    EXPECT_EQ(synopsisForms, listed);
}

// The completion's word lists: valued='...', flags='...', ages='...'.
TEST(OptionDocs, BashCompletionOffersEveryOptionAndForm) {
    std::string script;
    for (const std::string& line : FileLines("contrib/bash-completion/agedrop"))
        script += line + "\n";
    const auto list = [&](const std::string& variable) {
        const std::regex assignment(variable + "='([^']*)'");
        std::smatch match;
        EXPECT_TRUE(std::regex_search(script, match, assignment)) << variable;
        return match[1].str();
    };
    std::string valued;
    std::string flags;
    for (const OptionRow& row : OptionRows()) {
        std::string& words = row.TakesValue() ? valued : flags;
        words += (words.empty() ? "" : " ") + std::string(row.name);
    }
    EXPECT_EQ(list("valued"), valued);
    EXPECT_EQ(list("flags"), flags);
    EXPECT_EQ(list("ages"), FindOption("--age-by")->values);

    // Every "--" word it offers is a row, and every form it could complete is.
    std::set<std::string> known = OptionNameSet();
    for (const std::string& word : FormArgumentWords()) {
        known.insert(word);
        EXPECT_TRUE(LongWords(script).count(word)) << word;
    }
    for (const FormRow& row : FormRows()) {
        known.insert(row.name);
        if (row.platforms & kLinux) {
            EXPECT_TRUE(LongWords(script).count(row.name)) << row.name;
        }
    }
    for (const std::string& word : LongWords(script)) EXPECT_TRUE(known.count(word)) << word;
}

}  // namespace
