/*
 * Checks how node information is assembled: FillNodeInfo from NodeFacts and a request-mode table,
 * ApplyInterfaceToNodeInfo placing host, address and port into a node record, NodeOsName's cut and
 * fallback, and FindComponentFiles listing the known component files present in an install root.
 */
#include "service/network/node_info.h"

#include <gtest/gtest.h>

#include "service/base/request_router.h"
#include "service_test_helpers.h"

namespace {

using service::ApplyInterfaceToNodeInfo;

TEST(NodeInfoTest, FilledFromTheServiceState) {
    service::RequestModeTable modes;
    // Only id 254 gets a mode, so servedIds must be 1 there and 0 everywhere else, for example at
    // 4.
    modes.set(254, service::kModeAtOnce);
    service::NodeFacts facts;
    facts.osName = "Debian GNU/Linux 12";
    facts.computerName = "host.example.org";
    common::setText(facts.groupName, "Group A");
    facts.upsKind = 6;
    const auto info = service::FillNodeInfo(facts, modes);
    EXPECT_EQ(info.osName.str(), "Debian GNU/Linux 12");
    EXPECT_EQ(info.softwareVersion.str(), "Quorvex (6.0.4.1)");
    EXPECT_EQ(info.domainRole, 1);
    EXPECT_EQ(info.nodeType, 1);
    // The host name keeps only the part before its first dot: "host.example.org" gives "host".
    EXPECT_EQ(info.hostName.str(), "host");
    EXPECT_EQ(info.groupName.str(), "Group A");
    EXPECT_EQ(info.upsKind, 6);
    EXPECT_EQ(info.nodeKind, 5);
    for (size_t id = 0; id < info.servedIds.size(); ++id) {
        EXPECT_EQ(info.servedIds[id], modes.get(static_cast<uint8_t>(id)) != 0 ? 1 : 0) << id;
    }
    EXPECT_EQ(info.servedIds[4], 0);
    EXPECT_EQ(info.servedIds[254], 1);
}

TEST(NodeInfoTest, InterfaceNameGoesIntoTheDescription) {
    const struct {
        std::string pattern;
        std::string host;
        std::string description;
    } cases[] = {
        {"%s UPS Group ", "gate.example.org", "gate.example.org UPS Group "},
        // Together over 50 characters: the host name is cut at its first dot.
        {"%s UPS Group ", "gate." + std::string(40, 'x'), "gate UPS Group "},
        // Still too long: the first 50 bytes are kept.
        {"%s UPS Group ", std::string(60, 'y'), std::string(50, 'y')},
        {"100% %d UPS Group ", "h", "100% %d UPS Group "},  // no "%s": left alone
    };
    for (const auto& c : cases) {
        protocol::NIDIGetNodeInfoType info;
        info.description.assign(c.pattern);
        ApplyInterfaceToNodeInfo(info, c.host, "192.0.2.7", 3069);
        // The description is read up to its first NUL or 50 bytes, because a full field may hold
        // no terminator.
        EXPECT_EQ(std::string(info.description.bytes.data(), strnlen(info.description.bytes.data(), 50)),
                  c.description);
        EXPECT_EQ(info.address.str(), "192.0.2.7");
        EXPECT_EQ(info.port.str(), "3069");
    }
    protocol::NIDIGetNodeInfoType info;
    ApplyInterfaceToNodeInfo(info, "a.b.c", "127.0.0.1", 3069);
    EXPECT_EQ(info.hostName.str(), "a");
}

TEST(NodeInfoTest, OsNameIsCutOrNamedByTheKernel) {
    // The name is cut to 24 characters, so "(bookworm)" keeps only "(boo".
    EXPECT_EQ(service::NodeOsName("Debian GNU/Linux 12 (bookworm)"), "Debian GNU/Linux 12 (boo");
    EXPECT_EQ(service::NodeOsName(""), "Linux");
    EXPECT_EQ(service::NodeOsName(nullptr), "Linux");
}

TEST(NodeInfoTest, ComponentFilesPresentAreListedInTableOrder) {
    service_test::TempInstallRoot root;
    EXPECT_TRUE(service::FindComponentFiles(root.root()).empty());
    // The files are written in reverse of the expected order, so the result shows the table's
    // order, not the order of creation.
    root.writeText("QV3MODEM.EXE", "x");
    root.writeText("QV3AGENT.DLL", "x");
    const auto found = service::FindComponentFiles(root.root());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].fileName, "QV3AGENT.DLL");
    EXPECT_EQ(found[0].description, "QV3 Agent");
    EXPECT_EQ(found[1].fileName, "QV3MODEM.EXE");
    EXPECT_EQ(found[1].date.size(), 17u);  // MM/DD/YY hh:mm:ss
}

}  // namespace
