// The Windows mechanics of the run records on real files, under Wine: the
// record store, the way back, and a file's way through the Recycle Bin's own
// folder. XDG_DATA_HOME names a directory of the build, where Wine keeps the
// Recycle Bin's files.
#include <windows.h>
// windows.h first.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/trash_records.h"

namespace {

using platform::Error;
using platform::FileId;

// A directory of this run's own, removed at its end.
std::string ScratchDirectory() {
    // The first call makes the directory and later calls return the same path, because a
    // function-local static is initialised once. Process id and tick count together keep the
    // directories of separate runs apart. The path ends in a backslash, so callers append a file
    // name directly.
    static const std::string directory = [] {
        char temporary[MAX_PATH];
        GetTempPathA(MAX_PATH, temporary);
        std::string path = std::string(temporary) + "agedrop-records-" +
                           std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount64()) + "\\";
        CreateDirectoryA(path.c_str(), nullptr);
        return path;
    }();
    return directory;
}

// Test environment whose TearDown runs after all tests have finished, so files one test leaves in
// the scratch directory stay there until the end.
class RemoveScratch : public ::testing::Environment {
  public:
    void TearDown() override {
        std::string from = ScratchDirectory();
        // The shell takes a list of paths, each ended by a null and the whole list by one more.
        // Overwriting the closing backslash ends the path and also drops the separator: "C:\T\x\"
        // becomes "C:\T\x" followed by nulls. Without the second null the shell would read on past
        // the string.
        from.back() = '\0';
        from += '\0';
        SHFILEOPSTRUCTA operation{};
        operation.wFunc = FO_DELETE;
        operation.pFrom = from.c_str();
        // FOF_ALLOWUNDO is left out, so the directory is deleted outright and does not itself go
        // to the Recycle Bin. The flags given keep dialogs from holding up an unattended run.
        operation.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
        SHFileOperationA(&operation);
    }
};
// The variable exists so that registration happens during static initialisation, before the tests
// run. GoogleTest takes ownership of the object and deletes it.
const auto* const removeScratch = ::testing::AddGlobalTestEnvironment(new RemoveScratch);

// Creates the file, or empties an existing one, and sets its write time last, since writing the
// bytes would itself update that time. A failed assertion leaves this helper only; the calling
// test goes on.
void WriteFileWithTime(const std::string& path, const std::string& bytes, FILETIME written) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD done = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    SetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
}

// Gives "(missing)" for a file that cannot be opened for whatever reason, and otherwise at most
// its first 256 bytes, which is ample for the short texts used here.
std::string Contents(const std::string& path, FILETIME* written = nullptr) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(missing)";
    char buffer[256];
    DWORD got = 0;
    ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    if (written != nullptr) GetFileTime(file, nullptr, nullptr, written);
    CloseHandle(file);
    return std::string(buffer, got);
}

FileId IdentityOf(const std::string& path) {
    // Access 0 asks for attributes only, and the backup flag lets a directory be opened the same
    // way as a file.
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    FileId identity;
    identity.volume = information.dwVolumeSerialNumber;
    // The index comes as two 32-bit halves: high 1 and low 2 give 0x100000002. The cast comes
    // before the shift because shifting a 32-bit value by 32 is undefined.
    identity.number =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return identity;
}

TEST(WindowsRecords, StoreHoldsRecordsOneProcessAtATime) {
    bool exists = false;
    ASSERT_FALSE(platform::OpenRecordStore(true, exists).failed());
    ASSERT_TRUE(exists);
    // The process id keeps test processes running at the same time from claiming each other's
    // record.
    const std::string name = "test-" + std::to_string(GetCurrentProcessId());

    platform::RecordHandle record = platform::kNoRecord;
    bool taken = true;
    ASSERT_FALSE(platform::CreateRecord(name, record, taken).failed());
    EXPECT_FALSE(taken);
    platform::RecordHandle second = platform::kNoRecord;
    // A name already in use is not an error: the call succeeds and says so through `taken`.
    EXPECT_FALSE(platform::CreateRecord(name, second, taken).failed());
    EXPECT_TRUE(taken);

    EXPECT_FALSE(platform::AppendToRecord(record, "start\n").failed());
    EXPECT_FALSE(platform::AppendToRecord(record, "file 1\n").failed());
    std::string bytes;
    // Offset 6 steps over the six bytes of "start\n", and the next four are "file".
    EXPECT_FALSE(platform::ReadRecord(record, 6, 4, bytes).failed());
    EXPECT_EQ(bytes, "file");
    // Asking for more than there is gives what there is, and the output string is replaced rather
    // than added to.
    EXPECT_FALSE(platform::ReadRecord(record, 0, 100, bytes).failed());
    EXPECT_EQ(bytes, "start\nfile 1\n");
    platform::RecordFacts facts;
    EXPECT_FALSE(platform::RecordFactsOf(record, facts).failed());
    EXPECT_EQ(facts.size, 13);
    EXPECT_GT(facts.modifiedSeconds, 1577836800);  // after 2020

    // Held: another opening is told so, or refused.
    bool busy = false;
    // The third argument chooses how a held record is reported: with true the call succeeds and
    // sets `busy`, with false it fails with a text saying who holds it.
    EXPECT_FALSE(platform::OpenRecord(name, true, second, busy).failed());
    EXPECT_TRUE(busy);
    const Error refused = platform::OpenRecord(name, false, second, busy);
    EXPECT_NE(refused.text.find("in use by a run still going"), std::string::npos) << refused.text;
    // Read meanwhile, as --runs lists a run still going.
    ASSERT_FALSE(platform::OpenRecordToRead(name, second).failed());
    EXPECT_FALSE(platform::ReadRecord(second, 0, 5, bytes).failed());
    EXPECT_EQ(bytes, "start");
    EXPECT_FALSE(platform::CloseRecord(second).failed());

    std::vector<std::string> names;
    EXPECT_FALSE(platform::ListRecordNames(names).failed());
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
    EXPECT_FALSE(platform::CloseRecord(record).failed());
    // The same opening that was refused above succeeds once the writing handle is closed, so it is
    // the open handle that holds the record, not its existence.
    ASSERT_FALSE(platform::OpenRecord(name, false, record, busy).failed());
    EXPECT_FALSE(busy);
    EXPECT_FALSE(platform::CloseRecord(record).failed());
    EXPECT_FALSE(platform::RemoveRecord(name).failed());
    EXPECT_FALSE(platform::ListRecordNames(names).failed());
    EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end());

    // None of these may become a record name: an empty one, one that climbs out of the directory,
    // one with a leading dot, one with a separator. The call must fail outright, not merely report
    // the name as taken.
    for (const char* notARun : {"", "..\\x", ".hidden", "a/b"})
        EXPECT_TRUE(platform::CreateRecord(notARun, record, taken).failed()) << notARun;
}

// What the tests compare of an access list. An `entries` of -1 means that no list was read or that
// there is none, which differs from 0, a list that is present but empty.
struct AccessList {
    int entries = -1;
    bool isProtected = false;
};

// The access list `path` shows through a handle of its own.
AccessList AccessListOf(const std::string& path) {
    AccessList list;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
        return list;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // `acl` points into `descriptor`, so it is read before LocalFree and never freed by itself.
    if (acl != nullptr) list.entries = acl->AceCount;
    // Protected means that the directory takes no inherited entries from its parent.
    list.isProtected = (control & SE_DACL_PROTECTED) != 0;
    LocalFree(descriptor);
    return list;
}

// Whether a directory keeps the access list it is given: one of the test's
// own is given one entry, protected, and read back. Wine takes the list and
// keeps none: it shows one made from the directory's Unix mode (SYSTEM, the
// user, and Everyone reading). Asked of a fresh directory before the store is
// touched, so that the answer depends on nothing an earlier test left.
bool KeepsAccessLists() {
    const std::string directory = ScratchDirectory() + "kept-list";
    CreateDirectoryA(directory.c_str(), nullptr);
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    // The first call has no buffer and serves only to learn the size; the second fills the vector.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool known = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!known) return false;
    // The SID lies inside `user`, so that vector has to stay alive until the entry has been added.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    // ACCESS_ALLOWED_ACE already includes the first four bytes of the SID, so this sum is four
    // more than needed: for a 28-byte SID, 8 + 12 + 28 = 48 where 44 would do.
    std::vector<unsigned char> buffer(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    const auto acl = reinterpret_cast<PACL>(buffer.data());
    // The steps run in this order and stop at the first failure. The setter wants a writable name,
    // so it gets a temporary copy that lives until the call ends. The protected flag keeps out
    // inherited entries, which would otherwise spoil the count of one.
    if (!InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        SetNamedSecurityInfoA(&std::string(directory)[0], SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr) != ERROR_SUCCESS)
        return false;
    const AccessList kept = AccessListOf(directory);
    return kept.entries == 1 && kept.isProtected;
}

TEST(WindowsRecords, StoreGrantsTheUserAlone) {
    // Wine's ntdll exports this function and the one in Windows does not. The skip is therefore
    // possible under Wine only; on Windows the assertions below always run.
    const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    if (wine && !KeepsAccessLists()) GTEST_SKIP() << "Wine keeps no access list";
    bool exists = false;
    ASSERT_FALSE(platform::OpenRecordStore(true, exists).failed());
    const AccessList store = AccessListOf(platform::RecordStorePath());
    EXPECT_EQ(store.entries, 1);
    EXPECT_TRUE(store.isProtected);
}

// A rule that knows no recorded directory, refuses the single path in `refused` and logs each path
// it is asked about, in order. An empty answer from Refusal lets the walk go on. `asked` is
// mutable because Refusal is const.
class Rule : public platform::WayBackRule {
  public:
    const platform::DirectoryFacts* Recorded(const std::string&) const override { return nullptr; }
    std::string Refusal(const std::string& path, const platform::DirectoryFacts&,
                        const platform::DirectoryFacts&) const override {
        asked.push_back(path);
        return path == refused ? "refused " + path : "";
    }
    std::string refused;
    mutable std::vector<std::string> asked;
};

TEST(WindowsRecords, WayBackWalksFromTheRootAndMakesWhatIsMissing) {
    const std::string deep = ScratchDirectory() + "way\\back\\";
    Rule rule;
    platform::UndoDirectory directory;
    bool missing = false;
    // With the second argument false, an absent directory is reported through `missing` and is not
    // a failure; with true, the next call creates both levels.
    ASSERT_FALSE(platform::OpenDirectoryForUndo(deep, false, rule, directory, missing).failed());
    EXPECT_TRUE(missing);
    ASSERT_FALSE(platform::OpenDirectoryForUndo(deep, true, rule, directory, missing).failed());
    ASSERT_FALSE(missing);
    // The first three characters are the drive root, such as "C:\". Root first and target last
    // shows that the walk goes downwards.
    EXPECT_EQ(rule.asked.front(), deep.substr(0, 3));
    EXPECT_EQ(rule.asked.back(), deep);
    WriteFileWithTime(deep + "f.txt", "f", FILETIME{});
    FileId identity;
    EXPECT_TRUE(platform::IdentityIn(directory, "f.txt", identity));
    EXPECT_EQ(identity, IdentityOf(deep + "f.txt"));
    EXPECT_FALSE(platform::IdentityIn(directory, "none.txt", identity));
    directory = platform::UndoDirectory();  // closed

    // The refused directory is a parent of the target, so the walk has to stop partway, and the
    // rule's own words must come back as the error's reason. The trailing backslash matters, as
    // the rule compares whole strings.
    rule.refused = ScratchDirectory() + "way\\";
    const Error error = platform::OpenDirectoryForUndo(deep, true, rule, directory, missing);
    EXPECT_EQ(error.reason, "refused " + rule.refused);
}

// Keeps what the mover hands over, so that the test can compare it with the files afterwards. Note
// returns a reference, hence the string is a member that outlives the call.
class Recorder : public platform::MoveRecorder {
  public:
    Error Prepare(const std::string& trash, const std::string& directory) override {
        prepared.push_back(trash + "|" + directory);
        return Error{};
    }
    const std::string& Note(const platform::TrashPlacement& placement) override {
        noted.push_back(placement.entry);
        return mark;
    }
    void Retract() override {}
    void Entered(const std::string&, const platform::DirectoryFacts&, bool) override {}
    std::vector<std::string> prepared;
    std::vector<platform::TrashEntry> noted;
    std::string mark;
};

// Moved as the sweep moves a file: found in its directory's listing.
Error MoveAsSweep(const std::string& directory, const std::string& name) {
    platform::ListingHandle listing = 0;
    platform::ListingEntry entry;
    if (Error error = platform::OpenListing(directory, listing, entry)) return error;
    // Opening the listing already delivers the first entry, so it is compared before NextEntry is
    // called. The loop stops with `entry` on the wanted file, which is the one passed on to the
    // move.
    bool listed = entry.name == name;
    while (!listed && platform::NextEntry(listing, entry)) listed = entry.name == name;
    bool recordFailed = false;
    Error error =
        listed ? platform::MoveEntryToTrash(listing, entry, recordFailed) : Error{2, "not listed"};
    platform::CloseListing(listing);
    return error;
}

TEST(WindowsRecords, FileGoesThroughTheRecycleBinAndBack) {
    const std::string directory = ScratchDirectory() + "bin\\";
    CreateDirectoryA(directory.c_str(), nullptr);
    const FILETIME old{0x2a3b4c00, 0x01d5c000};  // in 2019
    WriteFileWithTime(directory + "old.txt", "old bytes", old);
    WriteFileWithTime(directory + "other.txt", "other", old);
    WriteFileWithTime(directory + "third.txt", "third", old);

    Recorder recorder;
    platform::SetMoveRecorder(&recorder);
    // Taken before the move, while the path still names this file; it is compared with the noted
    // entry and again with the restored file.
    const FileId moved = IdentityOf(directory + "old.txt");
    for (const char* name : {"old.txt", "other.txt", "third.txt"})
        ASSERT_FALSE(MoveAsSweep(directory, name).failed()) << name;
    // The recorder is a local object, so it is unhooked once the moves are done.
    platform::SetMoveRecorder(nullptr);
    ASSERT_EQ(recorder.noted.size(), 3u);
    EXPECT_EQ(recorder.prepared.front(), directory.substr(0, 3) + "|" + directory);
    platform::TrashEntry entry = recorder.noted.front();
    EXPECT_EQ(entry.originalPath, directory + "old.txt");
    EXPECT_EQ(entry.file, moved);
    // The file as the run saw it, and the bin's item showing the same.
    const std::int64_t oldSeconds =
        static_cast<std::int64_t>(
            ((static_cast<std::uint64_t>(old.dwHighDateTime) << 32) | old.dwLowDateTime) /
            10000000) -
        11644473600LL;
    EXPECT_EQ(entry.size, 9);
    // Both sides are whole Unix seconds. A FILETIME counts 100-nanosecond steps from 1601: divided
    // by 10,000,000 this one gives 13222287101, and taking off the 11644473600 seconds between
    // 1601 and 1970 leaves 1577813501.
    EXPECT_EQ(entry.modified, oldSeconds);
    // Finds the one item the bin shows for an entry, checks it against the entry and stores its
    // key there, for the restore or erase that follows. Size and times come as ranges, so the
    // exact values need only fall inside them.
    const auto takeItem = [](platform::TrashEntry& taken) {
        std::vector<platform::ShownTrashItem> shown;
        ASSERT_FALSE(platform::ShownTrashItems(taken, shown).failed());
        ASSERT_EQ(shown.size(), 1u);
        const platform::ShownTrashItem& item = shown.front();
        EXPECT_EQ(item.name, taken.name);
        EXPECT_EQ(item.originalPath, taken.originalPath);
        EXPECT_EQ(item.deletionDate, taken.deletionDate);
        EXPECT_TRUE(item.sizeFrom <= taken.size && taken.size <= item.sizeTo)
            << item.sizeFrom << ".." << item.sizeTo;
        EXPECT_TRUE(item.modifiedShown && item.modifiedFrom <= taken.modified &&
                    taken.modified <= item.modifiedTo)
            << item.modifiedFrom << ".." << item.modifiedTo << " " << taken.modified;
        const std::int64_t now = static_cast<std::int64_t>(time(nullptr));
        // The shown deletion range must overlap the last ten minutes: with `now` at 10000, it
        // starts no later than 10000 and ends no earlier than 9400.
        EXPECT_TRUE(item.deletedFrom <= now && now - 600 <= item.deletedTo)
            << item.deletedFrom << ".." << item.deletedTo << " " << now;
        taken.item = item.key;
    };
    takeItem(entry);
    EXPECT_EQ(recorder.noted[1].originalPath, directory + "other.txt");
    EXPECT_EQ(recorder.noted[2].originalPath, directory + "third.txt");

    platform::TrashEntryFacts facts = platform::LookAtTrashEntry(entry, true);
    ASSERT_FALSE(facts.trashProblem.failed()) << facts.trashProblem.text;
    EXPECT_TRUE(facts.fileFound && facts.indexFound && facts.indexRead);
    EXPECT_EQ(facts.indexPath, entry.originalPath);
    EXPECT_EQ(facts.indexDate, entry.deletionDate);
    EXPECT_GE(facts.size, 9);

    Rule rule;
    platform::UndoDirectory back;
    bool missing = false;
    ASSERT_FALSE(platform::OpenDirectoryForUndo(directory, false, rule, back, missing).failed());
    // Never over another file, and only where the file came from.
    WriteFileWithTime(directory + "old.txt", "newcomer", old);
    bool taken = false;
    // A name in use stops the restore with its own error code and sets `taken`. The newcomer keeps
    // its bytes.
    EXPECT_EQ(platform::RestoreTrashEntry(entry, back, "old.txt", taken).code, ERROR_FILE_EXISTS);
    EXPECT_TRUE(taken);
    EXPECT_EQ(Contents(directory + "old.txt"), "newcomer");
    // The name is freed first, so the next refusal can only come from the differing name; `taken`
    // staying false tells the two cases apart.
    DeleteFileA((directory + "old.txt").c_str());
    EXPECT_TRUE(platform::RestoreTrashEntry(entry, back, "renamed.txt", taken).failed());
    EXPECT_FALSE(taken);
    EXPECT_FALSE(platform::RestoresUnderAnotherName());

    // The same entry is used after two refused attempts, which shows that they left the item in
    // the bin intact.
    const Error restored = platform::RestoreTrashEntry(entry, back, "old.txt", taken);
    EXPECT_FALSE(restored.failed()) << restored.text;
    FILETIME written{};
    EXPECT_EQ(Contents(directory + "old.txt", &written), "old bytes");
    EXPECT_EQ(CompareFileTime(&written, &old), 0);
    // An unchanged identity shows that the file was moved back, not copied into a new one.
    EXPECT_EQ(IdentityOf(directory + "old.txt"), moved);
    EXPECT_FALSE(platform::LookAtTrashEntry(entry, false).indexFound);
    back = platform::UndoDirectory();  // closed

    // Erased by the bin itself, or (Wine without a display, where its
    // confirmation cannot be shown) refused with the item left whole.
    platform::TrashEntry other = recorder.noted.back();
    takeItem(other);
    const Error erased = platform::EraseTrashEntry(other);
    // Holds for either outcome: a successful erase leaves no index, and a failed one must leave it
    // in place.
    EXPECT_EQ(platform::LookAtTrashEntry(other, false).indexFound, erased.failed()) << erased.text;
}

}  // namespace
