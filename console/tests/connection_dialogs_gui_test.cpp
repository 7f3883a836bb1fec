// The controller selection and access-code dialogs offscreen, over
// scripted core calls: the broadcast settings file, the code entry's
// outcomes, the change of the code, the member warning; each dialog is
// rendered into build/<preset>/console_shots/dialogs/ for a look.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/access_code_dialogs_qt.h"
#include "console/dialogs/broadcast_preference.h"
#include "console/dialogs/controller_dialogs_qt.h"
#include "console_gui_test_helpers.h"
#include "core/client/exceptions.h"
#include "core/objects/preferences.h"

namespace {

using namespace console;

// A service's code as the scripted calls see it; each call is logged.
struct ScriptedCodes {
    // This is the code the scripted service accepts; change replaces it only when given the
    // current one.
    std::string serviceCode = "right";
    // Records the last code the console was told to use, starting empty.
    std::string consoleCode;
    // Makes verify throw a communications error, as if the service never answered.
    bool silent = false;
    std::vector<std::string> log;
    // The callbacks capture this, so the ScriptedCodes must outlive any dialog built from them.
    AccessCodeCalls Calls() {
        AccessCodeCalls calls;
        calls.verify = [this](const std::string& code) {
            log.push_back("verify " + code);
            // The log entry is pushed before the throw, so a silent service still counts as one
            // request.
            if (silent) throw core::ExceptionCommunicationsError(12, 0);
            return code == serviceCode;
        };
        calls.setConsoleCode = [this](const std::string& code) { consoleCode = code; };
        // A wrong old code leaves the service code as it was and returns false.
        calls.change = [this](const std::string& oldCode, const std::string& newCode) {
            log.push_back("change");
            if (oldCode != serviceCode) return false;
            serviceCode = newCode;
            return true;
        };
        return calls;
    }
};

// gtest builds the fixture anew for each test, so host, codes and messages start fresh; only the
// application is shared.
class ConnectionDialogsGuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("connection_dialogs_gui_test"); }
    static void TearDownTestSuite() { app_.reset(); }
    static void Keep(QWidget& dialog, const std::string& name) { console_test::KeepDialogShot(dialog, name); }
    // Runs the events queued by accept once, so their effects are visible before the checks.
    static void Settle() { QCoreApplication::processEvents(); }

    static std::unique_ptr<QApplication> app_;
    DialogHost host;  // calls inline
    ScriptedCodes codes;
    std::vector<std::string> messages;
};
std::unique_ptr<QApplication> ConnectionDialogsGuiTest::app_;

TEST_F(ConnectionDialogsGuiTest, TheBroadcastSettingsWriteDeleteOrRefuse) {
    platform::TempDir dir;
    const std::string path = dir.file("QVBroadcastPref.cfg");
    // Re-reads the file on each call, so every check sees the current contents.
    auto bytes = [&] { return console_test::FileBytes(path); };
    {
        // With no file yet, the dialog shows the default address and 30 seconds.
        COCBroadcastAddr dialog(path);
        EXPECT_EQ(dialog.address()->text(), QStringLiteral("255.255.255.255"));
        EXPECT_EQ(dialog.seconds()->text(), QStringLiteral("30"));
        EXPECT_NE(dialog.findChild<QLineEdit*>(QStringLiteral("2435")), nullptr);
        Keep(dialog, "broadcast_settings");
        dialog.address()->setText(QStringLiteral("10.1.255.255"));
        dialog.seconds()->setText(QStringLiteral("45"));
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // The file holds the four address bytes in order, then 45 seconds as four little-endian bytes.
    EXPECT_EQ(bytes(), (std::vector<unsigned char>{0x0A, 0x01, 0xFF, 0xFF, 0x2D, 0, 0, 0}));
    {
        COCBroadcastAddr dialog(path);
        EXPECT_EQ(dialog.address()->text(), QStringLiteral("10.1.255.255"));
        dialog.showMessage = [&](const std::string& text, const std::string&) { messages.push_back(text); };
        // Zero seconds is refused with one message, and the file keeps its earlier eight bytes.
        dialog.seconds()->setText(QStringLiteral("0"));
        dialog.accept();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(messages, std::vector<std::string>{LoadResString(ids::kBadBroadcast)});
        EXPECT_EQ(bytes().size(), 8u);
        // Pressing this button and then OK removes the file instead of writing it.
        dialog.findChild<QPushButton*>(QStringLiteral("2441"))->click();
        dialog.accept();
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ConnectionDialogsGuiTest, TheCodeEntrySettlesTheReadOnlyState) {
    struct Case {
        std::string typed;
        bool retry;  // the answer to the retry question
        bool silent;
        int result;
        bool readOnly;
        std::string consoleCode;
        size_t requests;
    };
    const std::string longest(kMaxAccessCode, 'k');
    const Case cases[] = {
        {"", false, false, QDialog::Accepted, true, "", 0},          // no code: nothing asked
        {"wrong", false, false, QDialog::Accepted, true, "", 1},     // wrong, given up
        {"right", false, false, QDialog::Accepted, false, "right", 1},
        {longest, false, false, QDialog::Accepted, false, longest, 1},  // kept whole
        {"right", false, true, QDialog::Rejected, true, "", 1},      // no answer
    };
    for (const Case& c : cases) {
        ScriptedCodes script;
        // For an empty or wrong entry the service holds "right"; otherwise it holds the typed
        // code, so that code passes.
        script.serviceCode = c.typed.empty() ? "right" : (c.typed == "wrong" ? "right" : c.typed);
        script.silent = c.silent;
        PasswordEntry entry(script.Calls(), "127.0.0.2", host);
        entry.SetPrompt(FormatResString(ids::kAccessCodePrompt, {"host", "127.0.0.2"}));
        std::vector<std::string> shown;
        entry.showMessage = [&](const std::string& text) { shown.push_back(text); };
        int retries = 0;
        entry.askRetry = [&] {
            ++retries;
            return c.retry;
        };
        // The field keeps the service's 50 characters and no more.
        entry.code()->setText(QString::fromStdString(c.typed + (c.typed.size() == kMaxAccessCode ? "overflow" : "")));
        EXPECT_EQ(entry.code()->echoMode(), QLineEdit::Password);
        entry.accept();
        Settle();
        EXPECT_EQ(entry.result(), c.result) << c.typed;
        EXPECT_EQ(entry.readOnly(), c.readOnly) << c.typed;
        EXPECT_EQ(script.consoleCode, c.consoleCode) << c.typed;
        EXPECT_EQ(script.log.size(), c.requests) << c.typed;
        // In every outcome the field is emptied after accept.
        EXPECT_TRUE(entry.code()->text().isEmpty()) << "the typed code is not kept";
        // Only the silent case shows a message: no answer, a rejected dialog and read-only access.
        EXPECT_EQ(shown.size(), c.silent ? 1u : 0u);
        if (c.silent) {
            EXPECT_EQ(shown[0], FormatResString(ids::kNoAnswerFrom, {"127.0.0.2"}));
        }
        // The retry question comes only after a wrong code, and answering false gives up in
        // read-only mode.
        EXPECT_EQ(retries, c.typed == "wrong" ? 1 : 0);
    }
    // This dialog exists only for its picture, so it is never accepted.
    PasswordEntry entry(codes.Calls(), "127.0.0.2", host);
    entry.SetPrompt(FormatResString(ids::kAccessCodePrompt, {"host", "127.0.0.2"}));
    Keep(entry, "password_entry");
    PasswordRetry retry;
    Keep(retry, "password_retry");
}

TEST_F(ConnectionDialogsGuiTest, TheCurrentCodeLeadsToANewOneAndOnlyTheNewOnePasses) {
    PasswordVerify verify(codes.Calls(), ControllerText("host", "127.0.0.2"), host);
    verify.showMessage = [&](const std::string& text) { messages.push_back(text); };
    std::vector<std::string> opened;
    verify.openNewPassword = [&](const std::string& old) { opened.push_back(old); };
    Keep(verify, "password_verify");
    // A code of blanks is dropped before any call reaches the service.
    verify.code()->setText(QStringLiteral("   "));
    verify.accept();
    Settle();
    EXPECT_TRUE(codes.log.empty()) << "blanks ask nothing";
    verify.code()->setText(QStringLiteral("wrong"));
    verify.accept();
    Settle();
    EXPECT_EQ(messages, std::vector<std::string>{LoadResString(ids::kWrongCurrentCode)});
    // Trailing blanks are trimmed here, so "right  " passes and the next dialog receives "right".
    verify.code()->setText(QStringLiteral("right  "));
    verify.accept();
    Settle();
    EXPECT_EQ(opened, std::vector<std::string>{"right"});
    EXPECT_EQ(verify.result(), QDialog::Accepted);

    NewPassword change(codes.Calls(), "right", ControllerText("host", "127.0.0.2"), host);
    messages.clear();
    change.showMessage = [&](const std::string& text) { messages.push_back(text); };
    Keep(change, "new_password");
    // In the new code, trailing blanks are refused, not trimmed. Unequal fields give kCodesDiffer,
    // and equal fields ending in a blank give kCodeTrailingBlank.
    const std::pair<QString, QString> refused[] = {{"fresh", "fresh "}, {"fresh ", "fresh "}};
    for (const auto& [code, confirmation] : refused) {
        change.code()->setText(code);
        change.confirmation()->setText(confirmation);
        change.accept();
        Settle();
    }
    EXPECT_EQ(messages, (std::vector<std::string>{LoadResString(ids::kCodesDiffer), LoadResString(ids::kCodeTrailingBlank)}));
    EXPECT_EQ(codes.serviceCode, "right");
    change.code()->setText(QStringLiteral("fresh"));
    change.confirmation()->setText(QStringLiteral("fresh"));
    // A successful change updates both the service's code and the code the console uses.
    change.accept();
    Settle();
    EXPECT_TRUE(change.changed());
    EXPECT_EQ(codes.serviceCode, "fresh");
    EXPECT_EQ(codes.consoleCode, "fresh");
    // Only the new code passes now.
    for (const auto& [typed, writable] : std::vector<std::pair<std::string, bool>>{{"right", false}, {"fresh", true}}) {
        PasswordEntry entry(codes.Calls(), "127.0.0.2", host);
        entry.askRetry = [] { return false; };
        entry.code()->setText(QString::fromStdString(typed));
        entry.accept();
        Settle();
        EXPECT_EQ(!entry.readOnly(), writable) << typed;
    }
    // A refused change is reported, never taken for done.
    NewPassword stale(codes.Calls(), "right", ControllerText("host", "127.0.0.2"), host);
    messages.clear();
    stale.showMessage = [&](const std::string& text) { messages.push_back(text); };
    stale.code()->setText(QStringLiteral("other"));
    stale.confirmation()->setText(QStringLiteral("other"));
    stale.accept();
    Settle();
    EXPECT_FALSE(stale.changed());
    EXPECT_EQ(messages, std::vector<std::string>{LoadResString(ids::kCodeNotChanged)});
    EXPECT_EQ(codes.serviceCode, "fresh");
}

TEST_F(ConnectionDialogsGuiTest, ThePlainEntriesAndTheMemberWarning) {
    EnterNewPassword enter;
    enter.showMessage = [&](const std::string& text) { messages.push_back(text); };
    Keep(enter, "enter_new_password");
    // The two fields differ, so the dialog stays open.
    enter.findChild<QLineEdit*>(QStringLiteral("2315"))->setText(QStringLiteral("a"));
    enter.findChild<QLineEdit*>(QStringLiteral("2316"))->setText(QStringLiteral("b"));
    enter.accept();
    EXPECT_NE(enter.result(), QDialog::Accepted);
    enter.findChild<QLineEdit*>(QStringLiteral("2316"))->setText(QStringLiteral("a"));
    enter.accept();
    EXPECT_EQ(enter.result(), QDialog::Accepted);
    EXPECT_EQ(enter.code(), "a");

    CNPasswordDialog plain;
    Keep(plain, "cn_password");
    QLineEdit* field = plain.findChild<QLineEdit*>(QStringLiteral("2322"));
    // The field holds five characters over the limit, but GetPassword returns exactly
    // kMaxAccessCode.
    field->setText(QString(kMaxAccessCode + 5, QLatin1Char('x')));
    EXPECT_EQ(plain.GetPassword().size(), static_cast<size_t>(kMaxAccessCode));
    // The button named "3" is the one that accepts this dialog.
    plain.findChild<QPushButton*>(QStringLiteral("3"))->click();
    EXPECT_EQ(plain.result(), QDialog::Accepted);

    platform::TempDir dir;
    auto preferences = core::QVPreferences::OpenFile(dir.file("Preferences.txt"));
    OpenMemberWarning warning(*preferences);
    Keep(warning, "open_member_warning");
    // Checking "never again" and pressing OK writes 1 under UI_NeverWarnOpenMember.
    warning.neverAgain()->setChecked(true);
    warning.accept();
    EXPECT_EQ(preferences->Get("UI_NeverWarnOpenMember", "0"), "1");
    OpenMemberWarning again(*preferences);
    // With that preference set, exec returns Accepted without waiting for the user.
    EXPECT_EQ(again.exec(), QDialog::Accepted);  // at once, not shown
}

}  // namespace
