#include "run/run_options.h"

#include <set>

#include "sweep/name_pattern.h"

namespace {

constexpr AgeBy kAgeBys[] = {AgeBy::Modified, AgeBy::Accessed, AgeBy::Changed, AgeBy::Created,
                             AgeBy::Newest};

struct OptionName {
    const char* name;
    bool takesValue;
};

// In the order of the help screen.
constexpr OptionName kOptionNames[] = {
    {"--exclude", true},      {"--keep-newest", true}, {"--prune-empty", false}, {"--age-by", true},
    {"--skip-locked", false}, {"--json", false},       {"--metrics", true},
};

bool IsOption(const std::string& name, bool takesValue) {
    for (const OptionName& option : kOptionNames)
        if (name == option.name && option.takesValue == takesValue) return true;
    return false;
}

bool TakesValue(const std::string& name) { return IsOption(name, true); }

bool IsFlag(const std::string& name) { return IsOption(name, false); }

std::string NextWord(std::string& text) {
    const std::size_t end = text.find(' ');
    std::string word = text.substr(0, end);
    const std::size_t next = text.find_first_not_of(' ', end);
    text.erase(0, next == std::string::npos ? text.size() : next);
    return word;
}

bool SetValue(const std::string& name, const std::string& value, SweepOptions& options,
              std::string& problem) {
    if (name == "--exclude") {
        problem = PatternProblem(value);
        if (problem.empty()) options.excludes.push_back(value);
    } else if (name == "--metrics") {
        options.metrics = value;
    } else if (name == "--keep-newest") {
        const bool digits = !value.empty() && value.size() <= 9 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        if (!digits)
            problem = "not a number of files: " + value;
        else
            options.keepNewest = static_cast<std::int32_t>(std::stol(value));
    } else {
        problem = "not one of modified, accessed, changed, created, newest: " + value;
        for (AgeBy ageBy : kAgeBys) {
            if (value == AgeByName(ageBy)) {
                options.ageBy = ageBy;
                problem.clear();
            }
        }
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
    while (text.compare(0, 2, "--") == 0) {
        const std::string first = text.substr(0, text.find(' '));
        const std::string firstName = first.substr(0, first.find('='));
        // Not one of ours: read as a path, as such a text always was.
        if (!TakesValue(firstName) && !IsFlag(firstName)) return true;
        const std::string word = NextWord(text);
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        if (!seen.insert(name).second && name != "--exclude") {
            error = "Invalid '" + name + "' argument passed: given twice";
            return false;
        }
        if (IsFlag(name)) {
            if (equals != std::string::npos) {
                error = "Invalid '" + name + "' argument passed: it takes no value";
                return false;
            }
            if (name == "--prune-empty") options.pruneEmpty = true;
            if (name == "--skip-locked") options.skipLocked = true;
            if (name == "--json") options.json = true;
            options.given += (options.given.empty() ? "" : " ") + word;
            continue;
        }
        const std::string value =
            equals != std::string::npos ? word.substr(equals + 1) : NextWord(text);
        std::string problem;
        if (value.empty() || !SetValue(name, value, options, problem)) {
            error = "Invalid '" + name +
                    "' argument passed: " + (value.empty() ? "a value is needed" : problem);
            return false;
        }
        options.given += (options.given.empty() ? "" : " ") + name + " " + value;
    }
    return true;
}

std::string OptionNames() {
    std::string names;
    for (const OptionName& option : kOptionNames)
        names += (names.empty() ? "" : ", ") + std::string(option.name);
    return names;
}
