// The Sysprobe library's exports, built on the platform's naming routine.

#include "setup/sysprobe.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/os_name.h"

namespace {

TEST(SysprobeTest, ExportsAnswerAsTheLibraryPromises) {
    const char* name = GetOSName();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), platform::CurrentOsName());
    EXPECT_STREQ(GetOSName_Old(), "");
    EXPECT_EQ(GetOSNameOriganal(), nullptr);
}

}  // namespace
