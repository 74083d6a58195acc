// Windows implementation of trash_records.h: the store of run records, one
// file per run in %LOCALAPPDATA%\Agedrop\runs, a directory whose access list
// grants the user alone. A record is held open shared for reading only, so
// that a second process asking to hold it is told it is busy.
// The shell and security headers before internal.h, which makes way for
// platform.h's names.
#include <windows.h>
// windows.h first.
#include <aclapi.h>
#include <shlobj.h>

#include <memory>

#include "platform/trash_records.h"
#include "platform/windows/handle.h"
#include "platform/windows/internal.h"
#include "platform/windows/recycle_bin.h"

namespace platform {
using windows_platform::ErrorText;
using windows_platform::Handle;
using windows_platform::IdentityOfPath;
using windows_platform::SearchHandle;
using windows_platform::ToAnsi;
using windows_platform::ToWide;

namespace {

// The store's directory, "" when the user has none.
std::wstring StoreDirectory() {
    wchar_t base[MAX_PATH] = L"";
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base))) {
        const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return L"";
    }
    std::wstring directory = base;
    if (directory.empty()) return L"";
    if (directory.back() != L'\\') directory += L'\\';
    return directory + L"Agedrop\\runs";
}

bool IsRunId(const std::string& name) {
    return !name.empty() && name[0] != '.' &&
           name.find_first_not_of(
               "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.") ==
               std::string::npos;
}

Error Failure(const char* operation, const std::string& path, DWORD code) {
    return Error{static_cast<int>(code), ErrorText(operation, path, code)};
}

// The user's own SID, copied out of the process token.
std::vector<unsigned char> UserSid() {
    Handle token;
    std::vector<unsigned char> sid;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return sid;
    ::DWORD size = 0;
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size > 0 && GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) {
        const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        sid.assign(static_cast<unsigned char*>(user),
                   static_cast<unsigned char*>(user) + GetLengthSid(user));
    }
    return sid;
}

// An access list with one entry: the user, full control, inherited by
// everything made inside. The caller's buffer holds it.
PACL PrivateAcl(std::vector<unsigned char>& sid, std::vector<unsigned char>& buffer) {
    if (sid.empty()) return nullptr;
    buffer.assign(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sid.size(), 0);
    const auto acl = reinterpret_cast<PACL>(buffer.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                               FILE_ALL_ACCESS, sid.data()))
        return nullptr;
    return acl;
}

// Gives `directory` the private access list, protected from what its parent
// would pass down.
Error MakePrivate(const std::wstring& directory) {
    std::vector<unsigned char> sid = UserSid();
    std::vector<unsigned char> aclBuffer;
    const PACL acl = PrivateAcl(sid, aclBuffer);
    if (acl == nullptr) return Failure("secure", ToAnsi(directory), GetLastError());
    std::wstring name = directory;
    const DWORD result = SetNamedSecurityInfoW(
        &name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, acl, nullptr);
    return result == ERROR_SUCCESS ? Error{} : Failure("secure", ToAnsi(directory), result);
}

// A directory as it stands, not a link to one.
bool IsPlainDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

Error MakeDirectory(const std::wstring& path) {
    if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        return IsPlainDirectory(path) ? Error{}
                                      : Error{0, "runs(" + ToAnsi(path) + "): not a directory"};
    return Failure("mkdir", ToAnsi(path), GetLastError());
}

struct Record {
    Handle file;
    std::string path;
};

Record* RecordOf(RecordHandle handle) { return reinterpret_cast<Record*>(handle); }

// What a held record is opened for: every write lands at the end.
constexpr DWORD kHeld = GENERIC_READ | FILE_APPEND_DATA;

// A record opened, never through a link. A held one shares reading and
// deletion alone, so that a second holder, which asks to write, is refused,
// while a reader, which shares writing, is not.
Error OpenRecordFile(const std::string& name, DWORD disposition, DWORD access, RecordHandle& record,
                     DWORD& code) {
    record = kNoRecord;
    code = 0;
    if (!IsRunId(name)) return Error{0, "runs(" + name + "): not a run"};
    const std::wstring path = StoreDirectory() + L"\\" + ToWide(name);
    auto opened = std::make_unique<Record>();
    opened->path = ToAnsi(path);
    const DWORD sharing = access == kHeld ? FILE_SHARE_READ | FILE_SHARE_DELETE
                                          : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    opened->file.Reset(CreateFileW(path.c_str(), access, sharing, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!opened->file) {
        code = GetLastError();
        return Failure("open", opened->path, code);
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(opened->file.Get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(opened->file.Get(), &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return Error{0, "runs(" + opened->path + "): not a record of yours"};
    }
    record = reinterpret_cast<RecordHandle>(opened.release());
    return Error{};
}

}  // namespace

std::string RecordStorePath() { return ToAnsi(StoreDirectory()); }

Error OpenRecordStore(bool make, bool& exists) {
    exists = false;
    const std::wstring store = StoreDirectory();
    if (store.empty()) return Error{0, "runs: no local application data folder"};
    if (IsPlainDirectory(store)) {
        exists = true;
        return make ? MakePrivate(store) : Error{};
    }
    const DWORD attributes = GetFileAttributesW(store.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return Error{0, "runs(" + ToAnsi(store) + "): not a directory"};
    if (!make) return Error{};
    Error error = MakeDirectory(store.substr(0, store.rfind(L'\\')));
    if (!error) error = MakeDirectory(store);
    if (!error) error = MakePrivate(store);
    exists = !error;
    return error;
}

Error ListRecordNames(std::vector<std::string>& names) {
    names.clear();
    const std::wstring store = StoreDirectory();
    WIN32_FIND_DATAW entry;
    const SearchHandle search(FindFirstFileW((store + L"\\*").c_str(), &entry));
    if (!search) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND ? Error{} : Failure("list", ToAnsi(store), code);
    }
    do {
        const std::string name = ToAnsi(entry.cFileName);
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsRunId(name) &&
            ToWide(name) == entry.cFileName)
            names.push_back(name);
    } while (FindNextFileW(search.Get(), &entry));
    const DWORD code = GetLastError();
    return code == ERROR_NO_MORE_FILES ? Error{} : Failure("list", ToAnsi(store), code);
}

Error CreateRecord(const std::string& name, RecordHandle& record, bool& taken) {
    DWORD code = 0;
    Error error = OpenRecordFile(name, CREATE_NEW, kHeld, record, code);
    taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    return taken ? Error{} : error;
}

Error OpenRecord(const std::string& name, bool skipBusy, RecordHandle& record, bool& busy) {
    DWORD code = 0;
    Error error = OpenRecordFile(name, OPEN_EXISTING, kHeld, record, code);
    busy = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    if (!busy) return error;
    if (skipBusy) return Error{};
    busy = false;
    return Error{static_cast<int>(code),
                 "runs(" + RecordStorePath() + "\\" + name + "): in use by a run still going"};
}

Error OpenRecordToRead(const std::string& name, RecordHandle& record) {
    DWORD code = 0;
    return OpenRecordFile(name, OPEN_EXISTING, GENERIC_READ, record, code);
}

Error RecordFactsOf(RecordHandle record, RecordFacts& facts) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(RecordOf(record)->file.Get(), &information))
        return Failure("stat", RecordOf(record)->path, GetLastError());
    facts.size = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
    const std::uint64_t written =
        (static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
        information.ftLastWriteTime.dwLowDateTime;
    // 100-nanosecond steps since 1601 to seconds since 1970.
    facts.modifiedSeconds = static_cast<std::int64_t>(written / 10000000) - 11644473600LL;
    return Error{};
}

Error ReadRecord(RecordHandle record, std::int64_t offset, std::size_t most, std::string& bytes) {
    bytes.assign(most, '\0');
    std::size_t got = 0;
    while (got < most) {
        OVERLAPPED at{};
        const std::uint64_t position = static_cast<std::uint64_t>(offset) + got;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const DWORD chunk = most - got > 0x40000000 ? 0x40000000 : static_cast<DWORD>(most - got);
        ::DWORD read = 0;
        if (!ReadFile(RecordOf(record)->file.Get(), &bytes[got], chunk, &read, &at)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF) break;
            bytes.clear();
            return Failure("read", RecordOf(record)->path, code);
        }
        if (read == 0) break;
        got += read;
    }
    bytes.resize(got);
    return Error{};
}

// The handle has append access only: every write lands at the end.
Error AppendToRecord(RecordHandle record, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk =
            bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        ::DWORD written = 0;
        if (!WriteFile(RecordOf(record)->file.Get(), bytes.data(), chunk, &written, nullptr) ||
            written == 0)
            return Failure("write", RecordOf(record)->path, GetLastError());
        bytes.remove_prefix(written);
    }
    return Error{};
}

Error CloseRecord(RecordHandle record) {
    std::unique_ptr<Record> closing(RecordOf(record));
    // The close of a record written to can be the first to tell of a failed write.
    if (const DWORD failure = closing->file.Close())
        return Failure("close", closing->path, failure);
    return Error{};
}

// Opened for each line, shared as a held record is: one purge at a time
// writes it whole.
Error AppendToPurgeLog(std::string_view line) {
    RecordHandle log = kNoRecord;
    DWORD code = 0;
    if (Error error = OpenRecordFile("purged.log", OPEN_ALWAYS, kHeld, log, code)) return error;
    Error error = AppendToRecord(log, line);
    const Error closed = CloseRecord(log);
    return error ? error : closed;
}

bool windows_platform::IsRecordStore(const std::wstring& directory, const std::wstring& name) {
    if (CompareStringOrdinal(name.c_str(), -1, L"runs", -1, TRUE) != CSTR_EQUAL) return false;
    FileId entry, store;
    std::int64_t size = 0;
    return IdentityOfPath(directory + name, entry, size) &&
           IdentityOfPath(StoreDirectory(), store, size) && entry == store;
}

Error RemoveRecord(const std::string& name) {
    if (!IsRunId(name)) return Error{0, "runs(" + name + "): not a run"};
    const std::wstring path = StoreDirectory() + L"\\" + ToWide(name);
    if (!DeleteFileW(path.c_str())) return Failure("remove", ToAnsi(path), GetLastError());
    return Error{};
}

}  // namespace platform
