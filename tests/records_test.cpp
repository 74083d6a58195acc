// The run records' decisions against the fake: what a delete run writes,
// what --runs counts, what --undo and --purge do with entries the trash no
// longer matches, and the tidying after a run killed mid-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "fake_platform.h"
#include "fake_trash_records.h"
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
    EXPECT_EQ(lines[0], "agedrop-run 1");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("file ", 0) == 0; }),
              3);
    EXPECT_TRUE(Contains(lines, "trash /trash"));
    EXPECT_TRUE(Contains(lines, "dir 0 0 755 /Temp/Sub/"));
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
        {"its name taken", [](RecordsTest&) { AddFakeFile("/Temp/old.txt"); },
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
    const std::size_t second = record.find("\nfile ", record.find("\nfile ") + 1);
    record.resize(second + 1);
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
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "dir 0 0 755 /Temp/Sub/"), 1);
}

}  // namespace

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

}  // namespace
