// Every "--" word of the command line, in one place: the options that come
// before the path, and the forms that stand in its place. The parser, the
// help screen and the "no option" message are made from these rows; a unit
// test holds the manual page and the bash completion to them. A new option
// is one row here and its action in run_options.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Where a row works; the help names the one OS of a row that has only one.
enum Platforms : unsigned { kLinux = 1, kWindows = 2, kEveryPlatform = kLinux | kWindows };

enum class OptionId {
    Exclude,
    KeepNewest,
    PruneEmpty,
    AgeBy,
    SkipLocked,
    MinSize,
    MaxSize,
    Json,
    Metrics,
    AtMost,
    ClockOk,
};

struct OptionRow {
    OptionId id;
    const char* name;       // "--exclude"
    const char* valueName;  // as the help prints it ("PATTERN"); nullptr for a flag
    // The values it allows, blank-separated, where they are a fixed set;
    // nullptr where any value goes to the action.
    const char* values;
    // As the help prints it; "\n" begins a line under the first.
    const char* meaning;
    unsigned platforms;
    // Whether it may be given more than once.
    bool repeats;

    bool TakesValue() const { return valueName != nullptr; }
};

enum class FormId { Runs, Undo, Purge, Jobs, Version, Help };

struct FormRow {
    FormId id;
    const char* name;       // "--undo"
    const char* arguments;  // what follows it on the help screen: "[RUN] [-n]"
    const char* meaning;    // nullptr: not on the help screen
    unsigned platforms;
};

// A table as a range for "for (const OptionRow& row : OptionRows())".
template <typename Row>
struct Rows {
    const Row* first;
    std::size_t count;

    const Row* begin() const { return first; }
    const Row* end() const { return first + count; }
};

// In the order of the help screen.
Rows<OptionRow> OptionRows();
Rows<FormRow> FormRows();
// The row of an option's name ("--exclude", no value), or nullptr.
const OptionRow* FindOption(const std::string& name);
// The row of a form's name ("--runs"), or nullptr.
const FormRow* FindForm(const std::string& name);
const char* FormName(FormId id);
// The values of a fixed set, split at its blanks.
std::vector<std::string> OptionValues(const OptionRow& row);
// The help screen's lines of the forms and of the options, each without its
// line end.
std::vector<std::string> FormHelpLines();
std::vector<std::string> OptionHelpLines();
