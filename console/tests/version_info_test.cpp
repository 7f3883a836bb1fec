// The version information read back from the built program, and a file
// without it.

#include "console/app/version_info.h"

#include <gtest/gtest.h>

#include <fstream>

#include "console/app/version.h"
#include "platform/temp_dir.h"

namespace {

using console::CVersionInfo;

const std::string kProgram = std::string(QV_BUILD_DIR) + "/Bin/Quorvex";

TEST(VersionInfoTest, TheBuiltProgramCarriesTheProjectVersion) {
    CVersionInfo info;
    ASSERT_TRUE(info.Load(kProgram)) << kProgram;
    EXPECT_EQ(info.GetProductVersion(), QV_CONSOLE_VERSION);
    EXPECT_EQ(info.GetFileVersion(), QV_CONSOLE_VERSION);
    EXPECT_EQ(info.GetProductName(), "Quorvex");  // asked as "Productname"
    EXPECT_EQ(info.GetCompanyName(), "Tessaline");
    EXPECT_TRUE(info.GetStringValue("NoSuchKey").empty());
    EXPECT_EQ(info.language(), 0);
    EXPECT_EQ(info.codePage(), 1252);
    EXPECT_EQ(console::SplashVersionText("1.23.456"), " 1.23. ");
    EXPECT_EQ(console::SplashVersionText(QV_CONSOLE_VERSION), " " + std::string(QV_CONSOLE_VERSION).substr(0, 5) + " ");
}

TEST(VersionInfoTest, FilesWithoutVersionInformation) {
    platform::TempDir dir;
    std::ofstream(dir.file("text")) << "not a program";
    std::ofstream(dir.file("elf")) << std::string("\x7f" "ELF", 4) << std::string(100, '\0');
    CVersionInfo info;
    ASSERT_TRUE(info.Load(kProgram));
    for (const char* name : {"text", "elf", "missing"}) {
        // A failed load also drops what an earlier one read.
        EXPECT_FALSE(info.Load(dir.file(name))) << name;
        EXPECT_TRUE(info.GetProductVersion().empty()) << name;
    }
    // The test program itself has no version section.
    EXPECT_FALSE(info.Load("/proc/self/exe"));
}

}  // namespace
