// Windows mechanics: who owns and who may write a file, read from the
// security descriptor of the handle that holds it.
#include <string>
#include <vector>

#include "platform/windows/handle.h"
#include "platform/windows/internal.h"
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

#include "platform/windows/win32_access.h"

namespace platform::windows_platform {

namespace {

// Checks an open file's owner and access list against the account this process runs as.
// CheckWriters and CheckOwner both go through ReadSecurityFacts, which copies the descriptor into
// SID strings and plain entries; the verdict then comes from ForeignWriterProblem or
// IsTrustedAccount. The descriptor and volume flags are read from the handle, so the path serves
// only for messages. A SID that cannot be converted becomes an empty string here, not an error.
std::string SidText(::PSID sid) {
    char* text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidA(sid, &text)) return "";
    // The system allocated the text, so it is copied before LocalFree releases it.
    std::string copy = text;
    LocalFree(text);
    return copy;
}

// "DOMAIN\name" where the system knows the account, else the SID itself.
std::string AccountName(const std::string& sidText) {
    if (sidText.empty()) return "an account that could not be read";
    ::PSID sid = nullptr;
    if (!ConvertStringSidToSidA(sidText.c_str(), &sid)) return sidText;
    char name[256];
    char domain[256];
    ::DWORD nameSize = sizeof name;
    ::DWORD domainSize = sizeof domain;
    SID_NAME_USE use;
    // A name or domain too long for its buffer fails the lookup just as an unknown account does,
    // and the SID text is returned.
    const bool found = LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use);
    LocalFree(sid);
    if (!found) return sidText;
    // Some accounts have no domain: S-1-1-0 gives plain "Everyone", while S-1-5-32-544 gives
    // "BUILTIN\Administrators" on an English system.
    return domain[0] == '\0' ? name : std::string(domain) + "\\" + name;
}

// Takes the user from the process token, not from a thread's; empty when the token cannot be
// opened or read.
std::string RunnerSid() {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return "";
    // Receives a TOKEN_USER followed by the SID it points to, hence the alignment; the SID must be
    // turned into text while this buffer lives.
    alignas(TOKEN_USER) char buffer[256];
    ::DWORD size = 0;
    const bool read = GetTokenInformation(token.Get(), TokenUser, buffer, sizeof buffer, &size);
    token.Reset();
    return read ? SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : "";
}

// `owner` and `list` point into `descriptor`, so everything needed is copied out before the single
// LocalFree, which the early return inside the loop has to make as well.
Error ReadSecurityFacts(::HANDLE handle, const std::string& path, SecurityFacts& facts) {
    ::PSID owner = nullptr;
    ::PACL list = nullptr;
    ::PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD failure = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                          &owner, nullptr, &list, nullptr, &descriptor);
    if (failure != ERROR_SUCCESS) return SystemError("security", path, failure);
    facts.owner = SidText(owner);
    // A null list grants everyone full access, while an empty one grants nobody any. Both leave
    // `entries` empty, so only this flag tells them apart.
    facts.hasAccessList = list != nullptr;
    facts.entries.clear();
    for (DWORD index = 0; list != nullptr && index < list->AceCount; ++index) {
        void* ace = nullptr;
        if (!GetAce(list, index, &ace)) {
            LocalFree(descriptor);
            return SystemError("security", path, GetLastError());
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Entry types not read below are still recorded, with mask 0 and no trustee, so that the
        // rule sees their type.
        AccessEntry entry{header->AceType, header->AceFlags, 0, ""};
        // Allowed, denied and their callback forms share this layout; the
        // rule refuses the object forms without reading them.
        if (header->AceType == kAccessAllowedEntry || header->AceType == kAccessDeniedEntry ||
            header->AceType == kAccessAllowedCallbackEntry ||
            header->AceType == kAccessDeniedCallbackEntry) {
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            entry.mask = allowed->Mask;
            // SidStart is only the first DWORD of the SID; the rest follows it inside the entry.
            entry.trustee = SidText(const_cast<::DWORD*>(&allowed->SidStart));
        }
        facts.entries.push_back(entry);
    }
    LocalFree(descriptor);
    return Error{};
}

}  // namespace

Error CheckWriters(::HANDLE handle, const char* operation, const std::string& path) {
    SecurityFacts facts;
    if (const Error error = ReadSecurityFacts(handle, path, facts)) return error;
    const std::string problem = ForeignWriterProblem(facts, RunnerSid(), AccountName);
    if (problem.empty()) return Error{};
    return Error{0, std::string(operation) + "(" + path + "): " + problem};
}

Error CheckOwner(::HANDLE handle, const char* operation, const std::string& path) {
    // A volume without access lists (FAT, exFAT) names Everyone as every
    // file's owner, and anyone may write every file there anyway.
    ::DWORD volumeFlags = 0;
    // Only a successful query that shows no access lists skips the owner check; if the query
    // itself fails, the owner is checked as usual.
    if (GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr,
                                      0) &&
        (volumeFlags & FILE_PERSISTENT_ACLS) == 0)
        return Error{};
    SecurityFacts facts;
    if (const Error error = ReadSecurityFacts(handle, path, facts)) return error;
    if (IsTrustedAccount(facts.owner, RunnerSid())) return Error{};
    return Error{0, std::string(operation) + "(" + path + "): owned by another account, " +
                        AccountName(facts.owner)};
}

}  // namespace platform::windows_platform
