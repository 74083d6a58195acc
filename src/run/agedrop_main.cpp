/*
 * Turns the argument text into one action and an exit status. Main stamps the run date, then tries
 * the text as a run command, as a jobs command, and last as an ordinary command. RunParsedCommand
 * answers the ordinary one: it shows a message, or copies the command into RunState and starts the
 * driver. Job lines reach the same function, so each job's sweep sets its own age, flags and
 * options.
 */
#include "run/agedrop_main.h"

#include "platform/platform.h"
#include "run/command_line.h"
#include "run/jobs.h"
#include "run/metrics.h"
#include "run/run_commands.h"
#include "run/run_driver.h"
#include "run/run_messages.h"
#include "sweep/run_state.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

// The last three fields stay zero, so runs begun at 00:10 and 23:50 of one local day carry the
// same value.
DateValue Today() {
    const SYSTEMTIME now = LocalNow();
    return DateValue{now.wYear, now.wMonth, now.wDay, 0, 0, 0};
}

}  // namespace

int RunParsedCommand(const Command& command, const std::string& startDirectory,
                     const LogTarget& log) {
    switch (command.kind) {
        case CommandKind::Help:
            ShowRunMessage(HelpScreenText(), false);
            return kExitCompleted;
        case CommandKind::Version:
            ShowRunMessage(VersionText(), false);
            return kExitCompleted;
        case CommandKind::OptionError:
            ShowRunMessage(command.optionError + "\r\n\r\nenter Agedrop -? for more information.",
                           true);
            return kExitArgumentError;
        case CommandKind::DaysError:
            ShowRunMessage(DaysErrorText(command.daysText), true);
            ShowRunDiagnostic(command.daysProblem);
            return kExitArgumentError;
        case CommandKind::PathError: {
            ShowRunMessage(PathErrorText(command.pathText), true);
            ShowRunDiagnostic(command.pathProblem);
            return kExitArgumentError;
        }
        case CommandKind::Run:
            break;
    }
    // RunDriver is passed just the paths and the log; the rest of the command has to be in
    // RunState before the call.
    RunState.AgeDays = command.ageDays;
    RunState.Recurse = command.recurse;
    RunState.DeleteMode = command.deleteMode;
    RunState.Options = command.options;
    return RunDriver(startDirectory, command.pathText, log);
}

int Main() {
    // Set before the dispatch, since --jobs lines read it from RunState too.
    RunState.RunDate = Today();
    const std::string startDirectory = CurrentDirectory();
    const std::string argumentText = ArgumentText();
    if (IsRunCommand(argumentText)) return RunCommandMain(argumentText, RunState.RunDate);
    if (IsJobsCommand(argumentText)) return RunJobsMain(argumentText, startDirectory);
    const Command command = ParseArgumentText(argumentText);
    const LogTarget log{ProgramBaseName(), false};
    // A refused path or age is still measured if --metrics was read before it, with exit status 2.
    const bool measured = !command.options.metrics.empty() && command.kind != CommandKind::Help &&
                          command.kind != CommandKind::Version;
    if (!measured) return RunParsedCommand(command, startDirectory, log);
    // The series is named by the directory as the run completed it.
    const RunMetrics metrics = MeasureRun("directory", command.pathText, [&] {
        return RunParsedCommand(command, startDirectory, log);
    });
    // Where the OS shows no standard error (the Windows GUI program), a file
    // that cannot be written is shown in a message, as a log that cannot be
    // written is; the sweep's own lines are in its log.
    TakeCommandOutput();
    // A failed metrics file leaves the exit status as the run set it.
    if (!WriteMetricsFile(command.options.metrics, {metrics})) EndCommandOutput(true);
    return metrics.exitStatus;
}
