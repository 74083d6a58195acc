// The Recycle Bin's own folder: its items through IShellFolder2, and its
// restore and delete through an item's context menu, so that the bin keeps
// its own books (Windows' $I files, Wine's FreeDesktop info files).
#include "platform/windows/shell_bin.h"

#include <shlwapi.h>

#include <cstring>

namespace platform::windows_platform {

namespace {

// Columns of the Recycle Bin's folder, the same on Windows and under Wine.
enum BinColumn : UINT {
    kName = 0,
    kOriginalLocation = 1,
    kDateDeleted = 2,
    kSize = 3,
    kModified = 5
};

std::wstring ShellText(STRRET& text, const ITEMIDLIST* item) {
    wchar_t* wide = nullptr;
    if (FAILED(StrRetToStrW(&text, item, &wide)) || wide == nullptr) return L"";
    std::wstring copy = wide;
    CoTaskMemFree(wide);
    return copy;
}

// The shell's date as one word ("12/17/2026%2012:06%20AM"): a record keeps
// it between blanks, unescaped.
std::string OneWord(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string word;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > ' ' && c != '%') {
            word += c;
            continue;
        }
        word += '%';
        word += hex[byte >> 4];
        word += hex[byte & 15];
    }
    return word;
}

bool IsFullPath(const std::wstring& path) {
    return (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') ||
           path.compare(0, 2, L"\\\\") == 0;
}

Error ShellFailure(const char* operation, HRESULT result) {
    return Error{static_cast<int>(result), std::string(operation) + "(Recycle Bin): " +
                                               LastErrorText(static_cast<DWORD>(result))};
}

// Answers the Yes/No questions a command asks on this thread while it runs:
// the bin asks them even when told to show no UI (Wine's erase asks "Are
// you sure", and its restore asks before it would overwrite a file).
class PromptAnswer {
  public:
    explicit PromptAnswer(int answer) {
        answer_ = answer;
        hook_ = SetWindowsHookExW(WH_CBT, Activated, nullptr, GetCurrentThreadId());
    }
    ~PromptAnswer() {
        if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
    }
    PromptAnswer(const PromptAnswer&) = delete;
    PromptAnswer& operator=(const PromptAnswer&) = delete;

  private:
    static LRESULT CALLBACK Activated(int code, WPARAM window, LPARAM detail) {
        if (code == HCBT_ACTIVATE) {
            const auto dialog = reinterpret_cast<HWND>(window);
            char windowClass[16] = "";
            GetClassNameA(dialog, windowClass, sizeof windowClass);
            const HWND button = GetDlgItem(dialog, answer_);
            if (std::strcmp(windowClass, "#32770") == 0 && button != nullptr)
                PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(answer_, BN_CLICKED),
                             reinterpret_cast<LPARAM>(button));
        }
        return CallNextHookEx(nullptr, code, window, detail);
    }

    static int answer_;
    HHOOK hook_ = nullptr;
};
int PromptAnswer::answer_ = IDNO;

}  // namespace

std::string BinItem::Fingerprint() const {
    return parsingName + '\n' + originalPath + '\n' + deleted + '\n' + sizeText + '\n' + modified;
}

std::int64_t BinItem::SizeFromColumn() const {
    std::int64_t number = 0;
    for (const char c : sizeText)
        if (c >= '0' && c <= '9') number = number * 10 + (c - '0');
    // The shell writes sizes in KB ("1 KB" for 6 bytes), or a larger unit.
    const char* const units[] = {"KB", "MB", "GB", "TB"};
    std::int64_t scale = 1;
    for (const char* unit : units) {
        scale *= 1024;
        if (sizeText.find(unit) != std::string::npos) return number * scale;
    }
    return number;
}

ShellBin::~ShellBin() {
    if (folder_ != nullptr) folder_->Release();
    if (binList_ != nullptr) CoTaskMemFree(binList_);
    if (comStarted_) CoUninitialize();
}

Error ShellBin::Open() {
    const HRESULT started = CoInitialize(nullptr);
    comStarted_ = SUCCEEDED(started);
    IShellFolder* desktop = nullptr;
    HRESULT result = SHGetDesktopFolder(&desktop);
    if (FAILED(result)) return ShellFailure("open", result);
    result = SHGetSpecialFolderLocation(nullptr, CSIDL_BITBUCKET, &binList_);
    if (SUCCEEDED(result))
        result = desktop->BindToObject(binList_, nullptr, IID_IShellFolder2,
                                       reinterpret_cast<void**>(&folder_));
    desktop->Release();
    return FAILED(result) ? ShellFailure("open", result) : Error{};
}

BinItem ShellBin::Describe(ITEMIDLIST* child) {
    BinItem item;
    item.child.reset(child, CoTaskMemFree);
    STRRET text{};
    if (SUCCEEDED(folder_->GetDisplayNameOf(child, SHGDN_FORPARSING, &text)))
        item.parsingName = ToAnsi(ShellText(text, child));
    auto column = [&](UINT index) {
        SHELLDETAILS details{};
        return SUCCEEDED(folder_->GetDetailsOf(child, index, &details))
                   ? ShellText(details.str, child)
                   : std::wstring();
    };
    const std::wstring location = column(kOriginalLocation);
    const std::wstring name = column(kName);
    item.originalWidePath =
        location.empty() || location.back() == L'\\' ? location + name : location + L'\\' + name;
    item.originalPath = ToAnsi(item.originalWidePath);
    item.deleted = OneWord(ToAnsi(column(kDateDeleted)));
    item.sizeText = ToAnsi(column(kSize));
    item.modified = ToAnsi(column(kModified));
    // Windows gives the item's file as its parsing name and its path; Wine
    // gives the bare original name for both.
    wchar_t path[MAX_PATH] = L"";
    ITEMIDLIST* full = ILCombine(binList_, child);
    if (full != nullptr && SHGetPathFromIDListW(full, path) && IsFullPath(path))
        item.filePath = path;
    ILFree(full);
    return item;
}

Error ShellBin::Items(std::vector<BinItem>& items) {
    items.clear();
    IEnumIDList* listing = nullptr;
    const HRESULT result = folder_->EnumObjects(
        nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, &listing);
    if (FAILED(result)) return ShellFailure("list", result);
    if (listing == nullptr) return Error{};  // S_FALSE: nothing to list
    ITEMIDLIST* child = nullptr;
    while (listing->Next(1, &child, nullptr) == S_OK) items.push_back(Describe(child));
    listing->Release();
    return Error{};
}

Error ShellBin::Invoke(const BinItem& item, const char* verb, unsigned offset, int answer) {
    IContextMenu* menu = nullptr;
    const ITEMIDLIST* children[] = {item.child.get()};
    HRESULT result = folder_->GetUIObjectOf(nullptr, 1, children, IID_IContextMenu, nullptr,
                                            reinterpret_cast<void**>(&menu));
    if (FAILED(result)) return ShellFailure(verb, result);
    const HMENU popup = CreatePopupMenu();
    constexpr UINT kFirst = 1;
    result = menu->QueryContextMenu(popup, 0, kFirst, 0x7fff, CMF_NORMAL);
    // The command by its verb; where no command names one, by offset.
    bool namesVerbs = false, hasVerb = false, hasOffset = false;
    for (int position = 0; SUCCEEDED(result) && position < GetMenuItemCount(popup); ++position) {
        const UINT id = GetMenuItemID(popup, position);
        if (id == static_cast<UINT>(-1) || id < kFirst) continue;
        hasOffset = hasOffset || id - kFirst == offset;
        wchar_t name[64] = L"";
        if (SUCCEEDED(menu->GetCommandString(id - kFirst, GCS_VERBW, nullptr,
                                             reinterpret_cast<char*>(name), 64))) {
            namesVerbs = true;
            hasVerb = hasVerb || ToAnsi(name) == verb;
        }
    }
    CMINVOKECOMMANDINFO command{};
    command.cbSize = sizeof command;
    command.fMask = CMIC_MASK_FLAG_NO_UI;
    command.nShow = SW_HIDE;
    command.lpVerb = namesVerbs ? verb : MAKEINTRESOURCEA(offset);
    if (SUCCEEDED(result) && !(namesVerbs ? hasVerb : hasOffset)) result = E_NOTIMPL;
    if (SUCCEEDED(result)) {
        PromptAnswer prompts(answer);
        result = menu->InvokeCommand(&command);
    }
    DestroyMenu(popup);
    menu->Release();
    return FAILED(result) ? ShellFailure(verb, result) : Error{};
}

const BinItem* FindItem(const std::vector<BinItem>& items, const TrashEntry& entry, bool& several) {
    const BinItem* found = nullptr;
    several = false;
    for (const BinItem& item : items) {
        if (item.parsingName != entry.name || item.originalPath != entry.originalPath ||
            item.deleted != entry.deletionDate)
            continue;
        several = found != nullptr;
        if (several) break;
        found = &item;
    }
    return found;
}

}  // namespace platform::windows_platform
