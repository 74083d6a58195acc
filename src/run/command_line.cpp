#include "run/command_line.h"

#include <algorithm>
#include <cctype>

#include "platform/platform.h"
#include "run/numeric_text.h"
#include "run/option_table.h"
#include "run/run_options.h"
#include "run/trim_blanks.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

// Cuts " -r" and " -n" (either case, any order, any number) off the end.
void TakeTrailingFlags(std::string& text, Command& command) {
    while (text.size() >= 3) {
        std::string tail = text.substr(text.size() - 3);
        std::transform(tail.begin(), tail.end(), tail.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (tail == " -R") {
            command.recurse = true;
        } else if (tail == " -N") {
            command.deleteMode = false;
        } else {
            return;
        }
        text.resize(text.size() - 3);
    }
}

}  // namespace

std::size_t SplitPosition(const std::string& text, const std::string& decimalSeparator) {
    const NumericSpans spans(text, decimalSeparator);
    std::size_t position = text.size();
    while (position >= 1) {
        // `position` characters from there, not the rest of the text: the
        // grammar has always split this way, and the paths and ages that
        // users' scheduled commands pass are read as they always were.
        const std::size_t begin = position - 1;
        const std::size_t end = begin + std::min(position, text.size() - begin);
        if (!spans.IsNumeric(begin, end)) break;
        --position;
    }
    return position;
}

namespace {

std::string CompletePath(std::string path) {
    if (path.empty() || path.back() != DirectorySeparator()) path += DirectorySeparator();
    return path;
}

std::string VersionNumberText() {
    const ProgramVersionNumbers version = ProgramVersion();
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.revision);
}

std::string JoinLines(std::initializer_list<std::string> lines) {
    std::string text;
    bool firstLine = true;
    for (const std::string& line : lines) {
        if (!firstLine) text += "\r\n";
        firstLine = false;
        text += line;
    }
    return text;
}

// The forms and options added since the screen above was first written.
std::string MoreFormsLines() {
    std::string text = "Other forms:";
    for (const std::string& line : FormHelpLines()) text += "\r\n" + line;
    text += "\r\n\r\nOptions, each before the path:";
    for (const std::string& line : OptionHelpLines()) text += "\r\n" + line;
    return text;
}

// Why a path was refused, for the line after the fixed message.
std::string PathProblem(const std::string& pathText, bool pathGiven, bool fullPath) {
    if (!pathGiven) return "path(): no directory given before the days";
    if (!fullPath)
        return "path(" + pathText + "): not a full path (begin it with " +
               (DirectorySeparator() == '/' ? "/" : "a drive, as C:\\") + ")";
    return "path(" + pathText + "): no such directory, or nothing in it to list";
}

// Why the days were refused, naming what was typed: `text` is the argument
// text trimmed, its flags cut off.
std::string DaysProblem(const std::string& text, const std::string& daysText,
                        const std::string& separator) {
    const std::string head = "days(" + daysText + "): ";
    if (IsNumericText(daysText, separator))
        return head + "too large a number of days (from -2147483648 to 2147483647)";
    if (!daysText.empty()) return head + "not a whole number of days";
    if (text.empty()) return head + "no number of days given";
    const std::size_t blank = text.find_last_of(' ');
    const std::string last = blank == std::string::npos ? text : text.substr(blank + 1);
    return head + "no number of days given: \"" + last + "\" is not a number";
}

std::string FirstWordName(const std::string& text) {
    const std::string word = text.substr(0, text.find(' '));
    return word.substr(0, word.find('='));
}

// A text that begins with "--" is a path that can never be found: where
// its first word is no option, that is the likelier slip.
bool IsUnknownOption(const std::string& text) {
    return text.compare(0, 2, "--") == 0 && FirstWordName(text).size() > 2;
}

std::string UnknownOptionProblem(const std::string& pathText, const std::string& text) {
    const std::string name = FirstWordName(text);
    const std::string head = "path(" + pathText + "): ";
    if (IsVersionRequest(name) || IsPlatformHelpRequest(name))
        return head + name + " stands alone, with nothing after it";
    return head + name + " is no option; the options, each before the path, are " + OptionNames();
}

// What an option asks that this OS, or the directory's file system, cannot
// give: an argument error before the log is touched.
void CheckOptionsFor(Command& command) {
    const SweepOptions& options = command.options;
    std::string problem;
    if (options.ageBy == AgeBy::Changed && !KeepsChangeTimes()) {
        problem =
            "Invalid '--age-by' argument passed: changed: this system keeps no time of a "
            "file's last status change";
    } else if (options.skipLocked && !CanTellLockedFiles()) {
        problem =
            "Invalid '--skip-locked' argument passed: the shell never moves a file another "
            "program holds open";
    } else if (options.ageBy == AgeBy::Created) {
        const Error error = CheckCreationTimes(command.pathText);
        if (error) problem = "Invalid '--age-by' argument passed: " + error.text;
    }
    if (problem.empty()) return;
    command.kind = CommandKind::OptionError;
    command.optionError = problem;
}

}  // namespace

// A "--" form ends with its last word, as --runs, --undo, --purge and --jobs
// always did: the blanks after it count for nothing.
std::string FormText(const std::string& argumentText) {
    if (argumentText.compare(0, 2, "--") != 0) return argumentText;
    return argumentText.substr(0, argumentText.find_last_not_of(' ') + 1);
}

bool IsHelpRequest(const std::string& argumentText) {
    return argumentText.empty() || argumentText == "?" || argumentText == "/?" ||
           argumentText == "-?" || IsPlatformHelpRequest(FormText(argumentText));
}

bool IsVersionRequest(const std::string& argumentText) {
    return FormText(argumentText) == FormName(FormId::Version);
}

Command ParseArgumentText(const std::string& argumentText) {
    Command command;
    if (IsHelpRequest(argumentText)) return command;
    if (IsVersionRequest(argumentText)) {
        command.kind = CommandKind::Version;
        return command;
    }

    // Options only where the text begins with one: a text that begins with
    // a blank is a path and an age, whatever follows.
    std::string text = argumentText;
    if (!TakeOptions(text, command.options, command.optionError)) {
        command.kind = CommandKind::OptionError;
        return command;
    }
    text = TrimBlanks(text);
    TakeTrailingFlags(text, command);

    const std::string separator = DecimalSeparator();
    const std::size_t split = SplitPosition(text, separator);
    const bool pathGiven = split > 0;
    command.pathText = CompletePath(text.substr(0, split));
    command.daysText = text.substr(split);

    if (!NumericTextToInt32(command.daysText, separator, command.ageDays)) {
        command.kind = CommandKind::DaysError;
        command.daysProblem = DaysProblem(text, command.daysText, separator);
        return command;
    }
    // The query runs first, whatever the prefix test says.
    std::string firstEntry;
    command.pathProblem = DirectoryQuery(command.pathText, firstEntry).text;
    const bool directoryFound = !firstEntry.empty();
    const bool fullPath = IsFullyQualifiedPath(command.pathText);
    // An age with no path names no directory: it must never sweep the root.
    const bool valid = directoryFound && fullPath && pathGiven;
    command.kind = valid ? CommandKind::Run : CommandKind::PathError;
    if (!valid && IsUnknownOption(text))
        command.pathProblem = UnknownOptionProblem(command.pathText, text);
    else if (!valid && command.pathProblem.empty())
        command.pathProblem = PathProblem(command.pathText, pathGiven, fullPath);
    if (valid) CheckOptionsFor(command);
    return command;
}

std::string HelpScreenText() {
    const std::string example = "Agedrop " + HelpExampleDirectory() + " 45";
    return JoinLines({
        "Version " + VersionNumberText(),
        "",
        "This progam deletes files that are greater than n days old.",
        "",
        "Proper format is:  ",
        "",
        "Agedrop path days [-r][-n]",
        "    path = fully qualifed path name to delete files from",
        "    days = age of files to be deleted",
        "    -r     = optional flag to force program to search sub-directories Recursively  ",
        "    -n    = optional flag to disable deletion - log file will indicate which files are",
        "               eligible for deletion ",
        "",
        "For example, to delete files older than 45 days from the MyTemp directory, enter:",
        "",
        example,
        "",
        "To delete files from MyTemp and all of its sub-directories, enter:",
        "",
        example + " -r",
        "",
        "Process results are in text file: " + ProgramBaseName() + ".log",
        "",
        HelpRecoveryLines(),
        "",
        "Agedrop ages out old files from temp, log and spool folders,",
        "and every run writes a log of what it did.",
        "",
        MoreFormsLines(),
        "",
        HelpManualLine(),
    });
}

std::string VersionText() { return ProgramBaseName() + " " + VersionNumberText(); }

std::string DaysErrorText(const std::string& daysText) {
    return JoinLines({"Invalid 'days' argument passed:", "", daysText, "",
                      "enter Agedrop -? for more information."});
}

std::string PathErrorText(const std::string& pathText) {
    return JoinLines({"Invalid 'path' argument passed:", "", pathText, "",
                      "enter Agedrop ? for more information."});
}
