/*
 * Tests the record file helpers against real files in a fresh temporary folder, with a virtual
 * clock whose sleptMs() reports the total time waited instead of sleeping. Each test gets its
 * paths from path(), which remembers them so TearDown can unlink each one and then remove the
 * folder. Files are seeded with writeBytes and checked with readBytes. The cases cover reads from
 * each seek origin, spans that do not fit the caller's buffer, how writes create files and narrow
 * their permissions, and the name-based queries, rename and remove.
 */
#include "common/record_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace {

class RecordFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array;
        // on success it holds the created folder's name.
        char pattern[] = "/tmp/qv_record_file_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Only paths handed out by path() are unlinked. rmdir fails if anything else was left in
        // the folder.
        for (const auto& p : created_) {
            ::unlink(p.c_str());
        }
        ::rmdir(dir_.c_str());
    }
    std::string path(const std::string& name) {
        // The path is recorded before any file exists, so files that only the code under test
        // creates are removed as well.
        created_.push_back(dir_ + "/" + name);
        return created_.back();
    }
    // chmod after closing sets the requested mode exactly, because umask does not apply to chmod.
    void writeBytes(const std::string& p, const std::vector<uint8_t>& bytes, mode_t mode = 0644) {
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        ::chmod(p.c_str(), mode);
    }
    std::vector<uint8_t> readBytes(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
    std::vector<std::string> created_;
    platform::VirtualClock clock_;
};

// Arguments after the buffer size are the record index, the origin, the record count, the record
// size and, optionally, where to store the count of whole records read.
TEST_F(RecordFileTest, MissingFileFailsAtOnceAndEmptyFileAfterFiveWaits) {
    uint8_t buffer[4];
    EXPECT_EQ(common::ReadRecordFile(clock_, path("missing"), buffer, sizeof buffer, 0,
                                     common::SeekOrigin::Start, 1, 4),
              common::kFileFailed);
    // sleptMs() accumulates across calls: the missing file adds nothing, and the empty file
    // accounts for the full 500 ms checked below.
    EXPECT_EQ(clock_.sleptMs(), 0);

    const std::string empty = path("empty");
    writeBytes(empty, {});
    EXPECT_EQ(common::ReadRecordFile(clock_, empty, buffer, sizeof buffer, 0,
                                     common::SeekOrigin::Start, 1, 4),
              common::kFileFailed);
    EXPECT_EQ(clock_.sleptMs(), 500);
}

TEST_F(RecordFileTest, ReadsWholeRecordsFromEachOrigin) {
    const std::string file = path("three");
    writeBytes(file, {1, 1, 2, 2, 3, 3, 9});  // three 2-byte records and a stray byte
    struct Case {
        int64_t index;
        common::SeekOrigin origin;
        size_t count;
        size_t expectRecords;
        uint8_t expectFirst;
    };
    // For the End row, the file is 7 bytes and records are 2 bytes, so index -1 lands at byte 5
    // and reads {3, 9}. The first byte is therefore 3, not the start of the whole record {3, 3}.
    const Case cases[] = {
        {0, common::SeekOrigin::Start, 10, 3, 1},  // fewer than asked is success
        {1, common::SeekOrigin::Start, 1, 1, 2},
        {0, common::SeekOrigin::Current, 2, 2, 1},
        {-1, common::SeekOrigin::End, 1, 1, 3},  // counted from the end, stray byte included
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> buffer(c.count * 2, 0);
        // Preset to a value no case expects, so a call that leaves it unset fails the check.
        size_t records = 99;
        EXPECT_EQ(common::ReadRecordFile(clock_, file, buffer.data(), buffer.size(), c.index, c.origin,
                                         c.count, 2, &records),
                  common::kFileOk);
        EXPECT_EQ(records, c.expectRecords);
        EXPECT_EQ(buffer[0], c.expectFirst);
    }
    // Successful reads never wait on the clock.
    EXPECT_EQ(clock_.sleptMs(), 0);
}

TEST_F(RecordFileTest, RefusesSpansThatDoNotFitTheBuffer) {
    const std::string file = path("data");
    writeBytes(file, std::vector<uint8_t>(64, 7));
    uint8_t buffer[8];
    // Three 4-byte records need 12 bytes, but the buffer holds only 8.
    EXPECT_EQ(common::ReadRecordFile(clock_, file, buffer, sizeof buffer, 0, common::SeekOrigin::Start,
                                     3, 4),
              common::kFileFailed);
    // SIZE_MAX / 2 records of 4 bytes would wrap around size_t, and the read must still be
    // refused.
    EXPECT_EQ(common::ReadRecordFile(clock_, file, buffer, sizeof buffer, 0, common::SeekOrigin::Start,
                                     SIZE_MAX / 2, 4),
              common::kFileFailed);
    EXPECT_EQ(common::WriteRecordFile(file, buffer, sizeof buffer, 0, common::SeekOrigin::Start, 3, 4),
              common::kFileFailed);
    // The refused write left the file byte for byte as it was.
    EXPECT_EQ(readBytes(file), std::vector<uint8_t>(64, 7));
}

TEST_F(RecordFileTest, WriteCreatesPrivateFileAndUpdatesInPlace) {
    const std::string file = path("new");
    const uint8_t first[4] = {1, 2, 3, 4};
    // A new file takes the records at its end, whatever index was asked.
    EXPECT_EQ(common::WriteRecordFile(file, first, 4, 5, common::SeekOrigin::Start, 2, 2),
              common::kFileOk);
    EXPECT_EQ(readBytes(file), (std::vector<uint8_t>{1, 2, 3, 4}));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Only the owner may read and write the created file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const uint8_t second[2] = {8, 9};
    // With index 1 from Start and 2-byte records, the write lands at byte 2 and replaces {3, 4};
    // the length stays 4.
    EXPECT_EQ(common::WriteRecordFile(file, second, 2, 1, common::SeekOrigin::Start, 1, 2),
              common::kFileOk);
    EXPECT_EQ(readBytes(file), (std::vector<uint8_t>{1, 2, 8, 9}));
    // Index 0 from End starts at byte 4, so the record is appended.
    EXPECT_EQ(common::WriteRecordFile(file, second, 2, 0, common::SeekOrigin::End, 1, 2),
              common::kFileOk);
    EXPECT_EQ(readBytes(file), (std::vector<uint8_t>{1, 2, 8, 9, 8, 9}));
}

TEST_F(RecordFileTest, WriteNarrowsAFileOpenToOthers) {
    const std::string file = path("open");
    writeBytes(file, {0, 0}, 0644);
    const uint8_t value[2] = {5, 6};
    EXPECT_EQ(common::WriteRecordFile(file, value, 2, 0, common::SeekOrigin::Start, 1, 2),
              common::kFileOk);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RecordFileTest, WriteFailsWhereNoFileCanBeMade) {
    const uint8_t value[1] = {1};
    // The parent folders do not exist, and the write does not create them.
    EXPECT_EQ(common::WriteRecordFile(dir_ + "/no/such/folder/file", value, 1, 0,
                                      common::SeekOrigin::Start, 1, 1),
              common::kFileFailed);
}

TEST_F(RecordFileTest, FileQueries) {
    const std::string file = path("q");
    writeBytes(file, {1, 2, 3});
    EXPECT_TRUE(common::FileExists(file));
    // A folder does not count as an existing file.
    EXPECT_FALSE(common::FileExists(dir_));
    EXPECT_EQ(common::GetFileSizeByName(file), 3u);
    EXPECT_GT(common::GetFileModifiedTime(file), 0);
    const std::string renamed = path("r");
    EXPECT_EQ(common::RenameFile(file, renamed), common::kFileOk);
    EXPECT_FALSE(common::FileExists(file));
    // A missing file reports size 0 and modification time 0.
    EXPECT_EQ(common::GetFileSizeByName(file), 0u);
    EXPECT_EQ(common::GetFileModifiedTime(file), 0);
    EXPECT_EQ(common::RenameFile(file, renamed), common::kFileFailed);
    EXPECT_EQ(common::RemoveFile(renamed), common::kFileOk);
    EXPECT_EQ(common::RemoveFile(renamed), common::kFileFailed);
}

}  // namespace
