// Whether a job file or the directory of job files could have been written by
// another account than the trusted ones: the rule the Windows mechanics apply
// to a security descriptor read from the open handle, written against plain
// records so that the tests can hand it any descriptor. No OS header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

constexpr char kSystemSid[] = "S-1-5-18";
constexpr char kAdministratorsSid[] = "S-1-5-32-544";
constexpr char kTrustedInstallerSid[] =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// Never in a token: an entry for it grants nothing on the object itself.
constexpr char kCreatorOwnerSid[] = "S-1-3-0";
// Stands for the owner, who is checked on its own.
constexpr char kOwnerRightsSid[] = "S-1-3-4";

constexpr std::uint8_t kAccessAllowedEntry = 0x0;
constexpr std::uint8_t kAccessDeniedEntry = 0x1;
constexpr std::uint8_t kAccessDeniedObjectEntry = 0x6;
constexpr std::uint8_t kAccessAllowedCallbackEntry = 0x9;
constexpr std::uint8_t kAccessDeniedCallbackEntry = 0xA;
constexpr std::uint8_t kAccessDeniedCallbackObjectEntry = 0xC;
constexpr std::uint8_t kInheritOnlyFlag = 0x08;

// Rights that let their holder change what the file says, or add a file
// (0x2, 0x4 on a directory), or give themselves those rights, or take the
// file or the directory away (DELETE; FILE_DELETE_CHILD on a directory) so
// that another may stand in its place.
constexpr std::uint32_t kWriteData = 0x2;
constexpr std::uint32_t kAppendData = 0x4;
constexpr std::uint32_t kDeleteChild = 0x40;
constexpr std::uint32_t kDelete = 0x10000;
constexpr std::uint32_t kWriteAccessList = 0x40000;
constexpr std::uint32_t kWriteOwner = 0x80000;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kWritingRights = kWriteData | kAppendData | kDeleteChild | kDelete |
                                         kWriteAccessList | kWriteOwner | kGenericAll |
                                         kGenericWrite;

struct AccessEntry {
    std::uint8_t type;
    std::uint8_t flags;
    std::uint32_t mask;
    std::string trustee;  // a SID as text, "S-1-5-18"
};

struct SecurityFacts {
    std::string owner;   // a SID as text
    bool hasAccessList;  // without one, everyone may do everything
    std::vector<AccessEntry> entries;
};

// An account that could not be read ("") is never trusted, even when the
// runner's could not be read either.
inline bool IsTrustedAccount(const std::string& sid, const std::string& runner) {
    if (sid.empty()) return false;
    return sid == kSystemSid || sid == kAdministratorsSid || sid == kTrustedInstallerSid ||
           sid == runner;
}

// Empty when only Administrators, SYSTEM, TrustedInstaller or the runner
// own the object or could write it; else why not, accounts named by
// `nameOf`. Deny entries are passed over: that only ever refuses more.
inline std::string ForeignWriterProblem(
    const SecurityFacts& facts, const std::string& runner,
    const std::function<std::string(const std::string&)>& nameOf) {
    if (!IsTrustedAccount(facts.owner, runner))
        return "owned by " + nameOf(facts.owner) +
               ", not Administrators, SYSTEM, TrustedInstaller or you";
    if (!facts.hasAccessList) return "writable by everyone (it has no access list)";
    for (const AccessEntry& entry : facts.entries) {
        if ((entry.flags & kInheritOnlyFlag) != 0) continue;
        switch (entry.type) {
            case kAccessDeniedEntry:
            case kAccessDeniedObjectEntry:
            case kAccessDeniedCallbackEntry:
            case kAccessDeniedCallbackObjectEntry:
                continue;
            case kAccessAllowedEntry:
            case kAccessAllowedCallbackEntry:
                break;
            default:
                return "an access entry of a kind not checked here (type " +
                       std::to_string(entry.type) + ")";
        }
        if ((entry.mask & kWritingRights) == 0 || IsTrustedAccount(entry.trustee, runner) ||
            entry.trustee == kCreatorOwnerSid || entry.trustee == kOwnerRightsSid)
            continue;
        return "writable by " + nameOf(entry.trustee);
    }
    return "";
}

}  // namespace platform
