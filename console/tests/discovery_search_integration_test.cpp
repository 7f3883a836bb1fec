// A controller search over real sockets in the test's own network: the
// broadcast-search file names 127.255.255.255, scripted nodes on 127.0.0.x
// hear the broadcast and answer from their own addresses, and the list
// shows a controller and its member but never a member whose controller
// did not answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "console/dialogs/broadcast_preference.h"
#include "console/dialogs/discovery_list.h"
#include "core/objects/controller.h"
#include "core/objects/find_controllers.h"
#include "platform/clock.h"
#include "platform/temp_dir.h"
#include "scripted_nodes.h"

namespace {

using namespace console;
using console_test::ScriptedNodes;

TEST(DiscoverySearchTest, TheFilesBroadcastListsAnsweringNodesAndNoOrphanedMember) {
    ScriptedNodes network({{0x7F000002u, "alpha", ""},
                           {0x7F000003u, "beta", "127.0.0.2"},
                           {0x7F000004u, "orphan", "127.0.0.9"}},  // its controller is silent
                          true);
    ASSERT_TRUE(network.ok());

    platform::TempDir root;
    BroadcastPreference written;
    const uint8_t loopbackBroadcast[4] = {127, 255, 255, 255};
    std::copy(std::begin(loopbackBroadcast), std::end(loopbackBroadcast), written.octets);
    written.seconds = 5;
    std::filesystem::create_directories(root.file("Config"));
    const std::string file = BroadcastPreferencePath(root.path());
    ASSERT_TRUE(WriteBroadcastPreference(file, written));
    BroadcastPreference read;
    ASSERT_EQ(ReadBroadcastPreference(file, read), PreferenceRead::Read);

    // Bound to a silent controller: whatever is listed came by broadcast.
    core::QVChannelOptions options;
    options.requestPort = console_test::UnusedPort();
    options.discoveryPort = network.port();
    core::QVController light("127.0.0.9", options);
    std::shared_ptr<core::QVFindControllers> find = core::QVController::getFindControllers();
    ASSERT_NE(find, nullptr);
    find->ClearControllerList();

    RequestRunner calls;  // inline
    platform::VirtualClock clock;
    DiscoveryList list(CoreDiscovery(find), calls, clock);
    list.SetBroadcasts({"255.255.255.255"});  // the file's address replaces these
    list.SetFileAddress(read.Address(), read.seconds);
    list.StartSearch();
    for (int tick = 0; tick < 200 && list.searching(); ++tick) {
        platform::realClock().sleepMs(100);  // answers arrive in real time
        clock.advance(DiscoveryList::kTickMs);
        list.Tick();
    }
    ASSERT_FALSE(list.searching()) << "the search stops";

    std::vector<std::pair<std::string, bool>> rows;
    for (const DiscoveryList::Row& row : list.rows()) rows.emplace_back(row.address, row.member);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, bool>>{{"127.0.0.2", false}, {"127.0.0.3", true}}));
    const std::vector<std::string> answered = network.Answered();
    EXPECT_NE(std::find(answered.begin(), answered.end(), "127.0.0.4"), answered.end())
        << "the orphaned member answered and was left out";
    const std::vector<uint32_t> destinations = network.Destinations();
    EXPECT_FALSE(destinations.empty());
    for (uint32_t destination : destinations) EXPECT_EQ(console_test::IpText(destination), "127.255.255.255");
}

}  // namespace
