// The real program with a group file that chooses IPX or NetBIOS, which
// this system does not have: it says so once and serves on UDP. It uses the
// protocol's fixed ports (3068, 3069) of loopback: these tests run one at a
// time.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>

#include "program_test_helpers.h"

namespace {

using namespace service_test;
using platform::SocketAddress;

size_t countContaining(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

TEST(TransportFallback, AMissingTransportIsLoggedOnceAndUdpServes) {
    const struct {
        uint8_t transport;
        const char* name;
    } cases[] = {{2, "NetBIOS"}, {3, "IPX"}};
    for (const auto& c : cases) {
        TempInstallRoot root;
        root.writeStandardConfig(DefaultSettings(), c.transport);
        RunningService service(root);
        ASSERT_TRUE(service.started()) << c.name;
        ASSERT_TRUE(service.waitUntilServing()) << c.name;
        NidiClient client;
        const NidiReply reply = client.request(0, {});
        ASSERT_TRUE(reply.received) << c.name;
        EXPECT_EQ(reply.size, 512u) << c.name;
        EXPECT_EQ(reply.payload[497], 5) << c.name;
        const int status = service.stop();
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
        const auto lines = service.outputLines();
        EXPECT_EQ(countContaining(lines, "is not available here"), 1u) << c.name;
        EXPECT_EQ(countContaining(lines, std::string(c.name) + " is not available here"), 1u) << c.name;
        EXPECT_TRUE(service.endedCleanly()) << c.name;
    }
}

TEST(TransportFallback, IpxSwitchedOffByItsFlagLeavesTheServiceOffTheNetwork) {
    TempInstallRoot root;
    root.writeStandardConfig(DefaultSettings(), 3);
    root.writeText("Flags/NOIPX", "");
    RunningService service(root);
    ASSERT_TRUE(service.started());
    NidiClient client;
    // Several network steps pass meanwhile; none opens a transport.
    EXPECT_FALSE(client.request(0, {}, SocketAddress::loopback(3069), 3000).received);
    const int status = service.stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(countContaining(service.outputLines(), "is not available here"), 0u);
    EXPECT_TRUE(service.endedCleanly());
}

}  // namespace
