// What --undo and --purge share: a progress line and the naming of a file
// that could not be dealt with.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "records/recorded_runs.h"

namespace records {

// One line at a terminal, renewed at most twice a second.
class Progress {
  public:
    explicit Progress(const char* verb)
        : verb_(verb),
          watched_(platform::IsWatchedByUser()),
          last_(platform::MonotonicMilliseconds()) {}
    ~Progress() {
        if (shown_) platform::ShowProgress("");
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void Note(std::size_t done) {
        if (!watched_ || (done & 255) != 0 || platform::MonotonicMilliseconds() - last_ < 500)
            return;
        last_ = platform::MonotonicMilliseconds();
        shown_ = true;
        platform::ShowProgress(std::string("agedrop: ") + verb_ + ", " + std::to_string(done) +
                               " files so far");
    }

  private:
    const char* verb_;
    bool watched_;
    bool shown_ = false;
    std::int64_t last_;
};

inline void NameFailure(const char* action, const std::string& originalPath,
                        const std::string& reason, RunOutcome& outcome) {
    platform::WriteDiagnostic(std::string(action) + "(" + originalPath + "): " + reason);
    ++outcome.failed;
}

}  // namespace records
