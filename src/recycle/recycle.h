// Hands files to the shell for an undoable delete.
#pragma once

#include <string>
#include <vector>

// The paths each followed by NUL, the whole list closed by a second NUL.
std::string PathListText(const std::vector<std::string>& paths);
// 0 when the shell dealt with every file, else its result code unchanged.
int RecycleFiles(const std::vector<std::string>& paths);
