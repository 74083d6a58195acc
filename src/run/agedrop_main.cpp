#include "run/agedrop_main.h"

#include "platform/platform.h"
#include "run/command_line.h"
#include "run/run_commands.h"
#include "run/run_driver.h"
#include "sweep/run_state.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

DateValue Today() {
    const SYSTEMTIME now = LocalNow();
    return DateValue{now.wYear, now.wMonth, now.wDay, 0, 0, 0};
}

}  // namespace

int Main() {
    RunState.RunDate = Today();
    const std::string startDirectory = CurrentDirectory();
    if (IsRunCommand(ArgumentText())) return RunCommandMain(ArgumentText(), RunState.RunDate);
    const Command command = ParseArgumentText(ArgumentText());

    switch (command.kind) {
        case CommandKind::Help:
            ShowMessage(HelpScreenText(), false);
            return kExitCompleted;
        case CommandKind::Version:
            ShowMessage(VersionText(), false);
            return kExitCompleted;
        case CommandKind::OptionError:
            ShowMessage(command.optionError + "\r\n\r\nenter Agedrop -? for more information.",
                        true);
            return kExitArgumentError;
        case CommandKind::DaysError:
            ShowMessage(DaysErrorText(command.daysText), true);
            WriteDiagnostic(command.daysProblem);
            return kExitArgumentError;
        case CommandKind::PathError: {
            ShowMessage(PathErrorText(command.pathText), true);
            WriteDiagnostic(command.pathProblem);
            return kExitArgumentError;
        }
        case CommandKind::Run:
            break;
    }
    RunState.AgeDays = command.ageDays;
    RunState.Recurse = command.recurse;
    RunState.DeleteMode = command.deleteMode;
    RunState.Options = command.options;
    return RunDriver(startDirectory, command.pathText);
}
