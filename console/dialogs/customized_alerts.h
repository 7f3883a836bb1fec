#pragma once
// The customized-alerts editor without any widget: the alert list's rules
// (which alerts are listed, their type names, action icons and the severity
// filter), the address-string codec the e-mail page and the address book
// share, the editor over the controller's alert set (one transaction from
// opening to OK, Cancel or Apply; edits applied to every selected row; the
// tests and the mail settings sent through the request runner), and the
// small choosers of the SMTP settings, the address book and the user list.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/dialogs/request_runner.h"
#include "core/objects/alerts.h"
#include "core/objects/customized_alert_set.h"

namespace core {
class QVController;
class QVPreferences;
}

namespace console {

// ---- Address strings: "<a>,<b>" ------------------------------------------

// Every "<" and ">" removed, cut at the commas, pieces not trimmed; a
// trailing comma ends the list; an empty string gives no address.
std::vector<std::string> SplitAddresses(const std::string& text);
std::string JoinAddresses(const std::vector<std::string>& addresses);
// Whether list holds text, ignoring letter case.
bool ListHolds(const std::vector<std::string>& list, const std::string& text);
// Inserts text at the top unless listed (ignoring case); true when added.
bool AddAtTop(std::vector<std::string>& list, const std::string& text);
// Why a typed address cannot be taken (a string id), none when it can. A
// comma or angle bracket would split or corrupt the stored list, and a
// blank or control character makes no address a mail server takes.
std::optional<unsigned> AddressProblem(const std::string& address);
// An action's address list and command line travel in 500 characters.
constexpr size_t kMaxActionText = 500;
constexpr size_t kMaxAlertName = 127;
constexpr size_t kMaxDelayDigits = 3;

// ---- The alert list -------------------------------------------------------

// Positions 14 to 17 of the set's list are never listed.
bool IsListedPosition(size_t position);
// The string id of an alert's type name (-1: none).
unsigned AlertTypeNameId(int alertNumber);
std::string AlertTypeName(int alertNumber);
// 1 for an e-mail action, plus 2 for a broadcast, plus 4 for a command.
int ActionIconIndex(const core::QVCustomizedAlert& alert);

class EventNotificationList {
public:
    using AlertList = core::QVCustomizedAlertSet::AlertList;
    void SetAlerts(const AlertList& alerts, const std::vector<core::QVAlertSeverity>& severities);
    void ReplaceAlerts(const AlertList& alerts);
    // Negative: every listed alert.
    void SetFilter(int severity);
    size_t size() const { return shown_.size(); }
    const core::QVCustomizedAlert& alertOfRow(size_t row) const { return *shown_[row]; }
    int AlertNumberOfRow(size_t row) const;
    // The last row holding the alert, else 0.
    size_t RowOfAlert(int number) const;

private:
    int SeverityOf(int number) const;
    AlertList all_;
    AlertList shown_;
    std::vector<core::QVAlertSeverity> severities_;
    int filter_ = -1;
};

// ---- The alert set as the editor uses it ----------------------------------

// Each call may wait for the service and throw core's exceptions; the
// editor runs them on its request runner.
class AlertStore {
public:
    using AlertList = core::QVCustomizedAlertSet::AlertList;
    virtual ~AlertStore();
    virtual void beginTransaction() = 0;
    virtual AlertList getAlerts() = 0;
    virtual std::vector<core::QVAlertSeverity> getAlertSeverityVector() = 0;
    virtual void apply() = 0;
    virtual void cancel() = 0;
    virtual void rollback() = 0;
    virtual void restoreDefaults() = 0;
    virtual bool invalidBroadcasts(bool fix) = 0;
    virtual void resetInvalidBroadcasts() = 0;
    virtual bool invalidateEmptyUserList() = 0;
    virtual void setAlertHasChanged(int position) = 0;
    virtual void copyBroadcastInfo(int from, int to) = 0;
    virtual bool doEmailTest(const core::QVEmailInfo& action) = 0;
    virtual void doCommandTest(const core::QVCommandInfo& action) = 0;
    virtual bool doBroadcastTest(int position) = 0;
    virtual core::SMTPData getSMTPSettings() = 0;
    virtual void setSMTPSettings(const core::SMTPData& data) = 0;
    virtual core::RetEmailAddrData getRetEmailAddrData() = 0;
    virtual void setRetEmailAddrData(const core::RetEmailAddrData& data) = 0;
    virtual core::QVPOP3 getPOP3() = 0;
    virtual void setPOP3(const core::QVPOP3& settings) = 0;
    virtual std::vector<std::string> getUserInfoVector() = 0;
    // The service takes mail settings (capability 139).
    virtual bool mailSettingsCapable() = 0;
};

// The controller's own set; null when the controller has none.
std::shared_ptr<AlertStore> ControllerAlertStore(core::QVController* controller);

// ---- The editor -----------------------------------------------------------

// A "no SMTP server" marker, stored in the service's settings: one fixed
// text, never translated.
constexpr const char* kNoSmtpServer = "No SMTP server";
bool IsNoSmtpServer(const std::string& server);

struct EditorUi {
    // Everything shown may have changed.
    std::function<void()> changed;
    // An OK/Cancel question (string ids); true for OK.
    std::function<bool(unsigned text, unsigned caption)> ask;
    // A box: warning or information.
    std::function<void(const std::string& text, const std::string& caption, bool warning)> message;
    // The dialog ends.
    std::function<void()> close;
};

class CustomizedAlertsEditor {
public:
    using AlertList = core::QVCustomizedAlertSet::AlertList;
    enum class Kind { Broadcast = 0, Command = 1, Email = 2 };
    static constexpr const char* kMultiText = "----";

    CustomizedAlertsEditor(std::shared_ptr<AlertStore> store, RequestRunner& runner, EditorUi ui);
    ~CustomizedAlertsEditor();

    // Opens the transaction and loads the alerts; no answer ends the dialog.
    void Open();
    bool opened() const { return open_; }

    const EventNotificationList& list() const { return list_; }
    int currentAlert() const { return currentAlert_; }
    // The current alert (null before the load).
    core::QVCustomizedAlert* current() const;
    int filter() const { return filter_; }
    bool dirty() const { return dirty_; }
    bool multiSelect() const { return multiSelect_; }
    bool testBusy() const { return testBusy_; }
    const std::vector<size_t>& selectedRows() const { return selected_; }
    const std::string& nameText() const { return nameText_; }
    std::string delayText() const;
    bool delayEnabled() const { return delayEnabled_; }
    bool nameEnabled() const { return !multiSelect_; }

    // The list's selection changed: its first row becomes current.
    void SelectRows(std::vector<size_t> rows);
    void SelectAlertRow(size_t row);
    void NameEdited(const std::string& text);
    void DelayEdited(const std::string& text);
    void FilterChanged(int entry);
    void Apply();
    void Ok();
    void Cancel();
    void RestoreDefaults();

    // The pages' edits, each applied to every selected row.
    // False (with a message) when the list is longer than an action holds.
    bool SetEmailAction(bool enabled, const std::string& addresses);
    void SetCommandAction(bool enabled, const std::string& command);
    void SetBroadcastAction(bool enabled);
    // The users chosen for the current alert; none switches the action off.
    void SetBroadcastUsers(const std::vector<std::string>& names);
    std::vector<std::string> broadcastUsers() const;
    void Test(Kind kind);

    // Mail settings: read (the e-mail page's SMTP button waits for them),
    // then each change sent at once.
    void LoadMailSettings();
    bool mailSettingsLoaded() const { return mailLoaded_; }
    const core::SMTPData& smtp() const { return smtp_; }
    const core::RetEmailAddrData& returnAddress() const { return returnAddress_; }
    void SaveMailSettings(const core::SMTPData& smtp, const core::RetEmailAddrData& returnAddress);
    // POP3: read, then the edited copy sent at once.
    void EditPop3(std::function<std::optional<core::QVPOP3>(const core::QVPOP3&)> edit);

private:
    void ShowDelay(int delay);
    void Refresh(const std::function<void()>& then = nullptr);
    void SetDirty(bool on) { dirty_ = on; }
    // Asks about broadcasts without users; false: the operator cancelled.
    bool ConfirmBroadcasts(bool fix);
    void Close(void (AlertStore::*end)());
    void Failed(std::exception_ptr failure);
    void ApplyToSelected(Kind kind, bool enable, const std::string& text);
    void Reload(const AlertList& alerts);
    void Changed() {
        if (ui_.changed) ui_.changed();
    }

    std::shared_ptr<AlertStore> store_;
    RequestRunner& runner_;
    EditorUi ui_;
    EventNotificationList list_;
    AlertList alerts_;
    std::vector<size_t> selected_;
    int currentAlert_ = -1;
    int filter_ = 0;
    bool open_ = false;
    bool closed_ = false;
    bool dirty_ = false;
    bool multiSelect_ = false;
    bool defaultsRestored_ = false;
    bool testBusy_ = false;
    bool delayEnabled_ = false;
    int delayShown_ = 0;
    std::string nameText_;
    bool mailLoaded_ = false;
    core::SMTPData smtp_;
    core::RetEmailAddrData returnAddress_;
};

// ---- SMTP settings ----------------------------------------------------------

constexpr int kMaxSmtpServer = 128;
constexpr int kMaxSmtpUser = 32;
constexpr int kMaxSmtpPassword = 32;
constexpr int kMaxReturnAddress = 128;
constexpr int kMaxPop3Server = 128;
constexpr int kMaxPop3Field = 32;

// The form's state and rules.
struct SmtpForm {
    bool useServer = false;
    std::string server;
    bool authentication = false;
    std::string user;
    std::string password;
    bool useReturnAddress = false;
    std::string returnAddress;

    static SmtpForm Open(const core::SMTPData& smtp, const core::RetEmailAddrData& returnAddress);
    bool serverEnabled() const { return useServer; }
    bool loginEnabled() const { return useServer && authentication; }
    // What OK returns.
    core::SMTPData Smtp() const;
    core::RetEmailAddrData ReturnAddress() const;
};

// ---- Address book and user list --------------------------------------------

constexpr const char* kEmailBookKey = "UI_UserEmailList";
constexpr const char* kUserListKey = "kUiUserBroadcastList";

// Two lists of texts: the book (known) and the chosen; adding ignores case.
struct TwoLists {
    std::vector<std::string> known;
    std::vector<std::string> chosen;
    bool knownChanged = false;
    // Adds each text to the other list; rows stay where they are.
    void CopyToChosen(const std::vector<size_t>& rows);
    void CopyToKnown(const std::vector<size_t>& rows);
    // Deletes rows; the row to select after, -1 when the list is empty.
    static int Remove(std::vector<std::string>& list, std::vector<size_t> rows);
};

// The cached user list: every piece of the comma list, an empty one too.
std::vector<std::string> SplitUserList(const std::string& text);
std::string JoinUserList(const std::vector<std::string>& names);

// The address book beside an alert's recipients. The book lives in the
// console's preferences and is saved whenever it changed, also on Cancel.
class AddressBook {
public:
    AddressBook(core::QVPreferences& preferences, const std::string& recipients);
    TwoLists lists;
    // Adds a typed address at the top of the book (toBook) or the
    // recipients; the refusal's string id when it cannot be taken.
    std::optional<unsigned> Add(bool toBook, const std::string& address);
    // Replaces a row by the edited text (kept at its place when new); the
    // row to select after.
    std::optional<unsigned> Edit(bool inBook, size_t row, const std::string& address, int& selectAfter);
    int Remove(bool inBook, const std::vector<size_t>& rows);
    // Saves the book when it changed; returns the recipients' string.
    std::string Finish();

private:
    core::QVPreferences& preferences_;
};

// The users known to the service beside the users chosen for an alert. The
// known users are cached in the preferences: fetched (fetch runs on the
// runner) only when the cache is empty or on Refresh; OK stores them.
class UserListChooser {
public:
    using Fetch = std::function<std::vector<std::string>()>;
    UserListChooser(core::QVPreferences& preferences, const std::vector<std::string>& current, RequestRunner& runner,
                    Fetch fetch, std::function<void(std::exception_ptr)> failed, std::function<void()> changed);
    TwoLists lists;
    void Open();
    void Refresh();
    // The chosen names; the cache stored.
    std::vector<std::string> Ok();

private:
    core::QVPreferences& preferences_;
    RequestRunner& runner_;
    Fetch fetch_;
    std::function<void(std::exception_ptr)> failed_;
    std::function<void()> changed_;
};

}  // namespace console
