/*
 * Tests the file-backed store of named string and number values grouped under registry-style keys.
 * Values written through one FileStore are read back by another on the same folder. The tests also
 * check that unchanged writes leave files untouched and that size and count limits hold. They
 * check too that keys cannot reach outside the folder, that damaged files read as empty, and that
 * concurrent writers through two stores lose nothing.
 */
#include "platform/file_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "file_text.h"
#include "platform/temp_dir.h"

namespace {

using platform::FileStore;

const std::string kQuorvexKey = "SOFTWARE\\Tessaline\\Quorvex";
const std::string kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\Quorvex VN";

class Store : public ::testing::Test {
protected:
    platform::TempDir dir_;
    FileStore store_{dir_.file("registry")};
};

TEST_F(Store, KeepsStringAndNumberValuesAcrossInstances) {
    ASSERT_TRUE(store_.setString(kQuorvexKey, "Status", "On mains"));
    ASSERT_TRUE(store_.setString(kQuorvexKey, "IsProcessRunning", "true"));
    ASSERT_TRUE(store_.setUint32(kServiceKey, "Persist", 0xDEADBEEF));
    ASSERT_TRUE(store_.setUint32(kServiceKey, "Poll", 5));
    // Overwriting Status before reopening shows that the last value wins.
    ASSERT_TRUE(store_.setString(kQuorvexKey, "Status", "On battery"));

    FileStore reopened(dir_.file("registry"));
    std::string text;
    uint32_t number = 0;
    EXPECT_TRUE(reopened.getString(kQuorvexKey, "Status", text));
    EXPECT_EQ(text, "On battery");
    EXPECT_TRUE(reopened.getString(kQuorvexKey, "IsProcessRunning", text));
    EXPECT_EQ(text, "true");
    EXPECT_TRUE(reopened.getUint32(kServiceKey, "Persist", number));
    EXPECT_EQ(number, 0xDEADBEEFu);
    EXPECT_TRUE(reopened.getUint32(kServiceKey, "Poll", number));
    EXPECT_EQ(number, 5u);

    // A value stored as a string is not returned as a number.
    EXPECT_FALSE(reopened.getUint32(kQuorvexKey, "Status", number)) << "wrong type";
    EXPECT_FALSE(reopened.getString(kQuorvexKey, "Tip", text)) << "never set";
    EXPECT_FALSE(reopened.getString("SOFTWARE\\Other", "Status", text)) << "other key";

    ASSERT_TRUE(reopened.removeValue(kQuorvexKey, "Status"));
    EXPECT_FALSE(store_.getString(kQuorvexKey, "Status", text));
    EXPECT_TRUE(store_.getString(kQuorvexKey, "IsProcessRunning", text));
    EXPECT_TRUE(store_.removeValue(kQuorvexKey, "Status")) << "already gone is fine";
}

// The service sets the tray status twice a second, mostly to what it was:
// an unchanged value costs no rewrite (no new file, no flush to the disk).
TEST_F(Store, SettingTheValueAlreadyStoredLeavesTheFileAlone) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(store_.setString(kQuorvexKey, "Status", "1"));
    ASSERT_TRUE(store_.setUint32(kServiceKey, "Poll", 5));
    std::vector<fs::path> files;
    // The folder holds one file per key plus a lock file whose name starts with a dot, which is
    // left out.
    for (const auto& entry : fs::directory_iterator(dir_.file("registry"))) {
        if (entry.path().filename().string()[0] != '.') files.push_back(entry.path());  // not the lock
    }
    ASSERT_EQ(files.size(), 2u);
    // A rewrite replaces the file, so an unchanged inode means no new file was made. A missing
    // file reads as inode 0.
    const auto inodeOf = [](const fs::path& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    std::vector<ino_t> before;
    for (const auto& file : files) before.push_back(inodeOf(file));

    ASSERT_TRUE(store_.setString(kQuorvexKey, "Status", "1"));
    ASSERT_TRUE(store_.setUint32(kServiceKey, "Poll", 5));
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(inodeOf(files[i]), before[i]) << files[i];

    // A changed value, or the same bytes as another type, is written.
    ASSERT_TRUE(store_.setString(kQuorvexKey, "Status", "2"));
    // Four bytes given as a string, under a name held as a number, still count as a change, and
    // afterwards they read back as a string.
    ASSERT_TRUE(store_.setString(kServiceKey, "Poll", std::string("\x05\0\0\0", 4)));
    for (size_t i = 0; i < files.size(); ++i) EXPECT_NE(inodeOf(files[i]), before[i]) << files[i];
    std::string text;
    EXPECT_TRUE(FileStore(dir_.file("registry")).getString(kServiceKey, "Poll", text));
}

TEST_F(Store, RefusesWhatIsOutOfBounds) {
    // Exactly kMaxValueBytes is accepted and one byte more is refused. Names over kMaxNameBytes,
    // and empty keys or names, are refused too.
    EXPECT_TRUE(store_.setString(kQuorvexKey, "Tip", std::string(FileStore::kMaxValueBytes, 'x')));
    EXPECT_FALSE(
        store_.setString(kQuorvexKey, "Tip", std::string(FileStore::kMaxValueBytes + 1, 'x')));
    EXPECT_FALSE(
        store_.setString(kQuorvexKey, std::string(FileStore::kMaxNameBytes + 1, 'n'), "v"));
    EXPECT_FALSE(store_.setString("", "Name", "v"));
    EXPECT_FALSE(store_.setString(kQuorvexKey, "", "v"));
    // The loop adds kMaxValuesPerKey - 1 values and "last" fills the key to the limit. After that
    // a new name is refused, while replacing an existing one is not.
    for (size_t i = 1; i < FileStore::kMaxValuesPerKey; ++i) {
        ASSERT_TRUE(store_.setUint32("Full", "v" + std::to_string(i), 1));
    }
    ASSERT_TRUE(store_.setUint32("Full", "last", 1));
    EXPECT_FALSE(store_.setUint32("Full", "one too many", 1));
    EXPECT_TRUE(store_.setUint32("Full", "last", 2)) << "replacing still works";
    std::string text;
    EXPECT_TRUE(store_.getString(kQuorvexKey, "Tip", text));
    EXPECT_EQ(text.size(), FileStore::kMaxValueBytes) << "a refused value left the old one";
}

TEST_F(Store, KeysNeverNameFilesOutsideTheFolder) {
    for (const std::string key : {"..", "../../etc", "a/b", "/etc/passwd", "..\\..\\x"}) {
        // Whatever the key text, fileOf names a file directly inside the store folder, and no
        // folder named etc ever appears beside it.
        const std::filesystem::path file(store_.fileOf(key));
        EXPECT_EQ(file.parent_path(), dir_.file("registry")) << key;
        EXPECT_TRUE(store_.setString(key, "v", "1")) << key;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.file("etc")));
}

TEST_F(Store, ADamagedFileReadsAsEmptyAndIsReplacedOnTheNextWrite) {
    ASSERT_TRUE(store_.setString(kQuorvexKey, "Status", "ok"));
    const std::string file = store_.fileOf(kQuorvexKey);
    const std::string good = platform_test::readText(file);
    // Every cut of a good file, and a count that promises more than is there.
    for (size_t length = 0; length < good.size(); ++length) {
        platform_test::writeText(file, good.substr(0, length));
        std::string text;
        EXPECT_FALSE(store_.getString(kQuorvexKey, "Status", text)) << length;
    }
    std::string lying = good;
    lying[6] = 2;  // two values, one stored
    platform_test::writeText(file, lying);
    std::string text;
    EXPECT_FALSE(store_.getString(kQuorvexKey, "Status", text));
    // The next write replaces the damaged file instead of failing on it, and its value reads back.
    ASSERT_TRUE(store_.setString(kQuorvexKey, "Tip", "fresh"));
    EXPECT_TRUE(store_.getString(kQuorvexKey, "Tip", text));
    EXPECT_EQ(text, "fresh");
}

// Four threads, two on each store, write 25 distinct names each. All 100 values must be present
// afterwards, so no store's update of the shared key file may overwrite another's.
TEST_F(Store, WritersOnManyThreadsAndStoresLoseNoValue) {
    FileStore second(dir_.file("registry"));  // as another process would
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            FileStore& store = t % 2 == 0 ? store_ : second;
            for (int i = 0; i < 25; ++i) {
                EXPECT_TRUE(store.setUint32(kQuorvexKey,
                                            "t" + std::to_string(t) + "_" + std::to_string(i),
                                            static_cast<uint32_t>(i)));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 25; ++i) {
            uint32_t value = 99;
            EXPECT_TRUE(store_.getUint32(kQuorvexKey,
                                         "t" + std::to_string(t) + "_" + std::to_string(i), value));
            EXPECT_EQ(value, static_cast<uint32_t>(i));
        }
    }
}

}  // namespace
