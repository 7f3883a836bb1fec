// The customized-alerts editor against the real service: edits on rows and
// on three selected rows reach the service on Apply and come back on a new
// opening and in a fresh set; Restore defaults then Cancel leaves the
// service's alerts as they were; the mail settings (the return address's
// switch alone too) and the POP3 settings are sent and read back.

#include <gtest/gtest.h>

#include <optional>

#include "alert_editor_fixture.h"
#include "console/app/string_ids.h"
#include "core/objects/customized_alert_set.h"

namespace {

using console::CustomizedAlertsEditor;
using console_smoke::AlertEditorTest;

// What a fresh set reads from the service for one alert.
struct Saved {
    std::string name;
    int delay = 0;
    bool email = false;
    std::string addresses;
    // Reads as zero when the alert has no broadcast action, whatever number of users it may hold.
    int users = 0;
    bool command = false;
    std::string commandLine;
};

// Opens a separate controller, reads one alert's fields by index inside a transaction and then
// cancels it, so a read back writes nothing.
Saved ReadBack(const std::string& service, int number) {
    std::unique_ptr<core::QVController> controller(core::NewController(service, nullptr, nullptr));
    core::QVCustomizedAlertSet* set = controller->getCustomizedAlert();
    set->beginTransaction();
    // at() throws for a number past the end of the list, which fails the test instead of reading
    // out of range.
    const auto alert = set->getAlerts().at(static_cast<size_t>(number));
    Saved saved{alert->getCustomName(),
                alert->getNotificationDelay(),
                alert->isEmailActionDefined(),
                alert->getEmailInfo().getEmailString(),
                alert->isBroadcastActionDefined() ? alert->getNumberOfUsers() : 0,
                alert->isCommandActionDefined(),
                alert->getCommandInfo().getCommand()};
    set->cancel();
    return saved;
}

TEST_F(AlertEditorTest, EditsOnRowsAndOnThreeSelectedRowsAreAppliedAndReadBack) {
    CustomizedAlertsEditor& editor = OpenEditor();
    // Rows 1 to 4 are used below, so the list needs more than five rows.
    ASSERT_GT(editor.list().size(), 5u);
    editor.SelectRows({1});
    // The alert's number is kept rather than row 1, and the second opening maps it back to a row
    // with RowOfAlert.
    const int renamed = editor.currentAlert();
    editor.NameEdited("Renamed by the console");
    const bool hasDelay = editor.delayEnabled();
    // The delay is edited only when its field is enabled for this alert, and the same flag decides
    // whether the second opening checks it.
    if (hasDelay) editor.DelayEdited("42");

    editor.SelectRows({2, 3, 4});
    ASSERT_TRUE(editor.multiSelect());
    std::vector<int> three;
    // Each selected row is turned into its alert number, so ReadBack and RowOfAlert can find the
    // three alerts later.
    for (size_t row : editor.selectedRows()) three.push_back(editor.list().AlertNumberOfRow(row));
    ASSERT_TRUE(editor.SetEmailAction(true, "<ops@example.test>,<it@example.test>"));
    editor.SetBroadcastAction(true);
    editor.SetBroadcastUsers({"operator"});
    editor.SetCommandAction(true, "recorder alert");
    editor.Apply();
    // The streamed messages.front() is evaluated only when the expectation fails, that is when
    // messages is not empty.
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_FALSE(editor.dirty());

    // These are the values shared by all three selected alerts; users is 1 because exactly one
    // user, "operator", was set.
    const auto check = [&](const Saved& saved, int number) {
        EXPECT_TRUE(saved.email) << number;
        EXPECT_EQ(saved.addresses, "<ops@example.test>,<it@example.test>") << number;
        EXPECT_EQ(saved.users, 1) << number;
        EXPECT_TRUE(saved.command) << number;
        EXPECT_EQ(saved.commandLine, "recorder alert") << number;
    };
    // Ok closes the editor, and closed counts closings, so it reads 1 after this first one.
    editor.Ok();
    EXPECT_EQ(closed, 1);

    // A second opening shows the same.
    CustomizedAlertsEditor& again = OpenEditor();
    again.SelectRows({again.list().RowOfAlert(renamed)});
    EXPECT_EQ(again.nameText(), "Renamed by the console");
    if (hasDelay) {
        EXPECT_EQ(again.delayText(), "42");
    }
    for (int number : three) {
        again.SelectRows({again.list().RowOfAlert(number)});
        EXPECT_EQ(again.broadcastUsers(), std::vector<std::string>{"operator"}) << number;
    }
    again.Cancel();

    // And a fresh set reads the same from the service.
    EXPECT_EQ(ReadBack(kService, renamed).name, "Renamed by the console");
    // Each alert is read through a new controller in its own cancelled transaction, so the values
    // come from the service and not from the editor.
    for (int number : three) check(ReadBack(kService, number), number);
}

TEST_F(AlertEditorTest, RestoreDefaultsThenCancelLeavesTheAlertsAsTheyWere) {
    CustomizedAlertsEditor& editor = OpenEditor();
    editor.SelectRows({0});
    const int number = editor.currentAlert();
    // The name is first changed and saved, so that a restore which takes effect must show some
    // other name.
    editor.NameEdited("Before the restore");
    editor.Ok();
    ASSERT_EQ(ReadBack(kService, number).name, "Before the restore");

    // The defaults come from the service (one transaction at a time: the
    // editor's own reload shows them).
    CustomizedAlertsEditor& restoring = OpenEditor();
    restoring.SelectRows({0});
    restoring.RestoreDefaults();
    // RestoreDefaults asks a question before it restores, so asked is not empty.
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(messages.empty());
    // After its reload, the editor still shows the same alert.
    EXPECT_EQ(restoring.currentAlert(), number);
    EXPECT_NE(restoring.nameText(), "Before the restore");
    restoring.Cancel();
    EXPECT_EQ(closed, 2);
    // Cancel throws the restored defaults away, so the service keeps the name saved before the
    // restore.
    EXPECT_EQ(ReadBack(kService, number).name, "Before the restore");
}

TEST_F(AlertEditorTest, ABroadcastWithoutUsersIsSwitchedOffOnOk) {
    CustomizedAlertsEditor& editor = OpenEditor();
    editor.SelectRows({2});
    const int number = editor.currentAlert();
    editor.SetBroadcastAction(true);
    editor.Ok();
    // A broadcast with no users makes Ok ask this one question, and the saved alert then reads
    // back zero users.
    EXPECT_EQ(asked, std::vector<unsigned>{console::ids::kEmptyBroadcastQuestion});
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(ReadBack(kService, number).users, 0);
}

TEST_F(AlertEditorTest, MailAndPop3SettingsAreSentAndReadBack) {
    CustomizedAlertsEditor& editor = OpenEditor();
    editor.LoadMailSettings();
    ASSERT_TRUE(editor.mailSettingsLoaded());
    // The first brace group is the SMTP server, user, password and ESMTP switch, and the second is
    // the return address's switch and address.
    editor.SaveMailSettings({"mail.example.test", "ops", "s3cret", true}, {true, "ups@example.test"});
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(editor.smtp().smtpServer, "mail.example.test");
    EXPECT_EQ(editor.smtp().smtpUser, "ops");
    EXPECT_EQ(editor.smtp().smtpPassword, "s3cret");
    EXPECT_TRUE(editor.smtp().useESMTP);
    EXPECT_TRUE(editor.returnAddress().useReturnAddress);
    EXPECT_EQ(editor.returnAddress().returnEmailAddress, "ups@example.test");

    // The switch alone goes too.
    editor.SaveMailSettings(editor.smtp(), {false, "ups@example.test"});
    // Reloading shows that the switched-off return address reached the service, not just the
    // editor's copy.
    editor.LoadMailSettings();
    EXPECT_FALSE(editor.returnAddress().useReturnAddress);
    console::SmtpForm none = console::SmtpForm::Open(editor.smtp(), editor.returnAddress());
    // With useServer off, the form sends no server, and the next opening reads kNoSmtpServer.
    none.useServer = false;
    editor.SaveMailSettings(none.Smtp(), none.ReturnAddress());
    EXPECT_TRUE(messages.empty());
    editor.Cancel();

    CustomizedAlertsEditor& again = OpenEditor();
    again.LoadMailSettings();
    EXPECT_FALSE(again.returnAddress().useReturnAddress);
    EXPECT_EQ(again.smtp().smtpServer, console::kNoSmtpServer);

    core::QVPOP3 sent;
    sent.pop3ServerAddress = "pop.example.test";
    sent.pop3UserID = "reader";
    sent.pop3Password = "p0p";
    sent.pop3AccountID = "acct";
    sent.pop3Enabled = true;
    sent.pop3DeleteAfterRead = true;
    // The first callback returns a value, which the editor sends. The second returns nothing, so
    // it only captures what the editor read back.
    again.EditPop3([&](const core::QVPOP3&) { return std::optional<core::QVPOP3>(sent); });
    std::optional<core::QVPOP3> read;
    again.EditPop3([&](const core::QVPOP3& value) {
        read = value;
        return std::optional<core::QVPOP3>();
    });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->pop3ServerAddress, "pop.example.test");
    EXPECT_EQ(read->pop3UserID, "reader");
    EXPECT_EQ(read->pop3Password, "p0p");
    EXPECT_EQ(read->pop3AccountID, "acct");
    EXPECT_TRUE(read->pop3Enabled);
    EXPECT_TRUE(read->pop3DeleteAfterRead);
    again.Cancel();
}

}  // namespace
