/*
 * Holds the tables of options and forms, finds rows in them and lays them out as help lines. The
 * lookups compare whole names, case included, from the first row on. The row pointers and the
 * texts in the rows refer to constant tables that last as long as the program, so a caller may
 * keep them and frees nothing. The help functions go through the rows in table order, so moving a
 * row moves its lines on the screen.
 */
#include "run/option_table.h"

#include <algorithm>

namespace {

// clang-format off
constexpr OptionRow kOptions[] = {
    {OptionId::Exclude, "--exclude", "PATTERN", nullptr,
     "never select or enter a name (or a path with /) that matches", kEveryPlatform, true},
    {OptionId::KeepNewest, "--keep-newest", "N", nullptr,
     "keep each owner's N newest files of each directory, of any age\n"
     "(Windows: every file counts as one owner's)", kEveryPlatform, false},
    {OptionId::PruneEmpty, "--prune-empty", nullptr, nullptr,
     "remove the sub-directories the run left empty", kEveryPlatform, false},
    {OptionId::AgeBy, "--age-by", "TIME", "modified accessed changed created newest",
     "modified (default), accessed, changed (Linux), created, newest", kEveryPlatform, false},
    {OptionId::SkipLocked, "--skip-locked", nullptr, nullptr,
     "pass over files another process holds locked", kLinux, false},
    {OptionId::MinSize, "--min-size", "SIZE", nullptr,
     "select only files of SIZE bytes or more (K, M, G: 1024s)", kEveryPlatform, false},
    {OptionId::MaxSize, "--max-size", "SIZE", nullptr,
     "select only files of SIZE bytes or fewer (K, M, G: 1024s)", kEveryPlatform, false},
    {OptionId::Json, "--json", nullptr, nullptr,
     "print what the run did as one JSON object", kEveryPlatform, false},
    {OptionId::Metrics, "--metrics", "FILE", nullptr,
     "write what the run (or --jobs) did for Prometheus", kEveryPlatform, false},
    {OptionId::AtMost, "--at-most", "N", nullptr,
     "move nothing when more than N files would move (N%: more\n"
     "than N percent of the files examined)", kEveryPlatform, false},
    {OptionId::ClockOk, "--clock-ok", nullptr, nullptr,
     "move files even where the clock looks wrong", kEveryPlatform, false},
};

// FormHelpLines reads the first character of `arguments`, so a form that takes none has "" there,
// not nullptr.
constexpr FormRow kForms[] = {
    {FormId::Runs, "--runs", "", "list the recorded runs", kEveryPlatform},
    {FormId::Undo, "--undo", "[RUN] [--only PATTERN]... [-n]",
     "put back what a run moved, the newest by default", kEveryPlatform},
    {FormId::Purge, "--purge", "DAYS [--free SIZE|P%] [-n]",
     "delete for good what runs older than DAYS moved", kEveryPlatform},
    {FormId::Jobs, "--jobs", "[DIR]",
     "run each line of DIR's *.conf files as a run of its own", kEveryPlatform},
    {FormId::Version, "--version", "", "show the program's name and version", kEveryPlatform},
    // On Windows "--help" is a path, as it always was: "-?" asks there.
    {FormId::Help, "--help", "", nullptr, kLinux},
};
// clang-format on

// Where the "=" of a help line stands: the screen was laid out by hand
// before these rows, and stays as it was.
constexpr std::size_t kFormColumn = 28;
constexpr std::size_t kOptionColumn = 24;

// Leaves at least one blank after a text that reaches the column. "Agedrop --runs" has 14
// characters and grows to 28; the usage of --undo has 45 and grows to 46, which moves its "=" to
// the right.
std::string PadTo(std::string text, std::size_t column) {
    text.resize(std::max(column, text.size() + 1), ' ');
    return text;
}

// Compared as a whole, not bit by bit: a row with both bits set works everywhere and gets no note.
// The texts begin with a blank because they are appended directly to a meaning.
const char* OnlyOn(unsigned platforms) {
    if (platforms == kLinux) return " (Linux)";
    if (platforms == kWindows) return " (Windows)";
    return "";
}

}  // namespace

// The count comes from the array itself, so a new row needs no number changed.
Rows<OptionRow> OptionRows() { return {kOptions, sizeof kOptions / sizeof kOptions[0]}; }

Rows<FormRow> FormRows() { return {kForms, sizeof kForms / sizeof kForms[0]}; }

// The first match wins, so a name must not stand in two rows.
const OptionRow* FindOption(const std::string& name) {
    for (const OptionRow& row : OptionRows())
        if (name == row.name) return &row;
    return nullptr;
}

const FormRow* FindForm(const std::string& name) {
    for (const FormRow& row : FormRows())
        if (name == row.name) return &row;
    return nullptr;
}

const char* FormName(FormId id) {
    for (const FormRow& row : FormRows())
        if (row.id == id) return row.name;
    // An id without a row gives an empty text rather than nullptr, so the result can go straight
    // into a std::string.
    return "";
}

// "modified accessed changed created newest" gives five values; a row without a fixed set gives an
// empty list. Two blanks in a row would yield an empty value, so the rows use single ones.
std::vector<std::string> OptionValues(const OptionRow& row) {
    std::vector<std::string> values;
    const std::string text = row.values != nullptr ? row.values : "";
    for (std::size_t at = 0; at < text.size();) {
        // After the last value find returns npos; min turns that into the end of the text, and end
        // + 1 then stops the loop.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        values.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return values;
}

std::vector<std::string> FormHelpLines() {
    std::vector<std::string> lines;
    for (const FormRow& row : FormRows()) {
        // Such a row is still found by FindForm: it is just left off the screen.
        if (row.meaning == nullptr) continue;
        const std::string usage = std::string("Agedrop ") + row.name +
                                  (*row.arguments != '\0' ? " " : "") + row.arguments;
        lines.push_back(PadTo(usage, kFormColumn) + "= " + row.meaning + OnlyOn(row.platforms));
    }
    return lines;
}

std::vector<std::string> OptionHelpLines() {
    std::vector<std::string> lines;
    for (const OptionRow& row : OptionRows()) {
        std::string usage = std::string("    ") + row.name;
        if (row.TakesValue()) usage += std::string(" ") + row.valueName;
        // Added before the split, so the platform note ends the last line of a meaning that has
        // several.
        const std::string meaning = row.meaning + std::string(OnlyOn(row.platforms));
        std::string head = PadTo(usage, kOptionColumn) + "= ";
        // With <= an empty meaning would still give its one line. After the last part `at` is
        // size() + 1, which ends the loop.
        for (std::size_t at = 0; at <= meaning.size();) {
            const std::size_t end = std::min(meaning.find('\n', at), meaning.size());
            lines.push_back(head + meaning.substr(at, end - at));
            // Later lines start with 26 blanks, the width of the padded column and "= ", so the
            // second line of --keep-newest stands under the first line's text.
            head = std::string(kOptionColumn + 2, ' ');
            at = end + 1;
        }
    }
    return lines;
}
