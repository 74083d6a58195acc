// A scripted stand-in for trash_records.h: a store of records in memory, a
// trash of items with any identity or index entry, and directories with any
// owner and mode, so that the run records' cases that the real trash cannot
// be made to show on demand run in the fast loop.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/trash_records.h"

struct FakeTrashItem {
    bool fileThere = true;
    platform::FileId file;
    std::int64_t size = 0;
    bool indexThere = true;
    platform::FileId index;
    std::string indexPath;
    std::string indexDate;
    std::string indexTail;
    // What a Recycle Bin shows besides (where the trash keeps no marks): the
    // name ("" for the item's own), the size in whole KB, the last-write
    // time to the minute (-1: not shown).
    std::string shownName;
    std::int64_t modified = -1;
};

struct FakeRecords {
    bool storeExists = false;
    std::map<std::string, std::string> records;  // name: content
    std::set<std::string> heldElsewhere;         // locked by another process
    std::size_t appendsBeforeFailure = SIZE_MAX;
    std::string purgeLog;
    // Each trash's file system: what erasing an item frees is added.
    std::map<std::string, platform::FreeSpaceFacts> freeSpace;
    // Trash path: name in it: item.
    std::map<std::string, std::map<std::string, FakeTrashItem>> trashes;
    std::set<std::string> unusableTrashes;
    bool keepsMarks = true;
    std::int64_t indexBirth = 1;  // 0: a file system that keeps no birth time
    std::size_t lookups = 0;      // calls of LookAtTrashEntry
    // Files outside the trash by path, and the directories that exist (with
    // the separator at their end); "/" always does.
    std::map<std::string, platform::FileId> files;
    std::map<std::string, platform::DirectoryFacts> directories;
    std::vector<std::string> madeDirectories;
    bool restoresElsewhere = true;  // false: as the Recycle Bin, only where it came from
    std::uint64_t nextNumber = 1000;
    std::string deletionDate = "2000-03-07T16:05:09";
    std::int64_t modified = 946684800;  // of each file moved where the trash keeps no marks
};

extern FakeRecords fakeRecords;

void ResetFakeRecords();
// A file at `path` (its directories made too); returns its identity.
platform::FileId AddFakeFile(const std::string& path, std::int64_t size = 10);
// What the trash does with a move of `path` while a record is kept: the
// recorder is told as the Linux trash tells it. The recorder's error, if any.
platform::Error FakeMoveWithRecord(const std::string& path);
// The listing of `directory` began: the recorder hears of it, with the
// directory's facts as fakeRecords holds them.
void FakeNoteEntered(const std::string& directory);
// The record's lines.
std::vector<std::string> FakeRecordLines(const std::string& name);
