// The accounts the broadcast user list is built from.

#include "platform/user_accounts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/temp_dir.h"

namespace {

using namespace platform;

// The fixture mixes uids inside and outside the person range: root (0), daemon (1) and nobody
// (65534) fall outside 1000 to 60000, so only zoe (1001) and Alice (1000) remain, in file order
// rather than by uid or name.
TEST(UserAccountsTest, APasswdFileGivesItsPeopleInFileOrder) {
    TempDir dir;
    std::ofstream(dir.file("passwd")) << "root:x:0:0:root:/root:/bin/bash\n"
                                         "zoe:x:1001:1001::/home/zoe:/bin/bash\n"
                                         "daemon:x:1:1::/usr/sbin:/usr/sbin/nologin\n"
                                         "Alice:x:1000:1000::/home/alice:/bin/bash\n"
                                         "nobody:x:65534:65534::/nonexistent:/usr/sbin/nologin\n";
    std::vector<std::string> names;
    ASSERT_TRUE(ListAccountsInFile(dir.file("passwd"), names));
    EXPECT_EQ(names, (std::vector<std::string>{"zoe", "Alice"}));
    // A file that cannot be opened still clears the output first, so the names from the call above
    // must be gone.
    EXPECT_FALSE(ListAccountsInFile(dir.file("missing"), names));
    EXPECT_TRUE(names.empty());
}

TEST(UserAccountsTest, TheSystemDatabaseListsOnlyPeople) {
    std::vector<std::string> names;
    ListSystemAccounts(names);
    for (const auto& name : names) {
        EXPECT_NE(name, "root");
        EXPECT_NE(name, "nobody");
    }
}

}  // namespace
