#include "run/jobs.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "run/agedrop_main.h"
#include "run/command_line.h"
#include "run/metrics.h"
#include "run/option_table.h"
#include "run/run_commands.h"
#include "run/run_driver.h"
#include "run/run_messages.h"
#include "run/run_options.h"
#include "sweep/progress.h"
#include "sweep/run_state.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

constexpr char kConfEnding[] = ".conf";
// Never the log of a job file, whose names end in ".log".
constexpr char kJobsOutputFile[] = "jobs.txt";

// The text after the options, when it is "--jobs" or "--jobs DIR".
bool TakeJobsOptions(std::string& text, SweepOptions& options, std::string& error) {
    if (!TakeOptions(text, options, error)) return false;
    const std::string jobs = FormName(FormId::Jobs);
    const std::size_t length = jobs.size();
    return text.compare(0, length, jobs) == 0 && (text.size() == length || text[length] == ' ');
}

std::string TrimBlanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "--metrics FILE" may also follow the directory: no full path begins with
// it. Takes it off the end of `directory`; false with `error` when what
// follows the directory is more than that.
bool TakeMetricsAfter(std::string& directory, SweepOptions& options, std::string& error) {
    constexpr char kMetrics[] = "--metrics";
    std::size_t at = directory.compare(0, sizeof kMetrics - 1, kMetrics) == 0
                         ? 0
                         : directory.find(std::string(" ") + kMetrics);
    for (; at != std::string::npos; at = directory.find(std::string(" ") + kMetrics, at + 1)) {
        const std::size_t end = directory.find_first_not_of(' ', at) + sizeof kMetrics - 1;
        if (end == directory.size() || directory[end] == ' ' || directory[end] == '=') break;
    }
    if (at == std::string::npos) return true;
    std::string after = TrimBlanks(directory.substr(at));
    directory = TrimBlanks(directory.substr(0, at));
    SweepOptions more;
    if (!TakeOptions(after, more, error)) return false;
    if (!options.metrics.empty()) {
        error = "Invalid '--metrics' argument passed: given twice";
        return false;
    }
    if (!after.empty() || more.given != "--metrics " + more.metrics) {
        error = "Invalid '--jobs' arguments passed: only --metrics FILE may follow the directory";
        return false;
    }
    options.metrics = more.metrics;
    return true;
}

// One *.conf file of the directory: its log is named after it, emptied by
// the first of its jobs that opens it and written after by the rest.
struct JobFile {
    std::string name;
    bool logOpened = false;

    std::string LogName() const { return name.substr(0, name.size() - (sizeof kConfEnding - 1)); }
};

bool IsJobFileName(const std::string& name) {
    const std::size_t ending = sizeof kConfEnding - 1;
    return name.size() > ending && name[0] != '.' &&
           name.compare(name.size() - ending, ending, kConfEnding) == 0;
}

int BadLine(const std::string& why) {
    ShowRunDiagnostic(why);
    return kExitArgumentError;
}

// One line, as the program's own argument text.
int RunJobLine(const std::string& line, const std::string& startDirectory, JobFile& file) {
    if (IsRunCommand(line)) return RunCommandLines(line, RunState.RunDate);
    if (IsJobsCommand(line)) return BadLine("Invalid '--jobs' argument passed: not within a job");
    const Command command = ParseArgumentText(line);
    if (command.kind == CommandKind::Help || command.kind == CommandKind::Version)
        return BadLine("not a job: a sweep, --undo, --purge or --runs");
    if (command.kind == CommandKind::Run && !command.options.metrics.empty())
        return BadLine("Invalid '--metrics' argument passed: give it with --jobs");
    const LogTarget log{file.LogName(), file.logOpened, true};
    if (command.kind == CommandKind::Run) file.logOpened = true;
    return RunParsedCommand(command, startDirectory, log);
}

// The text's lines, numbered from 1, each without its line end.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool IsJob(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first != std::string::npos && line[first] != '#';
}

struct JobsRun {
    std::string directory;
    std::string startDirectory;
    int worst = kExitCompleted;
    std::vector<RunMetrics> metrics;
};

void RunJobFile(const JobFileText& read, JobsRun& run) {
    if (read.error) {
        WriteDiagnostic("jobs(" + read.name + "): " + read.error.text);
        run.worst = std::max(run.worst, kExitArgumentError);
        return;
    }
    JobFile file{read.name};
    const std::vector<std::string> lines = Lines(read.text);
    for (std::size_t number = 1; number <= lines.size(); ++number) {
        const std::string& line = lines[number - 1];
        if (!IsJob(line)) continue;
        const std::string label = file.name + ":" + std::to_string(number);
        SetMessageJob("jobs(" + label + ")");
        RunMetrics metrics =
            MeasureRun("job", label, [&] { return RunJobLine(line, run.startDirectory, file); });
        SetMessageJob("");
        ShowSummary("jobs(" + label + "): exit " + std::to_string(metrics.exitStatus) + ", " +
                    std::to_string(metrics.filesSelected) +
                    (metrics.filesSelected == 1 ? " file " : " files ") +
                    (RunState.DeleteMode ? "moved" : "eligible") +
                    (RunState.RunId.empty() ? "" : "; " + RunAndUndo(RunState.RunId)));
        run.worst = std::max(run.worst, metrics.exitStatus);
        run.metrics.push_back(std::move(metrics));
    }
}

// Where the OS gave the lines no way out as they came (the Windows GUI
// program), they go into a file beside the jobs' logs: a message box would
// hold a scheduled task until someone clicks it. When even that fails there
// is no one left to tell; the exit status still says how the jobs went.
void KeepJobsOutput(const std::string& startDirectory) {
    const std::string text = TakeCommandOutput();
    if (text.empty() || CreateLogFile(startDirectory, kJobsOutputFile)) return;
    WriteLogFile(text.data(), text.size());
    CloseLogFile();
}

// Every job of the directory's *.conf files, in the order of their names.
void RunJobDirectory(JobsRun& run) {
    std::vector<JobFileText> files;
    if (const Error error = ReadJobFiles(run.directory, IsJobFileName, files)) {
        WriteDiagnostic(error.text);
        run.worst = kExitArgumentError;
        return;
    }
    std::sort(files.begin(), files.end(),
              [](const JobFileText& a, const JobFileText& b) { return a.name < b.name; });
    if (files.empty()) WriteDiagnostic("jobs(" + run.directory + "): no *.conf file");
    for (const JobFileText& file : files) RunJobFile(file, run);
}

}  // namespace

bool IsJobsCommand(const std::string& argumentText) {
    std::string text = argumentText;
    SweepOptions options;
    std::string error;
    return TakeJobsOptions(text, options, error);
}

int RunJobsMain(const std::string& argumentText, const std::string& startDirectory) {
    std::string text = argumentText;
    SweepOptions options;
    std::string error;
    TakeJobsOptions(text, options, error);
    // The options before --jobs, since those after it are --metrics alone.
    const std::string givenBefore = options.given;
    JobsRun run;
    run.directory = TrimBlanks(text.substr(std::string(FormName(FormId::Jobs)).size()));
    if (!TakeMetricsAfter(run.directory, options, error)) {
        WriteDiagnostic(error);
        WriteDiagnostic("enter Agedrop -? for more information.");
        KeepJobsOutput(startDirectory);
        return kExitArgumentError;
    }
    // The jobs' own options are on their lines. Named as a job's bad line is,
    // not in a message box, which would hold the scheduled task.
    if (!givenBefore.empty() && givenBefore != "--metrics " + options.metrics) {
        WriteDiagnostic(
            "Invalid '--jobs' arguments passed: only --metrics comes before it; give the other "
            "options on a job's line");
        WriteDiagnostic("enter Agedrop -? for more information.");
        KeepJobsOutput(startDirectory);
        return kExitArgumentError;
    }
    if (run.directory.empty()) run.directory = DefaultJobsDirectory();
    // Not the working directory, which an empty path would name.
    if (run.directory.empty()) {
        WriteDiagnostic("jobs: no directory given, and no home to find the default one in");
        KeepJobsOutput(startDirectory);
        return kExitArgumentError;
    }
    run.startDirectory = startDirectory;
    RunJobDirectory(run);
    if (!options.metrics.empty()) WriteMetricsFile(options.metrics, run.metrics);
    KeepJobsOutput(run.startDirectory);
    return run.worst;
}
