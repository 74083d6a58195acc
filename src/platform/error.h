// The one error type of the seam: every call that can fail returns one.
#pragma once

#include <string>

namespace platform {

struct Error {
    // The system's code (errno, GetLastError, a shell result); 0 when the
    // failure has no code of the system's, such as a refused owner.
    int code = 0;
    // "operation(path): reason"; empty when the call succeeded.
    std::string text;

    bool failed() const { return !text.empty(); }
    explicit operator bool() const { return failed(); }
};

}  // namespace platform
