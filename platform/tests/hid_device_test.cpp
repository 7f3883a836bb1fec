// The hidraw layer: device nodes are listed from the class folder in
// numeric order, a device that is not there reports so, and a machine
// without HID devices lists none.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/hid_device.h"
#include "platform/temp_dir.h"

namespace {

TEST(Hidraw, NodesAreListedInNumericOrder) {
    platform::TempDir classDir;
    for (const char* name : {"hidraw10", "hidraw2", "hidraw3", "hidrawx", "other"}) {
        ASSERT_EQ(mkdir(classDir.file(name).c_str(), 0700), 0);
    }
    platform::HidrawDeviceIo devices(classDir.path(), "/dev");
    EXPECT_EQ(devices.enumerate(), (std::vector<std::string>{"/dev/hidraw2", "/dev/hidraw3", "/dev/hidraw10"}));
}

TEST(Hidraw, AMissingClassFolderOrNodeIsNoDevice) {
    platform::TempDir root;
    platform::HidrawDeviceIo devices(root.file("absent"), root.path());
    EXPECT_TRUE(devices.enumerate().empty());
    std::string error;
    EXPECT_EQ(devices.open(root.file("hidraw0"), &error), nullptr);
    EXPECT_NE(error.find("hidraw0"), std::string::npos);
}

TEST(Hidraw, ThisMachineHasNoHidDeviceOrListsOnlyNodes) {
    for (const std::string& path : platform::hidrawDevices().enumerate()) {
        EXPECT_EQ(path.rfind("/dev/hidraw", 0), 0u) << path;
    }
}

TEST(Hidraw, DeviceStringsAreCleanedAndBounded) {
    EXPECT_EQ(platform::hidCleanString("UPS\t1500\n"), "UPS 1500 ");
    EXPECT_EQ(platform::hidCleanString(std::string(400, 'x')).size(), platform::kHidMaxStringLength);
}

}  // namespace
