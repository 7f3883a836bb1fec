// The customized-alerts editor without widgets, over a scripted alert set
// that keeps what "the service" holds apart from what is being edited: the
// list's rules, the address codec, the transaction from opening to OK,
// Cancel or Apply, the edits applied to several rows, the tests, the mail
// settings, the address book and the user list.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/customized_alerts.h"
#include "console/dialogs/failure_text.h"
#include "console_test_helpers.h"
#include "scripted_alert_store.h"
#include "core/client/exceptions.h"
#include "core/objects/preferences.h"
#include "platform/temp_dir.h"

namespace {

using namespace console;
using console_test::kAlertCount;
using console_test::ScriptedStore;
using core::QVCustomizedAlert;
using AlertList = AlertStore::AlertList;
using Kind = CustomizedAlertsEditor::Kind;

// One message the editor showed, and whether it was shown as a warning.
struct Message {
    std::string text;
    bool warning;
};

class CustomizedAlertsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { console_test::InstallStrings(); }
    // SetUp builds a new store and editor, and tests call it again to start over. It does not
    // reset asked, messages or closed, so tests clear those themselves where it matters.
    void SetUp() override {
        store = std::make_shared<ScriptedStore>();
        EditorUi ui;
        // Every question is recorded and answered with answer, which a test sets to false to
        // decline.
        ui.ask = [this](unsigned text, unsigned caption) {
            asked.emplace_back(text, caption);
            return answer;
        };
        ui.message = [this](const std::string& text, const std::string&, bool warning) {
            messages.push_back({text, warning});
        };
        ui.close = [this] { ++closed; };
        editor = std::make_unique<CustomizedAlertsEditor>(store, runner, ui);
    }
    void Open() {
        editor->Open();
        ASSERT_TRUE(editor->opened());
    }
    // Reads the delay held by the service, not the editor's copy, so it changes only once a save
    // reaches the service.
    int ServiceDelay(int n) const { return store->service[static_cast<size_t>(n)]->getNotificationDelay(); }

    std::shared_ptr<ScriptedStore> store;
    RequestRunner runner;  // inline
    std::unique_ptr<CustomizedAlertsEditor> editor;
    std::vector<std::pair<unsigned, unsigned>> asked;
    bool answer = true;
    std::vector<Message> messages;
    int closed = 0;
};

// ---- Pure rules ------------------------------------------------------------------

TEST(AddressStringTest, SplitsJoinsAndRefuses) {
    // Splitting removes angle brackets. A trailing comma adds no empty entry, spaces are kept, and
    // an empty piece between two commas is kept.
    struct Case {
        const char* text;
        std::vector<std::string> addresses;
    } cases[] = {
        {"", {}},
        {"<a@x.org>", {"a@x.org"}},
        {"<a@x.org>,<b@y.org>", {"a@x.org", "b@y.org"}},
        {"a@x.org,b@y.org,", {"a@x.org", "b@y.org"}},  // a trailing comma ends the list
        {" a@x.org , b", {" a@x.org ", " b"}},          // pieces are not trimmed
        {"a,,b", {"a", "", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitAddresses(c.text), c.addresses) << c.text;
    // Joining wraps each address in angle brackets separated by commas, so a split of the joined
    // text returns the input.
    EXPECT_EQ(JoinAddresses({"a@x.org", "b@y.org"}), "<a@x.org>,<b@y.org>");
    EXPECT_EQ(JoinAddresses({}), "");
    EXPECT_EQ(SplitAddresses(JoinAddresses({"a@x.org", "b@y.org"})), (std::vector<std::string>{"a@x.org", "b@y.org"}));

    // AddressProblem gives no id for a plain address or empty text. It gives kAddressRefused for a
    // comma or angle bracket, and kAddressBlank for a space, tab or newline.
    EXPECT_FALSE(AddressProblem("ops@example.org"));
    EXPECT_FALSE(AddressProblem(""));
    for (const char* bad : {"a,b", "<a>", "a>"}) EXPECT_EQ(AddressProblem(bad), ids::kAddressRefused) << bad;
    for (const char* bad : {"a b", "a\tb", "a\nb"}) EXPECT_EQ(AddressProblem(bad), ids::kAddressBlank) << bad;

    // AddAtTop compares without case: an existing address in another case returns false and leaves
    // the list alone, while a new one goes to the front.
    std::vector<std::string> list{"Ops@Example.org"};
    EXPECT_FALSE(AddAtTop(list, "ops@example.ORG"));
    EXPECT_TRUE(AddAtTop(list, "new@example.org"));
    EXPECT_EQ(list, (std::vector<std::string>{"new@example.org", "Ops@Example.org"}));
}

TEST(AlertListTest, SkipsFourAlertsNamesTypesAndFilters) {
    const std::pair<int, unsigned> names[] = {{0, 300}, {13, 313}, {18, 562}, {19, 563}, {20, 314}, {77, 371}, {-1, 252}};
    for (const auto& [number, id] : names) EXPECT_EQ(AlertTypeNameId(number), id) << number;
    // The type names come from the string table, so it is installed before they are read; 30 has
    // no own name and gets a numbered one.
    console_test::InstallStrings();
    EXPECT_EQ(AlertTypeName(13), "UPS monitoring installed");
    EXPECT_EQ(AlertTypeName(20), "Communication with the UPS lost");
    EXPECT_EQ(AlertTypeName(29), "UPS output on");
    EXPECT_EQ(AlertTypeName(30), "UPS alarm 30");
    EXPECT_EQ(AlertTypeName(-1), "Unknown alert");

    QVCustomizedAlert alert;
    // The icon index is 0 with no action, 5 with e-mail and command, and 7 with all three.
    EXPECT_EQ(ActionIconIndex(alert), 0);
    alert.setEmailActionDefined(true);
    alert.setCommandActionDefined(true);
    EXPECT_EQ(ActionIconIndex(alert), 5);
    alert.setBroadcastActionDefined(true);
    EXPECT_EQ(ActionIconIndex(alert), 7);

    ScriptedStore store;
    EventNotificationList list;
    list.SetAlerts(store.service, store.severities);
    // Alerts 14 to 17 are left out, so the list is four rows short and row 14 holds alert 18.
    ASSERT_EQ(list.size(), static_cast<size_t>(kAlertCount - 4));
    for (size_t row = 0; row < list.size(); ++row) {
        const int n = list.AlertNumberOfRow(row);
        EXPECT_TRUE(n < 14 || n > 17) << n;
    }
    EXPECT_EQ(list.AlertNumberOfRow(14), 18);
    list.SetFilter(1);  // severities are n % 3
    for (size_t row = 0; row < list.size(); ++row) EXPECT_EQ(list.AlertNumberOfRow(row) % 3, 1);
    // For a listed alert, RowOfAlert and AlertNumberOfRow undo each other.
    EXPECT_EQ(list.AlertNumberOfRow(list.RowOfAlert(7)), 7);
    EXPECT_EQ(list.RowOfAlert(6), 0u);  // not listed: row 0
}

TEST(SmtpFormTest, OpensAndReturnsAsTheOperatorChose) {
    core::SMTPData smtp{"mail.example.org", "ops", "secret", false};
    core::RetEmailAddrData returnAddress{true, "ups@example.org"};

    // With the no-server value, the form opens with server, user and password blank and both
    // groups disabled, yet Smtp() still returns the no-server value.
    SmtpForm noServer = SmtpForm::Open({kNoSmtpServer, "ops", "secret", true}, returnAddress);
    EXPECT_FALSE(noServer.useServer);
    EXPECT_EQ(noServer.server + noServer.user + noServer.password, "");
    EXPECT_FALSE(noServer.serverEnabled());
    EXPECT_FALSE(noServer.loginEnabled());
    EXPECT_EQ(noServer.Smtp().smtpServer, kNoSmtpServer);
    EXPECT_FALSE(SmtpForm::Open({"", "", "", false}, {}).useServer);  // empty reads as none too

    SmtpForm form = SmtpForm::Open(smtp, returnAddress);
    EXPECT_TRUE(form.useServer);
    EXPECT_FALSE(form.loginEnabled());  // authentication off
    const core::SMTPData out = form.Smtp();
    EXPECT_EQ(out.smtpServer, "mail.example.org");
    EXPECT_EQ(out.smtpUser, "ops");  // kept although not editable
    EXPECT_EQ(out.smtpPassword, "secret");
    // Switching useServer off makes Smtp() report the no-server value, whatever server was held.
    form.useServer = false;
    EXPECT_EQ(form.Smtp().smtpServer, kNoSmtpServer);

    EXPECT_EQ(form.ReturnAddress().returnEmailAddress, "ups@example.org");
    // Turning the return address off also blanks the address that is returned.
    form.useReturnAddress = false;
    EXPECT_FALSE(form.ReturnAddress().useReturnAddress);
    EXPECT_EQ(form.ReturnAddress().returnEmailAddress, "");
}

// ---- The editor --------------------------------------------------------------------

TEST_F(CustomizedAlertsTest, EditsOnSeveralRowsReachTheServiceOnApplyAndAgainOnANewOpening) {
    // After opening, alert 0 is current and the store's transaction is open; the two edits mark
    // the editor dirty.
    Open();
    EXPECT_EQ(editor->currentAlert(), 0);
    EXPECT_TRUE(store->open);
    editor->NameEdited("Mains lost");
    editor->DelayEdited("45");
    EXPECT_TRUE(editor->dirty());

    // With rows 2 to 4 selected, the name is disabled, the delay reads "----", and the first
    // selected alert is current. Action edits below apply to all three rows.
    editor->SelectRows({2, 3, 4});
    EXPECT_TRUE(editor->multiSelect());
    EXPECT_FALSE(editor->nameEnabled());
    EXPECT_EQ(editor->delayText(), "----");
    EXPECT_EQ(editor->currentAlert(), 2);
    EXPECT_TRUE(editor->SetEmailAction(true, "<ops@example.org>,<it@example.org>"));
    editor->SetBroadcastUsers({"alice", "bob"});
    editor->SetBroadcastAction(true);
    editor->SetCommandAction(true, "/opt/ups/notify");
    editor->DelayEdited("99");  // ignored while several rows are selected

    // Back to one row, the delay shows its unchanged 10 and the name is enabled again.
    editor->SelectRows({3});
    EXPECT_FALSE(editor->multiSelect());
    EXPECT_EQ(editor->delayText(), "10");
    EXPECT_TRUE(editor->nameEnabled());

    // Apply sends the edits and clears dirty while keeping the transaction open. Alert 0 gets its
    // name and 45. Alerts 2 to 4 each get both addresses, a broadcast to two users and the
    // command, with delay 10 since 99 was ignored. Alert 1 is untouched.
    editor->Apply();
    EXPECT_FALSE(editor->dirty());
    EXPECT_TRUE(store->open);  // Apply keeps the transaction
    EXPECT_EQ(store->service[0]->getCustomName(), "Mains lost");
    EXPECT_EQ(ServiceDelay(0), 45);
    for (int n : {2, 3, 4}) {
        const QVCustomizedAlert& saved = *store->service[static_cast<size_t>(n)];
        EXPECT_EQ(saved.getEmailInfo().getEmailString(), "<ops@example.org>,<it@example.org>") << n;
        EXPECT_TRUE(saved.isEmailActionDefined()) << n;
        EXPECT_TRUE(saved.isBroadcastActionDefined()) << n;
        EXPECT_EQ(saved.getNumberOfUsers(), 2) << n;
        EXPECT_EQ(saved.getCommandInfo().getCommand(), "/opt/ups/notify") << n;
        EXPECT_EQ(ServiceDelay(n), 10) << n;
    }
    EXPECT_FALSE(store->service[1]->isEmailActionDefined());

    editor->Ok();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(store->open);
    // A second opening reads back what was sent.
    const AlertList saved = store->service;
    SetUp();
    store->service = saved;
    Open();
    editor->SelectRows({4});
    EXPECT_EQ(editor->broadcastUsers(), (std::vector<std::string>{"alice", "bob"}));
}

TEST_F(CustomizedAlertsTest, ChangingTheUsersOfOneAlertLeavesAlertsThatSharedThemAlone) {
    Open();
    // Both rows receive the same two users. Giving row 1 another list must leave row 2 with its
    // pair and count, so each alert holds its own copy.
    editor->SelectRows({1, 2});
    editor->SetBroadcastAction(true);
    editor->SetBroadcastUsers({"alice", "bob"});
    editor->SelectRows({1});
    editor->SetBroadcastUsers({"carol"});
    editor->SelectRows({2});
    EXPECT_EQ(editor->broadcastUsers(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(editor->current()->getNumberOfUsers(), 2);
}

TEST_F(CustomizedAlertsTest, AnAlertWithoutADelayKeepsIt) {
    Open();
    // Alert 5 has no delay: the field is disabled and shows "0", and a typed delay leaves the
    // alert's -1.
    editor->SelectRows({5});
    EXPECT_FALSE(editor->delayEnabled());
    EXPECT_EQ(editor->delayText(), "0");
    editor->DelayEdited("12");
    EXPECT_EQ(editor->current()->getNotificationDelay(), -1);
}

TEST_F(CustomizedAlertsTest, AFilterChangeKeepsTheCurrentAlertWhenListed) {
    Open();
    editor->SelectRows({7});  // alert 7, severity 1
    editor->FilterChanged(2);  // severity 1
    EXPECT_EQ(editor->currentAlert(), 7);
    editor->FilterChanged(1);  // severity 0: 7 is not listed
    // When the current alert is filtered out, the first row becomes current and the only selected
    // row.
    EXPECT_EQ(editor->currentAlert(), editor->list().AlertNumberOfRow(0));
    EXPECT_EQ(editor->selectedRows(), std::vector<size_t>{0});
}

TEST_F(CustomizedAlertsTest, RestoreDefaultsThenCancelPutsTheAlertsBack) {
    // The service name is changed before opening so the restored default and the rolled-back value
    // can be told apart.
    store->service[3]->setCustomName("Kept");
    Open();
    editor->SelectRows({3});
    // Restore asks first, and answer is true. The defaults are expected in the service at once,
    // with alert 3 still current; Cancel must then bring back "Kept".
    editor->RestoreDefaults();
    EXPECT_EQ(asked.front().first, ids::kRestoreDefaultsQuestion);
    EXPECT_EQ(store->service[3]->getCustomName(), "Alert 3");
    EXPECT_EQ(editor->currentAlert(), 3);  // kept current
    editor->Cancel();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(store->open);
    EXPECT_EQ(store->service[3]->getCustomName(), "Kept");
}

TEST_F(CustomizedAlertsTest, OkWithoutEditsSavesOnlyWhenStrayUsersWereCleared) {
    Open();
    editor->Ok();
    // With no edits, Ok ends the transaction with a cancel alone and sends no apply.
    EXPECT_EQ(store->log, (std::vector<std::string>{"begin", "cancel"}));

    SetUp();
    store->service[2]->setNumberOfUsers(1);  // users left on an alert without a broadcast
    Open();
    editor->Ok();
    // Clearing users from an alert without a broadcast counts as a change: apply then cancel,
    // leaving 0 users.
    EXPECT_EQ(store->log, (std::vector<std::string>{"begin", "apply", "cancel"}));
    EXPECT_EQ(store->service[2]->getNumberOfUsers(), 0);
}

TEST_F(CustomizedAlertsTest, ABroadcastWithoutUsersIsQuestionedAndSwitchedOff) {
    Open();
    editor->SelectRows({4});
    editor->SetBroadcastAction(true);
    // Declining the question makes both Apply and Ok ask once and stop, leaving the editor dirty
    // and open. Accepting lets Ok close with the broadcast switched off in the service.
    answer = false;
    editor->Apply();
    editor->Ok();
    const std::pair<unsigned, unsigned> question{ids::kEmptyBroadcastQuestion, ids::kEmptyBroadcastCaption};
    EXPECT_EQ(asked, (std::vector<std::pair<unsigned, unsigned>>{question, question}));
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(editor->dirty());
    answer = true;
    editor->Ok();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(store->service[4]->isBroadcastActionDefined());
}

TEST_F(CustomizedAlertsTest, NoAnswerToTheOpeningClosesWithTheWarning) {
    // A communications error on opening leaves the editor unopened, closes it once and shows the
    // warning box text.
    store->failures["begin"] = std::make_exception_ptr(core::ExceptionCommunicationsError(12, 58));
    editor->Open();
    EXPECT_FALSE(editor->opened());
    EXPECT_EQ(closed, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, LoadResString(ids::kWarningBox));
    editor->Ok();  // nothing left to do
    EXPECT_EQ(closed, 1);
}

TEST_F(CustomizedAlertsTest, ARefusedSaveIsShownAndKeepsTheEdits) {
    for (int result : {1, 3, 7, 8, 11}) {
        // Each refusal code runs on a fresh editor; messages and closed are cleared because SetUp
        // keeps them.
        SetUp();
        messages.clear();
        closed = 0;
        Open();
        editor->DelayEdited("30");
        const auto refusal = std::make_exception_ptr(core::ExceptionRefused(result, 110));
        store->failures["apply"] = refusal;
        editor->Apply();
        // The refusal is set again so that Ok meets it as Apply did.
        store->failures["apply"] = refusal;
        editor->Ok();
        // Each save shows FailureText's text for the refusal rather than the generic warning. The
        // edits stay, nothing closes, the transaction stays open, and the service delay is still
        // 10.
        ASSERT_EQ(messages.size(), 2u) << result;
        EXPECT_EQ(messages[0].text, FailureText(refusal)) << result;
        EXPECT_NE(messages[0].text, LoadResString(ids::kWarningBox)) << result;
        EXPECT_TRUE(editor->dirty()) << result;
        EXPECT_EQ(closed, 0) << result;
        EXPECT_TRUE(store->open) << result;  // Cancel can still roll back
        EXPECT_EQ(ServiceDelay(0), 10) << result;
        editor->Cancel();
        EXPECT_EQ(closed, 1);
        EXPECT_FALSE(store->open);
    }
}

TEST_F(CustomizedAlertsTest, TheTestsReportWhatTheServiceDid) {
    Open();
    // Alert 1 gets an address and a command so the e-mail and command tests have something to
    // send.
    editor->SelectRows({1});
    editor->SetEmailAction(true, "<ops@example.org>");
    editor->SetCommandAction(true, "/opt/ups/mark");
    struct Case {
        bool sends;
        std::string server;
        unsigned text;
        bool warning;
    } cases[] = {
        {true, "mail.example.org", ids::kEmailTestSent, false},
        {false, kNoSmtpServer, ids::kNoSmtpServerSet, true},
        {false, "", ids::kNoSmtpServerSet, true},
        {false, "mail.example.org", ids::kEmailTestFailed, true},
    };
    // Sent mail with a server gives an information message. The no-server value or an empty server
    // gives kNoSmtpServerSet as a warning. A server that did not send gives kEmailTestFailed as a
    // warning. testBusy is off after each.
    for (const Case& c : cases) {
        messages.clear();
        store->mailSends = c.sends;
        store->smtp.smtpServer = c.server;
        editor->Test(Kind::Email);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, LoadResString(c.text)) << c.server;
        EXPECT_EQ(messages[0].warning, c.warning);
        EXPECT_FALSE(editor->testBusy());
    }
    // log[0] is begin, so log[1] is the first e-mail test, carrying the address text as set.
    EXPECT_EQ(store->log[1], "emailTest <ops@example.org>");

    messages.clear();
    // A command test that succeeds shows no message.
    editor->Test(Kind::Command);
    EXPECT_EQ(store->log.back(), "commandTest /opt/ups/mark");
    EXPECT_TRUE(messages.empty());
    store->failures["commandTest /opt/ups/mark"] =
        std::make_exception_ptr(core::ExceptionRefused(3, 53));
    editor->Test(Kind::Command);
    EXPECT_EQ(messages.size(), 1u);  // a command the service could not run is told

    messages.clear();
    // Alert 1 has no users, so the broadcast test reports kBroadcastTestFailed.
    editor->Test(Kind::Broadcast);  // alert 1 has no users
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, LoadResString(ids::kBroadcastTestFailed));
}

TEST_F(CustomizedAlertsTest, CancelWhileTheMailTestRunsDoesNothing) {
    std::deque<RequestRunner::Task> held;
    // Jobs are held until runHeld while completion tasks run at once, so the mail test is still
    // running when Cancel arrives.
    RequestRunner heldRunner([&](RequestRunner::Task job) { held.push_back(std::move(job)); },
                             [](RequestRunner::Task task) { task(); });
    EditorUi ui;
    ui.message = [this](const std::string& text, const std::string&, bool warning) { messages.push_back({text, warning}); };
    ui.close = [this] { ++closed; };
    CustomizedAlertsEditor slow(store, heldRunner, ui);
    const auto runHeld = [&] {
        while (!held.empty()) {
            auto job = std::move(held.front());
            held.pop_front();
            job();
        }
    };
    slow.Open();
    runHeld();
    slow.SetEmailAction(true, "<ops@example.org>");
    slow.Test(Kind::Email);
    EXPECT_TRUE(slow.testBusy());
    // Cancel during the test is ignored: after the held job finishes, nothing is closed, the
    // transaction is open and busy is off. The second Cancel closes and ends the transaction.
    slow.Cancel();
    runHeld();
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(store->open);
    EXPECT_FALSE(slow.testBusy());
    slow.Cancel();
    runHeld();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(store->open);
}

TEST_F(CustomizedAlertsTest, MailSettingsAreSentWithTheReturnAddressWhenEitherPartChanged) {
    store->returnAddress = {true, "ups@example.org"};
    Open();
    editor->LoadMailSettings();
    ASSERT_TRUE(editor->mailSettingsLoaded());

    // Only the SMTP part changed, so setSMTP is sent with no setReturnAddress; the editor then
    // holds the new SMTP values.
    editor->SaveMailSettings({"mail.example.org", "ops", "pw", true}, {true, "ups@example.org"});
    EXPECT_EQ(store->log.back(), "setSMTP");
    EXPECT_EQ(std::count(store->log.begin(), store->log.end(), "setReturnAddress"), 0);
    EXPECT_EQ(editor->smtp().smtpUser, "ops");

    // With the same SMTP values and only the return switch turned off, setReturnAddress is sent
    // once, and both the store and the editor show it off.
    editor->SaveMailSettings(editor->smtp(), {false, "ups@example.org"});  // the switch alone
    EXPECT_EQ(std::count(store->log.begin(), store->log.end(), "setReturnAddress"), 1);
    EXPECT_FALSE(store->returnAddress.useReturnAddress);
    EXPECT_FALSE(editor->returnAddress().useReturnAddress);

    // A callback returning an edited value sends it with setPOP3. An empty optional, as from a
    // cancelled dialog, sends nothing, so the count stays 1.
    editor->EditPop3([](const core::QVPOP3& value) {
        core::QVPOP3 edited = value;
        edited.pop3ServerAddress = "pop.example.org";
        edited.pop3Enabled = true;
        return std::optional<core::QVPOP3>(edited);
    });
    EXPECT_EQ(store->pop3.pop3ServerAddress, "pop.example.org");
    editor->EditPop3([](const core::QVPOP3&) { return std::optional<core::QVPOP3>(); });
    EXPECT_EQ(std::count(store->log.begin(), store->log.end(), "setPOP3"), 1);
}

TEST_F(CustomizedAlertsTest, AnAddressListLongerThanTheActionHoldsIsRefused) {
    Open();
    // Sixty joined addresses exceed what the action holds: SetEmailAction returns false, shows one
    // message, and the action stays off.
    std::vector<std::string> many(60, "someone@example.org");
    EXPECT_FALSE(editor->SetEmailAction(true, JoinAddresses(many)));
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_FALSE(editor->current()->isEmailActionDefined());
}

// ---- Address book and user list ----------------------------------------------------

TEST(AddressBookTest, TheBookKeepsAddressesAndRefusesBadOnes) {
    platform::TempDir dir;
    auto preferences = core::QVPreferences::OpenFile(dir.file("Preferences.txt"));
    {
        // Commas and brackets are refused with kAddressRefused. Adding the same address in another
        // case reports no problem but keeps a single entry in its first case.
        AddressBook book(*preferences, "<ops@example.org>");
        EXPECT_EQ(book.Add(true, "a,b"), ids::kAddressRefused);
        EXPECT_EQ(book.Add(true, "<a>"), ids::kAddressRefused);
        EXPECT_FALSE(book.Add(true, "Boss@Example.org"));
        EXPECT_FALSE(book.Add(true, "boss@example.ORG"));  // the same, other case
        EXPECT_EQ(book.lists.known, std::vector<std::string>{"Boss@Example.org"});
        book.Finish();  // Cancel saves the book too
    }
    // Finish wrote the known list in bracketed form.
    EXPECT_EQ(preferences->Get(kEmailBookKey), "<Boss@Example.org>");
    {
        // The second book opens with two chosen addresses; copying known row 0 puts it at the
        // front of the chosen list.
        AddressBook book(*preferences, "<ops@example.org>,<it@example.org>");
        book.lists.CopyToChosen({0});
        EXPECT_EQ(book.lists.chosen.front(), "Boss@Example.org");
        int select = -1;
        // Editing chosen row 1 to a valid address reports no problem.
        EXPECT_FALSE(book.Edit(false, 1, "ops2@example.org", select));
        EXPECT_EQ(book.Remove(false, {0, 1, 2}), -1);
        EXPECT_EQ(book.Finish(), "");  // no recipients: an empty string
    }
}

TEST(UserListTest, TheKnownUsersAreFetchedOnceThenCachedRefreshedAndStored) {
    console_test::InstallStrings();
    platform::TempDir dir;
    auto preferences = core::QVPreferences::OpenFile(dir.file("Preferences.txt"));
    ScriptedStore store;
    RequestRunner runner;
    // Each chooser shares the preferences and runner and fetches the known users from the store.
    const auto chooser = [&](std::vector<std::string> current) {
        return std::make_unique<UserListChooser>(
            *preferences, current, runner, [&] { return store.getUserInfoVector(); }, nullptr, nullptr);
    };
    // Each current user is put at the top in turn, so x then y ends as y, x.
    auto first = chooser({"x", "y"});
    EXPECT_EQ(first->lists.chosen, (std::vector<std::string>{"y", "x"}));  // each at the top
    first->Open();
    EXPECT_EQ(store.log, std::vector<std::string>{"users"});
    first->lists.CopyToChosen({0});
    first->lists.CopyToChosen({0});  // already chosen
    // Ok returns the chosen list with alice at the top and stores the known users joined by
    // commas; the second copy of alice was ignored.
    EXPECT_EQ(first->Ok(), (std::vector<std::string>{"alice", "y", "x"}));
    EXPECT_EQ(preferences->Get(kUserListKey), "alice,bob");

    auto second = chooser({});
    // The second chooser makes no new fetch, since the log still holds one entry; Refresh fetches
    // again and replaces both the known list and the stored one.
    second->Open();
    EXPECT_EQ(store.log.size(), 1u);  // from the cache
    EXPECT_EQ(second->lists.known, (std::vector<std::string>{"alice", "bob"}));
    store.knownUsers = {"carol"};
    second->Refresh();
    EXPECT_EQ(second->lists.known, std::vector<std::string>{"carol"});
    EXPECT_TRUE(second->Ok().empty());
    EXPECT_EQ(preferences->Get(kUserListKey), "carol");
}

TEST_F(CustomizedAlertsTest, RemovingEveryUserSwitchesTheBroadcastOff) {
    Open();
    editor->SetBroadcastAction(true);
    editor->SetBroadcastUsers({"alice"});
    EXPECT_TRUE(editor->current()->isBroadcastActionDefined());
    // Emptying the user list switches the broadcast off on the current alert.
    editor->SetBroadcastUsers({});
    EXPECT_FALSE(editor->current()->isBroadcastActionDefined());
    EXPECT_TRUE(editor->broadcastUsers().empty());
}

}  // namespace
