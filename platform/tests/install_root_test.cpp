/*
 * Checks how the install root is found from an executable path and how paths inside that root are
 * built. installRootOf accepts an absolute path only when the program's own folder is named
 * exactly "Bin", and returns the folder above it. It absorbs "." parts and doubled slashes, and it
 * refuses "..", relative and empty paths with an error. InstallPaths names the fixed subfolders of
 * a root and joins relative paths that use either slash. createInstallTree makes every subfolder
 * and may be called again.
 */
#include "platform/install_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "file_text.h"
#include "platform/temp_dir.h"

namespace {

using platform::InstallPaths;

TEST(InstallRoot, IsTheFolderAboveBin) {
    struct Case {
        const char* exe;
        const char* root;  // "" = refused
    };
    const Case cases[] = {
        {"/opt/Quorvex/Bin/Voltsentinel", "/opt/Quorvex"},
        {"/opt/Quorvex//Bin/Voltsentinel", "/opt/Quorvex"},
        {"/opt/./Quorvex/Bin/Voltsentinel", "/opt/Quorvex"},
        {"/a very long folder name with blanks/Bin/Quorvex",
         "/a very long folder name with blanks"},
        {"/Bin/Voltsentinel", "/"},
        {"/opt/Quorvex/bin/Voltsentinel", ""},  // case matters on Linux
        {"/opt/Quorvex/Voltsentinel", ""},
        {"/opt/Bin/sub/Voltsentinel", ""},
        {"/opt/../Bin/Voltsentinel", ""},
        {"Bin/Voltsentinel", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(platform::installRootOf(c.exe, &error), c.root) << c.exe;
        // The error is set exactly when the root is refused, so for the relative path case the
        // expected root is empty and the error must not be.
        EXPECT_EQ(error.empty(), *c.root != '\0') << c.exe << ": " << error;
    }
}

TEST(InstallRoot, OfThisProgramIsRefusedBecauseTestsLiveOutsideBin) {
    const std::string exe = platform::executablePath();
    // The test binary sits under a tests folder rather than Bin, so asking for its own install
    // root must fail, and the message must name Bin.
    EXPECT_NE(exe.find("/tests/"), std::string::npos) << exe;
    std::string error;
    EXPECT_EQ(platform::installRoot(&error), "");
    EXPECT_NE(error.find("Bin"), std::string::npos);
}

TEST(InstallPaths, NamesTheFoldersAndJoinsBackslashPaths) {
    // The trailing slash of the root is dropped, and a root of "/" yields "/Config" rather than
    // "//Config".
    const InstallPaths paths("/opt/Quorvex/");
    EXPECT_EQ(paths.root(), "/opt/Quorvex");
    EXPECT_EQ(paths.bin(), "/opt/Quorvex/Bin");
    EXPECT_EQ(paths.p3Data(), "/opt/Quorvex/P3Data");
    EXPECT_EQ(InstallPaths("/").config(), "/Config");

    struct Case {
        const char* relative;
        const char* joined;  // "" = refused
    };
    const Case cases[] = {
        {"Config\\Voltsentinel.cfg", "/opt/Quorvex/Config/Voltsentinel.cfg"},
        {"Config/Voltsentinel.cfg", "/opt/Quorvex/Config/Voltsentinel.cfg"},
        {"Flag\\VoltsentinelBCM.txt", "/opt/Quorvex/Flag/VoltsentinelBCM.txt"},
        {"Log\\01312024.VLG", "/opt/Quorvex/Log/01312024.VLG"},
        {"Config\\.\\x", "/opt/Quorvex/Config/x"},
        {"Config\\..\\..\\etc\\passwd", ""},
        {"..", ""},
        {"\\etc\\passwd", ""},
        {"/etc/passwd", ""},
        {"", ""},
    };
    // Joining turns backslashes into slashes and drops "." parts. It returns "" for an absolute
    // path, an empty path, or one whose ".." would climb above the root.
    for (const Case& c : cases) {
        EXPECT_EQ(paths.join(c.relative), c.joined) << c.relative;
    }
}

TEST(InstallPaths, CreateInstallTreeMakesEveryFolder) {
    platform::TempDir dir;
    const std::string root = dir.file("deep/Quorvex");
    ASSERT_TRUE(platform::createInstallTree(root));
    // A second call over folders that already exist must still succeed.
    ASSERT_TRUE(platform::createInstallTree(root)) << "again is fine";
    const InstallPaths paths(root);
    for (const std::string& folder : {paths.bin(), paths.config(), paths.log(), paths.flag(),
                                      paths.flags(), paths.p3Data(), paths.help()}) {
        struct stat info {};
        EXPECT_TRUE(::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) << folder;
    }
    platform_test::writeText(dir.file("file"), "x");
    std::string error;
    // A regular file where the root should go makes creation fail, and the failure carries a
    // reason.
    EXPECT_FALSE(platform::createInstallTree(dir.file("file"), &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
