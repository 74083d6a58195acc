// The run records' decisions against the fake: what a delete run writes,
// what --runs counts, what --undo and --purge do with entries the trash no
// longer matches, and the tidying after a run killed mid-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>

#include "fake_platform.h"
#include "fake_trash_records.h"
#include "records/record_text.h"
#include "records/run_recording.h"
#include "run/agedrop_main.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {
std::atomic<long> allocations{0};
}

// Every allocation of this test program is counted; its memory is malloc's,
// given back with free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
    ++allocations;
    if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

bool Contains(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

class RecordsTest : public FakeRunTest {
  protected:
    const std::vector<std::string> moved = {"/Temp/old.txt", "/Temp/old2.txt", "/Temp/Sub/q4.doc"};

    // A delete run that moves the three files of `moved`; returns its id.
    std::string DeleteRun() {
        AddDirectory("/Temp/", {{"old.txt", kFile, oldFile},
                                {"old2.txt", kFile, oldFile},
                                {"new.txt", kFile, newFile},
                                {"Sub", kDir, {}}});
        AddDirectory("/Temp/Sub/", {{"q4.doc", kFile, oldFile}});
        for (const std::string& path : moved) ids.push_back(AddFakeFile(path));
        EXPECT_EQ(Run("/Temp 30 -r"), kExitCompleted);
        EXPECT_EQ(fakeRecords.records.size(), 1u);
        return fakeRecords.records.begin()->first;
    }
    int Command(const std::string& text) {
        fake.messages.clear();
        fake.diagnostics.clear();
        fake.summaries.clear();
        return Run(text);
    }
    bool IsBack(std::size_t i) const {
        const auto found = fakeRecords.files.find(moved[i]);
        return found != fakeRecords.files.end() && found->second == ids[i];
    }

  public:
    FakeTrashItem& Item(const std::string& name) { return fakeRecords.trashes["/trash"][name]; }

  protected:
    std::vector<FileId> ids;
};

TEST_F(RecordsTest, DeleteRunRecordsEveryMoveAndUndoPutsEveryFileBack) {
    const std::string id = DeleteRun();
    const std::vector<std::string> lines = FakeRecordLines(id);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "agedrop-run 2");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("file ", 0) == 0; }),
              3);
    EXPECT_TRUE(Contains(lines, "trash /trash"));
    // Each path is written once: below the start directory, after it.
    EXPECT_TRUE(Contains(lines, "dir 0 0 755 /Temp/"));
    EXPECT_TRUE(Contains(lines, "dir 0 0 755 0:Sub/"));
    EXPECT_EQ(lines.back(), "end");
    // Each index entry carries its line, after the run's mark.
    EXPECT_EQ(Item("old.txt").indexTail.rfind("X-Agedrop-Run=" + id + " 0 file ", 0), 0u);

    EXPECT_EQ(Command("--runs"), kExitCompleted);
    ASSERT_EQ(fake.summaries.size(), 2u);
    EXPECT_NE(fake.summaries[0].find("3 files moved  3 in trash  30 bytes  /Temp/"),
              std::string::npos)
        << fake.summaries[0];

    EXPECT_EQ(Command("--undo"), kExitCompleted);
    EXPECT_EQ(fake.summaries.back(), "agedrop: run " + id + ": 3 files restored");
    for (std::size_t i = 0; i < moved.size(); ++i) EXPECT_TRUE(IsBack(i)) << moved[i];
    EXPECT_TRUE(fakeRecords.trashes["/trash"].empty());
    const std::vector<std::string> after = FakeRecordLines(id);
    EXPECT_EQ(std::vector<std::string>(after.end() - 2, after.end()),
              (std::vector<std::string>{"undone", "end"}));

    // Undone: nothing is put back twice, even a file moved again since.
    EXPECT_EQ(Command("--undo " + id), kExitCompleted);
    EXPECT_EQ(fake.summaries.back(), "agedrop: run " + id + ": 0 files restored");
}

// One file of the run (old.txt) no longer matches what the record says.
TEST_F(RecordsTest, UndoLeavesAndNamesWhatNoLongerMatchesItsRecord) {
    struct Case {
        const char* name;
        std::function<void(RecordsTest&)> change;
        std::string diagnostic;  // for /Temp/old.txt
    };
    const std::vector<Case> cases = {
        {"another file under its name in the trash",
         [](RecordsTest& t) { t.Item("old.txt").file.number = 1; },
         "another file has its name in the trash"},
        {"another index entry under its name",
         [](RecordsTest& t) { t.Item("old.txt").index.number = 1; }, "no longer in the trash"},
        {"gone from the trash",
         [](RecordsTest&) { fakeRecords.trashes["/trash"].erase("old.txt"); },
         "no longer in the trash"},
        {"its name taken where no other name can be given (the Recycle Bin)",
         [](RecordsTest&) {
             AddFakeFile("/Temp/old.txt");
             fakeRecords.restoresElsewhere = false;
         },
         "its name is taken by another file"},
        {"its directory another user's",
         [](RecordsTest&) { fakeRecords.directories["/Temp/"].owner = 1001; },
         "its directory now belongs to another user"},
        {"its directory opened to all",
         [](RecordsTest&) { fakeRecords.directories["/Temp/"].mode = 0777; },
         "its directory is now open to more users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        DeleteRun();
        c.change(*this);
        const bool directoryRefused = c.diagnostic.find("directory") != std::string::npos;
        EXPECT_EQ(Command("--undo"), kExitAborted);
        EXPECT_TRUE(Contains(fake.diagnostics, "undo(/Temp/old.txt): " + c.diagnostic))
            << (fake.diagnostics.empty() ? "" : fake.diagnostics[0]);
        EXPECT_FALSE(IsBack(0));
        // The rest of the run comes back, unless its directory is refused too.
        EXPECT_EQ(IsBack(1), !directoryRefused);
        EXPECT_EQ(IsBack(2), !directoryRefused);
    }
}

// Where the trash keeps no mark (the Recycle Bin), the index entry is the
// run's while it names the recorded original path and date.
TEST_F(RecordsTest, WithoutMarksTheIndexEntryIsJudgedByItsPathAndDate) {
    fakeRecords.keepsMarks = false;
    DeleteRun();
    for (auto& [name, item] : fakeRecords.trashes["/trash"]) item.indexTail.clear();
    Item("old2.txt").indexDate = "2000-03-07T16:05:10";
    EXPECT_EQ(Command("--undo"), kExitAborted);
    EXPECT_TRUE(IsBack(0));
    EXPECT_FALSE(IsBack(1));
    EXPECT_TRUE(Contains(fake.diagnostics, "undo(/Temp/old2.txt): no longer in the trash"));
}

// Killed after its second move: the record holds one file line and no
// "end"; the marks in the trash tell the rest, and an index entry whose
// file never moved is dropped.
TEST_F(RecordsTest, KilledRunsRecordIsCompletedFromTheMarks) {
    const std::string id = DeleteRun();
    std::string& record = fakeRecords.records[id];
    // The lines that name directories were written as the run entered them:
    // only the batch of file lines is lost.
    for (std::size_t second;
         (second = record.find("\nfile ", record.find("\nfile ") + 1)) != std::string::npos;)
        record.erase(second + 1, record.find('\n', second + 1) - second);
    record.resize(record.size() - std::string("end\n").size());
    record += "file 7 1";  // cut short by the kill
    Item("q4.doc").fileThere = false;
    fakeRecords.files["/Temp/Sub/q4.doc"] = ids[2];

    EXPECT_EQ(Command("--undo"), kExitCompleted);
    EXPECT_TRUE(IsBack(0));
    EXPECT_TRUE(IsBack(1));
    EXPECT_TRUE(fakeRecords.trashes["/trash"].empty());
    const std::vector<std::string> lines = FakeRecordLines(id);
    EXPECT_TRUE(Contains(lines, "file 7 1 cut"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "end"), 2);
    EXPECT_EQ(fake.summaries.back(), "agedrop: run " + id + ": 2 files restored");
}

TEST_F(RecordsTest, PurgeDeletesAnAgedRunsFilesThenItsRecord) {
    const std::string id = DeleteRun();
    EXPECT_EQ(Command("--purge 30"), kExitCompleted);
    EXPECT_EQ(fakeRecords.trashes["/trash"].size(), 3u);  // not aged yet

    std::string& record = fakeRecords.records[id];
    const std::size_t at = record.find("start ") + 6;
    record.replace(at, record.find(' ', record.find(' ', at) + 1) - at,
                   "946684800 2000-01-01T00:00:00");
    fakeRecords.trashes["/trash"]["other.txt"] = FakeTrashItem{};  // not the run's
    Item("old.txt").file.number = 1;                               // nor this

    EXPECT_EQ(Command("--purge 30 -n"), kExitCompleted);
    EXPECT_EQ(fakeRecords.trashes["/trash"].size(), 4u);
    EXPECT_EQ(fake.summaries.back(),
              "agedrop: 1 run older than 30 days: 2 files, 20 bytes would be freed");
    EXPECT_EQ(Command("--purge 30"), kExitCompleted);
    EXPECT_EQ(fakeRecords.trashes["/trash"].size(), 2u);
    EXPECT_EQ(fakeRecords.trashes["/trash"].count("old.txt"), 1u);
    EXPECT_EQ(fakeRecords.records.count(id), 0u);
}

// A share of the file system: each file deleted frees its size, and the
// purge stops once the share is free; the run keeps its record for the rest.
TEST_F(RecordsTest, PurgeWithFreeStopsAtTheShareAskedFor) {
    const std::string id = DeleteRun();
    std::string& record = fakeRecords.records[id];
    const std::size_t at = record.find("start ") + 6;
    record.replace(at, record.find(' ', record.find(' ', at) + 1) - at,
                   "946684800 2000-01-01T00:00:00");
    fakeRecords.freeSpace["/trash"] = {65, 100};

    EXPECT_EQ(Command("--purge 30 --free 80% -n"), kExitCompleted);
    EXPECT_EQ(fake.summaries.back(), "agedrop: free where /trash lies: 65 bytes now, 85 expected");
    EXPECT_EQ(Command("--purge 30 --free 80%"), kExitCompleted);
    EXPECT_EQ(fakeRecords.trashes["/trash"].size(), 1u);
    EXPECT_EQ(fake.summaries.back(), "agedrop: free where /trash lies: 65 bytes before, 85 after");
    EXPECT_EQ(Command("--purge 30 --free 85%"), kExitCompleted);
    EXPECT_EQ(fakeRecords.trashes["/trash"].size(), 1u);
    EXPECT_EQ(fakeRecords.records.count(id), 1u);
    EXPECT_EQ(Command("--purge 30 --free 100%"), kExitCompleted);
    EXPECT_EQ(fakeRecords.trashes["/trash"].size(), 0u);
    EXPECT_EQ(fakeRecords.records.count(id), 0u);
}

// Records made before each path was written once (version 1) are read as
// they were: every path whole, in the record and in the marks.
TEST_F(RecordsTest, RecordsOfTheFirstVersionAreStillUndone) {
    const std::string id = DeleteRun();
    const std::vector<std::pair<std::string, std::string>> whole = {
        {"agedrop-run 2", "agedrop-run 1"},
        {" 0:Sub/", " /Temp/Sub/"},
        {" 1: . 0:old.txt", " /trash old.txt /Temp/old.txt"},
        {" 1: . 0:old2.txt", " /trash old2.txt /Temp/old2.txt"},
        {" 1: . 2:q4.doc", " /trash q4.doc /Temp/Sub/q4.doc"},
    };
    const auto makeWhole = [&](std::string& text) {
        for (const auto& [part, instead] : whole) {
            const std::size_t at = text.find(part);
            if (at != std::string::npos) text.replace(at, part.size(), instead);
        }
    };
    makeWhole(fakeRecords.records[id]);
    for (const char* name : {"old.txt", "old2.txt", "q4.doc"}) makeWhole(Item(name).indexTail);
    const std::vector<std::string> lines = FakeRecordLines(id);
    ASSERT_EQ(lines[0], "agedrop-run 1");
    ASSERT_TRUE(Contains(lines, "dir 0 0 755 /Temp/Sub/"));
    ASSERT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find(" /trash ") != std::string::npos;
                            }),
              3);
    EXPECT_EQ(Command("--runs"), kExitCompleted);
    EXPECT_NE(fake.summaries.at(0).find("3 files moved  3 in trash  30 bytes  /Temp/"),
              std::string::npos)
        << fake.summaries.at(0);
    EXPECT_EQ(Command("--undo"), kExitCompleted);
    for (std::size_t i = 0; i < moved.size(); ++i) EXPECT_TRUE(IsBack(i)) << moved[i];
}

// A taken name: the file comes back beside it under a free name, and the
// record says where. A file no undo can put back is held: --runs says why,
// no purge deletes it, and the next undo tries it again.
TEST_F(RecordsTest, TakenNamesGoBackUnderFreeNamesAndHeldFilesOutliveThePurge) {
    const std::string id = DeleteRun();
    const FileId squatter = AddFakeFile("/Temp/old.txt");
    AddFakeFile("/Temp/old.txt.restored-1");
    fakeRecords.directories["/Temp/Sub/"].owner = 1001;
    EXPECT_EQ(Command("--undo"), kExitAborted);
    EXPECT_EQ(fakeRecords.files["/Temp/old.txt"], squatter);
    EXPECT_EQ(fakeRecords.files["/Temp/old.txt.restored-2"], ids[0]);
    EXPECT_TRUE(IsBack(1));
    EXPECT_TRUE(Contains(fake.summaries, "/Temp/old.txt  restored as /Temp/old.txt.restored-2"));
    EXPECT_TRUE(Contains(fake.diagnostics,
                         "undo(/Temp/Sub/q4.doc): its directory now belongs to another user"));
    std::vector<std::string> lines = FakeRecordLines(id);
    const long long first =
        std::find_if(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.rfind("file ", 0) == 0; }) -
        lines.begin();
    EXPECT_TRUE(Contains(lines, "back " + std::to_string(first) + " /Temp/old.txt.restored-2"));
    EXPECT_TRUE(Contains(lines, "back " + std::to_string(first + 1)));
    EXPECT_TRUE(Contains(
        lines, "held " + std::to_string(first + 3) + " its directory now belongs to another user"));

    EXPECT_EQ(Command("--runs"), kExitCompleted);
    EXPECT_EQ(fake.summaries.at(1),
              "  held  /Temp/Sub/q4.doc  its directory now belongs to another user");
    EXPECT_EQ(Command("--runs --json"), kExitCompleted);
    EXPECT_NE(fake.summaries.at(0).find(
                  R"(,"held":[{"path":"/Temp/Sub/q4.doc","why":"its directory now belongs )"),
              std::string::npos)
        << fake.summaries.at(0);

    std::string& record = fakeRecords.records[id];
    const std::size_t at = record.find("start ") + 6;
    record.replace(at, record.find(' ', record.find(' ', at) + 1) - at,
                   "946684800 2000-01-01T00:00:00");
    EXPECT_EQ(Command("--purge 30"), kExitCompleted);
    EXPECT_EQ(fake.summaries.back(),
              "agedrop: 1 run older than 30 days: 0 files, 0 bytes freed, 1 file held");
    EXPECT_EQ(fakeRecords.trashes["/trash"].count("q4.doc"), 1u);
    EXPECT_EQ(fakeRecords.records.count(id), 1u);

    fakeRecords.directories["/Temp/Sub/"].owner = 0;
    EXPECT_EQ(Command("--undo"), kExitCompleted);
    EXPECT_TRUE(IsBack(2));
    lines = FakeRecordLines(id);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"undone", "end"}));
}

// Where the index entry's identity cannot tell whether it is the run's (a
// file system that keeps no birth time, a trash with no identity for it),
// its content is read with the rest: each entry is still looked at once.
TEST_F(RecordsTest, EachEntryIsLookedAtOnceEvenWhereItsIndexMustBeRead) {
    struct Case {
        const char* name;
        bool keepsMarks;
        std::int64_t indexBirth;
    };
    const std::vector<Case> cases = {{"identity alone", true, 1},
                                     {"no birth time", true, 0},
                                     {"no identity of the index", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fakeRecords.keepsMarks = c.keepsMarks;
        fakeRecords.indexBirth = c.indexBirth;
        DeleteRun();
        fakeRecords.lookups = 0;
        EXPECT_EQ(Command("--runs"), kExitCompleted);
        ASSERT_FALSE(fake.summaries.empty());
        EXPECT_NE(fake.summaries[0].find("3 files moved  3 in trash"), std::string::npos)
            << fake.summaries[0];
        EXPECT_EQ(fakeRecords.lookups, moved.size());
    }
}

// --runs shows the days as the run was given them, a negative age too;
// "?" and null only for a record made before runs noted them.
TEST_F(RecordsTest, RunsShowTheDaysTheRunWasGiven) {
    struct Case {
        const char* run;
        bool runLineKept;
        const char* shown;
        const char* json;
    };
    const Case cases[] = {
        {"/Temp -5", true, "  -5 days  ", R"("days":-5,)"},
        {"/Temp 30 -r", true, "  30 days -r  ", R"("days":30,)"},
        {"/Temp 30", false, "  ? days  ", R"("days":null,)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run);
        SetUp();
        AddDirectory("/Temp/", {{"old.txt", kFile, oldFile}});
        AddFakeFile("/Temp/old.txt");
        ASSERT_EQ(Run(c.run), kExitCompleted);
        ASSERT_EQ(fakeRecords.records.size(), 1u);
        std::string& record = fakeRecords.records.begin()->second;
        const std::size_t at = record.find("\nrun ") + 1;
        if (!c.runLineKept) record.erase(at, record.find('\n', at) + 1 - at);
        EXPECT_EQ(Command("--runs"), kExitCompleted);
        EXPECT_NE(fake.summaries.at(0).find(c.shown), std::string::npos) << fake.summaries[0];
        EXPECT_EQ(Command("--runs --json"), kExitCompleted);
        EXPECT_NE(fake.summaries.at(0).find(c.json), std::string::npos) << fake.summaries[0];
    }
}

// A "\\" in a listed path is escaped where a name may hold one, never where
// it is the directory separator.
TEST_F(RecordsTest, ListingsEscapeABackslashOnlyWhereANameMayHoldIt) {
    for (const char separator : {'/', '\\'}) {
        SetUp();
        AddDirectory("/Te\\mp/", {{"old.txt", kFile, oldFile}});
        AddFakeFile("/Te\\mp/old.txt");
        ASSERT_EQ(Run("/Te\\mp 30"), kExitCompleted);
        fake.separator = separator;
        const std::string shown = separator == '/' ? "/Te\\134mp/" : "/Te\\mp/";
        EXPECT_EQ(Command("--runs"), kExitCompleted);
        EXPECT_NE(fake.summaries.at(0).find("  " + shown), std::string::npos) << fake.summaries[0];
        if (separator != '/') continue;  // the fake finds its files by "/"
        EXPECT_EQ(Command("--undo -n"), kExitCompleted);
        EXPECT_EQ(fake.summaries.at(0), shown + "old.txt  10 bytes");
    }
}

// Moving a file costs no allocation once the run is going (the trash keeps
// its buffers between files), nor does noting the move in the record.
TEST_F(RecordsTest, NotingAMoveCostsNoAllocation) {
    records::RunRecording recording;
    recording.Begin("/Temp/", records::RunSettings{30, ""});
    TrashPlacement placement;
    placement.entry.trash = "/trash";
    placement.entry.name = "a name longer than any short string.txt";
    placement.entry.originalPath = "/Temp/" + placement.entry.name;
    placement.entry.deletionDate = fakeRecords.deletionDate;
    // Noted, then taken back as for a move that failed: the record's
    // pending lines stay as long as they were.
    const auto noteAndRetract = [&] {
        EXPECT_FALSE(recording.Prepare("/trash", "/Temp/"));
        EXPECT_FALSE(recording.Note(placement).empty());
        recording.Retract();
    };
    noteAndRetract();  // makes the record
    const long before = allocations;
    for (int i = 0; i < 3; ++i) noteAndRetract();
    EXPECT_EQ(allocations - before, 0);
    EXPECT_FALSE(recording.End());
}

TEST_F(RecordsTest, ARecordThatCannotBeWrittenEndsTheRunBeforeTheFileMoves) {
    fakeRecords.appendsBeforeFailure = 0;
    AddDirectory("/Temp/", {{"old.txt", kFile, oldFile}});
    AddFakeFile("/Temp/old.txt");
    EXPECT_EQ(Run("/Temp 30"), kExitLogFailure);
    ASSERT_EQ(fake.messages.size(), 1u);
    EXPECT_EQ(fake.messages[0].first, "write(record): No space left on device");
    EXPECT_EQ(fakeRecords.files.count("/Temp/old.txt"), 1u);
}

}  // namespace

namespace {

// --keep-newest reads each directory twice; the record still names each
// directory once.
TEST_F(RecordsTest, EachDirectoryIsNamedOnceWhenItIsReadTwice) {
    AddDirectory("/Temp/", {{"Sub", kDir, {}}});
    AddDirectory("/Temp/Sub/",
                 {{"a", kFile, oldFile}, {"b", kFile, newFile}, {"c", kFile, oldFile}});
    for (const char* name : {"/Temp/Sub/a", "/Temp/Sub/c"}) AddFakeFile(name);
    ASSERT_EQ(Run("--keep-newest 1 /Temp 30 -r"), kExitCompleted);
    ASSERT_EQ(fakeRecords.records.size(), 1u);
    const std::vector<std::string> lines = FakeRecordLines(fakeRecords.records.begin()->first);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "dir 0 0 755 0:Sub/"), 1);
}

}  // namespace

// Where the trash keeps no marks (the Recycle Bin), old.txt's item is the
// run's only while all the bin shows of it (name, place, date, size in KB,
// last-write time to the minute) is what the record holds, and no other item
// from the same place was deleted as late or later. The dry run says what
// the real one does.
TEST_F(RecordsTest, WithoutMarksOnlyAnItemToldApartIsTheRuns) {
    enum Verdict { kTaken, kGone, kAlike };
    struct Case {
        const char* name;
        std::function<void(RecordsTest&)> change;
        Verdict verdict;
        std::string reason;  // for kGone and kAlike
    };
    const std::int64_t today = 946684800 + 400 * 86400;
    // Hers: old.txt put back by hand, changed or not, deleted again.
    const auto hers = [](RecordsTest& t, const std::string& date, std::int64_t size,
                         std::int64_t modified) {
        FakeTrashItem item = t.Item("old.txt");
        item.shownName = "old.txt";
        item.indexDate = date;
        item.size = size;
        item.modified = modified;
        t.Item("hers") = item;
    };
    const std::string minute = "2000-03-07T16:05:";
    const std::vector<Case> cases = {
        {"the run's alone", [](RecordsTest&) {}, kTaken, ""},
        {"hers alone, changed in the same minute",
         [&](RecordsTest& t) {
             hers(t, minute + "09", 10, today);
             fakeRecords.trashes["/trash"].erase("old.txt");
         },
         kGone, "no longer in the trash"},
        {"hers alone, grown past the KB shown",
         [&](RecordsTest& t) {
             hers(t, minute + "09", 5000, fakeRecords.modified);
             fakeRecords.trashes["/trash"].erase("old.txt");
         },
         kGone, "no longer in the trash"},
        {"hers beside it, alike",
         [&](RecordsTest& t) { hers(t, minute + "09", 10, fakeRecords.modified); }, kAlike,
         "several items of the Recycle Bin alike, deleted in the same minute"},
        {"hers beside it, deleted later",
         [&](RecordsTest& t) { hers(t, "2000-03-07T16:07:00", 900, today); }, kAlike,
         "several items of the Recycle Bin alike, another from the same place deleted later"},
        {"hers beside it, of a date the bin cannot read",
         [&](RecordsTest& t) { hers(t, "yesterday", 10, fakeRecords.modified); }, kAlike,
         "several items of the Recycle Bin alike, another from the same place deleted later"},
        {"hers beside it, deleted earlier",
         [&](RecordsTest& t) { hers(t, "2000-03-07T16:04:59", 10, fakeRecords.modified); }, kTaken,
         ""},
        {"hers from another place, alike",
         [&](RecordsTest& t) {
             hers(t, minute + "09", 10, fakeRecords.modified);
             t.Item("hers").indexPath = "/Temp/Sub/old.txt";
         },
         kTaken, ""},
    };
    // The command with -n, then without: the same status, failures and
    // summary (but for "would be").
    const auto dryThenReal = [&](const std::string& command) {
        const int dryStatus = Command(command + " -n");
        const std::vector<std::string> dryDiagnostics = fake.diagnostics;
        std::string drySummary = fake.summaries.empty() ? "" : fake.summaries.back();
        const std::size_t would = drySummary.find("would be ");
        if (would != std::string::npos) drySummary.erase(would, 9);
        EXPECT_EQ(Command(command), dryStatus);
        EXPECT_EQ(fake.diagnostics, dryDiagnostics);
        EXPECT_EQ(fake.summaries.empty() ? "" : fake.summaries.back(), drySummary);
        return dryStatus;
    };
    for (const Case& c : cases) {
        for (const bool purge : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (purge ? ", purge" : ", undo"));
            SetUp();
            fakeRecords.keepsMarks = false;
            const std::string id = DeleteRun();
            c.change(*this);
            const bool hadHers = fakeRecords.trashes["/trash"].count("hers") != 0;
            const bool hadRuns = fakeRecords.trashes["/trash"].count("old.txt") != 0;
            int status = 0;
            if (purge) {
                std::string& record = fakeRecords.records[id];
                const std::size_t at = record.find("start ") + 6;
                record.replace(at, record.find(' ', record.find(' ', at) + 1) - at,
                               "946684800 2000-01-01T00:00:00");
                status = dryThenReal("--purge 30");
            } else {
                status = dryThenReal("--undo");
                EXPECT_EQ(IsBack(0), c.verdict == kTaken);
                EXPECT_TRUE(IsBack(1));
            }
            const bool failed = c.verdict == kAlike || (!purge && c.verdict == kGone);
            EXPECT_EQ(status, failed ? kExitAborted : kExitCompleted);
            if (failed) {
                EXPECT_TRUE(Contains(fake.diagnostics, std::string(purge ? "purge" : "undo") +
                                                           "(/Temp/old.txt): " + c.reason))
                    << (fake.diagnostics.empty() ? "" : fake.diagnostics[0]);
            }
            // Hers stays whatever the command; the run's goes when taken.
            EXPECT_EQ(fakeRecords.trashes["/trash"].count("hers") != 0, hadHers);
            EXPECT_EQ(fakeRecords.trashes["/trash"].count("old.txt") != 0,
                      hadRuns && c.verdict != kTaken);
        }
    }
}

namespace {

// A "pruned" line holds attribute names and values of any bytes, the
// separators of the line and of the word among them.
TEST(PrunedLineTest, ReadsBackEveryByte) {
    DirectoryProperties written;
    written.accessTime = -1500000000;
    written.modifyTime = 1577966400123456789;
    written.attributes = {{"user.a=b c%", std::string("x= y\n%\0z", 8)},
                          {"system.posix_acl_access", ""},
                          {"user.=", "-"}};
    std::string line;
    records::AppendPrunedLine(line, "/Temp/a b/", written);
    ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    line.pop_back();
    std::string path;
    DirectoryProperties read;
    ASSERT_TRUE(records::ParsePrunedLine(line, path, read)) << line;
    EXPECT_EQ(path, "/Temp/a b/");
    EXPECT_EQ(read.accessTime, written.accessTime);
    EXPECT_EQ(read.modifyTime, written.modifyTime);
    ASSERT_EQ(read.attributes.size(), written.attributes.size());
    for (std::size_t i = 0; i < read.attributes.size(); ++i) {
        EXPECT_EQ(read.attributes[i].name, written.attributes[i].name);
        EXPECT_EQ(read.attributes[i].value, written.attributes[i].value);
    }
    for (const char* broken : {"pruned 0 0 /Temp/ user.a=%4", "pruned 0 0 /Temp/ user.a",
                               "pruned 0 0 /Temp/ =x", "pruned 0 0 Temp/", "pruned 0 0 /Temp"})
        EXPECT_FALSE(records::ParsePrunedLine(broken, path, read)) << broken;
}

// The way back's rule for each directory on it, one row per reason to refuse
// and one beside it that must pass. /Temp/A/B/ is where the run started: its
// facts are recorded; /Temp/ and /Temp/A/ are above it and unrecorded.
TEST_F(RecordsTest, UndoRefusesEveryDirectoryThatLetsInWhomItKeptOut) {
    using Facts = std::map<std::string, DirectoryFacts>;
    struct Row {
        const char* name;
        DirectoryFacts recorded;  // of /Temp/A/B/ when the run entered it
        Facts now;
        std::string refusal;  // "" when the file goes back
    };
    const DirectoryFacts plain{0, 0, 0755};
    const std::string opener = "its directory is now open to more users";
    const std::vector<Row> rows = {
        {"unchanged", plain, {}, ""},
        {"narrowed", plain, {{"/Temp/A/B/", {0, 0, 0700}}}, ""},
        {"widened", plain, {{"/Temp/A/B/", {0, 0, 0775}}}, opener},
        {"another group let in", plain, {{"/Temp/A/B/", {0, 5, 0750}}}, opener},
        {"another group, let in no more", plain, {{"/Temp/A/B/", {0, 5, 0705}}}, ""},
        {"sticky bit lost where others write",
         {0, 0, 01777},
         {{"/Temp/A/B/", {0, 0, 0777}}},
         opener},
        {"sticky bit lost where the owner alone writes",
         {0, 0, 01755},
         {{"/Temp/A/B/", {0, 0, 0755}}},
         ""},
        {"owner changed",
         plain,
         {{"/Temp/A/B/", {1001, 0, 0755}}},
         "its directory now belongs to another user"},
        {"unrecorded: one user's directory leads to another's",
         plain,
         {{"/Temp/", {1001, 0, 0755}}, {"/Temp/A/", {1002, 0, 0755}}},
         "unsafe path: a directory of user 1001 leads to one of user 1002"},
        {"unrecorded: root's directory leads to a user's",
         plain,
         {{"/Temp/", {0, 0, 0755}}, {"/Temp/A/", {1002, 0, 0755}}},
         ""},
        {"unrecorded: one user's directory leads to her own",
         plain,
         {{"/Temp/", {1001, 0, 0755}}, {"/Temp/A/", {1001, 0, 0755}}},
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        AddDirectory("/Temp/A/B/", {{"f.txt", kFile, oldFile}});
        fakeRecords.directories["/Temp/A/B/"] = row.recorded;
        const FileId id = AddFakeFile("/Temp/A/B/f.txt");
        ASSERT_EQ(Run("/Temp/A/B 30"), kExitCompleted);
        for (const auto& [path, facts] : row.now) fakeRecords.directories[path] = facts;
        const bool back = row.refusal.empty();
        EXPECT_EQ(Command("--undo"), back ? kExitCompleted : kExitAborted);
        const auto found = fakeRecords.files.find("/Temp/A/B/f.txt");
        EXPECT_EQ(found != fakeRecords.files.end() && found->second == id, back);
        if (!back) {
            EXPECT_TRUE(Contains(fake.diagnostics, "undo(/Temp/A/B/f.txt): " + row.refusal))
                << (fake.diagnostics.empty() ? "" : fake.diagnostics[0]);
        }
    }
}

// The run's mark in an index entry, as written and as read back: the tails
// a trash client or another user may leave, and those the reader refuses.
TEST(RunMark, IsReadBackAsWrittenAndRefusedWhenBroken) {
    std::string written = "Other=1\n";
    records::AppendRunMark(written, "r1", 12, "file 1 2 3 . /a");
    EXPECT_EQ(written, "Other=1\nX-Agedrop-Run=r1 12 file 1 2 3 . /a\n");

    const struct {
        const char* tail;
        bool read;
        long long sequence;
        const char* line;
        bool leads;
    } cases[] = {
        {"X-Agedrop-Run=r1 0 file x\n", true, 0, "file x", true},
        {"Other=1\nX-Agedrop-Run=r1 12 file 1 2 3 . /a\n", true, 12, "file 1 2 3 . /a", false},
        {"X-Agedrop-Run=r1 3 file x\nOther=1\n", true, 3, "file x\nOther=1", true},
        {"X-Agedrop-Run=r1 3 file x", false, 0, "", false},    // cut short
        {"X-Agedrop-Run=r2 3 file x\n", false, 0, "", false},  // another run's
        {"X-Agedrop-Run=r1 x3 file x\n", false, 0, "", false},
        {"X-Agedrop-Run=r1 -3 file x\n", false, 0, "", false},
        {"X-Agedrop-Run=r1  3 file x\n", false, 0, "", false},
        {"X-Agedrop-Run=r1 3file x\n", false, 0, "", false},
        {"X-Agedrop-Run=r1 99999999999999999999 file x\n", false, 0, "", false},
        {"Old=X-Agedrop-Run=r1 3 file x\n", false, 0, "", false},
    };
    for (const auto& c : cases) {
        records::RunMark mark;
        ASSERT_EQ(records::ReadRunMark(c.tail, "r1", mark), c.read) << c.tail;
        if (!c.read) continue;
        EXPECT_EQ(mark.sequence, c.sequence) << c.tail;
        EXPECT_EQ(mark.line, c.line) << c.tail;
        EXPECT_EQ(mark.leads, c.leads) << c.tail;
    }
}

}  // namespace
