#pragma once
// The alert actions a service runs when its events occur, loaded in chunks,
// edited in memory by the console's alert editor and written back in a
// fixed order that ends with the closing save (message 59). The set also
// keeps the alerts as they were loaded, so that a transaction can be undone
// after the service's alerts were reset to their defaults; it reads the mail
// settings, runs one-off tests of an action, lists the users broadcast
// actions can address, and copies a whole configuration from one
// controller to others.
//
// Ownership: the set and the editor share the alerts (shared_ptr); an alert
// list that the set replaces (reload, rollback after restoreDefaults) stays
// valid for an editor still holding the old one. Broadcast actions are
// shared between alerts the same way.
//
// A data message the service refuses ends a save with ExceptionRefused
// before the closing message, as a failed exchange does with
// ExceptionCommunicationsError: a refused save is never reported
// as saved. The passwords of the mail settings travel to the service only:
// nothing here logs them or puts them in an exception.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/objects/alerts.h"
#include "core/client/nidi_records.h"
#include "core/objects/setting_component.h"

namespace core {

struct SMTPData {
    std::string smtpServer;    // at most 128 characters on the wire
    std::string smtpUser;      // at most 32
    std::string smtpPassword;  // at most 32
    bool useESMTP = false;     // extended greeting, and a login when a user is set
};

struct RetEmailAddrData {
    bool useReturnAddress = false;
    std::string returnEmailAddress;  // at most 128 characters
};

struct QVPOP3 {
    std::string pop3ServerAddress;  // at most 128 characters
    std::string pop3UserID;         // at most 32
    std::string pop3Password;       // at most 32
    std::string pop3AccountID;      // at most 32
    bool pop3Enabled = false;
    bool pop3Autostart = false;
    bool pop3DeleteAfterRead = false;
};

class QVCustomizedAlertSet : public QVSettingComponent {
public:
    using AlertList = std::vector<std::shared_ptr<QVCustomizedAlert>>;

    static const int32_t NUM_ALERTS;
    static const int32_t NUM_CUST_ALERTS;
    // Entries per message of each list.
    static constexpr size_t kAlertsPerMessage = 50;
    static constexpr size_t kActionsPerMessage = 15;
    static constexpr size_t kUsersPerMessage = 120;
    // The action tests wait this long for the service's single answer.
    static constexpr int kTestTimeoutSeconds = 30;

    explicit QVCustomizedAlertSet(SafeCommunication* channel);
    ~QVCustomizedAlertSet() override;

    // Clean, load, and keep a copy of the alerts as loaded.
    void refresh() override;
    // Holds polling for the whole load; ExceptionInvalidOperation when a
    // transaction is open.
    void beginTransaction() override;
    // Opens the transaction, empties the alerts and loads them when load.
    void beginTransaction(bool load);
    // Close the transaction first, then save.
    void commit() override;
    void commit(bool save);
    // After restoreDefaults in this transaction, writes the copy kept at the
    // start back to the service first.
    void rollback() override;
    virtual void Close();
    void cancel();
    // Saves without touching the transaction.
    void apply();
    // The service resets its alerts to their defaults (message 60); they are
    // read again.
    void restoreDefaults();
    int Clean();
    void initAlerts();
    void getAlertInfo();

    AlertList getAlerts() const { return currentAlerts_; }
    std::vector<QVAlertSeverity> getAlertSeverityVector() const { return severities_; }
    int getAlertCount() const { return alertCount_; }
    bool areDefaultsRestored() const { return defaultsRestored_; }

    // The alert at to shares the broadcast action of the alert at from.
    void copyBroadcastInfo(int from, int to);
    bool invalidateEmptyUserList();
    bool invalidBroadcasts(bool fix);
    void resetInvalidBroadcasts();
    void setAlertHasChanged(int position) { SetFlag(position, 0); }
    void setEmailHasChanged(int position) { SetFlag(position, 1); }
    void setCommandHasChanged(int position) { SetFlag(position, 2); }
    void setBroadcastHasChanged(int position) { SetFlag(position, 3); }
    void resetFlags();
    // The four change bytes of an alert (alert, e-mail, command, broadcast);
    // all zero for a position that names no alert.
    std::array<uint8_t, 4> getChangeFlags(int position) const;

    // Copying a configuration: read everything from host, then write it to
    // each target with saveLoadedAlerts. Host addresses keep 32 characters.
    void loadAlerts(const std::string& host);
    void saveLoadedAlerts(const std::string& host);
    // The action data comes with getAlertInfo.
    void getCommandInfo() {}
    void getUserInfo() {}
    void getEmailInfo() {}

    // ---- Mail settings, tests and users (no transaction needed)
    SMTPData* getSMTPSettings();
    void setSMTPSettings();
    RetEmailAddrData* getRetEmailAddrData();
    void setRetEmailAddrData();
    QVPOP3 getPOP3();
    void setPOP3(const QVPOP3& settings);
    // ExceptionInvalidArgument (the service's result as its code) when the
    // service could not run the command.
    void doCommandTest(const QVCommandInfo& action);
    static constexpr const char* kTestFailedText = "The service could not carry out the test.";
    // True when the service sent the mail.
    bool doEmailTest(const QVEmailInfo& action);
    // Sends the alert's broadcast to each of its users; false without a
    // request when the position names no alert with users.
    bool doBroadcastTest(int position);
    std::vector<std::string> getUserInfoVector();
    std::string getUser(int index);
    int getNumberOfUsers();

private:
    void SetFlag(int position, size_t byte);
    bool IsPosition(int position) const { return position >= 0 && static_cast<size_t>(position) < currentAlerts_.size(); }
    // One request to the load (or save) host or the bound controller; the
    // bound controller always with polling suspended.
    void SendTo(const std::string* host, NIDIBase& record, bool suspendOther);
    const std::string* LoadHost() const { return loadFromOtherHost_ ? &loadHost_ : nullptr; }
    const std::string* SaveHost() const { return saveToOtherHost_ ? &saveHost_ : nullptr; }
    void ReadActionTexts(const std::vector<int>& numbers, bool email);
    void ReadBroadcastUsers(const std::vector<int>& numbers);
    void ReadSeverities();
    void saveAlerts();
    void WriteAlertInfo();
    void WriteActionTexts(const std::vector<int>& positions, bool email);
    void WriteBroadcastUsers(const std::vector<int>& positions);
    void SendSave(NIDIBase& record);
    static AlertList CopyAlerts(const AlertList& source);

    std::unique_ptr<SMTPData> smtpData_;
    RetEmailAddrData returnAddress_;
    std::string saveHost_;
    std::string loadHost_;
    bool loadFromOtherHost_ = false;
    bool saveToOtherHost_ = false;
    int32_t alertCount_ = 0;
    bool defaultsRestored_ = false;
    AlertList currentAlerts_;
    AlertList backupAlerts_;
    std::vector<QVAlertSeverity> severities_;
    std::vector<std::array<uint8_t, 4>> changeFlags_;
};

}  // namespace core
