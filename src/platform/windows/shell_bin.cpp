// The Recycle Bin's own folder: its items through IShellFolder2, and its
// restore and delete through an item's context menu, so that the bin keeps
// its own books (Windows' $I files, Wine's FreeDesktop info files).
#include "platform/windows/shell_bin.h"

#include <shlwapi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/hex_text.h"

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
    std::string word;
    AppendPercentEncoded(word, text, [](unsigned char c) { return c <= ' ' || c == '%'; });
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

namespace {

// The bytes a "Size" text stands for: Wine writes whole KB, rounded up ("1
// KB" for 6 bytes, "0 KB" for none), with the locale's digit grouping; a
// bare number (or "N bytes") is exact. Anything else is not read.
void SizeRange(const std::wstring& text, std::int64_t& from, std::int64_t& to) {
    std::int64_t number = 0;
    std::wstring unit;
    bool digits = false;
    for (const wchar_t c : text) {
        if (c >= L'0' && c <= L'9') {
            if (!unit.empty() || number > (INT64_MAX - 9) / 10) return;
            number = number * 10 + (c - L'0');
            digits = true;
        } else if (IsCharAlphaW(c)) {
            unit += c;
        }
    }
    if (!digits) return;
    if (unit.empty() || unit == L"bytes") {
        from = to = number;
    } else if (unit == L"KB" && number <= INT64_MAX / 1024) {
        from = number == 0 ? 0 : number * 1024 - 1023;
        to = number * 1024;
    }
}

// The minute a date text of the shell stands for, read as the locale's short
// date (its order of day, month and year) and a time without seconds, in
// local time: from its first second to its last, since 1970.
void MinuteRange(const std::wstring& text, std::int64_t& from, std::int64_t& to) {
    std::vector<long> numbers;
    std::vector<std::wstring> words;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at;
        if (text[at] >= L'0' && text[at] <= L'9') {
            long number = 0;
            while (end < text.size() && text[end] >= L'0' && text[end] <= L'9' && number < 100000)
                number = number * 10 + (text[end++] - L'0');
            numbers.push_back(number);
        } else if (IsCharAlphaW(text[at])) {
            while (end < text.size() && IsCharAlphaW(text[end])) ++end;
            words.push_back(text.substr(at, end - at));
        } else {
            ++end;
        }
        at = end;
    }
    wchar_t pattern[80] = L"", morning[16] = L"", evening[16] = L"";
    if (numbers.size() != 5 || !GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, pattern, 80))
        return;
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_S1159, morning, 16);
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_S2359, evening, 16);
    // Day, month and year in the order the pattern names them.
    const std::wstring order = pattern;
    std::vector<std::pair<std::size_t, wchar_t>> fields;
    for (const wchar_t field : {L'd', L'M', L'y'}) {
        const std::size_t at = order.find(field);
        if (at == std::wstring::npos) return;
        fields.emplace_back(at, field);
    }
    std::sort(fields.begin(), fields.end());
    ::SYSTEMTIME time{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto value = static_cast<WORD>(numbers[i]);
        if (fields[i].second == L'd') time.wDay = value;
        if (fields[i].second == L'M') time.wMonth = value;
        if (fields[i].second == L'y') time.wYear = value < 100 ? value + 2000 : value;
    }
    time.wHour = static_cast<WORD>(numbers[3]);
    time.wMinute = static_cast<WORD>(numbers[4]);
    for (const std::wstring& word : words) {
        if (word == morning && time.wHour == 12) time.wHour = 0;
        if (word == evening && time.wHour < 12) time.wHour += 12;
    }
    ::FILETIME local{}, universal{};
    if (time.wHour > 23 || time.wMinute > 59 || !SystemTimeToFileTime(&time, &local) ||
        !LocalFileTimeToFileTime(&local, &universal))
        return;
    const std::uint64_t steps =
        (static_cast<std::uint64_t>(universal.dwHighDateTime) << 32) | universal.dwLowDateTime;
    // 100-nanosecond steps since 1601 to seconds since 1970.
    from = static_cast<std::int64_t>(steps / 10000000) - 11644473600LL;
    to = from + 59;
}

}  // namespace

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
    const std::wstring deleted = column(kDateDeleted);
    const std::wstring size = column(kSize);
    const std::wstring modified = column(kModified);
    item.deleted = OneWord(ToAnsi(deleted));
    item.sizeText = ToAnsi(size);
    item.modified = ToAnsi(modified);
    MinuteRange(deleted, item.deletedFrom, item.deletedTo);
    SizeRange(size, item.sizeFrom, item.sizeTo);
    MinuteRange(modified, item.modifiedFrom, item.modifiedTo);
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
        const bool fits = !entry.item.empty() ? item.Fingerprint() == entry.item
                                              : item.parsingName == entry.name &&
                                                    item.originalPath == entry.originalPath &&
                                                    item.deleted == entry.deletionDate;
        if (!fits) continue;
        several = found != nullptr;
        if (several) break;
        found = &item;
    }
    return found;
}

}  // namespace platform::windows_platform
