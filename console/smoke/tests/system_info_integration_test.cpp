// The system information sheet's reads against the real service driving
// the simulated UPS on a pty, with a simulated member computer registered:
// the controller's names and driver version, the member table with the
// controller marked (the sheet leaves it out) and the member's system texts
// asked of the member itself, and the UPS page's identity, meter, versions
// and serial port.

#include <gtest/gtest.h>

#include <memory>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/system_info.h"
#include "console_smoke_helpers.h"
#include "core/objects/controller.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "voltsentinel_harness.h"

namespace {

using namespace console;

constexpr const char* kService = "127.0.0.1";
constexpr const char* kMemberAddress = "127.0.0.2";

class SystemInfoAgainstServiceTest : public core_test::ServiceWithUpsTest {
protected:
    static void SetUpTestSuite() { console_smoke::InstallConsoleStrings(); }
};

TEST_F(SystemInfoAgainstServiceTest, ThePagesReadTheControllerItsMemberAndTheUps) {
    std::string error;
    auto member = console_smoke::StartMember(kMemberAddress, kService, "member-a", error);
    ASSERT_TRUE(member) << error;

    std::unique_ptr<core::QVController> controller(core::NewController(kService, nullptr, nullptr));
    ASSERT_NE(controller, nullptr);
    const SystemInfoCalls calls = CoreSystemInfoCalls(controller.get());

    const ControllerFacts facts = calls.controller();
    EXPECT_FALSE(facts.hostName.empty());
    EXPECT_EQ(facts.address, kService);
    EXPECT_FALSE(facts.serviceVersion.empty());
    const std::string driver = DriverVersionText(calls.driverVersion());
    EXPECT_FALSE(driver.empty());

    // The member registers on its own; the table is read until it shows.
    std::vector<MemberFacts> members;
    const MemberFacts* listed = nullptr;
    for (int attempt = 0; attempt < 50 && listed == nullptr; ++attempt) {
        members = calls.members();
        for (const MemberFacts& m : members) {
            if (!m.isController && m.address == kMemberAddress) listed = &m;
        }
        if (listed == nullptr) platform::realClock().sleepMs(200);
    }
    ASSERT_NE(listed, nullptr) << "the member never showed in the table";
    EXPECT_EQ(listed->name, "member-a");
    EXPECT_FALSE(listed->softwareVersion.empty());
    size_t controllers = 0;
    for (const MemberFacts& m : members) controllers += m.isController ? 1 : 0;
    EXPECT_EQ(controllers, 1u);

    const UpsPage page = DescribeUps(calls.ups());
    EXPECT_EQ(page.serialNumber, "SIM0000001");
    EXPECT_EQ(page.modelNumber, "SIM-1500-PN");
    EXPECT_FALSE(page.modelName.empty());
    EXPECT_EQ(page.port.kind, LoadResString(ids::kSerialPortKind));
    member->terminate(5000);
}

}  // namespace
