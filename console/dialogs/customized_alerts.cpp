/*
 * Backs the customized-alerts editor and its smaller dialogs without any widget. Address and user
 * strings are split and joined, and EventNotificationList keeps the listed alerts and the ones
 * shown under a severity filter. ControllerStore passes the editor's calls to the controller's
 * alert set. CustomizedAlertsEditor holds one transaction on that set: Open begins it and loads
 * the alerts, edits mark alerts changed and set dirty, Apply sends them, and Ok or Cancel end the
 * transaction through Close, with each call to the service run by the request runner and its
 * result handled in a callback. SmtpForm, AddressBook and UserListChooser convert mail settings
 * and keep the address book and user list in the preferences.
 */
#include "console/dialogs/customized_alerts.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/app/text_case.h"
#include "console/dialogs/failure_text.h"
#include "core/client/exceptions.h"
#include "core/objects/controller.h"
#include "core/objects/preferences.h"

namespace console {

namespace {

// Alert positions 14 through 17 are never listed; 13 and 18 are.
constexpr size_t kFirstUnlisted = 14;
constexpr size_t kLastUnlisted = 17;
// Passed to the controller's isCapable to decide whether mail settings can be read.
constexpr int kSmtpCapability = 139;
// The type of an alert that is none; its text is kept apart from the other
// user of this number.
constexpr unsigned kUnknownAlertType = 252;

// Empty text gives no pieces, and a trailing comma adds no empty piece: "a," gives {"a"}, while
// ",a" gives {"", "a"}.
std::vector<std::string> SplitAtCommas(const std::string& text) {
    std::vector<std::string> pieces;
    size_t from = 0;
    while (from < text.size()) {
        const size_t comma = text.find(',', from);
        if (comma == std::string::npos) {
            pieces.push_back(text.substr(from));
            break;
        }
        pieces.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    return pieces;
}

}  // namespace

// ---- Address strings ----------------------------------------------------------

std::vector<std::string> SplitAddresses(const std::string& text) {
    // Angle brackets are dropped wherever they are, then the rest is split: "<a@x>,<b@y>" gives
    // {"a@x", "b@y"}; spaces are kept.
    std::string bare;
    for (char c : text) {
        if (c != '<' && c != '>') bare += c;
    }
    return SplitAtCommas(bare);
}

// Each address is wrapped in angle brackets and joined with bare commas, the form SplitAddresses
// reads back.
std::string JoinAddresses(const std::vector<std::string>& addresses) {
    std::string text;
    for (const std::string& address : addresses) {
        if (!text.empty()) text += ',';
        text += '<' + address + '>';
    }
    return text;
}

bool ListHolds(const std::vector<std::string>& list, const std::string& text) {
    // Comparison ignores ASCII case, so "A@X" matches "a@x".
    const std::string wanted = LowerAscii(text);
    return std::any_of(list.begin(), list.end(), [&](const std::string& item) { return LowerAscii(item) == wanted; });
}

// New text goes first; text already in the list in any case is refused and false returned.
bool AddAtTop(std::vector<std::string>& list, const std::string& text) {
    if (ListHolds(list, text)) return false;
    list.insert(list.begin(), text);
    return true;
}

// The first offending character decides: the separators of the joined form give the refused id,
// and control characters, space or DEL give the blank id; an empty address passes.
std::optional<unsigned> AddressProblem(const std::string& address) {
    for (unsigned char c : address) {
        if (c == ',' || c == '<' || c == '>') return ids::kAddressRefused;
        if (c <= ' ' || c == 0x7F) return ids::kAddressBlank;
    }
    return std::nullopt;
}

// ---- The alert list -----------------------------------------------------------

bool IsListedPosition(size_t position) { return position < kFirstUnlisted || position > kLastUnlisted; }

// Numbers up to 13 add 300 and numbers above 13 are moved down by 6: 13 gives 313 and 20 gives
// 314.
unsigned AlertTypeNameId(int alertNumber) {
    if (alertNumber < 0) return kUnknownAlertType;
    if (alertNumber == 18) return ids::kAlertType18;
    if (alertNumber == 19) return ids::kAlertType19;
    return static_cast<unsigned>(300 + (alertNumber > 13 ? alertNumber - 6 : alertNumber));
}

std::string AlertTypeName(int alertNumber) {
    const unsigned id = AlertTypeNameId(alertNumber);
    if (id == kUnknownAlertType) return LoadResString(ids::kAlertTypeUnknown);
    if (id == ids::kAlertType18 || id == ids::kAlertType19) return LoadResString(id);
    // Ids from 300 up index the consecutive name strings: alert 20 gives type 14, named when below
    // kAlertTypeNameCount.
    const unsigned type = id - 300;
    if (type < ids::kAlertTypeNameCount) return LoadResString(ids::kAlertTypeNames + type);
    // The UPS's own alarms beyond the named types go by their number.
    return FormatResString(ids::kAlertTypeNumbered, {alertNumber});
}

// Email counts 1, broadcast 2 and command 4, so email with a command is icon 5; the index runs
// from 0 to 7.
int ActionIconIndex(const core::QVCustomizedAlert& alert) {
    return (alert.isEmailActionDefined() ? 1 : 0) + (alert.isBroadcastActionDefined() ? 2 : 0) +
           (alert.isCommandActionDefined() ? 4 : 0);
}

void EventNotificationList::SetAlerts(const AlertList& alerts, const std::vector<core::QVAlertSeverity>& severities) {
    // The severities are kept for SeverityOf before the list is rebuilt.
    severities_ = severities;
    ReplaceAlerts(alerts);
}

void EventNotificationList::ReplaceAlerts(const AlertList& alerts) {
    all_.clear();
    for (size_t i = 0; i < alerts.size(); ++i) {
        // Unlisted positions and null entries are left out.
        if (IsListedPosition(i) && alerts[i]) all_.push_back(alerts[i]);
    }
    // The current filter is applied again so shown_ follows the new alerts.
    SetFilter(filter_);
}

void EventNotificationList::SetFilter(int severity) {
    filter_ = severity;
    shown_.clear();
    for (const auto& alert : all_) {
        // A negative filter shows every listed alert; an alert with no severity entry gets -1 and
        // shows only then.
        if (severity < 0 || SeverityOf(alert->getAlertNumber()) == severity) shown_.push_back(alert);
    }
}

int EventNotificationList::SeverityOf(int number) const {
    for (const core::QVAlertSeverity& entry : severities_) {
        if (entry.getAlertNumber() == number) return entry.getAlertSeverity();
    }
    return -1;
}

int EventNotificationList::AlertNumberOfRow(size_t row) const {
    return row < shown_.size() ? shown_[row]->getAlertNumber() : -1;
}

size_t EventNotificationList::RowOfAlert(int number) const {
    // Searched from the end; an alert not shown gives row 0, so the first row is chosen instead.
    for (size_t row = shown_.size(); row-- > 0;) {
        if (shown_[row]->getAlertNumber() == number) return row;
    }
    return 0;
}

// ---- The controller's set -------------------------------------------------------

AlertStore::~AlertStore() = default;

namespace {

// Passes each call to the controller's alert set; the SMTP and return-address objects the set
// hands out are kept so a later set writes into them.
class ControllerStore : public AlertStore {
public:
    ControllerStore(core::QVController* controller, core::QVCustomizedAlertSet* set)
        : controller_(controller), set_(set) {}
    void beginTransaction() override { set_->beginTransaction(); }
    AlertList getAlerts() override { return set_->getAlerts(); }
    std::vector<core::QVAlertSeverity> getAlertSeverityVector() override { return set_->getAlertSeverityVector(); }
    void apply() override { set_->apply(); }
    void cancel() override { set_->cancel(); }
    void rollback() override { set_->rollback(); }
    void restoreDefaults() override { set_->restoreDefaults(); }
    bool invalidBroadcasts(bool fix) override { return set_->invalidBroadcasts(fix); }
    void resetInvalidBroadcasts() override { set_->resetInvalidBroadcasts(); }
    bool invalidateEmptyUserList() override { return set_->invalidateEmptyUserList(); }
    void setAlertHasChanged(int position) override { set_->setAlertHasChanged(position); }
    void copyBroadcastInfo(int from, int to) override { set_->copyBroadcastInfo(from, to); }
    bool doEmailTest(const core::QVEmailInfo& action) override { return set_->doEmailTest(action); }
    void doCommandTest(const core::QVCommandInfo& action) override { set_->doCommandTest(action); }
    bool doBroadcastTest(int position) override { return set_->doBroadcastTest(position); }
    // The pointer from the set is kept and a copy of what it holds is returned.
    core::SMTPData getSMTPSettings() override { return *(smtp_ = set_->getSMTPSettings()); }
    void setSMTPSettings(const core::SMTPData& data) override {
        // A set with no earlier get fetches the object first; the data is written into it before
        // the set's call without arguments.
        if (smtp_ == nullptr) smtp_ = set_->getSMTPSettings();
        *smtp_ = data;
        set_->setSMTPSettings();
    }
    core::RetEmailAddrData getRetEmailAddrData() override { return *(returnAddress_ = set_->getRetEmailAddrData()); }
    void setRetEmailAddrData(const core::RetEmailAddrData& data) override {
        if (returnAddress_ == nullptr) returnAddress_ = set_->getRetEmailAddrData();
        *returnAddress_ = data;
        set_->setRetEmailAddrData();
    }
    core::QVPOP3 getPOP3() override { return set_->getPOP3(); }
    void setPOP3(const core::QVPOP3& settings) override { set_->setPOP3(settings); }
    std::vector<std::string> getUserInfoVector() override { return set_->getUserInfoVector(); }
    // Any nonzero answer from isCapable counts as capable.
    bool mailSettingsCapable() override { return controller_->isCapable(kSmtpCapability) != 0; }

private:
    core::QVController* controller_;
    core::QVCustomizedAlertSet* set_;
    core::SMTPData* smtp_ = nullptr;
    core::RetEmailAddrData* returnAddress_ = nullptr;
};

}  // namespace

std::shared_ptr<AlertStore> ControllerAlertStore(core::QVController* controller) {
    // Null when there is no controller or it has no alert set, so callers must check.
    if (controller == nullptr || controller->getCustomizedAlert() == nullptr) return nullptr;
    return std::make_shared<ControllerStore>(controller, controller->getCustomizedAlert());
}

// ---- The editor -------------------------------------------------------------------

bool IsNoSmtpServer(const std::string& server) { return server.empty() || server == kNoSmtpServer; }

CustomizedAlertsEditor::CustomizedAlertsEditor(std::shared_ptr<AlertStore> store, RequestRunner& runner, EditorUi ui)
    : store_(std::move(store)), runner_(runner), ui_(std::move(ui)) {}

CustomizedAlertsEditor::~CustomizedAlertsEditor() {
    // A dialog that goes without OK or Cancel still ends its transaction.
    if (open_ && !closed_ && !runner_.busy()) {
        auto store = store_;
        runner_.Run([store] { store->rollback(); }, nullptr, nullptr);
    }
}

core::QVCustomizedAlert* CustomizedAlertsEditor::current() const {
    // currentAlert_ is an alert number and doubles as its index in alerts_; a negative or too
    // large number gives null.
    if (currentAlert_ < 0 || static_cast<size_t>(currentAlert_) >= alerts_.size()) return nullptr;
    return alerts_[static_cast<size_t>(currentAlert_)].get();
}

void CustomizedAlertsEditor::Open() {
    using Loaded = std::pair<AlertList, std::vector<core::QVAlertSeverity>>;
    auto store = store_;
    runner_.Run<Loaded>(
        [store] {
            store->beginTransaction();
            return Loaded(store->getAlerts(), store->getAlertSeverityVector());
        },
        [this](Loaded loaded) {
            open_ = true;
            alerts_ = std::move(loaded.first);
            list_.SetAlerts(alerts_, loaded.second);
            // Entry 0 of the filter box is all severities, matching list filter -1; the first row
            // is selected.
            filter_ = 0;
            list_.SetFilter(-1);
            SelectAlertRow(0);
        },
        [this](std::exception_ptr failure) {
            // The set closes a transaction whose load failed.
            closed_ = true;
            if (ui_.message) ui_.message(FailureText(failure), LoadResString(ids::kAppTitle), true);
            if (ui_.close) ui_.close();
        },
        LoadResString(ids::kAlertsLoading));
}

std::string CustomizedAlertsEditor::delayText() const {
    return multiSelect_ ? kMultiText : std::to_string(delayShown_);
}

void CustomizedAlertsEditor::ShowDelay(int delay) {
    // A negative delay means the alert has none: the field is disabled and shows 0.
    delayEnabled_ = delay >= 0;
    delayShown_ = delay >= 0 ? delay : 0;
}

void CustomizedAlertsEditor::SelectAlertRow(size_t row) {
    // A row past the end clears the selection but keeps currentAlert_.
    if (row >= list_.size()) {
        selected_.clear();
        Changed();
        return;
    }
    selected_ = {row};
    multiSelect_ = false;
    currentAlert_ = list_.AlertNumberOfRow(row);
    if (core::QVCustomizedAlert* alert = current()) {
        nameText_ = alert->getCustomName();
        ShowDelay(alert->getNotificationDelay());
    }
    Changed();
}

void CustomizedAlertsEditor::SelectRows(std::vector<size_t> rows) {
    // Rows past the end are dropped; with none left the selection stays as it was.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](size_t row) { return row >= list_.size(); }),
               rows.end());
    if (rows.empty()) return;
    std::sort(rows.begin(), rows.end());
    if (rows.size() == 1) {
        SelectAlertRow(rows.front());
        return;
    }
    // The first row is selected to fill the name and delay fields, then the whole set replaces the
    // selection and the fields show as multiple.
    SelectAlertRow(rows.front());
    selected_ = std::move(rows);
    multiSelect_ = true;
    Changed();
}

void CustomizedAlertsEditor::NameEdited(const std::string& text) {
    core::QVCustomizedAlert* alert = current();
    // Names can only be edited for a single alert; the text is cut to kMaxAlertName.
    if (multiSelect_ || alert == nullptr) return;
    nameText_ = text.substr(0, kMaxAlertName);
    alert->setCustomName(nameText_);
    // Marking the alert changed is what makes the store send it with the transaction.
    store_->setAlertHasChanged(currentAlert_);
    SetDirty(true);
    Changed();
}

void CustomizedAlertsEditor::DelayEdited(const std::string& text) {
    core::QVCustomizedAlert* alert = current();
    // Alerts without a delay ignore the field.
    if (multiSelect_ || alert == nullptr || alert->getNotificationDelay() < 0) return;
    int value = 0;
    // Leading digits are read up to kMaxDelayDigits and the first other character stops the read:
    // "12a5" gives 12, and empty or non-digit text gives 0.
    for (size_t i = 0; i < text.size() && i < kMaxDelayDigits; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) break;
        value = value * 10 + (text[i] - '0');
    }
    alert->setNotificationDelay(value);
    delayShown_ = value;
    store_->setAlertHasChanged(currentAlert_);
    SetDirty(true);
    Changed();
}

void CustomizedAlertsEditor::FilterChanged(int entry) {
    if (entry == filter_) return;
    const int remembered = currentAlert_;
    filter_ = entry;
    multiSelect_ = false;
    // Entry n shows severity n - 1, so entry 0 shows all.
    list_.SetFilter(entry - 1);
    // The alert that was current is chosen again; when the new filter hides it, the first row is
    // chosen.
    SelectAlertRow(list_.RowOfAlert(remembered));
}

void CustomizedAlertsEditor::Failed(std::exception_ptr failure) {
    if (ui_.message) ui_.message(FailureText(failure), LoadResString(ids::kAppTitle), true);
    Changed();
}

bool CustomizedAlertsEditor::ConfirmBroadcasts(bool fix) {
    // Nothing to confirm gives true; fix is passed on unchanged, true from Ok and false from
    // Apply.
    if (!store_->invalidBroadcasts(fix)) return true;
    // Without a way to ask, or when the operator says no, the send is stopped and the editor stays
    // dirty.
    if (!ui_.ask || !ui_.ask(ids::kEmptyBroadcastQuestion, ids::kEmptyBroadcastCaption)) return false;
    store_->resetInvalidBroadcasts();
    return true;
}

void CustomizedAlertsEditor::Reload(const AlertList& alerts) {
    alerts_ = alerts;
    // The list keeps its filter; the selection is left as it was.
    list_.ReplaceAlerts(alerts_);
}

void CustomizedAlertsEditor::Apply() {
    // Apply sends only changed alerts, and only while its transaction is open.
    if (!open_ || closed_ || !dirty_) return;
    if (!ConfirmBroadcasts(false)) {
        Changed();
        return;
    }
    auto store = store_;
    runner_.Run<AlertList>(
        [store] {
            store->apply();
            return store->getAlerts();
        },
        [this](AlertList alerts) {
            Reload(alerts);
            SetDirty(false);
            Changed();
        },
        [this](std::exception_ptr failure) { Failed(failure); }, LoadResString(ids::kAlertsSaving));
}

void CustomizedAlertsEditor::Ok() {
    if (!open_ || closed_) return;
    // A clean editor may still have something to send: invalidateEmptyUserList's answer becomes
    // the dirty flag.
    if (!dirty_) SetDirty(store_->invalidateEmptyUserList());
    if (!dirty_) {
        // Still clean, the transaction is ended with cancel and nothing is sent.
        Close(&AlertStore::cancel);
        return;
    }
    if (!ConfirmBroadcasts(true)) {
        Changed();
        return;
    }
    // Sent inside the transaction, which is ended only once the service
    // took the alerts: a refused save leaves it open for another try or
    // for Cancel to roll back.
    auto store = store_;
    runner_.Run(
        [store] {
            // A throw from apply skips cancel, so a refused save leaves the transaction open.
            store->apply();
            store->cancel();
        },
        [this] {
            SetDirty(false);
            closed_ = true;
            defaultsRestored_ = false;
            if (ui_.close) ui_.close();
        },
        [this](std::exception_ptr failure) { Failed(failure); }, LoadResString(ids::kAlertsSaving));
}

void CustomizedAlertsEditor::Cancel() {
    // Ignored while an email test runs or after the transaction ended.
    if (testBusy_ || closed_) return;
    // Before the load finished there is no transaction to roll back, so the window just closes.
    if (!open_) {
        if (ui_.close) ui_.close();
        return;
    }
    Close(&AlertStore::rollback);
}

// end is cancel or rollback, called through the member pointer; the wait text is chosen by which
// one it is.
void CustomizedAlertsEditor::Close(void (AlertStore::*end)()) {
    auto store = store_;
    const auto finish = [this] {
        closed_ = true;
        if (ui_.close) ui_.close();
    };
    // Both ends close the transaction even when the service does not answer:
    // the failure is told and the dialog goes.
    runner_.Run([store, end] { ((*store).*end)(); }, finish,
                [this, finish](std::exception_ptr failure) {
                    if (ui_.message) ui_.message(FailureText(failure), LoadResString(ids::kAppTitle), true);
                    finish();
                },
                LoadResString(end == &AlertStore::rollback ? ids::kRestoringSettings : ids::kAlertsSaving));
}

void CustomizedAlertsEditor::RestoreDefaults() {
    if (!open_ || closed_) return;
    // Nothing happens unless the operator agrees.
    if (!ui_.ask || !ui_.ask(ids::kRestoreDefaultsQuestion, ids::kWaitCaption)) return;
    // Dirty is cleared before the request, so a later OK with no other edit sends nothing.
    SetDirty(false);
    defaultsRestored_ = true;
    auto store = store_;
    runner_.Run<AlertList>(
        [store] {
            store->restoreDefaults();
            return store->getAlerts();
        },
        [this](AlertList alerts) {
            const int remembered = currentAlert_;
            Reload(alerts);
            // The list goes back to all severities and the alert that was current is chosen again,
            // or the first row when it is not listed.
            filter_ = 0;
            list_.SetFilter(-1);
            SelectAlertRow(list_.RowOfAlert(remembered));
        },
        [this](std::exception_ptr failure) { Failed(failure); }, LoadResString(ids::kAlertsDefaults));
}

void CustomizedAlertsEditor::ApplyToSelected(Kind kind, bool enable, const std::string& text) {
    int source = -1;
    // Each selected row gives an alert number; numbers that are negative or past alerts_ are
    // skipped.
    for (size_t row : selected_) {
        const int number = list_.AlertNumberOfRow(row);
        if (number < 0 || static_cast<size_t>(number) >= alerts_.size()) continue;
        core::QVCustomizedAlert& alert = *alerts_[static_cast<size_t>(number)];
        switch (kind) {
        case Kind::Command:
            alert.setCommandInfo(core::QVCommandInfo(number, text));
            alert.setCommandActionDefined(enable);
            break;
        case Kind::Email:
            alert.setEmailInfo(core::QVEmailInfo(number, text));
            alert.setEmailActionDefined(enable);
            break;
        case Kind::Broadcast:
            // The first valid selected alert is the source and its broadcast info is copied to
            // each other selected alert; enable is not used here.
            if (source < 0) source = number;
            else store_->copyBroadcastInfo(source, number);
            break;
        }
        // Each alert reached is marked changed, the broadcast source included.
        store_->setAlertHasChanged(number);
    }
    // Dirty is set even when no row was valid.
    SetDirty(true);
    Changed();
}

bool CustomizedAlertsEditor::SetEmailAction(bool enabled, const std::string& addresses) {
    // The whole address list is checked against kMaxActionText; a longer one changes nothing and
    // false is returned.
    if (addresses.size() > kMaxActionText) {
        if (ui_.message) ui_.message(LoadResString(ids::kAddressListTooLong), LoadResString(ids::kAppTitle), true);
        // The page shows the alert's list as it still is.
        Changed();
        return false;
    }
    ApplyToSelected(Kind::Email, enabled, addresses);
    return true;
}

void CustomizedAlertsEditor::SetCommandAction(bool enabled, const std::string& command) {
    // Unlike the address list, a long command is cut to kMaxActionText without a message.
    ApplyToSelected(Kind::Command, enabled, command.substr(0, kMaxActionText));
}

void CustomizedAlertsEditor::SetBroadcastAction(bool enabled) {
    core::QVCustomizedAlert* alert = current();
    if (alert == nullptr) return;
    // The flag goes only on the current alert; after SelectRows the current alert is the first
    // selected row, so it is also the source copied from.
    alert->setBroadcastActionDefined(enabled);
    ApplyToSelected(Kind::Broadcast, enabled, {});
}

void CustomizedAlertsEditor::SetBroadcastUsers(const std::vector<std::string>& names) {
    core::QVCustomizedAlert* alert = current();
    if (alert == nullptr) return;
    // A new action, not the old one changed in place: other alerts may share
    // the old one and keep their own users.
    auto info = std::make_shared<core::QVBroadcastInfo>(currentAlert_);
    info->broadcastFromUserInfo(names);
    alert->setBroadcastInfo(info);
    alert->setNumberOfUsers(static_cast<int>(names.size()));
    // An empty list turns the broadcast action off before the info is copied to the other selected
    // alerts.
    if (names.empty()) alert->setBroadcastActionDefined(false);
    ApplyToSelected(Kind::Broadcast, alert->isBroadcastActionDefined(), {});
}

std::vector<std::string> CustomizedAlertsEditor::broadcastUsers() const {
    std::vector<std::string> names;
    const core::QVCustomizedAlert* alert = current();
    // Empty when the alert has no users or no broadcast info.
    if (alert == nullptr || alert->getNumberOfUsers() <= 0 || alert->getBroadcastInfo() == nullptr) return names;
    for (const core::QVBroadcastUser& user : alert->getBroadcastInfo()->users()) names.push_back(user.getUserName());
    return names;
}

void CustomizedAlertsEditor::Test(Kind kind) {
    core::QVCustomizedAlert* alert = current();
    // No test runs without a current alert or while another request is busy.
    if (alert == nullptr || runner_.busy()) return;
    auto store = store_;
    const int number = currentAlert_;
    const auto failed = [this](std::exception_ptr failure) {
        // testBusy_ is cleared on every failure, though only the email test sets it.
        testBusy_ = false;
        Failed(failure);
    };
    switch (kind) {
    case Kind::Broadcast:
        runner_.Run<bool>([store, number] { return store->doBroadcastTest(number); },
                          [this](bool sent) {
                              // A broadcast the service did not send is reported; a sent one shows
                              // nothing.
                              if (!sent && ui_.message)
                                  ui_.message(LoadResString(ids::kBroadcastTestFailed),
                                              LoadResString(ids::kBroadcastTestCaption), true);
                          },
                          failed, LoadResString(ids::kBroadcastTesting));
        return;
    case Kind::Command: {
        // The command is copied now so the worker job does not read the alert.
        const core::QVCommandInfo action(number, alert->getCommandInfo().getCommand());
        runner_.Run([store, action] { store->doCommandTest(action); }, nullptr, failed,
                    LoadResString(ids::kCommandTesting));
        return;
    }
    case Kind::Email: {
        using Outcome = std::pair<bool, std::string>;
        const core::QVEmailInfo action(number, alert->getEmailInfo().getEmailString());
        // While the email test runs, Cancel is ignored.
        testBusy_ = true;
        runner_.Run<Outcome>(
            [store, action] {
                if (store->doEmailTest(action)) return Outcome(true, {});
                // On a failed send the SMTP server is read in the same job, to tell a missing
                // server from another failure.
                return Outcome(false, store->getSMTPSettings().smtpServer);
            },
            [this](Outcome outcome) {
                testBusy_ = false;
                if (!ui_.message) return;
                if (outcome.first) {
                    ui_.message(LoadResString(ids::kEmailTestSent), LoadResString(ids::kEmailTestCaption), false);
                } else {
                    // An empty server or kNoSmtpServer gives the no-server text; any other server
                    // gives the general failure text.
                    ui_.message(LoadResString(IsNoSmtpServer(outcome.second) ? ids::kNoSmtpServerSet
                                                                              : ids::kEmailTestFailed),
                                LoadResString(ids::kEmailTestFailedCaption), true);
                }
            },
            failed, LoadResString(ids::kEmailTesting));
        return;
    }
    }
}

void CustomizedAlertsEditor::LoadMailSettings() {
    using Mail = std::tuple<bool, core::SMTPData, core::RetEmailAddrData>;
    auto store = store_;
    runner_.Run<Mail>(
        [store] {
            // A controller without the capability gives mailLoaded_ false with default settings.
            if (!store->mailSettingsCapable()) return Mail(false, {}, {});
            return Mail(true, store->getSMTPSettings(), store->getRetEmailAddrData());
        },
        [this](Mail mail) {
            mailLoaded_ = std::get<0>(mail);
            smtp_ = std::get<1>(mail);
            returnAddress_ = std::get<2>(mail);
            Changed();
        },
        [this](std::exception_ptr failure) { Failed(failure); });
}

void CustomizedAlertsEditor::SaveMailSettings(const core::SMTPData& smtp, const core::RetEmailAddrData& returnAddress) {
    using Mail = std::pair<core::SMTPData, core::RetEmailAddrData>;
    // The return address goes when its text or its switch changed.
    const bool returnChanged = returnAddress.useReturnAddress != returnAddress_.useReturnAddress ||
                               returnAddress.returnEmailAddress != returnAddress_.returnEmailAddress;
    auto store = store_;
    runner_.Run<Mail>(
        [store, smtp, returnAddress, returnChanged] {
            // The return address is sent before the SMTP settings, and both are read back so the
            // cached copies match the service.
            if (returnChanged) store->setRetEmailAddrData(returnAddress);
            store->setSMTPSettings(smtp);
            return Mail(store->getSMTPSettings(), store->getRetEmailAddrData());
        },
        [this](Mail mail) {
            smtp_ = mail.first;
            returnAddress_ = mail.second;
            // Dirty is set so OK sends the transaction instead of cancelling it.
            SetDirty(true);
            Changed();
        },
        [this](std::exception_ptr failure) { Failed(failure); }, LoadResString(ids::kMailSettingsSaving));
}

void CustomizedAlertsEditor::EditPop3(std::function<std::optional<core::QVPOP3>(const core::QVPOP3&)> edit) {
    auto store = store_;
    runner_.Run<core::QVPOP3>(
        [store] { return store->getPOP3(); },
        [this, store, edit](core::QVPOP3 settings) {
            const std::optional<core::QVPOP3> edited = edit(settings);
            // nullopt from edit means the settings stay as they were and nothing is sent.
            if (!edited) return;
            const core::QVPOP3 value = *edited;
            runner_.Run([store, value] { store->setPOP3(value); }, [this] { Changed(); },
                        [this](std::exception_ptr failure) { Failed(failure); },
                        LoadResString(ids::kMailSettingsSaving));
        },
        [this](std::exception_ptr failure) { Failed(failure); });
}

// ---- SMTP settings --------------------------------------------------------------------

SmtpForm SmtpForm::Open(const core::SMTPData& smtp, const core::RetEmailAddrData& returnAddress) {
    SmtpForm form;
    // Server, user and password are filled only for a real server; authentication is taken either
    // way.
    form.useServer = !IsNoSmtpServer(smtp.smtpServer);
    if (form.useServer) {
        form.server = smtp.smtpServer;
        form.user = smtp.smtpUser;
        form.password = smtp.smtpPassword;
    }
    form.authentication = smtp.useESMTP;
    form.useReturnAddress = returnAddress.useReturnAddress;
    // The return address text is shown only when it is in use.
    if (form.useReturnAddress) form.returnAddress = returnAddress.returnEmailAddress;
    return form;
}

core::SMTPData SmtpForm::Smtp() const {
    core::SMTPData data;
    // An unchecked or empty server becomes kNoSmtpServer, which Open reads back as no server; user
    // and password are sent either way.
    data.smtpServer = useServer && !server.empty() ? server : kNoSmtpServer;
    data.smtpUser = user;
    data.smtpPassword = password;
    data.useESMTP = authentication;
    return data;
}

core::RetEmailAddrData SmtpForm::ReturnAddress() const {
    core::RetEmailAddrData data;
    data.useReturnAddress = useReturnAddress;
    // A return address not in use is sent with its text left default.
    if (useReturnAddress) data.returnEmailAddress = returnAddress;
    return data;
}

// ---- Two lists ------------------------------------------------------------------------

void TwoLists::CopyToChosen(const std::vector<size_t>& rows) {
    for (size_t row : rows) {
        // Rows past the end are skipped; each copy goes to the top, so known {a, b} with rows {0,
        // 1} gives chosen {b, a}.
        if (row < known.size()) AddAtTop(chosen, known[row]);
    }
}

void TwoLists::CopyToKnown(const std::vector<size_t>& rows) {
    for (size_t row : rows) {
        // knownChanged is set only when an address was really added.
        if (row < chosen.size() && AddAtTop(known, chosen[row])) knownChanged = true;
    }
}

int TwoLists::Remove(std::vector<std::string>& list, std::vector<size_t> rows) {
    std::sort(rows.begin(), rows.end());
    // Duplicate rows are removed so a row is not erased twice.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Erased from the highest row down so each erase leaves the lower rows in place.
    for (size_t i = rows.size(); i-- > 0;) {
        if (rows[i] < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(rows[i]));
    }
    // Gives the last index left, -1 when empty: three items with rows {2, 0, 2} leave one and give
    // 0.
    return static_cast<int>(list.size()) - 1;
}

std::vector<std::string> SplitUserList(const std::string& text) {
    std::vector<std::string> names;
    // Empty text gives no names.
    if (text.empty()) return names;
    size_t from = 0;
    while (true) {
        const size_t comma = text.find(',', from);
        // Unlike SplitAddresses, a trailing comma keeps an empty last name: "a," gives {"a", ""}.
        names.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) return names;
        from = comma + 1;
    }
}

std::string JoinUserList(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ',';
        text += names[i];
    }
    return text;
}

// ---- Address book ----------------------------------------------------------------------

AddressBook::AddressBook(core::QVPreferences& preferences, const std::string& recipients)
    : preferences_(preferences) {
    // The book comes from the preferences and the chosen list from the alert's recipient string.
    lists.known = SplitAddresses(preferences_.Get(kEmailBookKey));
    lists.chosen = SplitAddresses(recipients);
}

std::optional<unsigned> AddressBook::Add(bool toBook, const std::string& address) {
    // A problem in the text is reported before anything changes.
    if (const auto problem = AddressProblem(address)) return problem;
    // An empty address is accepted and changes nothing.
    if (address.empty()) return std::nullopt;
    if (toBook) {
        // The book counts as changed only when the address was added.
        if (AddAtTop(lists.known, address)) lists.knownChanged = true;
    } else {
        AddAtTop(lists.chosen, address);
    }
    return std::nullopt;
}

std::optional<unsigned> AddressBook::Edit(bool inBook, size_t row, const std::string& address, int& selectAfter) {
    std::vector<std::string>& list = inBook ? lists.known : lists.chosen;
    selectAfter = static_cast<int>(row);
    // selectAfter is the row already, so a row past the end returns with nothing changed.
    if (row >= list.size()) return std::nullopt;
    if (const auto problem = AddressProblem(address)) return problem;
    // The old entry is erased before the new text is added at the top; text already in the list
    // leaves the edit as a delete.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(row));
    if (inBook) lists.knownChanged = true;
    if (!address.empty()) AddAtTop(list, address);
    // Clamped to the last row: {a, b, c} with row 2 edited to "d" gives {d, a, b} and row 2; -1
    // when empty.
    selectAfter = std::min(selectAfter, static_cast<int>(list.size()) - 1);
    return std::nullopt;
}

int AddressBook::Remove(bool inBook, const std::vector<size_t>& rows) {
    // The book is marked changed for any non-empty row set, even rows past the end.
    if (inBook && !rows.empty()) lists.knownChanged = true;
    return TwoLists::Remove(inBook ? lists.known : lists.chosen, rows);
}

std::string AddressBook::Finish() {
    // The book is written and flushed only when it changed; the chosen list is always returned.
    if (lists.knownChanged) {
        preferences_.Set(kEmailBookKey, JoinAddresses(lists.known));
        preferences_.Flush();
        lists.knownChanged = false;
    }
    return JoinAddresses(lists.chosen);
}

// ---- User list -------------------------------------------------------------------------

UserListChooser::UserListChooser(core::QVPreferences& preferences, const std::vector<std::string>& current,
                                 RequestRunner& runner, Fetch fetch, std::function<void(std::exception_ptr)> failed,
                                 std::function<void()> changed)
    : preferences_(preferences),
      runner_(runner),
      fetch_(std::move(fetch)),
      failed_(std::move(failed)),
      changed_(std::move(changed)) {
    // Each name goes to the top, so {x, y} gives chosen {y, x} and duplicates in any case are
    // dropped.
    for (const std::string& name : current) AddAtTop(lists.chosen, name);
}

void UserListChooser::Open() {
    lists.known = SplitUserList(preferences_.Get(kUserListKey));
    // With no stored list the users are fetched from the service.
    if (lists.known.empty()) Refresh();
    else if (changed_) changed_();
}

void UserListChooser::Refresh() {
    // The list is cleared and shown empty while the fetch runs; a failed fetch leaves it empty.
    lists.known.clear();
    if (changed_) changed_();
    runner_.Run<std::vector<std::string>>(
        fetch_,
        [this](std::vector<std::string> names) {
            lists.known = std::move(names);
            if (changed_) changed_();
        },
        [this](std::exception_ptr failure) {
            if (failed_) failed_(failure);
        },
        LoadResString(ids::kUsersFetching));
}

std::vector<std::string> UserListChooser::Ok() {
    // The known list is stored every time, fetched or not, and the chosen names returned.
    preferences_.Set(kUserListKey, JoinUserList(lists.known));
    preferences_.Flush();
    return lists.chosen;
}

}  // namespace console
