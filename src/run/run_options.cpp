/*
 * Reads the options at the front of the argument text into a SweepOptions and leaves the rest of
 * the text for the caller. TakeOptions drives it: it looks a word up in the option table, cuts it
 * off the text, finds its value, checks that against any fixed set and hands it to SetOption,
 * which converts and stores it. The first problem ends the reading with an error text; what was
 * stored or cut off before it stays so. Accepted options are also gathered in `given`, which the
 * log header and the JSON outcome print.
 */
#include "run/run_options.h"

#include <algorithm>
#include <set>
#include <vector>

#include "run/guards.h"
#include "run/option_table.h"
#include "run/size_text.h"
#include "sweep/name_pattern.h"

namespace {

// SetOption finds a typed --age-by value by comparing it with the name of each entry here. An
// allowed value without an entry would pass with no problem text and leave ageBy as it was.
constexpr AgeBy kAgeBys[] = {AgeBy::Modified, AgeBy::Accessed, AgeBy::Changed, AgeBy::Created,
                             AgeBy::Newest};

// Cuts the first word off `text` together with the blanks after it, so the next call starts on a
// word: "--exclude  *.tmp dir" returns "--exclude" and leaves "*.tmp dir". With no blank left, the
// whole text is the word and `text` becomes empty.
std::string NextWord(std::string& text) {
    const std::size_t end = text.find(' ');
    std::string word = text.substr(0, end);
    const std::size_t next = text.find_first_not_of(' ', end);
    text.erase(0, next == std::string::npos ? text.size() : next);
    return word;
}

// One ", "-separated list of a fixed set, for a message.
std::string ValueList(const OptionRow& row) {
    std::string list;
    for (const std::string& value : OptionValues(row)) list += (list.empty() ? "" : ", ") + value;
    return list;
}

// A row whose `values` is null has no fixed set, so its value passes here and is left to SetOption
// to judge.
bool IsAllowedValue(const OptionRow& row, const std::string& value) {
    const std::vector<std::string> values = OptionValues(row);
    return row.values == nullptr || std::find(values.begin(), values.end(), value) != values.end();
}

// What each option sets: `value` is empty for a flag, and a value of a
// fixed set has been checked against the set.
bool SetOption(const OptionRow& row, const std::string& value, SweepOptions& options,
               std::string& problem) {
    switch (row.id) {
        case OptionId::Exclude:
            problem = PatternProblem(value);
            if (problem.empty()) options.excludes.push_back(value);
            break;
        case OptionId::KeepNewest:
            // Nine digits at most keep the number within 999999999, so neither std::stol nor the
            // cast to 32 bits can overflow. An empty value would pass this test and make std::stol
            // throw; TakeOptions refuses it earlier.
            if (value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
                problem = "not a number of files: " + value;
            else
                options.keepNewest = static_cast<std::int32_t>(std::stol(value));
            break;
        case OptionId::PruneEmpty:
            options.pruneEmpty = true;
            break;
        case OptionId::AgeBy:
            for (AgeBy ageBy : kAgeBys)
                if (value == AgeByName(ageBy)) options.ageBy = ageBy;
            break;
        case OptionId::SkipLocked:
            options.skipLocked = true;
            break;
        case OptionId::MinSize:
            // The returned bool can be ignored: a failed parse fills `problem`, and that decides
            // the result below.
            ParseSize(value, options.minSize, problem);
            break;
        case OptionId::MaxSize:
            ParseSize(value, options.maxSize, problem);
            break;
        case OptionId::Json:
            options.json = true;
            break;
        case OptionId::Metrics:
            options.metrics = value;
            break;
        case OptionId::AtMost:
            if (!ParseAtMost(value, options.atMost, options.atMostPercent))
                problem =
                    "not a number of files (1 to 999999999) or a percentage (1% to 100%): " + value;
            break;
        case OptionId::ClockOk:
            options.clockOk = true;
            break;
    }
    return problem.empty();
}

}  // namespace

const char* AgeByName(AgeBy ageBy) {
    switch (ageBy) {
        case AgeBy::Modified:
            return "modified";
        case AgeBy::Accessed:
            return "accessed";
        case AgeBy::Changed:
            return "changed";
        case AgeBy::Created:
            return "created";
        case AgeBy::Newest:
            return "newest";
    }
    return "";
}

bool TakeOptions(std::string& text, SweepOptions& options, std::string& error) {
    std::set<std::string> seen;
    std::string minSizeText = "0";
    std::string maxSizeText;
    while (text.compare(0, 2, "--") == 0) {
        // The word is looked up before it is cut off, so an unknown "--word" is still whole in
        // `text` when the caller reads the path.
        const std::string first = text.substr(0, text.find(' '));
        const std::string firstName = first.substr(0, first.find('='));
        const OptionRow* row = FindOption(firstName);
        // Not one of ours: read as a path, as such a text always was.
        if (row == nullptr) return true;
        const std::string word = NextWord(text);
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        // Only the part before "=" is compared, so "--min-size=1K --min-size 2K" counts as given
        // twice. Rows marked `repeats` may come again.
        if (!seen.insert(name).second && !row->repeats) {
            error = "Invalid '" + name + "' argument passed: given twice";
            return false;
        }
        if (!row->TakesValue()) {
            if (equals != std::string::npos) {
                error = "Invalid '" + name + "' argument passed: it takes no value";
                return false;
            }
            std::string none;
            // The flag cases of SetOption write no problem, so its result has nothing to report.
            SetOption(*row, "", options, none);
            options.given += (options.given.empty() ? "" : " ") + word;
            continue;
        }
        // Only the first "=" separates, so a value may itself hold one. Without "=", the next word
        // is the value even if it starts with "--". Both "--name=" and a name at the end of the
        // text give an empty value, refused below.
        const std::string value =
            equals != std::string::npos ? word.substr(equals + 1) : NextWord(text);
        std::string problem;
        if (!value.empty() && !IsAllowedValue(*row, value))
            problem = "not one of " + ValueList(*row) + ": " + value;
        // The order matters: SetOption runs only for a value that is neither empty nor outside its
        // fixed set, so nothing is stored for a refused one.
        if (value.empty() || !problem.empty() || !SetOption(*row, value, options, problem)) {
            error = "Invalid '" + name +
                    "' argument passed: " + (value.empty() ? "a value is needed" : problem);
            return false;
        }
        // Both spellings are recorded alike: "--min-size=10K" becomes "--min-size 10K".
        options.given += (options.given.empty() ? "" : " ") + name + " " + value;
        if (row->id == OptionId::MinSize) minSizeText = value;
        if (row->id == OptionId::MaxSize) maxSizeText = value;
        // Tested after each option with a value, so the two limits may come in either order and
        // the error names the one that completed the conflict. Equal limits pass.
        if (options.minSize > options.maxSize) {
            error = "Invalid '" + name + "' argument passed: --min-size " + minSizeText +
                    " is more than --max-size " + maxSizeText;
            return false;
        }
    }
    return true;
}

std::string OptionNames() {
    std::string names;
    for (const OptionRow& row : OptionRows())
        names += (names.empty() ? "" : ", ") + std::string(row.name);
    return names;
}
