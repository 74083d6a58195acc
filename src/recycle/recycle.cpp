#include "recycle/recycle.h"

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
    return SHFileOperationA(operation);
}
