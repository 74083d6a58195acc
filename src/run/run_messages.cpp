/*
 * Sends a run's messages to the platform's message display or, while a job label is set, to the
 * diagnostics as one line headed by that label.
 */
#include "run/run_messages.h"

#include "platform/platform.h"

namespace {

std::string currentJob;

}  // namespace

void ShowRunMessage(const std::string& text, bool isError) {
    if (currentJob.empty()) {
        platform::ShowMessage(text, isError);
        return;
    }
    ShowRunDiagnostic(text.substr(0, text.find_first_of("\r\n")));
}

void ShowRunDiagnostic(const std::string& text) {
    platform::WriteDiagnostic(currentJob.empty() ? text : currentJob + ": " + text);
}

void SetMessageJob(const std::string& label) { currentJob = label; }
