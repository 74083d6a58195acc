/*
 * Stands in for the operating system with an in-memory one, so the whole program can run inside a
 * test. A test resets `fake`, fills in directories, clock and failures, and runs the program; the
 * platform functions answer from that state and record messages, log text, moves and the order of
 * events for the test to read afterwards. Open directories are kept in `listings`, where a handle
 * is an index. Moving or removing an entry does not change its directory's entries: the path is
 * added to fake.gone.
 */
#include "fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "crlf_lines.h"
#include "fake_trash_records.h"
#include "run/agedrop_main.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

// One object shared by the tests of a program; without ResetFake at the start, a test would see
// what the one before it left.
FakePlatform fake;

namespace {

// A directory being read. `directory` points into fake.directories, so a listing must not outlive
// the fake it was opened on.
struct FakeListing {
    std::string path;
    const FakeDirectory* directory;
    std::size_t next;  // the entry after the one last read
    bool open;
};

// Closed listings stay in place until ResetFake, so handles keep their meaning and use after
// closing can be noticed.
std::vector<FakeListing> listings;

// A FILETIME counts units of 100 nanoseconds.
constexpr std::int64_t kTicksPerSecond = 10000000;

// The fake's own calendar arithmetic, written apart from the program's on
// purpose: it is the oracle the program's dates are checked against.
std::int64_t DaysFromCivil(int y, int m, int d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2;
    // C++ division rounds toward zero; the shift by 399 makes it round down for negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = static_cast<int>(y - era * 400);
    // Day of the year from March 1, which is day 0; January 1 is day 306.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    // 146097 is the number of days in 400 years, and 719468 moves day 0 to 1970-01-01. For that
    // date: era 4, year 369 of the era, day 306, so 584388 + 134685 + 92 - 3 + 306 - 719468 = 0.
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// The inverse of DaysFromCivil. Day 0 becomes 719468: era 4, day 135080 of it, year 369, day 306,
// month 10 from March, which comes out as January 1, 1970.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 gives the right year even on
    // the last day of a leap year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted with the year before, so they get their calendar year back
    // here.
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochOffset = 11644473600;

// Calendar fields of a count of seconds since 1970 (any sign).
SYSTEMTIME FromSeconds(std::int64_t seconds) {
    // Rounds down for times before 1970: -1 gives day -1 and second 86399, which is 23:59:59 of
    // the day before.
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const std::int64_t secondOfDay = seconds - days * 86400;
    int year = 0, month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    return MakeSystemTime(year, month, day, static_cast<int>(secondOfDay / 3600),
                          static_cast<int>(secondOfDay / 60 % 60),
                          static_cast<int>(secondOfDay % 60));
}

// Turns a test's entry into what the program reads from a listing. Kind and pass-over are derived
// from the attribute word, as VerdictOfAttributeWord judges it.
void Fill(const FakeEntry& fakeEntry, ListingEntry& entry) {
    const EntryVerdict verdict = VerdictOfAttributeWord(fakeEntry.attributes);
    entry.name = fakeEntry.name;
    entry.kind = verdict.kind;
    entry.passOver = verdict.passOver;
    // Callers read one entry after another into the same object, so a text from an earlier entry
    // has to be cleared.
    entry.passOverText = nullptr;
    // The test's reason applies only to a directory that would otherwise be entered; a pass-over
    // the attributes already gave is kept.
    if (verdict.kind == EntryKind::Directory && verdict.passOver == PassOver::None &&
        fakeEntry.notEnteredBecause != nullptr) {
        entry.passOver = PassOver::BeyondLimits;
        entry.passOverText = fakeEntry.notEnteredBecause;
    }
    entry.lastWrite = fakeEntry.lastWrite;
    entry.lastAccess = fakeEntry.lastAccess;
    entry.lastChange = fakeEntry.lastChange;
    entry.creation = fakeEntry.creation;
    entry.size = fakeEntry.size;
    entry.identity = FileId{};
    entry.owner = fakeEntry.owner;
}

// An unknown handle throws from at(); a closed one fails the test but is still returned. The
// reference lasts only until the next OpenListing, whose push_back may move the elements.
FakeListing& OpenOne(ListingHandle handle) {
    FakeListing& listing = listings.at(static_cast<std::size_t>(handle));
    EXPECT_TRUE(listing.open) << "listing used after it was closed: " << listing.path;
    return listing;
}

// The listing's entry last read, which `entry` must be.
const FakeEntry& CurrentEntry(const FakeListing& listing, const ListingEntry& entry) {
    // `next` is at least 1 once a listing is open, because opening already reads entry 0.
    const FakeEntry& current = listing.directory->entries.at(listing.next - 1);
    // Catches a caller that has read on and then acts on an entry it kept from before.
    EXPECT_EQ(entry.name, current.name) << "not the entry last read from " << listing.path;
    return current;
}

}  // namespace

void ResetFake() {
    // Replaces all the state at once, so settings a test needs have to be made after this call.
    fake = FakePlatform{};
    fake.now = MakeSystemTime(2000, 3, 7, 16, 5, 9);
    // Their pointers led into the directories just replaced.
    listings.clear();
    ResetFakeRecords();
}

// Registers a directory under the exact text it will be looked up by, closing separator included.
// A second call for the same path replaces its entries.
void AddDirectory(const std::string& path, std::vector<FakeEntry> entries) {
    // "." and ".." come first, as the program meets them in a real listing, and count as entries
    // wherever a test gives a number of them.
    entries.insert(entries.begin(), {FakeEntry{".", FILE_ATTRIBUTE_DIRECTORY, {}},
                                     FakeEntry{"..", FILE_ATTRIBUTE_DIRECTORY, {}}});
    fake.directories[path].entries = std::move(entries);
}

FILETIME LocalFileTime(int year, int month, int day, int hour, int minute, int second,
                       int milliseconds) {
    const std::int64_t localSeconds =
        DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // Local time less the offset is UTC: with an offset of 60 minutes, 10:00 local is stored as
    // 09:00. The offset is read now, so changing it later leaves times already made as they are.
    const std::int64_t ticks =
        (localSeconds - fake.utcOffsetMinutes * 60 + kEpochOffset) * kTicksPerSecond +
        milliseconds * 10000;
    return FILETIME{static_cast<DWORD>(ticks),
                    static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
}

SYSTEMTIME MakeSystemTime(int year, int month, int day, int hour, int minute, int second) {
    SYSTEMTIME time;
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    time.wSecond = static_cast<WORD>(second);
    return time;
}

// Covers what was written since the log was last created or opened, and fails the test if a line
// does not end in CR LF.
std::vector<std::string> FakeLogLines() { return CrLfLines(fake.logText); }

void FakeRunTest::SetUp() {
    ResetFake();
    fake.baseName = "Agedrop";
    fake.currentDirectory = "C:/Jobs";
    // By the clock ResetFake sets, this file is one day old and the next 52 days, so an age of 45
    // days separates them.
    newFile = LocalFileTime(2000, 3, 6, 10, 0, 0);
    oldFile = LocalFileTime(2000, 1, 15, 9, 30, 0);
}

// Runs the whole program on the text and returns Main's result. The fake is not reset, so a second
// run in the same test sees what the first one did.
int FakeRunTest::Run(const std::string& argumentText) {
    fake.argumentText = argumentText;
    return Main();
}

// --- platform.h ---------------------------------------------------------------

namespace platform {

void InitPlatform(int, char**) {}
std::string ArgumentText() { return fake.argumentText; }
std::string CurrentDirectory() { return fake.currentDirectory; }
ProgramVersionNumbers ProgramVersion() { return fake.version; }
std::string ProgramBaseName() { return fake.baseName; }
void ShowMessage(const std::string& text, bool isError) {
    fake.messages.emplace_back(text, isError);
}

bool IsWatchedByUser() { return fake.watched; }
void ShowProgress(const std::string& line) { fake.progressLines.push_back(line); }
void ShowSummary(const std::string& line) { fake.summaries.push_back(line); }
void ShowJsonObject(const std::string& object) { fake.summaries.push_back(object); }
void EndCommandOutput(bool failed) { fake.commandOutputEnds.push_back(failed); }
// Empties the kept output as it hands it over, so a second call returns nothing.
std::string TakeCommandOutput() { return std::exchange(fake.keptCommandOutput, ""); }
std::int64_t UnixTimeMilliseconds() { return fake.unixTimeMilliseconds; }
std::int64_t MonotonicMilliseconds() {
    // Advances before answering, so even the first reading includes one step; LocalNow below
    // answers first and advances afterwards.
    return fake.monotonicMilliseconds += fake.millisecondsPerClockReading;
}

void WriteDiagnostic(const std::string& text) { fake.diagnostics.push_back(text); }
Error DirectoryQuery(const std::string& directoryPath, std::string& firstEntry) {
    firstEntry.clear();
    const auto found = fake.directories.find(directoryPath);
    if (found != fake.directories.end()) {
        for (const FakeEntry& entry : found->second.entries) {
            // Hidden and system entries do not count. A directory with nothing else looks the same
            // as a missing one: no error and an empty firstEntry.
            if ((entry.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0) {
                firstEntry = entry.name;
                break;
            }
        }
    }
    return Error{fake.directoryQueryProblem.empty() ? 0 : 13, fake.directoryQueryProblem};
}

char DirectorySeparator() { return fake.separator; }

bool IsFullyQualifiedPath(const std::string& path) {
    // At least a drive, a colon and a backslash: "c:\" passes, while "c:" and a share path do not.
    if (fake.separator == '\\') return path.size() >= 3 && path.compare(1, 2, ":\\") == 0;
    return !path.empty() && path[0] == '/';
}

bool IsPlatformHelpRequest(const std::string& text) {
    return fake.separator == '/' && text == "--help";
}
std::string HelpExampleDirectory() { return fake.separator == '/' ? "/tmp/MyTemp" : "c:\\MyTemp"; }
std::string HelpRecoveryLines() { return "RECOVERY 1\r\nRECOVERY 2\r\nRECOVERY 3"; }
std::string HelpManualLine() { return "MANUAL"; }

SYSTEMTIME LocalNow() {
    const SYSTEMTIME reading = fake.now;
    // Goes through seconds and back so that a step past midnight or a month's end carries into the
    // date.
    fake.now = FromSeconds(DaysFromCivil(reading.wYear, reading.wMonth, reading.wDay) * 86400 +
                           reading.wHour * 3600 + reading.wMinute * 60 + reading.wSecond +
                           fake.secondsPerClockReading);
    return reading;
}

std::string FormatShortDate(const SYSTEMTIME& date) {
    return std::to_string(date.wMonth) + "/" + std::to_string(date.wDay) + "/" +
           std::to_string(date.wYear);
}

std::string FormatLongTime(const SYSTEMTIME& time) {
    // Hours 0 and 12 are both written as 12, told apart by AM and PM; 13 becomes 1.
    const int hour12 = time.wHour % 12 == 0 ? 12 : time.wHour % 12;
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d:%02d %s", hour12, time.wMinute, time.wSecond,
                  time.wHour < 12 ? "AM" : "PM");
    if (!fake.timeShowsZone) return text;
    // The month alone decides the zone shown; utcOffsetMinutes plays no part, so the two can be
    // set independently.
    return text + std::string(time.wMonth >= 4 && time.wMonth <= 10 ? " CEST" : " CET");
}

bool LongTimeShowsZone() { return fake.timeShowsZone; }

std::string DecimalSeparator() { return fake.decimalSeparator; }

bool FileTimeToLocalSystemTime(const FILETIME& utc, SYSTEMTIME& local) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    // A value above the signed 64-bit maximum has no date, and the caller has to cope with the
    // refusal; timeConversionFails forces it for any time.
    if (fake.timeConversionFails || ticks > 0x7FFFFFFFFFFFFFFFull) return false;
    const std::int64_t seconds = static_cast<std::int64_t>(ticks / kTicksPerSecond) - kEpochOffset +
                                 fake.utcOffsetMinutes * 60;
    local = FromSeconds(seconds);
    // What is left of the second, 0 to 9999999 ticks, at 10000 ticks to the millisecond.
    local.wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / 10000);
    return true;
}

Error CreateLogFile(const std::string& directory, const std::string& fileName, bool append) {
    const std::string path = directory + "/" + fileName;
    EXPECT_FALSE(fake.logOpen) << "opened while " << fake.logPath << " is still open";
    // Set before the failure below, so a test can see which path was tried.
    fake.logPath = path;
    if (fake.logCreateFails) return Error{13, "open(" + path + "): Permission denied"};
    // Appending keeps what fake.logs holds for the path, while logText starts empty in both cases
    // and shows this opening's writes alone.
    if (!append) fake.logs[path].clear();
    fake.logText.clear();
    fake.logOpen = true;
    return Error{};
}

Error WriteLogFile(const char* data, std::size_t size) {
    // Once the count reaches 0 it stays there, so later writes fail too, as on a disk that remains
    // full.
    if (fake.logWritesBeforeFailure == 0)
        return Error{28, "write(" + fake.logPath + "): No space left on device"};
    --fake.logWritesBeforeFailure;
    fake.logText.append(data, size);
    fake.logs[fake.logPath].append(data, size);
    // Writes share one list with searches, moves and removals, so a test can check what was logged
    // before a file was touched.
    fake.events.push_back("write");
    return Error{};
}

Error LogFileWriteTime(FILETIME& written) {
    // The fake's file system keeps no clock of its own unless a test gives one.
    if (!fake.logWriteTime) return Error{0, "stat(" + fake.logPath + "): no time"};
    written = *fake.logWriteTime;
    return Error{};
}

Error CloseLogFile() {
    fake.logOpen = false;
    fake.logClosed = true;
    return Error{};
}

Error OpenListing(const std::string& directoryPath, ListingHandle& listing, ListingEntry& first) {
    // Noted before the checks, so attempts that fail appear among the events as well.
    fake.events.push_back("find " + directoryPath);
    const auto found = fake.directories.find(directoryPath);
    if (found == fake.directories.end() || found->second.listingFails ||
        found->second.entries.empty())
        return Error{13, "list(" + directoryPath + "): error 13"};
    Fill(found->second.entries[0], first);
    FakeNoteEntered(directoryPath);
    // Entry 0 has just been handed out as `first`, so reading goes on at 1.
    listings.push_back(FakeListing{directoryPath, &found->second, 1, true});
    // CloseListing takes this back; a value other than 0 after a run means a listing was left
    // open.
    ++fake.openSearches;
    listing = static_cast<ListingHandle>(listings.size() - 1);
    return Error{};
}

Error OpenSubListing(ListingHandle parent, const ListingEntry& entry,
                     const std::string& directoryPath, ListingHandle& listing,
                     ListingEntry& first) {
    const FakeListing& above = OpenOne(parent);
    const FakeEntry& current = CurrentEntry(above, entry);
    // The path must be the parent's path, the entry's name and a separator, so a caller cannot
    // pass an entry and a path that disagree.
    EXPECT_EQ(directoryPath, above.path + current.name + fake.separator);
    return OpenListing(directoryPath, listing, first);
}

bool NextEntry(ListingHandle handle, ListingEntry& entry) {
    FakeListing& listing = OpenOne(handle);
    // A failure in mid-listing looks like the end: false, with `entry` left as it was.
    // entriesBeforeFailure counts from entry 0.
    if (listing.next >= listing.directory->entries.size() ||
        listing.next >= listing.directory->entriesBeforeFailure)
        return false;
    Fill(listing.directory->entries[listing.next++], entry);
    return true;
}

Error SurveyListing(ListingHandle handle, ListingEntry& entry,
                    const std::function<void(const ListingEntry&)>& survey) {
    // The first entry was already read when the listing was opened, so it is surveyed before any
    // other is fetched. A caller that has read further would miss the entries before.
    do {
        survey(entry);
    } while (NextEntry(handle, entry));
    FakeListing& listing = OpenOne(handle);
    // Puts the listing back as OpenListing left it, with entry 0 in `entry`, so the caller can
    // read the directory again from the start.
    listing.next = 1;
    Fill(listing.directory->entries[0], entry);
    return Error{};
}

void CloseListing(ListingHandle handle) {
    OpenOne(handle).open = false;
    --fake.openSearches;
}

// Empty once every entry but "." and ".." is gone.
Error RemoveEmptyDirectory(ListingHandle parent, const ListingEntry& entry,
                           const std::string& directoryPath, bool& removed) {
    // A directory that still holds something is no error: the call succeeds and `removed` stays
    // false.
    removed = false;
    const FakeListing& listing = OpenOne(parent);
    EXPECT_EQ(listing.path + CurrentEntry(listing, entry).name + fake.separator, directoryPath);
    const auto found = fake.directories.find(directoryPath);
    if (found != fake.directories.end()) {
        for (const FakeEntry& inside : found->second.entries) {
            const std::string path = directoryPath + inside.name;
            const bool dot = inside.name == "." || inside.name == "..";
            // Moved files are in fake.gone without a closing separator and removed directories
            // with one, so both forms are looked up.
            if (!dot && fake.gone.count(path) == 0 && fake.gone.count(path + fake.separator) == 0)
                return Error{};
        }
    }
    // Stored with its separator, so that the parent can be found empty in its turn.
    fake.gone.insert(directoryPath);
    fake.events.push_back("rmdir " + directoryPath);
    removed = true;
    return Error{};
}

std::string DefaultJobsDirectory() { return fake.defaultJobsDirectory; }

Error ReadJobFiles(const std::string& directory,
                   const std::function<bool(const std::string&)>& isJobFile,
                   std::vector<JobFileText>& files) {
    files.clear();
    const std::string prefix = directory + fake.separator;
    bool found = false;
    for (const auto& [path, text] : fake.files) {
        // Only files directly in the directory count; a further separator after the prefix means a
        // deeper one.
        if (path.compare(0, prefix.size(), prefix) != 0 ||
            path.find(fake.separator, prefix.size()) != std::string::npos)
            continue;
        // Set before the name is judged: a directory with no job file among its files gives an
        // empty list, and only one with no files at all is an error.
        found = true;
        const std::string name = path.substr(prefix.size());
        if (!isJobFile(name)) continue;
        // A file that cannot be read is returned with its problem and no text, and the others are
        // still read.
        const auto problem = fake.fileProblems.find(path);
        if (problem != fake.fileProblems.end())
            files.push_back({name, "", Error{0, problem->second}});
        else
            files.push_back({name, text, Error{}});
    }
    if (!found) return Error{2, "open(" + directory + "): No such file or directory"};
    // The listing's order is the file system's, not the names'.
    std::reverse(files.begin(), files.end());
    return Error{};
}

Error WriteFileAtomically(const std::string& path, const std::string& text) {
    // On failure nothing is stored, so a text written earlier under the path remains.
    if (!fake.atomicWriteProblem.empty()) return Error{28, fake.atomicWriteProblem};
    fake.writtenFiles[path] = text;
    return Error{};
}

bool KeepsChangeTimes() { return fake.keepsChangeTimes; }
Error CheckCreationTimes(const std::string&) {
    return fake.creationTimesProblem.empty() ? Error{} : Error{95, fake.creationTimesProblem};
}
bool CanTellLockedFiles() { return fake.separator == '/'; }
Error CheckLocked(ListingHandle handle, const ListingEntry& entry, bool& locked) {
    const FakeListing& listing = OpenOne(handle);
    locked = CurrentEntry(listing, entry).locked;
    return Error{};
}

Error MoveEntryToTrash(ListingHandle handle, const ListingEntry& entry, bool& recordFailed) {
    const FakeListing& listing = OpenOne(handle);
    const std::string path = listing.path + CurrentEntry(listing, entry).name;
    ShellCall call;
    call.wFunc = kTrashOperation;
    call.fFlags = kTrashFlags;
    call.pathList = PathListText({path});
    // Keeps how much log text existed at the moment of the move, so a test can tell what had been
    // written by then.
    call.logBytesWritten = fake.logText.size();
    fake.shellCalls.push_back(call);
    fake.events.push_back("shell " + path);
    const std::size_t index = fake.shellCalls.size() - 1;
    // Results are matched to moves by order, and moves beyond the list succeed: with {0, 5} the
    // second move fails and a third goes through.
    const int result = index < fake.shellResults.size() ? fake.shellResults[index] : 0;
    recordFailed = false;
    if (result != 0) return Error{result, "trash(" + path + "): error " + std::to_string(result)};
    // recordFailed lets the caller tell this failure from a refused move. The path is not added to
    // fake.gone in either case.
    if (Error error = FakeMoveWithRecord(path)) {
        recordFailed = true;
        return error;
    }
    fake.gone.insert(path);
    return Error{};
}

}  // namespace platform
