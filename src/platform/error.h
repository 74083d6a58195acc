// The one error type of the seam and of the core: every call that can fail
// returns one, and a caller that drops it says so (see doc/design.md).
#pragma once

#include <string>
#include <utility>

namespace platform {

struct [[nodiscard]] Error {
    Error() = default;
    Error(int code, std::string text, std::string reason = "")
        : code(code), text(std::move(text)), reason(std::move(reason)) {}

    // The system's code (errno, GetLastError, a shell result); 0 when the
    // failure has no code of the system's, such as a refused owner.
    int code = 0;
    // "operation(path): reason"; empty when the call succeeded.
    std::string text;
    // The reason alone, where the caller's message names the file itself
    // ("undo(path): reason"); set by the calls that say so.
    std::string reason;

    bool failed() const { return !text.empty(); }
    explicit operator bool() const { return failed(); }
};

}  // namespace platform
