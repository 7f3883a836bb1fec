// The communication settings dialog's steps against a recording service:
// what is sent on each way through OK (nothing, the parameters and the
// stored port, a detected new port with the model's mark), what a detection
// that fails or is declined leaves, and that the transaction is closed and
// polling resumed on every way out.

#include <gtest/gtest.h>

#include <optional>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/comm_settings_dialog.h"
#include "console_test_helpers.h"
#include "core/client/exceptions.h"

namespace {

using namespace console;

// Logs each call it receives, as a name or a number token, so tests can compare the order of
// calls. Open logs "suspend" before it can fail, so a failed opening still leaves suspend, then
// the presenter's rollback and resume.
class RecordingService : public CommSettingsService {
public:
    core::NIDIAdvancedCommPortDataType Open() override {
        log.push_back("suspend");
        if (openFails) throw core::ExceptionCommunicationsError(12, 119);
        log.push_back("begin");
        return port;
    }
    void SuspendPolling() override { log.push_back("suspend"); }
    void ResumePolling() override { log.push_back("resume"); }
    void Rollback() override { log.push_back("rollback"); }
    // The detection record lives in record. The window's waitForDetection rewrites it, and the
    // presenter reads it back through here.
    core::NIDIAutoDetectedUPSType DetectRecord() override { return record; }
    void SetDetectRecord(const core::NIDIAutoDetectedUPSType& r) override { record = r; }
    int DetectResult() override { return 0; }
    bool ParamsUpdated() override { return paramsUpdated; }
    void SaveParams() override { log.push_back("104"); }
    void SendProduct() override { log.push_back("145"); }
    // A nonzero saveResult throws before anything is logged or kept. A refused save therefore
    // leaves no "120" and no sent data.
    void SavePort(const core::NIDIAdvancedCommPortDataType& data) override {
        if (saveResult != 0) throw core::ExceptionRefused(saveResult, 120);
        log.push_back("120");
        sent = data;
    }
    void MarkPortChanged() override { log.push_back("changed"); }

    core::NIDIAdvancedCommPortDataType port;
    core::NIDIAutoDetectedUPSType record;
    bool openFails = false;
    bool paramsUpdated = false;
    int saveResult = 0;
    std::vector<std::string> log;
    std::optional<core::NIDIAdvancedCommPortDataType> sent;
};

class CommSettingsDialogTest : public ::testing::Test {
protected:
    // The stored port is a serial port whose list holds devices 1 to 4 built from the pattern;
    // /dev/ttyS2 is its second entry. Tests that replace service_ call SetUp again to restore this
    // port.
    void SetUp() override {
        console_test::InstallStrings();
        service_->port.PortType = 0;
        service_->port.FirstStandardDeviceNum = 1;
        service_->port.LastStandardDeviceNum = 4;
        service_->port.StandardDevicesPrintf.assign("/dev/ttyS%d");
        service_->port.DeviceName.assign("/dev/ttyS2");
        service_->port.legacyProtocol = 1;
    }

    // Opens a presenter whose window answers as the test says: the
    // detection finds (or not) a UPS and reports record.
    void Open() {
        // Each window callback records into a fixture field and answers from a flag the test sets
        // before Open.
        CommSettingsWindow window;
        window.fill = [this](const CommSettingsForm& form) { form_ = form; };
        window.error = [this](unsigned id) { messages_.push_back(id); };
        window.warning = [this](unsigned id) { messages_.push_back(id); };
        window.failure = [this](const std::string& text) { failures_.push_back(text); };
        // Each wait is recorded as (count, port). Returning false acts as a detection that never
        // ran. Otherwise the record is rewritten with the found flag and protocol 1, and the
        // address is replaced only when detectedAddress_ is set.
        window.waitForDetection = [this](int count, int port) {
            walks_.push_back({count, port});
            if (!detectionRuns_) return false;
            // The service answers with what it found where the request said.
            core::NIDIAutoDetectedUPSType found = service_->record;
            found.UPSDetected = detects_ ? 1 : 0;
            found.Protocol = 1;
            if (!detectedAddress_.empty()) found.Address.assign(detectedAddress_);
            service_->record = found;
            return true;
        };
        window.confirmDetected = [this](const core::NIDIAutoDetectedUPSType& record) {
            confirmed_.push_back(record.Address.str());
            return acceptUps_;
        };
        // Choosing a model sets legacyProtocol to 1 on the port and answers chooseModel_.
        window.chooseProduct = [this](core::NIDIAdvancedCommPortDataType& port) {
            ++productChoices_;
            port.legacyProtocol = 1;
            return chooseModel_;
        };
        window.confirmChange = [this] {
            ++questions_;
            return answerOk_;
        };
        window.selectPort = [this](int index) { selected_ = index; };
        window.end = [this](bool accepted) { ended_ = accepted; };
        // Each Open replaces the presenter, which keeps the current service_, the runner and this
        // window.
        presenter_ = std::make_unique<CommSettingsPresenter>(service_, runner_, window);
        presenter_->Open();
    }
    // Copies the last filled form and turns it into a typed serial name instead of a list choice.
    CommSettingsForm Typed(const std::string& name) const {
        CommSettingsForm form = form_;
        form.kind = PortKind::Serial;
        form.fromList = false;
        form.typedName = name;
        return form;
    }
    // Opened (polling held, transaction open), then released.
    std::vector<std::string> Released(std::vector<std::string> middle = {}) const {
        std::vector<std::string> log{"suspend", "begin"};
        log.insert(log.end(), middle.begin(), middle.end());
        log.push_back("rollback");
        log.push_back("resume");
        return log;
    }

    std::shared_ptr<RecordingService> service_ = std::make_shared<RecordingService>();
    RequestRunner runner_;  // inline
    std::unique_ptr<CommSettingsPresenter> presenter_;
    CommSettingsForm form_;
    std::vector<unsigned> messages_;
    std::vector<std::string> failures_;
    std::vector<std::pair<int, int>> walks_;
    std::vector<std::string> confirmed_;
    std::optional<bool> ended_;
    std::optional<int> selected_;
    bool detectionRuns_ = true;
    bool detects_ = true;
    std::string detectedAddress_;
    bool acceptUps_ = true;
    bool chooseModel_ = true;
    bool answerOk_ = true;
    int productChoices_ = 0;
    int questions_ = 0;
};

TEST_F(CommSettingsDialogTest, NothingChangedSendsNothingAndReleasesEverything) {
    Open();
    // listIndex 1 is /dev/ttyS2. OK with the form untouched sends nothing, detects nothing and
    // asks nothing.
    ASSERT_TRUE(form_.fromList) << "the stored port is in the list";
    EXPECT_EQ(form_.listItems.size(), 4u);
    EXPECT_EQ(form_.listIndex, 1);
    presenter_->Ok(form_);
    EXPECT_EQ(ended_, std::optional<bool>(true));
    EXPECT_EQ(service_->log, Released());
    EXPECT_TRUE(walks_.empty());
    EXPECT_EQ(questions_, 0);
}

TEST_F(CommSettingsDialogTest, EditedParametersSendTheStoredPortWithoutAQuestion) {
    Open();
    service_->paramsUpdated = true;
    presenter_->Ok(form_);
    EXPECT_EQ(ended_, std::optional<bool>(true));
    // Edited parameters commit without a rollback: parameters, then port, then resume.
    EXPECT_EQ(service_->log, (std::vector<std::string>{"suspend", "begin", "104", "120", "resume"}));
    ASSERT_TRUE(service_->sent.has_value());
    // The stored data as read, not the collected copy with its marks.
    EXPECT_EQ(service_->sent->DeviceName.str(), "/dev/ttyS2");
    EXPECT_EQ(service_->sent->resetShutdownPrefs, 0);
    EXPECT_EQ(service_->sent->legacyProtocol, 1);
    EXPECT_EQ(questions_, 0);
}

TEST_F(CommSettingsDialogTest, ATypedNewPortIsDetectedConfirmedAndSentWithTheModelsMark) {
    Open();
    presenter_->Ok(Typed("/dev/pts/7"));
    // A typed name is detected once. The address stays as typed because detectedAddress_ is empty,
    // and the product and the change are each asked once.
    EXPECT_EQ(walks_, (std::vector<std::pair<int, int>>{{0, -1}})) << "a typed port walks no list";
    EXPECT_EQ(confirmed_, std::vector<std::string>{"/dev/pts/7"});
    EXPECT_EQ(productChoices_, 1);
    EXPECT_EQ(questions_, 1);
    EXPECT_EQ(ended_, std::optional<bool>(true));
    EXPECT_EQ(service_->log, (std::vector<std::string>{"suspend", "begin", "145", "120", "changed", "resume"}));
    ASSERT_TRUE(service_->sent.has_value());
    EXPECT_EQ(service_->sent->DeviceName.str(), "/dev/pts/7");
    // A detected new port goes out with resetShutdownPrefs set, and the change is announced.
    EXPECT_EQ(service_->sent->resetShutdownPrefs, 1);
    EXPECT_EQ(service_->sent->legacyProtocol, 1);
    EXPECT_EQ(service_->sent->upsClass, 1) << "the detected protocol";
}

// Each way a detection ends without a UPS the operator took: a message
// where one is due, the dialog open, nothing sent; Cancel then releases.
TEST_F(CommSettingsDialogTest, AFailedOrDeclinedDetectionSendsNothing) {
    struct Case {
        const char* name;
        bool runs, detects, accept, choose;
        std::vector<unsigned> messages;
        int choices;
    };
    // Only a detection that runs and finds nothing shows kNoUpsDetected. Only the last case
    // reaches the model choice.
    const Case cases[] = {
        {"cancelled", false, true, true, true, {}, 0},
        {"nothing found", true, false, true, true, {ids::kNoUpsDetected}, 0},
        {"UPS declined", true, true, false, true, {}, 0},
        {"no model chosen", true, true, true, false, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service and SetUp reset the stored port and the log. The other fields the checks
        // use are reset by hand.
        service_ = std::make_shared<RecordingService>();
        SetUp();
        messages_.clear();
        productChoices_ = 0;
        ended_.reset();
        detectionRuns_ = c.runs;
        detects_ = c.detects;
        acceptUps_ = c.accept;
        chooseModel_ = c.choose;
        Open();
        presenter_->Ok(Typed("/dev/pts/9"));
        EXPECT_FALSE(ended_.has_value()) << "the dialog stays open";
        EXPECT_EQ(messages_, c.messages);
        EXPECT_EQ(productChoices_, c.choices);
        presenter_->Cancel();
        EXPECT_EQ(ended_, std::optional<bool>(false));
        EXPECT_EQ(service_->log, Released());
        EXPECT_FALSE(service_->sent.has_value());
    }
}

TEST_F(CommSettingsDialogTest, DecliningTheChangeEndsWithOkAndSendsNothing) {
    // Declining the change still ends accepted, but the log shows the transaction rolled back with
    // nothing sent.
    answerOk_ = false;
    Open();
    presenter_->Ok(Typed("/dev/pts/7"));
    EXPECT_EQ(questions_, 1);
    EXPECT_EQ(ended_, std::optional<bool>(true));
    EXPECT_EQ(service_->log, Released());
}

TEST_F(CommSettingsDialogTest, ARefusedSaveIsShownReleasedAndNotAnnounced) {
    // A refusal with code 3 is shown as the refused text, and the dialog ends cancelled. The
    // product call stays in the log, but "120" and "changed" are absent.
    service_->saveResult = 3;
    Open();
    presenter_->Ok(Typed("/dev/pts/7"));
    EXPECT_EQ(failures_, std::vector<std::string>{LoadResString(ids::kResultRefused)});
    EXPECT_EQ(ended_, std::optional<bool>(false));
    EXPECT_EQ(service_->log, Released({"145"})) << "no change announced to the main view";
}

TEST_F(CommSettingsDialogTest, AFailedOpeningIsShownAndReleasesPolling) {
    // A failed opening shows the warning box, ends cancelled, and still rolls back and resumes
    // polling.
    service_->openFails = true;
    Open();
    EXPECT_EQ(failures_, std::vector<std::string>{LoadResString(ids::kWarningBox)});
    EXPECT_EQ(ended_, std::optional<bool>(false));
    EXPECT_EQ(service_->log, (std::vector<std::string>{"suspend", "rollback", "resume"}));
}

TEST_F(CommSettingsDialogTest, AnEditAfterDetectMakesOkVerifyWhatTheDialogShows) {
    Open();
    // The edit marks the earlier detection stale, so OK detects again on /dev/pts/8 and sends that
    // name.
    presenter_->Detect(Typed("/dev/pts/7"));
    EXPECT_TRUE(presenter_->detectionDone());
    presenter_->FieldEdited();
    presenter_->Ok(Typed("/dev/pts/8"));
    EXPECT_EQ(confirmed_, (std::vector<std::string>{"/dev/pts/7", "/dev/pts/8"}));
    ASSERT_TRUE(service_->sent.has_value());
    EXPECT_EQ(service_->sent->DeviceName.str(), "/dev/pts/8");
}

TEST_F(CommSettingsDialogTest, AListPortWalksTheListAndANumberAddressNamesItsEntry) {
    Open();
    CommSettingsForm form = form_;
    form.listIndex = 3;  // /dev/ttyS4
    detectedAddress_ = "3";
    presenter_->Ok(form);
    // The wait gets 4 entries and port 4. The address "3" selects index 2, the entry /dev/ttyS3,
    // which is then confirmed and sent.
    EXPECT_EQ(walks_, (std::vector<std::pair<int, int>>{{4, 4}}));
    EXPECT_EQ(selected_, std::optional<int>(2));
    EXPECT_EQ(confirmed_, std::vector<std::string>{"/dev/ttyS3"});
    ASSERT_TRUE(service_->sent.has_value());
    EXPECT_EQ(service_->sent->DeviceName.str(), "/dev/ttyS3");

    // An address of several characters that no entry begins with.
    service_ = std::make_shared<RecordingService>();
    SetUp();
    Open();
    detectedAddress_ = "/dev/ttyUSB0";
    presenter_->Ok(form);
    EXPECT_EQ(messages_, std::vector<unsigned>{ids::kNoUpsDetected});
    EXPECT_FALSE(service_->sent.has_value());
}

}  // namespace
