// Any argument text either asks for help, is refused with one of the
// argument errors, or yields run settings that pass both tests.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fake_platform.h"
#include "run/command_line.h"
#include "run/numeric_text.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        ResetFake();
        AddDirectory("/", {});
        AddDirectory("/tmp/", {});
        AddDirectory("/data 2019/", {});
        return true;
    }();
    (void)ready;
    // The first byte picks the locale's decimal separator.
    fake.decimalSeparator = size > 0 && (data[0] & 1) ? "," : ".";
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Command command = ParseArgumentText(text);
    switch (command.kind) {
        case CommandKind::Help:
            Require(IsHelpRequest(text));
            break;
        case CommandKind::Version:
            Require(IsVersionRequest(text));
            break;
        case CommandKind::OptionError:
            // Options are read only where the text begins with one.
            Require(text.compare(0, 2, "--") == 0);
            Require(command.optionError.compare(0, 11, "Invalid '--") == 0);
            break;
        case CommandKind::DaysError:
        case CommandKind::PathError:
            Require(!command.pathText.empty() && command.pathText.back() == '/');
            break;
        case CommandKind::Run: {
            std::int32_t ageDays = 0;
            Require(NumericTextToInt32(command.daysText, fake.decimalSeparator, ageDays));
            Require(ageDays == command.ageDays);
            Require(fake.directories.count(command.pathText) == 1);
            // An age alone never sweeps the root: the root must be named.
            Require(command.pathText != "/" || text.find('/') != std::string::npos);
            Require(text.find(command.pathText.substr(0, command.pathText.size() - 1)) !=
                    std::string::npos);
            break;
        }
    }
    return 0;
}
