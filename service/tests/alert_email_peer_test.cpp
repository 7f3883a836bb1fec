// The real program against the simulated UPS and a real SMTP server
// (aiosmtpd on a loopback address of its own, standard port): when the
// mains fail, the power-failure event's alert actions run: its command, an
// e-mail through the mail library, and broadcast
// records for the sender, which is started.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <regex>

#include "alert_rig.h"
#include "mail/smtp_connection.h"
#include "mail_test_helpers.h"
#include "program_test_helpers.h"
#include "service/alerts/alert_actions.h"
#include "service/alerts/broadcast_queue.h"
#include "smtp_peer_helpers.h"

namespace {

using namespace service_test;

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

TEST(AlertEmailPeer, MainsFailureSendsTheAlertsOfThePowerFailureEvent) {
    if (::geteuid() != 0 || mail::SmtpConnection::LookupSmtpPort() != 25) {
        FAIL() << "needs root, and smtp on port 25 in the services database";
    }
    const std::string address = mail_test::PrivateLoopbackAddress();
    mail_test::SmtpPeer peer({"--address", address, "--port", "25"});
    if (peer.port() == 0) FAIL() << "cannot listen on " << address << ":25: " << peer.failure();

    UpsSimulator sim;
    ASSERT_TRUE(sim.ready()) << "Bin/upssim did not start";
    TempInstallRoot root;
    auto settings = DefaultSettings();
    common::setText(settings.deviceName, sim.pty());
    settings.retries = 1;
    settings.winkTime = 2;
    settings.pollingInterval = 2;
    root.writeStandardConfig(settings);
    EventAlerts power;
    power.recipients = "ops@example.com, <duty@example.com>";
    power.command = "on-battery \"$MINUTES minutes\" $MINUTES";
    power.broadcastCount = 2;
    power.names = {"alice", "bob"};
    WriteAlertTable(root, {{24, power}});
    WriteMailSettings(root, address);
    WriteStandIn(root, "Bin/on-battery");
    WriteStandIn(root, "Bin/VoltsentinelBroadcast");

    RunningService service(root);
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(service.waitUntilServing());
    // Identified before the mains fail, so the mail names the serial number.
    NidiClient client;
    bool identified = false;
    for (int i = 0; i < 100 && !identified; ++i) {
        const NidiReply info = client.request(1, {});
        // Serial number flagged and not blank (a first answer may carry blanks).
        identified = info.received && info.result == 0 && info.payload.size() > 44 && info.payload[22] == 1 &&
                     !service::TrimTrailingBlanks(std::string(reinterpret_cast<const char*>(info.payload.data() + 23),
                                                              strnlen(reinterpret_cast<const char*>(info.payload.data() + 23), 21)))
                          .empty();
        if (!identified) ::usleep(200 * 1000);
    }
    ASSERT_TRUE(identified);
    // The identity answered on the network thread reaches what the timer
    // thread reads with the next polls.
    ::usleep(3 * 1000 * 1000);
    ASSERT_TRUE(client.request(1, {}).received);
    ASSERT_TRUE(sim.control("mains off"));

    const auto lines = peer.ReadUntil({"END"}, 30000);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), "END");
    EXPECT_EQ(mail_test::Fields(lines, "RCPT"), (std::vector<std::string>{"ops@example.com", "duty@example.com"}));
    const std::string host = mail_test::Field(lines, "SUBJECT").substr(std::string("Quorvex Alert from ").size());
    EXPECT_EQ(mail_test::Field(lines, "SUBJECT"), "Quorvex Alert from " + host);
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(mail_test::Field(lines, "MAIL"), "Quorvex@" + host);
    const std::string part = mail_test::Field(lines, "PART");
    const std::string body = FromHex(part.substr(part.rfind(' ') + 1));
    const std::regex expected("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d " + host +
                              ": Power failure: the UPS is on battery \\(UPS Serial Number: [^ )]+\\)\r?\n?");
    EXPECT_TRUE(std::regex_match(body, expected)) << body;

    // The command's arguments as configured: only the countdown event fills
    // in its minutes.
    const auto commands = WaitForStandInRuns(root, "Bin/on-battery", 1);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].arguments, (std::vector<std::string>{"$MINUTES minutes", "$MINUTES"}));

    const auto senders = WaitForStandInRuns(root, "Bin/VoltsentinelBroadcast", 2);
    EXPECT_EQ(senders.size(), 2u);
    const auto bytes = root.readFile(service::broadcast_files::kQueue);
    ASSERT_EQ(bytes.size(), 2 * service::BroadcastRequestRecord::kSize);
    for (size_t i = 0; i < 2; ++i) {
        const auto record = common::unpackRecord<service::BroadcastRequestRecord>(
            bytes.data() + i * service::BroadcastRequestRecord::kSize, service::BroadcastRequestRecord::kSize);
        EXPECT_EQ(common::textOf(record.name), i == 0 ? "alice" : "bob");
        EXPECT_EQ(common::textOf(record.message), "Power failure: the UPS is on battery");
    }
    EXPECT_TRUE(service.endedCleanly());
}

}  // namespace
