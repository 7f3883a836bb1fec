// The customized-alerts editor and its dialogs offscreen, over a scripted
// alert set: what the widgets show for one and for several selected rows,
// the refusals of the address entry, the SMTP and POP3 fields; each window
// (the editor on each of its pages) is rendered into
// build/<preset>/console_shots/dialogs/ for a look.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/controls_qt.h"
#include "console/dialogs/customized_alerts_qt.h"
#include "console_gui_test_helpers.h"
#include "scripted_alert_store.h"

namespace {

using namespace console;

// Fixture over one QApplication shared by the whole suite: it is started offscreen before the
// first test and destroyed after the last.
class CustomizedAlertsGuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("customized_alerts_gui_test"); }
    static void TearDownTestSuite() { app_.reset(); }
    static void Keep(QWidget& dialog, const std::string& name) { console_test::KeepDialogPicture(dialog, name); }
    // Five rounds of event processing let posted events, and those they post in turn, run before
    // widgets are checked.
    static void Settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    template <class Widget>
    static Widget* Find(QWidget& parent, unsigned id) {
        auto* widget = parent.findChild<Widget*>(QString::number(id));
        EXPECT_NE(widget, nullptr) << id;
        return widget;
    }

    static std::unique_ptr<QApplication> app_;
    DialogHost host;  // calls inline
    std::shared_ptr<console_test::ScriptedStore> store = std::make_shared<console_test::ScriptedStore>();
    std::vector<std::string> messages;
};
std::unique_ptr<QApplication> CustomizedAlertsGuiTest::app_;

TEST_F(CustomizedAlertsGuiTest, TheEditorShowsOneRowOrSeveralAndEachPage) {
    // Alert 2 in the service gets an e-mail action with two addresses and a command action. Its
    // row should show icon 5, and its address list should hold two entries.
    store->service[2]->setEmailActionDefined(true);
    store->service[2]->setEmailInfo(core::QVEmailInfo(2, "<ops@example.org>,<it@example.org>"));
    store->service[2]->setCommandActionDefined(true);
    store->service[2]->setCommandInfo(core::QVCommandInfo(2, "/opt/ups/notify"));
    CustomizedAlertsDialog dialog(store, false, host);
    dialog.showMessage = [&](const std::string& text) { messages.push_back(text); };
    dialog.show();
    Settle();
    ASSERT_TRUE(dialog.editor().opened());
    // The list shows four rows fewer than the number of alerts.
    EXPECT_EQ(dialog.list()->rows().size(), static_cast<size_t>(console_test::kAlertCount - 4));
    EXPECT_EQ(ListRows::IconOf(dialog.list()->rows().row(2).data), 5);  // e-mail and command

    auto* name = Find<QLineEdit>(dialog, 2109);
    auto* delay = Find<QLineEdit>(dialog, 2114);
    auto* multi = Find<QLabel>(dialog, 2174);
    // Select(2) replaces the selection. selectionChanged is called by hand because the selection
    // was changed in code.
    dialog.list()->rows().Select(2);
    dialog.list()->selectionChanged();
    Settle();
    EXPECT_EQ(name->text(), QStringLiteral("Alert 2"));
    EXPECT_TRUE(delay->isVisible());
    EXPECT_FALSE(multi->isVisible());
    EXPECT_EQ(Find<QListWidget>(dialog, 2173)->count(), 2);
    EXPECT_TRUE(Find<QPushButton>(dialog, 2122)->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(dialog, 2120)->isEnabled());  // browse: not this computer
    EXPECT_TRUE(Find<QPushButton>(dialog, 2171)->isEnabled());   // the mail settings were read
    for (int page = 0; page < 3; ++page) {
        dialog.pages()->setCurrentIndex(page);
        Keep(dialog, "customized_alerts_page" + std::to_string(page));
    }

    // Select with false adds to the selection, giving rows 2, 3 and 4. The editor then hides the
    // delay field, shows "----" in the label, and disables the name, which shows the
    // multiple-alerts text.
    dialog.list()->rows().Select(3, false);
    dialog.list()->rows().Select(4, false);
    dialog.list()->selectionChanged();
    Settle();
    EXPECT_FALSE(delay->isVisible());
    EXPECT_TRUE(multi->isVisible());
    EXPECT_EQ(multi->text(), QStringLiteral("----"));
    EXPECT_FALSE(name->isEnabled());
    EXPECT_EQ(name->text(), QtString(ids::kMultipleAlerts));
    Keep(dialog, "customized_alerts_three_rows");

    // Back to one row, the delay and name return. setText alone emits no textEdited, so the signal
    // is emitted by hand before button 2107 is checked.
    dialog.list()->rows().Select(4);
    dialog.list()->selectionChanged();
    Settle();
    EXPECT_TRUE(delay->isVisible());
    EXPECT_TRUE(name->isEnabled());
    name->setText(QStringLiteral("Renamed"));
    emit name->textEdited(name->text());
    EXPECT_TRUE(Find<QPushButton>(dialog, 2107)->isEnabled());
    // Rejecting must end the store's transaction without showing any message.
    dialog.reject();
    Settle();
    EXPECT_FALSE(store->open);
    EXPECT_TRUE(messages.empty());
}

TEST_F(CustomizedAlertsGuiTest, NoAnswerToTheOpeningShowsTheWarningAndEndsTheDialog) {
    // A communications error on opening shows the warning box text once, hides the dialog as
    // rejected, and leaves the store closed.
    store->failures["begin"] = std::make_exception_ptr(core::ExceptionCommunicationsError(12, 58));
    CustomizedAlertsDialog dialog(store, true, host);
    dialog.showMessage = [&](const std::string& text) { messages.push_back(text); };
    dialog.show();
    Settle();
    EXPECT_EQ(messages, std::vector<std::string>{LoadResString(ids::kWarningBox)});
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(store->open);
}

TEST_F(CustomizedAlertsGuiTest, TheAddressEntryRefusesSeparatorsAndTheBookKeepsWhatWasAdded) {
    NewAddressDialog entry;
    entry.showMessage = [&](const std::string& text) { messages.push_back(text); };
    Keep(entry, "email_address_entry");
    // An address with a space is refused with kAddressBlank and not accepted. One with a comma is
    // refused with kAddressRefused. A single plain address is accepted.
    entry.edit()->setText(QStringLiteral("a@x.org b@y.org"));
    entry.accept();
    EXPECT_NE(entry.result(), QDialog::Accepted);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], LoadResString(ids::kAddressBlank));
    entry.edit()->setText(QStringLiteral("a@x.org,b@y.org"));
    entry.accept();
    EXPECT_EQ(messages.back(), LoadResString(ids::kAddressRefused));
    entry.edit()->setText(QStringLiteral("a@x.org"));
    entry.accept();
    EXPECT_EQ(entry.result(), QDialog::Accepted);

    platform::TempDir dir;
    auto preferences = core::QVPreferences::OpenFile(dir.file("Preferences.txt"));
    AddressBookDialog book(*preferences, "<ops@example.org>", host);
    // enterAddress returns the new address directly, so clicking 2133 adds it with no entry
    // dialog. After rejecting, the known list is still written to the preferences in bracketed
    // form.
    book.enterAddress = [](const std::string&) { return std::optional<std::string>("new@example.org"); };
    Find<QPushButton>(book, 2133)->click();
    EXPECT_EQ(book.known()->count(), 1);
    EXPECT_EQ(book.chosen()->count(), 1);
    Keep(book, "email_address_book");
    book.reject();
    EXPECT_EQ(preferences->Get(kEmailBookKey), "<new@example.org>");
}

TEST_F(CustomizedAlertsGuiTest, TheUserListFetchesUnderItsRunnerAndShowsBothLists) {
    platform::TempDir dir;
    auto preferences = core::QVPreferences::OpenFile(dir.file("Preferences.txt"));
    UserListDialog users(*preferences, {"alice"}, store, host);
    // Open fetches the known users through the host. After settling, the known list holds both
    // users and the chosen list holds alice.
    users.Open();
    Settle();
    EXPECT_EQ(users.known()->count(), 2);
    EXPECT_EQ(users.chosen()->count(), 1);
    Keep(users, "broadcast_user_list");
    // Removing the selected alice with 2149 leaves nothing selected, so the button is disabled.
    // Accepting then gives no chosen users, while the known users are stored joined by a comma.
    users.chosen()->item(0)->setSelected(true);
    Find<QPushButton>(users, 2149)->click();
    EXPECT_FALSE(Find<QPushButton>(users, 2149)->isEnabled());
    users.accept();
    EXPECT_TRUE(users.GetChosenUsers().empty());
    EXPECT_EQ(preferences->Get(kUserListKey), "alice,bob");
}

TEST_F(CustomizedAlertsGuiTest, TheSmtpAndPop3FieldsFollowTheirSwitches) {
    // With the no-server value, radio 2175 is checked and the three fields are empty and disabled.
    // 2160 hides its text; 2153 and 2160 are capped at 128 and 32 characters.
    SmtpSettingsDialog none({kNoSmtpServer, "ops", "pw", false}, {true, "ups@example.org"});
    EXPECT_TRUE(Find<QRadioButton>(none, 2175)->isChecked());
    for (unsigned id : {2153u, 2154u, 2160u}) {
        EXPECT_TRUE(Find<QLineEdit>(none, id)->text().isEmpty()) << id;
        EXPECT_FALSE(Find<QLineEdit>(none, id)->isEnabled()) << id;
    }
    EXPECT_EQ(Find<QLineEdit>(none, 2160)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Find<QLineEdit>(none, 2153)->maxLength(), 128);
    EXPECT_EQ(Find<QLineEdit>(none, 2160)->maxLength(), 32);
    Keep(none, "smtp_settings");
    // After 2190 is clicked, the accepted form still has no server and reports the return address
    // as off and empty.
    Find<QRadioButton>(none, 2190)->click();
    none.accept();
    EXPECT_EQ(none.form().Smtp().smtpServer, kNoSmtpServer);
    EXPECT_FALSE(none.form().ReturnAddress().useReturnAddress);
    EXPECT_EQ(none.form().ReturnAddress().returnEmailAddress, "");

    core::QVPOP3 settings;
    settings.pop3ServerAddress = "pop.example.org";
    settings.pop3AccountID = "acct";
    // A default QVPOP3 leaves these fields disabled, yet GetPOP3 still returns the values set.
    // Checking 2182 enables 2187.
    Pop3Dialog pop3(settings);
    for (unsigned id : {2187u, 2183u, 2184u, 2185u}) EXPECT_FALSE(Find<QLineEdit>(pop3, id)->isEnabled()) << id;
    EXPECT_EQ(Find<QLineEdit>(pop3, 2184)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Find<QLineEdit>(pop3, 2185)->maxLength(), 32);
    Keep(pop3, "pop3_settings");
    EXPECT_EQ(pop3.GetPOP3().pop3ServerAddress, "pop.example.org");  // kept while disabled
    Find<QCheckBox>(pop3, 2182)->click();
    EXPECT_TRUE(Find<QLineEdit>(pop3, 2187)->isEnabled());
}

}  // namespace
