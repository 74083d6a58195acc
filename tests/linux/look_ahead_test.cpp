// The listing's look-ahead driven directly, as the listing drives it, while
// every processor is busy: each entry taken must carry its own status.
#include "platform/linux/look_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using platform::linux_platform::ExaminedEntry;
using platform::linux_platform::kLookAheadWindow;
using platform::linux_platform::LookAheadSlots;
using platform::linux_platform::StartExamining;
using platform::linux_platform::StopExamining;
using platform::linux_platform::TakeExamined;

TEST(LookAheadTest, EveryEntryTakenCarriesItsOwnStatusUnderLoad) {
    ScratchDirectory directory;
    std::vector<std::string> names;
    std::vector<ino_t> inodes;
    for (int i = 0; i < 500; ++i) {
        names.push_back("f" + std::to_string(i));
        WriteFile(directory / names.back());
        struct stat status {};
        ASSERT_EQ(stat((directory / names.back()).c_str(), &status), 0);
        inodes.push_back(status.st_ino);
    }
    const std::string dot = ".";
    const int fd = open(directory.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);

    const ProcessorLoad load;
    std::mt19937 random(20261216);
    long taken = 0;
    long wrong = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        // Windows of any size with dot entries anywhere, of which the sweep
        // takes all, some or none before it stops: as a listing does when
        // it meets a directory or a directory is closed early.
        ExaminedEntry* slots = LookAheadSlots();
        const std::size_t count = 1 + random() % kLookAheadWindow;
        std::vector<std::size_t> nameOf(count);
        for (std::size_t i = 0; i < count; ++i) {
            nameOf[i] = random() % names.size();
            slots[i].dot = random() % 16 == 0;
            slots[i].name = slots[i].dot ? dot.c_str() : names[nameOf[i]].c_str();
            slots[i].offset = i;
        }
        StartExamining(fd, count);
        const std::size_t toTake = random() % 4 == 0 ? random() % (count + 1) : count;
        for (std::size_t i = 0; i < toTake; ++i) {
            const ExaminedEntry& entry = TakeExamined(i);
            if (entry.dot) continue;
            ++taken;
            if (entry.error != 0 || entry.status.stx_ino != inodes[nameOf[i]]) ++wrong;
        }
        StopExamining();
    }
    close(fd);
    EXPECT_EQ(wrong, 0) << "of " << taken << " entries taken";
    EXPECT_GT(taken, 10000);
}

}  // namespace
