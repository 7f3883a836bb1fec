// The network part with the IPX and NetBIOS transports: which transport
// serves, what is logged, and whose addresses count as this computer's.
// No step here opens a UDP socket.

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/syslog_log.h"
#include "service/host/service_core.h"
#include "transport_fakes.h"

namespace {

using namespace service;
using service_test::FakeComputerNames;
using service_test::FakeIpxNetwork;
using service_test::FakeNetBios;
using service_test::MakeIpxAddress;

// The one IPX adapter that every arranged fake network reports; the computer-table test later
// expects this computer under this address's text.
const IpxAddress kAdapter = MakeIpxAddress({0, 0, 0, 0x0A}, {0x00, 0xA0, 0xC9, 0x11, 0x22, 0x33});

class NetworkTransportsTest : public ::testing::Test {
protected:
    // A service whose group chooses transport; arrange shapes the networks.
    void start(uint8_t transport, const std::function<void(TransportNetworks&)>& arrange) {
        root_.writeStandardConfig(service_test::DefaultSettings(), transport);
        ServiceCore::Setup setup;
        // With no arrange, setup.transportNetworks stays unset, and the core is built without
        // transport networks; the "no network given" cases rely on that.
        if (arrange) {
            // The factory captures arrange by value and builds fresh fakes on each call: IPX with
            // the one adapter, NetBIOS, and the names "WORKSTATION-042" and "OFFICE", which
            // arrange may then alter.
            setup.transportNetworks = [arrange] {
                TransportNetworks networks;
                auto ipx = std::make_unique<FakeIpxNetwork>();
                ipx->adapterList = {kAdapter};
                networks.ipx = std::move(ipx);
                networks.netBios = std::make_unique<FakeNetBios>();
                networks.names = std::make_unique<FakeComputerNames>("WORKSTATION-042", "OFFICE");
                arrange(networks);
                return networks;
            };
        }
        core_ = std::make_unique<ServiceCore>(platform::InstallPaths(root_.root()), ServiceOptions{}, clock_, log_,
                                              setup);
        ASSERT_TRUE(core_->settings().ReadServiceConfig(ServiceOptions{}));
        ASSERT_EQ(core_->network().LoadNetworkGroup(), 0);
    }
    // Counts every entry logged so far, and log_ is never cleared between starts, so in the loop
    // test a zero holds for all the cases up to that point.
    size_t warnings() const {
        size_t count = 0;
        for (const auto& e : log_.entries()) {
            count += e.text.find("is not available here") != std::string::npos ? 1 : 0;
        }
        return count;
    }

    service_test::TempInstallRoot root_;
    platform::VirtualClock clock_;
    platform::MemoryEventLog log_;
    std::unique_ptr<ServiceCore> core_;
};

TEST_F(NetworkTransportsTest, MissingIpxIsLoggedAndUdpServesInstead) {
    start(3, [](TransportNetworks& n) { static_cast<FakeIpxNetwork&>(*n.ipx).unavailable = "no IPX protocol"; });
    // Before any step, the configured transport is still the active one; the fallback happens only
    // inside NetworkStep.
    EXPECT_EQ(core_->network().activeTransport(), common::GroupRecord::kIpx);
    core_->NetworkStep();
    EXPECT_EQ(warnings(), 1u);
    EXPECT_NE(log_.entries().back().text.find("IPX is not available here: no IPX protocol"), std::string::npos);
    EXPECT_EQ(core_->network().activeTransport(), common::GroupRecord::kUdp);
}

// The network thread sleeps between datagrams only while nothing is paced
// by its step: IPX and NetBIOS receive in steps, and a status round wakes it.
TEST_F(NetworkTransportsTest, StepsGoOnForIpxAndAStatusRoundWakesTheThread) {
    start(3, [](TransportNetworks&) {});
    core_->NetworkStep();
    EXPECT_TRUE(core_->network().needsSteps());
    // Clearing the event first proves that StartMemberStatusRound, and not the earlier step, is
    // what sets it.
    core_->network().statusRoundStarted().reset();
    EXPECT_FALSE(core_->network().statusRoundStarted().isSet());
    core_->network().StartMemberStatusRound();
    EXPECT_TRUE(core_->network().statusRoundStarted().isSet());
}

TEST_F(NetworkTransportsTest, ASwitchedOffTransportStaysOffWithoutAWord) {
    const struct {
        const char* name;
        uint8_t transport;
        bool withNetworks;
        const char* flag;
    } cases[] = {
        {"IPX switched off", 3, true, "Flags/NOIPX"},
        {"NetBIOS switched off", 2, true, "Flags/NONBIOS"},
        {"no IPX network given", 3, false, nullptr},
        {"no NetBIOS given", 2, false, nullptr},
    };
    for (const auto& c : cases) {
        // Ends the previous case's service before its flag file is removed or the next one
        // written; on the first pass core_ is still empty.
        core_.reset();
        if (c.flag != nullptr) {
            root_.writeText(c.flag, "");
        }
        start(c.transport, c.withNetworks ? [](TransportNetworks&) {} : std::function<void(TransportNetworks&)>());
        // A second step shows that a switched-off transport is not retried later and stays silent,
        // with no switch to UDP.
        core_->NetworkStep();
        core_->NetworkStep();
        EXPECT_EQ(warnings(), 0u) << c.name;
        EXPECT_EQ(core_->network().activeTransport(), c.transport) << c.name;
        EXPECT_FALSE(core_->network().ipx().IsOpen()) << c.name;
        EXPECT_FALSE(core_->network().netBios().IsOpen()) << c.name;
        if (c.flag != nullptr) {
            root_.remove(c.flag);
        }
    }
}

TEST_F(NetworkTransportsTest, TheComputerTableKnowsThisComputerByTheTransportsAddress) {
    start(3, [](TransportNetworks&) {});
    core_->NetworkStep();
    ASSERT_TRUE(core_->network().ipx().IsOpen());
    // Entry 0 is this computer, keyed by the open transport's own address; the loopback address
    // matches nothing (-1).
    EXPECT_EQ(core_->computers().Find(kAdapter.text()), 0);
    EXPECT_EQ(core_->computers().Find("127.0.0.1"), -1);

    core_.reset();
    start(2, [](TransportNetworks&) {});
    core_->NetworkStep();
    ASSERT_TRUE(core_->network().netBios().IsOpen());
    // Under NetBIOS, this computer is keyed by the computer name that the names fake supplies.
    EXPECT_EQ(core_->computers().Find("WORKSTATION-042"), 0);
    EXPECT_EQ(core_->computers().Find("OTHER"), -1);
}

}  // namespace
