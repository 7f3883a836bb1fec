/*
 * Tests writing files atomically and reading them back whole. A write must replace the old
 * contents and mode and leave no temporary file behind. A staged but uncommitted write must leave
 * the old file readable and be cleaned up when the writer goes away. readWholeFile must sort files
 * by size and by kind.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "file_text.h"
#include "platform/temp_dir.h"

namespace atomic_file_test {

using platform::AtomicFileWriter;
using platform::FileReadResult;
using platform_test::readText;

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Counts every entry, temporary files included, so a count of 1 shows that only the target file
// remains.
size_t filesIn(const std::string& folder) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST(AtomicFile, WritesAndReplacesWholeWithTheGivenMode) {
    platform::TempDir dir;
    const std::string path = dir.file("Voltsentinel.cfg");
    ASSERT_TRUE(platform::writeFileAtomically(path, bytesOf("first version")));
    ASSERT_TRUE(platform::writeFileAtomically(path, bytesOf("second"), 0640));
    EXPECT_EQ(readText(path), "second");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Masks off the file-type bits so that only the permission bits given to the write are
    // compared.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(filesIn(dir.path()), 1u) << "no temporary file left behind";

    std::string error;
    // The parent folder does not exist, so the write fails and must explain why in error.
    EXPECT_FALSE(platform::writeFileAtomically(dir.file("missing/x"), bytesOf("x"), 0600, &error));
    EXPECT_FALSE(error.empty());
}

TEST(AtomicFile, AWriteInterruptedBeforeTheRenameLeavesTheOldFileWhole) {
    platform::TempDir dir;
    const std::string path = dir.file("Voltsentinel.cfg");
    const std::string old(406, 'o');
    ASSERT_TRUE(platform::writeFileAtomically(path, bytesOf(old)));
    {
        AtomicFileWriter writer(path);
        const std::vector<uint8_t> update(406, 'n');
        ASSERT_TRUE(writer.stage(update.data(), update.size()));
        // The process dies here: the new bytes are on disk, but not in place.
        EXPECT_EQ(readText(writer.tempPath()), std::string(406, 'n'));
        std::vector<uint8_t> seen;
        ASSERT_EQ(platform::readWholeFile(path, seen, 4096), FileReadResult::Ok);
        EXPECT_EQ(seen, bytesOf(old));
    }
    EXPECT_EQ(readText(path), old);
    EXPECT_EQ(filesIn(dir.path()), 1u) << "an abandoned write cleans up after itself";

    // Even a temporary file left by a crash does not disturb the next write.
    platform_test::writeText(path + ".tmp-ABC123", "half writ");
    ASSERT_TRUE(platform::writeFileAtomically(path, bytesOf("next")));
    EXPECT_EQ(readText(path), "next");
}

TEST(AtomicFile, CommitWithoutStageFails) {
    platform::TempDir dir;
    AtomicFileWriter writer(dir.file("x"));
    EXPECT_FALSE(writer.commit());
    EXPECT_EQ(readText(dir.file("x")), "<missing>");
}

TEST(ReadWholeFile, ReportsMissingTooLargeAndNotAFile) {
    platform::TempDir dir;
    platform_test::writeText(dir.file("ten"), "0123456789");
    std::vector<uint8_t> bytes;
    EXPECT_EQ(platform::readWholeFile(dir.file("ten"), bytes, 10), FileReadResult::Ok);
    EXPECT_EQ(bytes, bytesOf("0123456789"));
    // The limit is inclusive: 10 bytes pass a limit of 10, while a limit of 9 reports TooLarge and
    // leaves bytes empty.
    EXPECT_EQ(platform::readWholeFile(dir.file("ten"), bytes, 9), FileReadResult::TooLarge);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(platform::readWholeFile(dir.file("none"), bytes, 10), FileReadResult::Missing);
    // A folder is reported as Failed, not Missing.
    EXPECT_EQ(platform::readWholeFile(dir.path(), bytes, 10), FileReadResult::Failed);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(platform::readWholeFile(dir.file("fifo"), bytes, 10), FileReadResult::Failed)
        << "a FIFO is refused, not waited on";
    platform_test::writeText(dir.file("empty"), "");
    EXPECT_EQ(platform::readWholeFile(dir.file("empty"), bytes, 10), FileReadResult::Ok);
    EXPECT_TRUE(bytes.empty());
}

}  // namespace atomic_file_test
