// The customized alert set, the custom alert text and the mail settings
// against the real service on loopback: the alerts round-trip through the
// service's alert table, a reset to defaults is undone, the mail settings
// come back as written, and the action tests run: the e-mail test reaches a
// real SMTP server (aiosmtpd) and the command test runs a harmless stand-in.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/objects/controller.h"
#include "core/objects/custom_alert_text.h"
#include "core/objects/customized_alert_set.h"
#include "mail/smtp_connection.h"
#include "smtp_peer_helpers.h"
#include "voltsentinel_harness.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// Drives a live service on loopback through the full controller built in SetUp, whose customized
// alert set each test edits between beginTransaction and a commit, rollback or Close. Snap
// flattens the set into comparable Snapshot values. A round trip is checked by snapshotting after
// commit and comparing that with a fresh load in a new transaction. TearDown checks that no
// transaction is left open process-wide, so every test must end each transaction it begins. The
// mail and action tests call the set directly, and the copy test reaches a second service in a
// network namespace of its own.
constexpr const char* kService = "127.0.0.1";

// One alert as the editor holds it. Comparing vectors of these compares whole alert sets in order,
// including the ordered broadcast user names.
struct Snapshot {
    std::string name;
    bool command = false;
    bool email = false;
    int users = 0;
    int delay = 0;
    std::string commandLine;
    std::string addresses;
    std::vector<std::string> userNames;
    bool operator==(const Snapshot& other) const {
        return name == other.name && command == other.command && email == other.email && users == other.users &&
               delay == other.delay && commandLine == other.commandLine && addresses == other.addresses &&
               userNames == other.userNames;
    }
};

// Walks the alerts in the set's order. Each caller opens a transaction first, which is what loads
// the alerts into the set.
std::vector<Snapshot> Snap(const QVCustomizedAlertSet& set) {
    std::vector<Snapshot> snaps;
    for (const auto& alert : set.getAlerts()) {
        Snapshot s;
        s.name = alert->getCustomName();
        s.command = alert->isCommandActionDefined();
        s.email = alert->isEmailActionDefined();
        // The user count only counts while the broadcast action is on, so a count left behind an
        // action that is off does not make two sets differ.
        s.users = alert->isBroadcastActionDefined() ? alert->getNumberOfUsers() : 0;
        s.delay = alert->getNotificationDelay();
        // Command and address text are read only for actions that are on, so text kept behind a
        // switched-off action is ignored.
        if (s.command) s.commandLine = alert->getCommandInfo().getCommand();
        if (s.email) s.addresses = alert->getEmailInfo().getEmailString();
        // Guarded on both the count and the pointer, because a nonzero count alone does not prove
        // a broadcast info object is attached.
        if (s.users > 0 && alert->getBroadcastInfo() != nullptr) {
            for (const auto& user : alert->getBroadcastInfo()->users()) s.userNames.push_back(user.getUserName());
        }
        snaps.push_back(s);
    }
    return snaps;
}

class AlertSetWithServiceTest : public core_test::ServiceWithUpsTest {
protected:
    // If the base fixture failed fatally, the service is not there, so no controller is built. The
    // three-argument NewController gives the controller whose alert set and custom text exist,
    // unlike the one-argument controller in the first test.
    void SetUp() override {
        core_test::ServiceWithUpsTest::SetUp();
        if (HasFatalFailure()) return;
        controller_.reset(NewController(kService, nullptr, nullptr));
        ASSERT_NE(controller_, nullptr);
        // set_ is read from controller_ and is used only while controller_ is alive. TearDown
        // resets controller_ last.
        set_ = controller_->getCustomizedAlert();
        ASSERT_NE(set_, nullptr);
    }
    void TearDown() override {
        // Checked before the controller is released, so a test that leaves its transaction open
        // fails here instead of breaking the next test.
        EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
        controller_.reset();
        core_test::ServiceWithUpsTest::TearDown();
    }

    std::unique_ptr<QVController> controller_;
    QVCustomizedAlertSet* set_ = nullptr;
};

// The full controller builds every component. The light controller, built from the address alone,
// lacks the alert set and the custom text but still has an access code.
TEST_F(AlertSetWithServiceTest, EveryComponentExistsAndTheCustomTextIsTheAlertsName) {
    EXPECT_NE(controller_->getCustomAlertText(), nullptr);
    EXPECT_NE(controller_->getGlobalShutdownPrefs(), nullptr);
    EXPECT_NE(controller_->getShutdownSchedule(), nullptr);
    EXPECT_NE(controller_->GetPFRT(), nullptr);
    EXPECT_NE(controller_->getAccumulators(), nullptr);
    EXPECT_NE(controller_->getBatteryReplaceDate(), nullptr);
    EXPECT_NE(controller_->getShutdownManual(), nullptr);
    EXPECT_NE(controller_->getAccessCode(), nullptr);
    EXPECT_NE(controller_->getDumpLog(), nullptr);
    EXPECT_NE(controller_->getDiagnostics(), nullptr);
    EXPECT_NE(controller_->getUPSHornStatus(), nullptr);
    EXPECT_NE(controller_->getPowerAnomalies(), nullptr);
    QVController light(kService);
    EXPECT_EQ(light.getCustomAlertText(), nullptr);
    EXPECT_EQ(light.getCustomizedAlert(), nullptr);
    EXPECT_NE(light.getAccessCode(), nullptr);

    // The set is opened only to load the alerts and is closed without saving. The alert pointers
    // copied out are still read after Close, in the name comparison below.
    set_->beginTransaction();
    const auto alerts = set_->getAlerts();
    set_->Close();
    // Index 24 is read below, so at least 25 alerts are needed.
    ASSERT_GT(alerts.size(), 24u);
    QVCustomAlertText* text = controller_->getCustomAlertText();
    // kTextChars plus one byte for the terminating zero.
    char buffer[QVCustomAlertText::kTextChars + 1];
    text->refresh(24);
    text->GetCustomAlertText(buffer);
    EXPECT_EQ(std::string(buffer), alerts[24]->getCustomName());
    EXPECT_FALSE(std::string(buffer).empty());
}

// Edits alerts at low positions and the last one, commits, and reloads. It then resets to defaults
// inside a transaction and rolls back, and the edited set must come back unchanged.
TEST_F(AlertSetWithServiceTest, AlertsRoundTripAndARestoreOfDefaultsIsUndone) {
    set_->beginTransaction();
    const std::vector<Snapshot> original = Snap(*set_);
    ASSERT_FALSE(original.empty());
    EXPECT_EQ(original.size(), static_cast<size_t>(set_->getAlertCount()));
    EXPECT_EQ(set_->getAlertSeverityVector().size(), original.size());

    auto alerts = set_->getAlerts();
    // Editing the last alert as well checks that the whole list is saved, not only a prefix.
    const size_t last = alerts.size() - 1;
    alerts[3]->setCommandActionDefined(true);
    alerts[3]->setCommandInfo(QVCommandInfo(3, "notify-ops --now"));
    alerts[last]->setEmailActionDefined(true);
    alerts[last]->setEmailInfo(QVEmailInfo(static_cast<int>(last), "ops@example.test, duty@example.test"));
    // A broadcast needs users, a count and the action flag. The count is taken from the info
    // object so all three agree: here 3 for alice, bob and carol.
    QVBroadcastInfo* users = alerts[5]->addNewBroadcastInfo();
    users->broadcastFromUserInfo({"alice", "bob", "carol"});
    alerts[5]->setNumberOfUsers(users->getNumberOfUsers());
    alerts[5]->setBroadcastActionDefined(true);
    alerts[6]->setNotificationDelay(45);
    set_->commit();
    // Taken from the set's memory after the save. The next beginTransaction reloads from the
    // service, so equality there proves what the service stored.
    const std::vector<Snapshot> edited = Snap(*set_);

    set_->beginTransaction();
    EXPECT_EQ(Snap(*set_), edited);
    EXPECT_EQ(Snap(*set_)[5].userNames, (std::vector<std::string>{"alice", "bob", "carol"}));
    EXPECT_EQ(Snap(*set_)[3].commandLine, "notify-ops --now");
    EXPECT_EQ(Snap(*set_)[6].delay, 45);

    // The reset changes the service's table inside the open transaction. Rollback has to write the
    // edited alerts back, which the reload after it checks.
    set_->restoreDefaults();
    EXPECT_NE(Snap(*set_), edited);
    set_->rollback();
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());

    set_->beginTransaction();
    EXPECT_EQ(Snap(*set_), edited);
    // Back to what the service had, for the next test's service anyway.
    set_->restoreDefaults();
    set_->commit();
}

TEST_F(AlertSetWithServiceTest, MailSettingsRoundTrip) {
    // getSMTPSettings refills the set's own SMTPData, so clearing *smtp and calling it again shows
    // that the values came back from the service and not from memory.
    SMTPData* smtp = set_->getSMTPSettings();
    smtp->smtpServer = "mail.example.test";
    smtp->smtpUser = "mailer";
    smtp->smtpPassword = "s3cret-pass";
    smtp->useESMTP = true;
    set_->setSMTPSettings();
    *smtp = SMTPData();
    set_->getSMTPSettings();
    EXPECT_EQ(smtp->smtpServer, "mail.example.test");
    EXPECT_EQ(smtp->smtpUser, "mailer");
    EXPECT_EQ(smtp->smtpPassword, "s3cret-pass");
    EXPECT_TRUE(smtp->useESMTP);

    RetEmailAddrData* from = set_->getRetEmailAddrData();
    from->useReturnAddress = true;
    from->returnEmailAddress = "ups@example.test";
    set_->setRetEmailAddrData();
    from = set_->getRetEmailAddrData();
    EXPECT_TRUE(from->useReturnAddress);
    EXPECT_EQ(from->returnEmailAddress, "ups@example.test");

    // POP3 settings go by value. Autostart is left at its default and must read back false.
    QVPOP3 pop3;
    pop3.pop3ServerAddress = "pop.example.test";
    pop3.pop3UserID = "reader";
    pop3.pop3Password = "pop-s3cret";
    pop3.pop3AccountID = "acct";
    pop3.pop3Enabled = true;
    pop3.pop3DeleteAfterRead = true;
    set_->setPOP3(pop3);
    const QVPOP3 read = set_->getPOP3();
    EXPECT_EQ(read.pop3ServerAddress, "pop.example.test");
    EXPECT_EQ(read.pop3UserID, "reader");
    EXPECT_EQ(read.pop3Password, "pop-s3cret");
    EXPECT_EQ(read.pop3AccountID, "acct");
    EXPECT_TRUE(read.pop3Enabled);
    EXPECT_FALSE(read.pop3Autostart);
    EXPECT_TRUE(read.pop3DeleteAfterRead);
}

TEST_F(AlertSetWithServiceTest, TheCommandTestRunsAStandIn) {
    service_->InstallStandIn("recorder");
    set_->doCommandTest(QVCommandInfo(8, "recorder first second"));
    EXPECT_EQ(service_->AwaitStandInRun("recorder"), "first second");
    // A program that is not there is a failed test, not a success.
    EXPECT_THROW(set_->doCommandTest(QVCommandInfo(8, "no-such-program")), ExceptionInvalidArgument);
}

TEST_F(AlertSetWithServiceTest, TheEmailTestArrivesAtARealSmtpServer) {
    // Both are preconditions: the peer listens on privileged port 25, and the services database
    // must map smtp to that same port.
    ASSERT_EQ(::geteuid(), 0u) << "needs root for the SMTP port";
    ASSERT_EQ(mail::SmtpConnection::LookupSmtpPort(), 25) << "needs smtp on port 25 in the services database";
    const std::string address = mail_test::PrivateLoopbackAddress();
    mail_test::SmtpPeer peer({"--address", address, "--port", "25"});
    // A port of 0 means the peer could not listen, and failure() says why.
    ASSERT_NE(peer.port(), 0) << "cannot listen on " << address << ":25: " << peer.failure();

    // Without a server the service cannot send: a failed test, not an error.
    EXPECT_FALSE(set_->doEmailTest(QVEmailInfo(8, "ops@example.test")));

    // The server is set to the peer's address with ESMTP off, and this is written to the service
    // before the second test.
    SMTPData* smtp = set_->getSMTPSettings();
    smtp->smtpServer = address;
    smtp->useESMTP = false;
    set_->setSMTPSettings();
    EXPECT_TRUE(set_->doEmailTest(QVEmailInfo(8, "ops@example.test")));
    // Collects the lines the peer reports until END or the timeout. END as the last line means the
    // session finished, and a RCPT line for the address shows that the recipient reached the
    // server.
    const auto lines = peer.ReadUntil({"END"}, 30000);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "END");
    bool recipient = false;
    for (const auto& line : lines) recipient = recipient || line == "RCPT ops@example.test";
    EXPECT_TRUE(recipient);
}

// The alerts of one service copied to another that runs in a network
// namespace of its own: the console reaches it as another computer, so it
// proves the second service's access code first, as an operator must.
TEST_F(AlertSetWithServiceTest, CopyConfigurationReachesASecondService) {
    constexpr const char* kTargetCode = "c0py-target";
    // The test's own network namespace, which the linked network is joined to.
    const platform::UniqueFd home = core_test::CurrentNetwork();
    ASSERT_TRUE(home.valid());
    core_test::LinkedNetwork network("10.98.0", "qvcopy", home);
    ASSERT_TRUE(network.error().empty()) << network.error();
    core_test::RunningUpsSimulator targetUps;
    ASSERT_TRUE(targetUps.started()) << "Bin/upssim did not start";
    std::unique_ptr<core_test::RunningVoltsentinel> target;
    // The target service starts inside the other namespace with its own access code and must
    // answer before the copy. The lambda returns an empty string on success and a reason
    // otherwise.
    const std::string started = network.Run([&]() -> std::string {
        target = std::make_unique<core_test::RunningVoltsentinel>(targetUps.ptyPath(), kTargetCode);
        if (!target->started()) return "the second service did not start";
        return target->WaitUntilServing() ? std::string() : "the second service did not answer";
    });
    ASSERT_TRUE(started.empty()) << started;
    const std::string address = network.address();

    // The source's alerts edited, so that the copy shows.
    set_->beginTransaction();
    auto alerts = set_->getAlerts();
    alerts[3]->setCommandActionDefined(true);
    alerts[3]->setCommandInfo(QVCommandInfo(3, "notify-ops --copied"));
    alerts[6]->setNotificationDelay(50);
    set_->commit();
    set_->beginTransaction();
    // The source snapshot comes from a fresh load, so it reflects what the service stored, not the
    // set's memory.
    const std::vector<Snapshot> source = Snap(*set_);
    set_->Close();

    // The console code is switched to the target's and verified against the target's address
    // before anything is saved there. It is set back to empty at the end.
    controller_->setConsoleAccessCode(kTargetCode);
    ASSERT_TRUE(controller_->getAccessCode()->VerifyAccessCode(kTargetCode, true, address.c_str()));
    // The false arguments bracket the copy: the alerts are loaded from the first service by
    // address and saved to the second.
    set_->beginTransaction(false);
    set_->loadAlerts(kService);
    set_->saveLoadedAlerts(address);
    set_->commit(false);

    // A separate set over a direct channel to the target reads back what the copy saved there.
    SafeCommunication toTarget(address, platform::realClock());
    QVCustomizedAlertSet copy(&toTarget);
    copy.beginTransaction();
    const std::vector<Snapshot> copied = Snap(copy);
    copy.Close();
    EXPECT_EQ(copied, source);
    ASSERT_GT(copied.size(), 6u);
    EXPECT_EQ(copied[3].commandLine, "notify-ops --copied");
    EXPECT_EQ(copied[6].delay, 50);
    controller_->setConsoleAccessCode("");
}

}  // namespace
}  // namespace core
