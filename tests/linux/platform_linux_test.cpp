// The Linux platform layer on real directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/linux/file_descriptor.h"
#include "platform/platform.h"
#include "sweep/file_age.h"
#include "test_support.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

// The home trash of this test process lives in its own scratch directory.
class HomeTrashEnvironment : public ::testing::Environment {
  public:
    // googletest calls this before the first test, so each test and each process forked from one
    // sees the scratch directory as its data home.
    void SetUp() override {
        data_ = std::make_unique<ScratchDirectory>();
        setenv("XDG_DATA_HOME", data_->path().c_str(), 1);
    }
    void TearDown() override { data_.reset(); }
    // Static, so tests can ask without holding the environment object. It reads the variable that
    // SetUp sets and must not run earlier: getenv would give null, which a std::string cannot be
    // built from.
    static std::string TrashPath() { return std::string(getenv("XDG_DATA_HOME")) + "/Trash"; }

  private:
    std::unique_ptr<ScratchDirectory> data_;
};

// The constant exists for its initializer: registration happens during static initialization,
// before main can start the tests. googletest owns the environment from then on and deletes it, so
// nothing here may.
const auto* const kHomeTrash = ::testing::AddGlobalTestEnvironment(new HomeTrashEnvironment);

// What the sweep reads of an entry besides its name and time.
struct Verdict {
    EntryKind kind;
    PassOver passOver;
    // Lets whole maps of verdicts be compared with EXPECT_EQ, so one check covers missing, extra
    // and misjudged entries.
    bool operator==(const Verdict& other) const {
        return kind == other.kind && passOver == other.passOver;
    }
};

constexpr Verdict kPlainFile{EntryKind::File, PassOver::None};
constexpr Verdict kPlainDirectory{EntryKind::Directory, PassOver::None};

// Takes over an open listing whose first entry is already in `entry`, hence the do-while: a plain
// while on NextEntry would lose that first one. The listing is closed here, so callers must not
// use the handle again. Being a map, the result shows neither the order nor a name given twice.
std::map<std::string, Verdict> ReadAll(ListingHandle listing, ListingEntry& entry) {
    std::map<std::string, Verdict> entries;
    do {
        entries[std::string(entry.name)] = Verdict{entry.kind, entry.passOver};
    } while (NextEntry(listing, entry));
    CloseListing(listing);
    return entries;
}

// Every entry of a directory with its kind and why it is passed over.
std::map<std::string, Verdict> ListEntries(const std::string& directory) {
    ListingHandle listing = 0;
    ListingEntry entry;
    // A true result is an error. The caller then gets an empty map, which no readable directory
    // gives, since "." and ".." are listed too.
    if (OpenListing(directory + "/", listing, entry)) return {};
    return ReadAll(listing, entry);
}

// The same for the sub-directory `entry` of an open listing, as the sweep descends.
std::map<std::string, Verdict> ListSubEntries(ListingHandle parent, const ListingEntry& entry,
                                              const std::string& path) {
    ListingHandle listing = 0;
    ListingEntry inner;
    if (OpenSubListing(parent, entry, path + "/", listing, inner)) return {};
    return ReadAll(listing, inner);
}

// Opens the listing of `directory` and reads up to the entry `name`.
ListingHandle ListUpTo(const std::string& directory, const std::string& name, ListingEntry& entry) {
    // On success the listing stays open, standing on `name`, and the caller has to close it. On -1
    // there is nothing to close: either it never opened, or it ran out of entries and was closed
    // here.
    ListingHandle listing = 0;
    if (OpenListing(directory + "/", listing, entry)) return -1;
    while (entry.name != name) {
        if (!NextEntry(listing, entry)) {
            CloseListing(listing);
            return -1;
        }
    }
    return listing;
}

TEST(LinuxListing, MapsFileTypesToKindsAndReasons) {
    ScratchDirectory root;
    WriteFile(root / "file");
    WriteFile(root / ".hidden");
    MakeDirectory(root / "dir");
    MakeDirectory(root / ".hiddendir");
    // Link targets are relative, so they resolve from the scratch directory itself. The three
    // links cover a directory, a file and nothing at all; only the first is passed over.
    ASSERT_EQ(symlink("dir", (root / "linkdir").c_str()), 0);
    ASSERT_EQ(symlink("file", (root / "linkfile").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (root / "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0644), 0);

    const std::map<std::string, Verdict> entries = ListEntries(root.path());
    // "." and ".." begin with a dot but are expected as plain directories, unlike ".hidden" and
    // ".hiddendir".
    const std::map<std::string, Verdict> expected = {
        {".", kPlainDirectory},
        {"..", kPlainDirectory},
        {"file", kPlainFile},
        {".hidden", {EntryKind::File, PassOver::Hidden}},
        {"dir", kPlainDirectory},
        {".hiddendir", {EntryKind::Directory, PassOver::Hidden}},
        {"linkdir", {EntryKind::Directory, PassOver::LinkedDirectory}},
        {"linkfile", kPlainFile},  // the link itself moves
        {"dangling", kPlainFile},
        {"fifo", {EntryKind::Other, PassOver::System}}};
    EXPECT_EQ(entries, expected);
}

TEST(LinuxListing, DirectoryTheUserCannotWriteIsReadOnly) {
    ScratchDirectory root;
    MakeDirectory(root / "locked", 0555);
    MakeDirectory(root / "open", 0777);
    // Root may write anywhere: look as an ordinary user.
    const pid_t child = fork();
    // The work is done in a child because giving up root cannot be undone, and later tests may
    // need it to mount.
    if (child == 0) {
        // The group goes first: once the user is no longer root, setgid would be refused. Exit
        // code 2 tells a failed switch apart from a wrong verdict, which gives 1.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        const std::map<std::string, Verdict> entries = ListEntries(root.path());
        // _exit skips destructors and exit handlers, so the child does not clean up the scratch
        // directory that the parent still owns.
        _exit(entries.at("locked") == Verdict{EntryKind::Directory, PassOver::ReadOnlyDirectory} &&
                      entries.at("open") == kPlainDirectory
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // WIFEXITED comes first because the exit status means nothing for a child that a signal ended.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(LinuxListing, MountPointIsNeverEntered) {
    ScratchDirectory root;
    // Named, not a temporary, because the file system has to stay mounted while the parent
    // directory is listed.
    const SmallFileSystem mounted(root / "mnt", "256k", 0755);
    if (!mounted.mounted()) GTEST_SKIP() << "cannot mount here";
    EXPECT_EQ(ListEntries(root.path()).at("mnt"),
              (Verdict{EntryKind::Directory, PassOver::MountPoint}));
}

TEST(LinuxListing, SubDirectorySwappedForALinkIsNotFollowed) {
    ScratchDirectory root;
    ScratchDirectory outside;
    MakeDirectory(root / "sub");
    ListingEntry entry;
    // The listing is held open across the swap, so `entry` keeps describing the directory that was
    // there when it was read.
    const ListingHandle listing = ListUpTo(root.path(), "sub", entry);
    ASSERT_NE(listing, -1);

    // Between the listing and the descent, "sub" becomes a link to elsewhere.
    ASSERT_EQ(rmdir((root / "sub").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (root / "sub").c_str()), 0);
    ListingHandle inner = 0;
    ListingEntry innerEntry;
    // A true result is the expected refusal. Nothing was opened, so `inner` is not closed
    // afterwards.
    EXPECT_TRUE(OpenSubListing(listing, entry, root / "sub/", inner, innerEntry));

    // Nor is a new directory of the same name the one that was listed.
    ASSERT_EQ(unlink((root / "sub").c_str()), 0);
    MakeDirectory(root / "sub");
    EXPECT_TRUE(OpenSubListing(listing, entry, root / "sub/", inner, innerEntry));
    CloseListing(listing);
}

// A listing long enough to be examined on two threads still gives each entry
// once, in the directory's own order and with its own time, whether the
// reader descends into its sub-directories or reads another listing between
// two of its entries.
TEST(LinuxListing, LongListingGivesEachEntryOnceInOrderWithItsOwnTime) {
    ScratchDirectory root;
    ScratchDirectory other;
    constexpr std::time_t kFirstTime = 1000000000;
    for (int i = 0; i < 600; ++i) {
        const std::string name = "f" + std::to_string(i);
        WriteFile(root / name);
        // Each file is an hour younger than the one before, from f0 at 1000000000 to f599 at
        // 1002156400. A time handed to the wrong entry therefore cannot go unnoticed.
        SetModificationTime(root / name, kFirstTime + i * 3600);
        // Holds for 0, 40, 80 and so on up to 560, which puts 15 directories among the 600 files.
        if (i % 40 == 0) {
            MakeDirectory(root / ("d" + std::to_string(i)));
            WriteFile(root / ("d" + std::to_string(i)) + "/inner");
        }
    }
    for (int i = 0; i < 40; ++i) WriteFile(other / std::to_string(i));

    std::vector<std::string> listed;
    ListingHandle listing = 0;
    ListingEntry entry;
    ASSERT_FALSE(OpenListing(root.path() + "/", listing, entry));
    do {
        // Copied, because the name is still needed after other listings have been opened and read
        // below.
        const std::string name(entry.name);
        // In a do-while, continue jumps to the condition, so NextEntry still runs and the loop
        // moves on.
        if (name == "." || name == "..") continue;
        listed.push_back(name);
        if (name[0] == 'f') {
            // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32
            // is undefined.
            const std::uint64_t ticks = (std::uint64_t{entry.lastWrite.dwHighDateTime} << 32) |
                                        entry.lastWrite.dwLowDateTime;
            // The time counts 100 ns ticks from 1601. Dividing by 10000000 gives seconds, and the
            // subtraction moves the start to 1970. The number in the file's name then tells which
            // time it must have: f2 gives 1000007200.
            EXPECT_EQ(static_cast<std::time_t>(ticks / 10000000 - 11644473600),
                      kFirstTime + std::stoi(name.substr(1)) * 3600)
                << name;
            // Every seventh name, if it is a file, triggers a complete listing of another
            // directory while this one is half read. State shared between listings would show up
            // as lost, repeated or mixed entries.
            if (listed.size() % 7 == 0) {
                // The 40 files plus "." and "..".
                EXPECT_EQ(ListEntries(other.path()).size(), 42u);
            }
        } else {
            const std::map<std::string, Verdict> inside =
                ListSubEntries(listing, entry, root / name);
            // "inner" plus "." and "..".
            EXPECT_EQ(inside.size(), 3u) << name;
            EXPECT_EQ(inside.count("inner"), 1u) << name;
        }
    } while (NextEntry(listing, entry));
    CloseListing(listing);
    // Comparing vectors checks order and repeats at once, which the maps used elsewhere cannot do.
    EXPECT_EQ(listed, ListingOrder(root.path()));
}

TEST(LinuxFileTime, UsesTheOffsetInForceAtTheFileTime) {
    const ScopedTimeZone berlin("Europe/Berlin");
    struct Case {
        int month, day, hour, minute;
    };
    // Winter and summer: whatever the season now, each keeps its own offset.
    for (const Case c : {Case{1, 15, 23, 30}, Case{7, 11, 0, 30}}) {
        // Both times lie within an hour of midnight, so the other season's offset would also
        // change the date. 15 January 23:30 is 22:30 UTC, and two hours added instead of one gives
        // 00:30 on the 16th. 11 July 00:30 is 22:30 UTC on the 10th, and one hour instead of two
        // gives 23:30 on the 10th.
        const std::time_t when = LocalTime(2026, c.month, c.day, c.hour, c.minute, 0);
        const std::uint64_t ticks =
            (static_cast<std::uint64_t>(when) + 11644473600ull) * 10000000ull;
        SYSTEMTIME local;
        // The first cast keeps the low 32 bits of the count; the shift leaves the high 32.
        ASSERT_TRUE(FileTimeToLocalSystemTime(
            FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}, local));
        EXPECT_EQ(local.wMonth, c.month);
        EXPECT_EQ(local.wDay, c.day);
        EXPECT_EQ(local.wHour, c.hour);
        EXPECT_EQ(local.wMinute, c.minute);
    }
}

TEST(LinuxFileTime, ReadsTimesBefore1601AsSignedTicks) {
    const ScopedTimeZone utc("UTC");
    struct Case {
        std::int64_t ticks;
        int year, month, day, hour, minute, second, milliseconds;
    };
    // Negative counts must be rounded down, not towards zero. -5000000 ticks is half a second
    // before 1601 and has to read as 23:59:59 with 500 ms, not as second 0 with a negative
    // remainder.
    for (const Case c :
         {Case{-31742064000000000, 1500, 6, 1, 12, 0, 0, 0},
          Case{-5000000, 1600, 12, 31, 23, 59, 59, 500}, Case{0, 1601, 1, 1, 0, 0, 0, 0}}) {
        // The cast keeps the bit pattern, so -5000000 becomes a high half of 0xFFFFFFFF and a low
        // half of 4289967296.
        const auto ticks = static_cast<std::uint64_t>(c.ticks);
        SYSTEMTIME local;
        ASSERT_TRUE(FileTimeToLocalSystemTime(
            FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}, local))
            << c.ticks;
        EXPECT_EQ(
            std::vector<int>({local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                              local.wSecond, local.wMilliseconds}),
            std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second, c.milliseconds}))
            << c.ticks;
    }
    // The one value that stands for a time no 64-bit count holds.
    SYSTEMTIME local;
    // Read as signed, these halves make the smallest 64-bit number, the only one without a
    // positive counterpart.
    EXPECT_FALSE(FileTimeToLocalSystemTime(FILETIME{0, 0x80000000u}, local));
}

// The run's day cache must date every file as the per-file conversion does,
// across offset changes, half-hour zones and half-hour daylight saving.
TEST(LinuxFileTime, CachedConversionMatchesThePerFileOne) {
    // The added 1234567 ticks, about 0.12 s, keep the times off whole seconds, so the conversions
    // also have to drop a fraction.
    const auto fileTime = [](std::int64_t seconds) {
        const std::uint64_t ticks =
            static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ull + 1234567;
        return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    };
    for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "Asia/Kolkata",
                             "America/St_Johns", "Pacific/Kiritimati", "UTC"}) {
        setenv("TZ", zone, 1);
        // The C library may keep using the zone it read earlier until tzset runs.
        tzset();
        // A fresh cache for each zone: days remembered under the previous zone would have other
        // limits.
        LocalDateCache cache;
        const std::int64_t from = 1735689600;  // 2025-01-01 UTC
        // 732 days cover 2025 and 2026 with both clock changes of each year. As 97 shares no
        // factor with 86400, the steps reach each second of the day once in 97 days instead of
        // repeating a few.
        for (std::int64_t at = from; at < from + 2 * 366 * 86400LL; at += 97) {
            ASSERT_EQ(cache.Convert(fileTime(at)), FileTimeToDate(fileTime(at)))
                << zone << " " << at;
        }
        // Every second of the hours around Berlin's spring and autumn changes of 2026.
        for (const std::int64_t change : {1774746000LL, 1792890000LL}) {
            for (std::int64_t at = change - 7200; at < change + 7200; ++at) {
                ASSERT_EQ(cache.Convert(fileTime(at)), FileTimeToDate(fileTime(at)))
                    << zone << " " << at;
            }
        }
        // Before 1601, and the one value that stands for no time at all.
        for (const std::uint64_t raw :
             {0x8000000000000000ull, ~0ull, ~0ull - 365ull * 86400 * 10000000}) {
            // As signed counts these are the smallest value, one tick before 1601, and 365 days
            // before that tick.
            const FILETIME time{static_cast<DWORD>(raw), static_cast<DWORD>(raw >> 32)};
            ASSERT_EQ(cache.Convert(time), FileTimeToDate(time)) << zone << " " << raw;
        }
    }
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(LinuxLogFile, RefusesLinksAndSpecialFilesAndEmptiesItsOwn) {
    ScratchDirectory root;
    WriteFile(root / "target", "keep");
    ASSERT_EQ(symlink("target", (root / "link.log").c_str()), 0);
    ASSERT_EQ(mkfifo((root / "fifo.log").c_str(), 0644), 0);
    // The log is opened in the working directory; the path names it in messages.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(root.path());
    // The link leads to a regular file, so its being a link is the only ground for refusal.
    EXPECT_EQ(CreateLogFile(root.path(), "link.log").text,
              "open(" + (root / "link.log") + "): is a symbolic link");
    // Opening a fifo for writing normally waits for a reader, and there is none. Getting an answer
    // here also shows that the open does not hang.
    EXPECT_EQ(CreateLogFile(root.path(), "fifo.log").text,
              "open(" + (root / "fifo.log") + "): not a regular file");
    EXPECT_EQ(ReadFile(root / "target"), "keep");

    WriteFile(root / "own.log", "previous run");
    // The directory given does not matter to the open: the file is found through the working
    // directory, and "/elsewhere" would only appear in a message.
    const Error created = CreateLogFile("/elsewhere", "own.log");
    // Restored before the assertions, because a failing ASSERT returns at once and would leave the
    // process inside a directory that is about to go.
    std::filesystem::current_path(previous);
    ASSERT_FALSE(created) << created.text;
    ASSERT_FALSE(WriteLogFile("new\r\n", 5));
    ASSERT_FALSE(CloseLogFile());
    EXPECT_EQ(ReadFile(root / "own.log"), "new\r\n");
}

// Moves `name` of `directory` to the trash, as the sweep does: while the
// directory's listing is open and standing on that entry.
int MoveListedFile(const std::string& directory, const std::string& name) {
    // Gives 0 when the file was moved, the error code when it was not, and -1 when the entry could
    // not be reached. The listing is closed after the move, which still needs the handle.
    ListingEntry entry;
    const ListingHandle listing = ListUpTo(directory, name, entry);
    if (listing == -1) return -1;
    bool recordFailed = false;
    const int result = MoveEntryToTrash(listing, entry, recordFailed).code;
    CloseListing(listing);
    return result;
}

TEST(LinuxTrash, MovesTheFileAndWritesItsInfoFile) {
    ScratchDirectory root;
    // A space, a percent sign and a byte that is not valid UTF-8: the file keeps this name in the
    // trash, while the info file has to escape all three.
    const std::string name = "odd %name\xff.txt";
    WriteFile(root / name, "content");
    ASSERT_EQ(MoveListedFile(root.path(), name), 0);

    const std::string trash = HomeTrashEnvironment::TrashPath();
    EXPECT_FALSE(Exists(root / name));
    EXPECT_EQ(ReadFile(trash + "/files/" + name), "content");
    const std::string info = ReadFile(trash + "/info/" + name + ".trashinfo");
    const std::string expectedStart =
        "[Trash Info]\nPath=" + root.path() + "/odd%20%25name%FF.txt\nDeletionDate=";
    // Only the start is compared, because the deletion time differs from run to run; the length
    // check covers the rest.
    EXPECT_EQ(info.substr(0, expectedStart.size()), expectedStart);
    EXPECT_EQ(info.size(), expectedStart.size() + 20);  // YYYY-MM-DDThh:mm:ss and LF
    struct stat status {};
    ASSERT_EQ(stat((trash + "/info/" + name + ".trashinfo").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(trash.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(LinuxTrash, NeverReplacesWhatIsAlreadyInTheTrash) {
    ScratchDirectory root;
    const std::string trash = HomeTrashEnvironment::TrashPath();
    std::filesystem::create_directories(trash + "/files");
    // A name taken in "files" but free in "info". Reserving the info file alone would not reveal
    // the clash, and a plain rename would overwrite the orphan.
    WriteFile(trash + "/files/clash.txt", "orphan without info");
    WriteFile(root / "clash.txt", "new");
    ASSERT_EQ(MoveListedFile(root.path(), "clash.txt"), 0);
    EXPECT_EQ(ReadFile(trash + "/files/clash.txt"), "orphan without info");
    // An info file left under this name would describe the orphan as if it were the new file.
    EXPECT_FALSE(Exists(trash + "/info/clash.txt.trashinfo"));
    EXPECT_FALSE(Exists(root / "clash.txt"));
}

TEST(LinuxTrash, LongNameIsShortenedToFitItsInfoFile) {
    ScratchDirectory root;
    const std::string name(255, 'n');
    WriteFile(root / name, "long");
    ASSERT_EQ(MoveListedFile(root.path(), name), 0);
    // ".trashinfo" has 10 characters and a file name may have 255, so 245 are left for the name
    // itself. Both files must use the same shortened name to stay a pair.
    const std::string trashName(255 - 10, 'n');
    EXPECT_EQ(ReadFile(HomeTrashEnvironment::TrashPath() + "/files/" + trashName), "long");
    EXPECT_TRUE(Exists(HomeTrashEnvironment::TrashPath() + "/info/" + trashName + ".trashinfo"));
}

TEST(LinuxTrash, FileReplacedSinceItWasListedIsNotMoved) {
    ScratchDirectory root;
    WriteFile(root / "a.txt", "listed");
    ListingEntry entry;
    const ListingHandle listing = ListUpTo(root.path(), "a.txt", entry);
    ASSERT_NE(listing, -1);
    ASSERT_EQ(unlink((root / "a.txt").c_str()), 0);
    WriteFile(root / "a.txt", "someone else's");
    bool recordFailed = false;
    // Which error comes back is left open; what counts is that the move fails and the new file
    // stays.
    EXPECT_NE(MoveEntryToTrash(listing, entry, recordFailed).code, 0);
    CloseListing(listing);
    EXPECT_EQ(ReadFile(root / "a.txt"), "someone else's");
}

TEST(LinuxTrash, TrashDirectoriesAreNeverListedAsPlainEntries) {
    ScratchDirectory root;
    WriteFile(root / "f.txt");
    // Moving a file first makes sure the trash exists, so the test does not depend on others
    // having run before it.
    ASSERT_EQ(MoveListedFile(root.path(), "f.txt"), 0);
    const std::string dataHome = getenv("XDG_DATA_HOME");
    const std::map<std::string, Verdict> entries = ListEntries(dataHome);
    ASSERT_EQ(entries.count("Trash"), 1u);
    EXPECT_EQ(entries.at("Trash"), (Verdict{EntryKind::Directory, PassOver::Trash}));
}

}  // namespace

namespace {

// The first four describe the shared ".Trash" at the top of the mount. The two beginning with Own
// leave that out and prepare the user's own ".Trash-" directory instead.
enum class SharedTrash { None, Sticky, NotSticky, Link, OwnForeign, OwnLink };

struct TopTrashCase {
    SharedTrash setup;
    const char* expectedFilesDirectory;  // relative to the mount point; empty: refused
};

class TopDirectoryTrashTest : public ::testing::TestWithParam<TopTrashCase> {};

TEST_P(TopDirectoryTrashTest, UsesOnlyATrashThatIsSafe) {
    ScratchDirectory scratch;
    const std::string top = scratch / "mnt";
    SmallFileSystem fileSystem(top, "256k", 0755);
    if (!fileSystem.mounted()) GTEST_SKIP() << "cannot mount here";
    const std::string uid = std::to_string(getuid());
    switch (GetParam().setup) {
        case SharedTrash::None:
            break;
        case SharedTrash::Sticky:
            // The sticky bit lets users remove only their own entries from a directory that
            // everyone may write to.
            MakeDirectory(top + "/.Trash", 01777);
            break;
        case SharedTrash::NotSticky:
            MakeDirectory(top + "/.Trash", 0777);
            break;
        case SharedTrash::Link:
            // The target has the sticky bit and the right mode, so only the link in front of it
            // can rule it out.
            MakeDirectory(top + "/elsewhere", 01777);
            ASSERT_EQ(symlink("elsewhere", (top + "/.Trash").c_str()), 0);
            break;
        case SharedTrash::OwnForeign:
            MakeDirectory(top + "/.Trash-" + uid, 0700);
            // The mode is already right; only the owner is wrong.
            ASSERT_EQ(chown((top + "/.Trash-" + uid).c_str(), getuid() + 1, getgid()), 0);
            break;
        case SharedTrash::OwnLink:
            MakeDirectory(top + "/elsewhere", 0700);
            // Owner and mode of the target are right, so here too the link alone must lead to
            // refusal.
            ASSERT_EQ(symlink("elsewhere", (top + "/.Trash-" + uid).c_str()), 0);
            break;
    }
    MakeDirectory(top + "/dir");
    WriteFile(top + "/dir/f.txt", "data");

    const int result = MoveListedFile(top + "/dir", "f.txt");

    const std::string expected = GetParam().expectedFilesDirectory;
    if (expected.empty()) {
        EXPECT_NE(result, 0);
        EXPECT_EQ(ReadFile(top + "/dir/f.txt"), "data");
        // With OwnLink this shows that nothing was written through the link before the move was
        // refused.
        EXPECT_TRUE(ListingOrder(top + "/elsewhere").empty());
        return;
    }
    ASSERT_EQ(result, 0);
    // The user id completes the prefix: for user 0, ".Trash-" gives ".Trash-0" and ".Trash/" gives
    // ".Trash/0".
    const std::string filesDirectory = top + "/" + std::string(expected) + uid;
    EXPECT_EQ(ReadFile(filesDirectory + "/files/f.txt"), "data");
    const std::string info = ReadFile(filesDirectory + "/info/f.txt.trashinfo");
    // 13 characters of header, 15 of path line and the "D" of the deletion date. Here the path is
    // relative to the mount point, whereas the home trash records it in full.
    EXPECT_EQ(info.substr(0, 29), "[Trash Info]\nPath=dir/f.txt\nD");
    struct stat status {};
    // lstat looks at the entry itself, so a link in its place could not pass with its target's
    // mode.
    ASSERT_EQ(lstat(filesDirectory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

INSTANTIATE_TEST_SUITE_P(TrashRules, TopDirectoryTrashTest,
                         ::testing::Values(TopTrashCase{SharedTrash::None, ".Trash-"},
                                           TopTrashCase{SharedTrash::Sticky, ".Trash/"},
                                           TopTrashCase{SharedTrash::NotSticky, ".Trash-"},
                                           TopTrashCase{SharedTrash::Link, ".Trash-"},
                                           TopTrashCase{SharedTrash::OwnForeign, ""},
                                           TopTrashCase{SharedTrash::OwnLink, ""}));

TEST(LinuxTrash, ReadOnlyFileSystemKeepsItsFiles) {
    ScratchDirectory scratch;
    const std::string top = scratch / "mnt";
    SmallFileSystem fileSystem(top, "256k", 0755);
    if (!fileSystem.mounted()) GTEST_SKIP() << "cannot mount here";
    WriteFile(top + "/f.txt", "data");
    // Remounted only now, since the file has to be written first.
    ASSERT_EQ(mount(nullptr, top.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(MoveListedFile(top, "f.txt"), EROFS);
    EXPECT_EQ(ReadFile(top + "/f.txt"), "data");
}

// A descriptor is closed once, by whoever holds it last, and closing it keeps
// the errno of the call that failed before.
TEST(LinuxFileDescriptor, ClosesOnceByItsLastHolderAndKeepsErrno) {
    using linux_platform::FileDescriptor;
    // Asks about the bare number, so the answer holds only as long as nothing else opens a
    // descriptor that reuses it.
    const auto isOpen = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    {
        FileDescriptor first(ends[0]);
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first);
        FileDescriptor third;
        third = std::move(second);
        EXPECT_TRUE(isOpen(ends[0]));
        errno = ENOENT;
        third.Reset();
        // Read before the next check: fcntl on the closed descriptor fails and sets errno itself.
        EXPECT_EQ(errno, ENOENT);
        EXPECT_FALSE(isOpen(ends[0]));
    }
    int released = -1;
    {
        FileDescriptor held(ends[1]);
        released = held.Release();
    }
    // Release gave up ownership, so the end of the scope closed nothing and the test has to close
    // the number itself.
    EXPECT_TRUE(isOpen(released));
    close(released);
}

// A recorder that refuses every move, as one whose record cannot be written.
class RefusingRecorder : public MoveRecorder {
  public:
    Error Prepare(const std::string&, const std::string&) override {
        return Error{ENOSPC, "write(record): No space left on device", "No space left on device"};
    }
    // Returns a reference, so the empty mark has to be a member that outlives the call.
    const std::string& Note(const TrashPlacement&) override { return mark_; }
    void Retract() override {}
    void Entered(const std::string&, const DirectoryFacts&, bool) override {}

  private:
    std::string mark_;
};

TEST(LinuxTrash, TheRecordersRefusalComesBackAsItGaveIt) {
    ScratchDirectory root;
    WriteFile(root / "old.txt", "stays");
    RefusingRecorder recorder;
    SetMoveRecorder(&recorder);
    ListingEntry entry;
    const ListingHandle listing = ListUpTo(root.path(), "old.txt", entry);
    ASSERT_NE(listing, -1);
    bool recordFailed = false;
    const Error error = MoveEntryToTrash(listing, entry, recordFailed);
    CloseListing(listing);
    // The recorder is a local object, so the layer must let go of the pointer before the test
    // ends.
    SetMoveRecorder(nullptr);

    // The flag tells the caller that the record failed and not the move; the error itself alone
    // would not say so.
    EXPECT_TRUE(recordFailed);
    EXPECT_EQ(error.code, ENOSPC);
    EXPECT_EQ(error.text, "write(record): No space left on device");
    EXPECT_EQ(error.reason, "No space left on device");
    EXPECT_EQ(ReadFile(root / "old.txt"), "stays");
}

// A listing that cannot be made of a descriptor still closes it, and one
// that can closes it with the listing; a close asked for says how it went.
TEST(LinuxFileDescriptor, StreamClosesWhatItWasGivenAndCloseReports) {
    using linux_platform::DirectoryStream;
    using linux_platform::FileDescriptor;
    const auto isOpen = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    {
        // A pipe is a valid descriptor but no directory, so making the stream fails after it has
        // taken ownership.
        const DirectoryStream notADirectory{FileDescriptor(ends[0])};
        EXPECT_FALSE(notADirectory);
        // ENOTDIR is still there although the descriptor has been closed since. It is checked
        // before isOpen, whose failing fcntl would replace it.
        EXPECT_EQ(errno, ENOTDIR);
        EXPECT_FALSE(isOpen(ends[0]));
    }
    const int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    {
        const DirectoryStream listing{FileDescriptor(root)};
        ASSERT_TRUE(listing);
        EXPECT_NE(readdir(listing.Get()), nullptr);
        EXPECT_TRUE(isOpen(root));
    }
    EXPECT_FALSE(isOpen(root));
    FileDescriptor written(ends[1]);
    EXPECT_EQ(written.Close(), 0);
    EXPECT_FALSE(isOpen(ends[1]));
    // The first Close emptied the object, so a second one reports EBADF and does not touch a
    // number that may by then belong to another file.
    EXPECT_EQ(written.Close(), EBADF);
}

}  // namespace
