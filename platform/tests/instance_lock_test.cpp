// One instance per lock file.

#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include "platform/temp_dir.h"

namespace {

TEST(InstanceLockTest, ASecondHolderIsRefusedUntilTheFirstGoes) {
    platform::TempDir dir;
    const std::string path = dir.file("agent.lock");
    {
        platform::InstanceLock first(path);
        ASSERT_TRUE(first.held()) << first.error();
        platform::InstanceLock second(path);
        EXPECT_FALSE(second.held());
        EXPECT_EQ(second.error(), "another instance is running");
    }
    // The first and second locks are released when their scope ends, so a new holder of the same
    // file succeeds.
    platform::InstanceLock again(path);
    EXPECT_TRUE(again.held());
    // A lock file in a missing folder cannot even be opened, which is reported apart from
    // contention.
    platform::InstanceLock nowhere(dir.file("no/such/folder/agent.lock"));
    EXPECT_FALSE(nowhere.held());
    EXPECT_NE(nowhere.error().find("cannot open"), std::string::npos);
}

}  // namespace
