// The settings dialogs of the Configure menu offscreen, over scripted
// sources: what they show, what OK sends, and every failure of a request
// shown and never taken for saved. Each dialog is rendered into
// build/<preset>/console_shots/dialogs/ for a look.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QLabel>
#include <QSpinBox>
#include <filesystem>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/controller_preferences_qt.h"
#include "console/dialogs/data_collection_qt.h"
#include "console/dialogs/system_preferences_qt.h"
#include "console/dialogs/failure_text.h"
#include "console_gui_test_helpers.h"
#include "core/client/exceptions.h"
#include "core/objects/preferences.h"
#include "platform/file_store.h"
#include "platform/temp_dir.h"

namespace {

using namespace console;

// Results a refused request may carry, and no answer at all (0).
constexpr int kFailures[] = {0, 1, 3, 7, 8, 11};

// Builds the exception a failed request raises. Result 0 stands for no answer and becomes a
// communications error; any other result becomes a refusal carrying it. Both carry the request
// number.
std::exception_ptr Failure(int result, int request) {
    if (result == 0) return std::make_exception_ptr(core::ExceptionCommunicationsError(12, request));
    return std::make_exception_ptr(core::ExceptionRefused(result, request));
}

// Fixture for all dialog tests: one offscreen application for the suite, a host that runs
// requests, and a list that collects the messages a dialog shows.
class PreferenceDialogsGuiTest : public ::testing::Test {
protected:
    // A QApplication must exist before any widget. It is created once per suite and reset after
    // the last test.
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("preference_dialogs_gui_test"); }
    static void TearDownTestSuite() { app_.reset(); }
    // Saves a picture of the dialog under the given name.
    static void Keep(QWidget& dialog, const std::string& name) { console_test::KeepDialogShot(dialog, name); }
    // Request results are posted, so a dialog shows what was read or reacts to a reply only after
    // the event loop runs. These tests rely on five passes being enough.
    static void Settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    template <class Widget>
    static Widget* Control(QWidget& dialog, int id) {
        return dialog.findChild<Widget*>(QString::number(id));
    }

    // Static, so the one application outlives every test of the suite.
    static std::unique_ptr<QApplication> app_;
    DialogHost host;  // calls inline, results posted
    std::vector<std::string> messages;
};
std::unique_ptr<QApplication> PreferenceDialogsGuiTest::app_;

// The controller's retention and collection settings; requests logged,
// failing on request.
struct ScriptedCollection : DataCollectionSource {
    // Each call logs before it can fail, so a failed request still shows in the log. State changes
    // only after the failure check, so a refused write leaves the settings as they were.
    DataCollectionSettings Read() override {
        log.push_back("read");
        if (readFailure) std::rethrow_exception(readFailure);
        return settings;
    }
    void WriteRetention(uint16_t first, uint16_t second) override {
        log.push_back("retain " + std::to_string(first) + " " + std::to_string(second));
        if (retainFailure) std::rethrow_exception(retainFailure);
        settings.firstRetainDays = first;
        settings.secondRetainDays = second;
    }
    void WriteCollection(uint32_t interval, uint32_t daysKept) override {
        log.push_back("collect " + std::to_string(interval) + " " + std::to_string(daysKept));
        if (collectFailure) std::rethrow_exception(collectFailure);
        settings.interval = interval;
        settings.daysKept = daysKept;
    }
    // The settings Read hands to every dialog opened over this source until a write changes them.
    DataCollectionSettings settings{400, 30, 1, 1, 109655, true};
    std::exception_ptr readFailure;
    std::exception_ptr retainFailure;
    std::exception_ptr collectFailure;
    std::vector<std::string> log;
};

TEST_F(PreferenceDialogsGuiTest, DataCollectionShowsWhatWasReadAndCorrectsWhatIsTyped) {
    auto source = std::make_shared<ScriptedCollection>();
    DataCollectDialog dialog(source, host);
    Settle();
    EXPECT_EQ(Control<QSpinBox>(dialog, 1015)->value(), 1);
    EXPECT_EQ(Control<QSpinBox>(dialog, 1018)->value(), 1);
    EXPECT_EQ(Control<QSpinBox>(dialog, 1020)->value(), 5);
    EXPECT_EQ(Control<QSpinBox>(dialog, 1025)->value(), 0);
    EXPECT_EQ(Control<QSpinBox>(dialog, 1023)->value(), 1);
    EXPECT_TRUE(Control<QCheckBox>(dialog, 1027)->isChecked());
    EXPECT_EQ(Control<QLabel>(dialog, 1038)->text().toStdString(), "214 Kb");
    Keep(dialog, "data_collection");
    // Typed values outside the ranges show corrected at once.
    Control<QSpinBox>(dialog, 1028)->setValue(0);
    EXPECT_EQ(Control<QSpinBox>(dialog, 1028)->value(), 1);
    Control<QSpinBox>(dialog, 1028)->setValue(75);
    EXPECT_EQ(Control<QSpinBox>(dialog, 1028)->value(), 60);
    Control<QSpinBox>(dialog, 1030)->setValue(1000);
    EXPECT_EQ(Control<QSpinBox>(dialog, 1030)->value(), 999);
    // Collection off greys its fields.
    Control<QCheckBox>(dialog, 1027)->click();
    EXPECT_FALSE(Control<QSpinBox>(dialog, 1028)->isEnabled());
    // The retention write below carries 400 and 65535, the largest value a uint16_t parameter of
    // WriteRetention can take.
    Control<QSpinBox>(dialog, 1016)->setValue(200);
    dialog.accept();
    Settle();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Retention is sent before collection. With collection unchecked, the interval goes out as 0
    // next to the 999 left in field 1030.
    EXPECT_EQ(source->log, (std::vector<std::string>{"read", "retain 400 65535", "collect 0 999"}));

    // Unchanged: OK writes nothing.
    source->log.clear();
    // A second dialog over the same source reads what the first one stored.
    DataCollectDialog unchanged(source, host);
    Settle();
    unchanged.accept();
    Settle();
    EXPECT_EQ(unchanged.result(), QDialog::Accepted);
    // Only the read is logged: OK with nothing changed sends nothing.
    EXPECT_EQ(source->log, std::vector<std::string>{"read"});
}

TEST_F(PreferenceDialogsGuiTest, DataCollectionFailuresShowAndNothingIsTakenForSaved) {
    // No answer and each refusal must be handled the same way.
    for (const int result : kFailures) {
        SCOPED_TRACE(result);
        // Reading fails: the message, and the dialog goes.
        auto source = std::make_shared<ScriptedCollection>();
        source->readFailure = Failure(result, 89);
        DataCollectDialog unread(source, host);
        // showMessage replaces the dialog's own message display, so the text can be checked.
        unread.showMessage = [&](const std::string& text) { messages.push_back(text); };
        // open starts the read, and Settle delivers its failure.
        unread.open();
        Settle();
        EXPECT_FALSE(unread.isVisible());
        EXPECT_EQ(unread.result(), QDialog::Rejected);
        ASSERT_EQ(messages.size(), 1u);
        // The text shown is exactly what FailureText makes of the same exception.
        EXPECT_EQ(messages[0], FailureText(source->readFailure));
        messages.clear();

        // The periods are refused: the dialog stays open with what was typed.
        source->readFailure = nullptr;
        source->retainFailure = Failure(result, 131);
        DataCollectDialog refused(source, host);
        refused.showMessage = [&](const std::string& text) { messages.push_back(text); };
        refused.open();
        Settle();
        // Raising field 1020 from 5 to 9 turns the first period from 400 into 404, as the log
        // below shows.
        Control<QSpinBox>(refused, 1020)->setValue(9);
        refused.accept();
        Settle();
        EXPECT_TRUE(refused.isVisible());
        EXPECT_EQ(Control<QSpinBox>(refused, 1020)->value(), 9);
        EXPECT_EQ(messages, std::vector<std::string>{FailureText(source->retainFailure)});
        // The last log entry is the refused retention write, so WriteCollection was never called.
        EXPECT_EQ(source->log.back(), "retain 404 30") << "the collection is not sent after a refusal";
        messages.clear();

        // The periods were kept, the collection refused: the message says so.
        source->retainFailure = nullptr;
        source->collectFailure = Failure(result, 90);
        // A second OK on the same open dialog sends again. Retention now succeeds and collection
        // fails.
        refused.accept();
        Settle();
        EXPECT_TRUE(refused.isVisible());
        // The message wraps the collection failure's text in the retention-saved-only string.
        EXPECT_EQ(messages, std::vector<std::string>{FormatResString(
                                ids::kRetainSavedOnly, {FailureText(source->collectFailure)})});
        messages.clear();
        // Closes the dialog before it is destroyed at the end of the loop body.
        refused.reject();
    }
}

// The service's battery dates; requests logged, failing on request.
struct ScriptedDates : BatteryDatesSource {
    // Same order as the collection source: log, then fail, then keep what was written.
    BatteryDates Read() override {
        log.push_back("read");
        if (readFailure) std::rethrow_exception(readFailure);
        return dates;
    }
    void Write(const BatteryDates& written) override {
        log.push_back("write " + std::to_string(written.replaceDate) + " " + std::to_string(written.warningDate));
        if (writeFailure) std::rethrow_exception(writeFailure);
        dates = written;
    }
    BatteryDates dates;
    std::exception_ptr readFailure;
    std::exception_ptr writeFailure;
    std::vector<std::string> log;
};

// The tray value; a store that cannot be written on request.
struct ScriptedTray : TrayIconStore {
    // An empty optional stands for no stored value.
    std::optional<bool> Read() override { return value; }
    // Counts every attempt, failed or not. A read-only store fills error when given a place for
    // it, returns false and leaves value unchanged.
    bool Write(bool show, std::string* error) override {
        ++writes;
        if (readOnly) {
            if (error != nullptr) *error = "permission denied";
            return false;
        }
        value = show;
        return true;
    }
    std::optional<bool> value;
    bool readOnly = false;
    int writes = 0;
};

class ControllerPreferencesGuiTest : public PreferenceDialogsGuiTest {
protected:
    // Both dialogs get the same shared sources. local decides whether the tray box is enabled, as
    // the tray test shows.
    ControllerPreferenceParts Parts(bool local = true) { return {dates, tray, local}; }
    // Hooks the battery page's messages and its yes/no question. The question returns whatever
    // answer holds at the moment it is asked.
    void Script(BatteryPage& page) {
        page.showMessage = [this](const std::string& text) { messages.push_back(text); };
        page.confirm = [this](const std::string& question) {
            questions.push_back(question);
            return answer;
        };
    }
    // Pins the time zone for every test of this fixture, so local-midnight conversions give the
    // fixed second counts checked below.
    console_test::ScopedTimeZone zone_{console_test::kEasternZone};
    std::shared_ptr<ScriptedDates> dates = std::make_shared<ScriptedDates>();
    std::shared_ptr<ScriptedTray> tray = std::make_shared<ScriptedTray>();
    std::vector<std::string> questions;
    bool answer = true;
};

// Local midnight in the pinned zone (UTC-5 in winter, UTC-4 in summer).
long Midnight(int year, int month, int day) { return LocalMidnight({year, month, day}); }

TEST_F(ControllerPreferencesGuiTest, BatteryDatesAskSendAndKeepANoneWarning) {
    // These two checks tie the pinned zone to known second counts in winter and in summer before
    // the dialogs rely on it.
    EXPECT_EQ(Midnight(2026, 1, 15), 1768453200L);
    EXPECT_EQ(Midnight(2026, 7, 4), 1783137600L);
    // No warning date: the warning picker shows the replacement date, greyed.
    dates->dates = {Midnight(2026, 1, 15) + 3600 * 13, 0};
    ControllerPrefGeneralSheet sheet(Parts(), host, "Controller Preferences");
    Script(*sheet.battery());
    Settle();
    EXPECT_EQ(sheet.battery()->replacePicker()->date(), QDate(2026, 1, 15));
    EXPECT_EQ(sheet.battery()->warningPicker()->date(), QDate(2026, 1, 15));
    EXPECT_FALSE(sheet.battery()->warningPicker()->isEnabled());
    // No alerts editor is registered in these tests, so the button is disabled.
    EXPECT_FALSE(sheet.battery()->alertsButton()->isEnabled()) << "no editor registered";
    Keep(sheet, "controller_preferences_battery");
    // Tab 1 holds the tray page.
    sheet.tabs()->setCurrentIndex(1);
    Keep(sheet, "controller_preferences_tray");
    // OK without a change: nothing asked, nothing sent.
    sheet.accept();
    Settle();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(dates->log, std::vector<std::string>{"read"});

    // A new replacement date: asked, then sent as that day's local midnight,
    // the warning kept as none.
    ControllerPrefGeneralSheet changed(Parts(), host, "Controller Preferences");
    Script(*changed.battery());
    Settle();
    // The change arrives through the picker; the page reads it only on OK.
    changed.battery()->replacePicker()->setDate(QDate(2026, 7, 4));
    changed.accept();
    Settle();
    // The fixed battery-dates question is asked once.
    EXPECT_EQ(questions, std::vector<std::string>{LoadResString(ids::kConfirmBatteryDates)});
    // The new replacement goes out as that day's local midnight in seconds, and the warning stays
    // 0.
    EXPECT_EQ(dates->log.back(), "write 1783137600 0");

    // With a warning date both are sent; a declined question sends nothing.
    dates->dates = {Midnight(2026, 1, 15), Midnight(2029, 1, 15)};
    // The first OK below is declined at the question.
    answer = false;
    VoltsentinelPreferencesDialog dialog(Parts(), host);
    Script(*dialog.battery());
    dialog.open();
    Settle();
    Keep(dialog, "service_preferences");
    EXPECT_TRUE(dialog.battery()->warningPicker()->isEnabled());
    dialog.battery()->warningPicker()->setDate(QDate(2028, 12, 1));
    // Clears the log so only writes from the OKs below are counted.
    dates->log.clear();
    dialog.accept();
    Settle();
    EXPECT_TRUE(dialog.isVisible()) << "a declined save leaves the dialog open";
    EXPECT_EQ(dates->log, std::vector<std::string>{});
    answer = true;
    // Confirmed this time, OK writes both dates and closes the dialog.
    dialog.accept();
    Settle();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dates->log, std::vector<std::string>{"write " + std::to_string(Midnight(2026, 1, 15)) + " " +
                                                   std::to_string(Midnight(2028, 12, 1))});
    // The pickers hold no date whose midnight 32-bit seconds cannot carry.
    EXPECT_EQ(dialog.battery()->replacePicker()->maximumDate(), QDate(2038, 1, 18));
    EXPECT_EQ(dialog.battery()->replacePicker()->minimumDate(), QDate(1970, 1, 2));
}

TEST_F(ControllerPreferencesGuiTest, BatteryFailuresShowAndNothingIsTakenForSaved) {
    for (const int result : kFailures) {
        SCOPED_TRACE(result);
        // messages is a fixture member, so each round clears it first.
        messages.clear();
        // A failed read: the warning, and the holder closes.
        dates->readFailure = Failure(result, 128);
        ControllerPrefGeneralSheet unread(Parts(), host, "Controller Preferences");
        Script(*unread.battery());
        unread.open();
        Settle();
        EXPECT_FALSE(unread.isVisible());
        EXPECT_EQ(messages, std::vector<std::string>{FailureText(dates->readFailure)});
        messages.clear();
        // A refused write: shown; the service dialog stays open.
        dates->readFailure = nullptr;
        dates->writeFailure = Failure(result, 129);
        VoltsentinelPreferencesDialog dialog(Parts(), host);
        Script(*dialog.battery());
        dialog.open();
        Settle();
        // A changed date gives OK something to write. answer is still true, so the write is
        // attempted.
        dialog.battery()->replacePicker()->setDate(QDate(2027, 2, 2));
        dialog.accept();
        Settle();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(messages, std::vector<std::string>{FailureText(dates->writeFailure)});
        // Closes the dialog that stayed open. The write failure is cleared next, so the following
        // round starts against a source that answers.
        dialog.reject();
        dates->writeFailure = nullptr;
    }
}

TEST_F(ControllerPreferencesGuiTest, TheTrayBoxWritesOnlyThisComputersStore) {
    // Each row: the stored value, whether the controller is local, the box state set, the stored
    // value after Save, and the writes Save made.
    struct Case {
        std::optional<bool> stored;
        bool local;
        bool check;
        std::optional<bool> after;
        int writes;
    };
    const Case cases[] = {
        {true, true, false, false, 1},  {false, true, true, true, 1},   {std::nullopt, true, false, false, 1},
        {std::nullopt, true, true, std::nullopt, 0}, {true, true, true, true, 0},
        {true, false, false, true, 0},  // a remote controller: the box is disabled, nothing written
    };
    for (const Case& c : cases) {
        // A fresh store per case, so writes count from 0.
        tray = std::make_shared<ScriptedTray>();
        tray->value = c.stored;
        TrayPage page(tray, c.local);
        // An empty stored value shows as unchecked.
        EXPECT_EQ(page.showIcon()->isChecked(), c.stored.value_or(false));
        // The box is enabled only for a local controller.
        EXPECT_EQ(page.showIcon()->isEnabled(), c.local);
        page.showIcon()->setChecked(c.check);
        // Save reports success in every row, including the remote one where it writes nothing.
        EXPECT_TRUE(page.Save());
        // The two rows with no stored value differ: unchecked writes false once, while checked
        // writes nothing and leaves the store empty.
        EXPECT_EQ(tray->value, c.after);
        EXPECT_EQ(tray->writes, c.writes);
    }
    // A store the operator cannot write: a message, not taken for saved.
    tray = std::make_shared<ScriptedTray>();
    tray->value = true;
    // Every write now fails and fills the error text.
    tray->readOnly = true;
    TrayPage page(tray, true);
    page.showMessage = [this](const std::string& text) { messages.push_back(text); };
    page.showIcon()->setChecked(false);
    // Save returns false so the value is not taken for stored, and the message carries the store's
    // error text.
    EXPECT_FALSE(page.Save());
    EXPECT_EQ(messages, std::vector<std::string>{FormatResString(ids::kTrayNotSaved, {"permission denied"})});
}

TEST_F(ControllerPreferencesGuiTest, TheTrayValueLandsWhereTheTrayAgentReadsIt) {
    // Each run writes under a fresh temporary directory.
    platform::TempDir root;
    {
        // The store and page live in this block, so they are gone before the other side reads the
        // file.
        auto store = InstalledTrayIconStore(root.path());
        TrayPage page(store, true);
        EXPECT_FALSE(page.showIcon()->isChecked());
        // The box starts unchecked over an empty store, and Save still writes 0, which the agent
        // side reads below.
        page.showIcon()->setChecked(false);
        EXPECT_TRUE(page.Save());
    }
    // Opens the file the tray agent reads, under Config/Tray of the same root.
    platform::FileStore agentSide(root.path() + "/Config/Tray", 0660);
    // 7 is neither 0 nor 1, so a read that leaves value untouched cannot pass.
    uint32_t value = 7;
    ASSERT_TRUE(agentSide.getUint32("SOFTWARE\\Tessaline\\Quorvex", "ShowTrayIcon", value));
    EXPECT_EQ(value, 0u);
    // A value written from the agent side shows in a newly built page, so the page reads the store
    // when it is built.
    ASSERT_TRUE(agentSide.setUint32("SOFTWARE\\Tessaline\\Quorvex", "ShowTrayIcon", 1));
    TrayPage again(InstalledTrayIconStore(root.path()), true);
    EXPECT_TRUE(again.showIcon()->isChecked());
}

class SystemPreferencesGuiTest : public PreferenceDialogsGuiTest {
protected:
    // Opens the file afresh on each call, so checks see what reached disk rather than what one
    // open object holds.
    std::unique_ptr<core::QVPreferences> Open() { return core::QVPreferences::OpenFile(dir.file("Preferences.txt")); }
    void Script(SystemPrefSheet& sheet) {
        sheet.showMessage = [this](const std::string& text) { messages.push_back(text); };
    }
    platform::TempDir dir;
};

TEST_F(SystemPreferencesGuiTest, EveryKeyIsWrittenAndReadBack) {
    auto preferences = Open();
    // A date format the combo does not offer shows as entry 0 and is written back as that entry's
    // format.
    preferences->Set("UI_DateFormat", "%A %j");  // not offered: the first entry
    // A ratio of 0 is outside the allowed range, so the first OK below fails.
    preferences->Set("kUiPowerAnomaliesRatio", "0");
    std::vector<std::string> addresses = {"10.0.0.0", "192.168.1.0", "bad"};
    {
        // With no controller link, the network fields take stored values and defaults.
        SystemPrefSheet sheet(*preferences, std::nullopt, "System Preferences");
        Script(sheet);
        QWidget& console = *sheet.console();
        QWidget& network = *sheet.network();
        EXPECT_EQ(Control<QComboBox>(console, 2827)->currentIndex(), 0);
        // A fresh ratio of 0 is refused before anything is stored.
        sheet.accept();
        EXPECT_EQ(messages, std::vector<std::string>{LoadResString(ids::kRatioRange)});
        // A fresh open finds nothing stored after the refused OK.
        EXPECT_TRUE(Open()->Get("UI_ShowInfoBar").empty());
        Control<QCheckBox>(console, 2830)->setChecked(false);
        Control<QComboBox>(console, 2829)->setCurrentIndex(2);
        Control<QComboBox>(console, 2826)->setCurrentIndex(1);
        Control<QComboBox>(console, 2825)->setCurrentIndex(1);
        Control<QComboBox>(console, 2821)->setCurrentIndex(1);
        Control<QListWidget>(console, 2828)->setCurrentRow(7);
        Control<QLineEdit>(console, 2861)->setText("250");
        // Clicking 2824 turns audio notification on and enables the sound-file field 2823.
        Control<QCheckBox>(console, 2824)->click();
        EXPECT_TRUE(Control<QLineEdit>(console, 2823)->isEnabled());
        // The file chooser is replaced, so button 2822 fills the path without a dialog.
        sheet.console()->chooseSoundFile = [] { return std::string("/usr/share/sounds/alarm.wav"); };
        Control<QPushButton>(console, 2822)->click();
        // Without a controller the defaults give 3 and 3; typed values are held to 1 to 10.
        Control<QSpinBox>(network, 2815)->setValue(25);
        EXPECT_EQ(Control<QSpinBox>(network, 2815)->value(), 10);
        Control<QSpinBox>(network, 2814)->setValue(0);
        EXPECT_EQ(Control<QSpinBox>(network, 2814)->value(), 1);
        // Button 2819 restores both fields to their default of 3.
        Control<QPushButton>(network, 2819)->click();
        EXPECT_EQ(Control<QSpinBox>(network, 2815)->value(), 3);
        EXPECT_EQ(Control<QSpinBox>(network, 2814)->value(), 3);
        Control<QSpinBox>(network, 2815)->setValue(7);
        size_t next = 0;
        // Each click of 2802 asks for an address and takes the next scripted text; next counts the
        // clicks.
        sheet.network()->enterAddress = [&](const std::string&) { return std::optional<std::string>(addresses[next++]); };
        for (int i = 0; i < 3; ++i) Control<QPushButton>(network, 2802)->click();
        EXPECT_EQ(Control<QListWidget>(network, 2806)->count(), 2) << "a text that is no address is not added";
        Keep(sheet, "system_preferences_console");
        sheet.tabs()->setCurrentIndex(1);
        Keep(sheet, "system_preferences_network");
        messages.clear();
        // The second OK passes every check and writes every key.
        sheet.accept();
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
    }
    const auto stored = Open();
    // Combo and list choices are stored as numbers, the unoffered date format as the first entry's
    // format, and Retries as the restored 3. The two addresses are stored each followed by a
    // slash.
    const std::pair<const char*, const char*> expected[] = {
        {"UI_ShowInfoBar", "0"},          {"UI_DefaultConsoleView", "2"},
        {"UI_DateFormat", "%m/%d/%Y"},    {"UI_TimeFormat", kTwelveHourTimePicture},
        {"UI_TemperatureUnits", "1"},     {"UI_DefaultShutdownTab", "1"},
        {"UI_Receptacle", "7"},           {"kUiPowerAnomaliesRatio", "250"},
        {"UI_IsAudioNotificationEnabled", "1"}, {"UI_AudioSoundFile", "/usr/share/sounds/alarm.wav"},
        {"TimeoutValue", "7"},            {"Retries", "3"},
        {"NetFilterEditable", "10.0.0.0/192.168.1.0/"},
    };
    // Get returns an empty string for an absent key, as the earlier checks rely on.
    for (const auto& [key, value] : expected) EXPECT_EQ(stored->Get(key), value) << key;
    // And read back into the pages as stored.
    SystemPrefSheet again(*stored, std::nullopt, "System Preferences");
    EXPECT_FALSE(Control<QCheckBox>(*again.console(), 2830)->isChecked());
    EXPECT_EQ(Control<QComboBox>(*again.console(), 2826)->currentIndex(), 1);
    EXPECT_EQ(Control<QListWidget>(*again.console(), 2828)->currentRow(), 7);
    EXPECT_EQ(Control<QSpinBox>(*again.network(), 2815)->value(), 7);
    EXPECT_EQ(Control<QListWidget>(*again.network(), 2806)->count(), 2);
}

TEST_F(SystemPreferencesGuiTest, ALinkChangesAtOnceAndFailuresToStoreAreTold) {
    // The link's values live in these locals. The lambdas read and set them, and the last one
    // resets both to 3.
    int timeout = 5;
    int retries = 4;
    ControllerLinkSettings link{[&] { return timeout; }, [&] { return retries; }, [&](int v) { timeout = v; },
                                [&](int v) { retries = v; }, [&] { timeout = retries = 3; }};
    auto preferences = Open();
    // A ratio of 10 passes the range check, so OK reaches the remaining checks.
    preferences->Set("kUiPowerAnomaliesRatio", "10");
    {
        SystemPrefSheet sheet(*preferences, link, "System Preferences");
        Script(sheet);
        // With a link, the network fields show the link's values rather than stored ones.
        EXPECT_EQ(Control<QSpinBox>(*sheet.network(), 2815)->value(), 5) << "the link's own values";
        Control<QSpinBox>(*sheet.network(), 2814)->setValue(9);
        // A path the store cannot hold: refused with a message, nothing changed.
        Control<QLineEdit>(*sheet.console(), 2823)->setText(QStringLiteral("a\nb"));
        sheet.accept();
        EXPECT_EQ(messages, std::vector<std::string>{LoadResString(ids::kSoundFileRefused)});
        // The refusal comes before anything is applied: the link keeps 4 and no Retries key is
        // written.
        EXPECT_EQ(retries, 4);
        EXPECT_TRUE(Open()->Get("Retries").empty());
        Control<QLineEdit>(*sheet.console(), 2823)->clear();
        messages.clear();
        sheet.accept();
        // A valid OK sets the link at once through its setter and also stores the value.
        EXPECT_EQ(retries, 9);
        EXPECT_EQ(Open()->Get("Retries"), "9");
    }
    // A store whose folder is gone: OK says the settings were not written.
    auto lost = core::QVPreferences::OpenFile(dir.path() + "/missing/Preferences.txt");
    lost->Set("kUiPowerAnomaliesRatio", "10");
    SystemPrefSheet sheet(*lost, std::nullopt, "System Preferences");
    Script(sheet);
    sheet.accept();
    // The message names the file's path.
    EXPECT_EQ(messages, std::vector<std::string>{FormatResString(ids::kPreferencesNotWritten, {lost->path()})});
}

}  // namespace
