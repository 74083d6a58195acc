// The Recycle Bin as the shell shows it: its folder, its items with their
// columns, and the commands of an item's context menu. Files that include
// this include no Win32 header before it.
#pragma once

#include <windows.h>
// windows.h first: the shell headers build on it.
#include <shlobj.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/windows/recycle_bin.h"

namespace platform::windows_platform {

// One item of the Recycle Bin, as the shell describes it.
struct BinItem {
    std::shared_ptr<ITEMIDLIST> child;  // relative to the bin
    // The shell's parsing name: on Windows the path of the item's own file,
    // under Wine the file's original name.
    std::string parsingName;
    std::string originalPath;  // "Original location" and the name
    std::wstring originalWidePath;
    std::string deleted;   // "Date deleted", as the shell writes it, blanks escaped
    std::string sizeText;  // "Size"
    std::string modified;  // "Date modified"
    // The item's own file, where the shell names one (Windows; Wine does not).
    std::wstring filePath;
    // What the columns stand for, as ranges (empty where a text cannot be
    // read): the dates in seconds since 1970, to the minute the shell
    // writes; the size in bytes, in the unit it writes.
    std::int64_t deletedFrom = 0, deletedTo = -1;
    std::int64_t sizeFrom = 0, sizeTo = -1;
    std::int64_t modifiedFrom = 0, modifiedTo = -1;

    // Everything the shell shows of the item, as one text.
    std::string Fingerprint() const;
};

class ShellBin {
  public:
    ShellBin() = default;
    ~ShellBin();
    ShellBin(const ShellBin&) = delete;
    ShellBin& operator=(const ShellBin&) = delete;

    // COM for this thread, and the bin's folder.
    Error Open();
    Error Items(std::vector<BinItem>& items);
    // The item's context-menu command `verb` ("undelete", "delete"), with
    // no UI; a menu that names no verbs (Wine's) is asked by `offset`. A
    // Yes/No question the command asks anyway is answered `answer`.
    Error Invoke(const BinItem& item, const char* verb, unsigned offset, int answer);

  private:
    BinItem Describe(ITEMIDLIST* child);

    bool comStarted_ = false;
    ITEMIDLIST* binList_ = nullptr;
    IShellFolder2* folder_ = nullptr;
};

// The item that `entry` names: the one the core took (entry.item, by its
// fingerprint), or where it took none, the one of the recorded parsing name,
// original path and deletion date; `several` when more than one item fits.
const BinItem* FindItem(const std::vector<BinItem>& items, const TrashEntry& entry, bool& several);

}  // namespace platform::windows_platform
