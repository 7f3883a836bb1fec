// The editor's action tests against the real service: the e-mail test
// reaches a real SMTP server (aiosmtpd on a loopback address of this test)
// and says so, and says "no server" before one is set; the command test
// makes the service run a stand-in of the test's install root, whose mark
// appears.

#include <gtest/gtest.h>
#include <unistd.h>

#include "alert_editor_fixture.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "mail/smtp_connection.h"
#include "smtp_peer_helpers.h"

namespace {

using console::CustomizedAlertsEditor;
using console_smoke::AlertEditorTest;

TEST_F(AlertEditorTest, TheEmailTestReachesARealSmtpServer) {
    ASSERT_EQ(::geteuid(), 0u) << "needs root for the SMTP port";
    ASSERT_EQ(mail::SmtpConnection::LookupSmtpPort(), 25) << "needs smtp on port 25 in the services database";
    const std::string address = mail_test::PrivateLoopbackAddress();
    mail_test::SmtpPeer peer({"--address", address, "--port", "25"});
    ASSERT_NE(peer.port(), 0) << "cannot listen on " << address << ":25: " << peer.failure();

    CustomizedAlertsEditor& editor = OpenEditor();
    editor.SelectRows({3});
    ASSERT_TRUE(editor.SetEmailAction(true, "<ops@example.test>"));
    editor.LoadMailSettings();
    console::SmtpForm none = console::SmtpForm::Open(editor.smtp(), editor.returnAddress());
    none.useServer = false;
    editor.SaveMailSettings(none.Smtp(), none.ReturnAddress());
    editor.Test(CustomizedAlertsEditor::Kind::Email);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], console::LoadResString(console::ids::kNoSmtpServerSet));

    console::SmtpForm form = none;
    form.useServer = true;
    form.server = address;
    editor.SaveMailSettings(form.Smtp(), form.ReturnAddress());
    editor.Test(CustomizedAlertsEditor::Kind::Email);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], console::LoadResString(console::ids::kEmailTestSent));
    const auto lines = peer.ReadUntil({"END"}, 30000);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "END");
    bool recipient = false;
    for (const auto& line : lines) recipient = recipient || line == "RCPT ops@example.test";
    EXPECT_TRUE(recipient);
    editor.Cancel();
}

TEST_F(AlertEditorTest, TheCommandTestRunsAStandInOfTheInstallRoot) {
    service_->InstallStandIn("stand-in");

    CustomizedAlertsEditor& editor = OpenEditor();
    editor.SelectRows({3});
    editor.SetCommandAction(true, "stand-in from-the-console");
    editor.Test(CustomizedAlertsEditor::Kind::Command);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(service_->AwaitStandInRun("stand-in"), "from-the-console");

    // A program the service cannot run is told, not taken for a success.
    editor.SetCommandAction(true, "no-such-program");
    editor.Test(CustomizedAlertsEditor::Kind::Command);
    EXPECT_EQ(messages.size(), 1u);
    editor.Cancel();
}

}  // namespace
