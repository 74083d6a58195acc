#include "recycle/recycle.h"

#include "log/run_log.h"
#include "platform/platform.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

std::string PathListText(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        text += path;
        text += '\0';
    }
    text += '\0';
    return text;
}

int RecycleFiles(const std::vector<std::string>& paths) {
    const std::string pathList = PathListText(paths);
    SHFILEOPSTRUCT operation;
    operation.wFunc = FO_DELETE;
    operation.pFrom = pathList.c_str();
    operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION;
    const int result = SHFileOperationA(operation);
    // A move whose record could not be written ends the run as the log would.
    if (result != 0 && !RunRecordProblem().empty()) throw RunLogError(RunRecordProblem());
    return result;
}
