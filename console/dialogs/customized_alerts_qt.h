#pragma once
// The customized-alerts editor's windows: the editor with its alert list
// and three action pages, the SMTP and POP3 settings, the e-mail address
// book with its one-address entry, and the broadcast user list. Each paints
// what its presenter (customized_alerts.h) says and forwards input.

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/dialogs/access_code_dialogs_qt.h"
#include "console/dialogs/customized_alerts.h"
#include "console/dialogs/dialog_base_qt.h"
#include "console/dialogs/dialog_opener_qt.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace console {

class ScrollessList;

// Template 2100.
class CustomizedAlertsDialog : public RunnerDialog {
public:
    static constexpr unsigned kTemplateId = 2100;
    CustomizedAlertsDialog(std::shared_ptr<AlertStore> store, bool controllerLocal, DialogHost& host,
                           QWidget* parent = nullptr);
    ~CustomizedAlertsDialog() override;
    CustomizedAlertsEditor& editor() { return *editor_; }
    ScrollessList* list() const { return list_; }
    QTabWidget* pages() const { return pages_; }
    void accept() override;
    void reject() override;

    // The sub-dialogs, replaced by tests: each returns what its OK gives.
    std::function<std::optional<std::string>(const std::string& addresses)> editAddresses;
    std::function<std::optional<std::vector<std::string>>(const std::vector<std::string>& users)> editUsers;
    std::function<std::optional<std::pair<core::SMTPData, core::RetEmailAddrData>>(const core::SMTPData&,
                                                                                    const core::RetEmailAddrData&)>
        editSmtp;
    std::function<std::optional<core::QVPOP3>(const core::QVPOP3&)> editPop3;
    std::function<std::optional<std::string>()> browse;
    // The OK/Cancel questions (a test answers them).
    std::function<bool(unsigned text, unsigned caption)> ask;

private:
    void BuildPages();
    void Show();
    void ShowPages();
    void EmailChanged();

    std::shared_ptr<AlertStore> store_;
    bool controllerLocal_;
    std::unique_ptr<CustomizedAlertsEditor> editor_;
    ScrollessList* list_ = nullptr;
    QComboBox* filter_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* delay_ = nullptr;
    QLabel* multi_ = nullptr;
    QTabWidget* pages_ = nullptr;
    QPushButton* apply_ = nullptr;
    // E-mail page.
    QCheckBox* emailOn_ = nullptr;
    QListWidget* addresses_ = nullptr;
    QPushButton* editAddressesButton_ = nullptr;
    QPushButton* emailTest_ = nullptr;
    QPushButton* smtp_ = nullptr;
    // Broadcast page.
    QCheckBox* broadcastOn_ = nullptr;
    QListWidget* users_ = nullptr;
    QPushButton* editUsersButton_ = nullptr;
    QPushButton* broadcastTest_ = nullptr;
    // Command page.
    QCheckBox* commandOn_ = nullptr;
    QLineEdit* command_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QPushButton* commandTest_ = nullptr;
    bool showing_ = false;
    bool mailRequested_ = false;
};

// Template 2110.
class SmtpSettingsDialog : public QvDialog {
public:
    static constexpr unsigned kTemplateId = 2110;
    SmtpSettingsDialog(const core::SMTPData& smtp, const core::RetEmailAddrData& returnAddress,
                       QWidget* parent = nullptr);
    ~SmtpSettingsDialog() override;
    const SmtpForm& form() const { return form_; }
    void accept() override;

private:
    void Show();
    SmtpForm form_;
    QRadioButton* none_;
    QRadioButton* use_;
    QLineEdit* server_;
    QCheckBox* authentication_;
    QLineEdit* user_;
    QLineEdit* password_;
    QRadioButton* noReturn_;
    QRadioButton* useReturn_;
    QLineEdit* returnAddress_;
};

// Template 2120.
class Pop3Dialog : public QvDialog {
public:
    static constexpr unsigned kTemplateId = 2120;
    explicit Pop3Dialog(const core::QVPOP3& settings, QWidget* parent = nullptr);
    ~Pop3Dialog() override;
    core::QVPOP3 GetPOP3() const;

private:
    void Show();
    QCheckBox* enabled_;
    QLineEdit* server_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* account_;
    QCheckBox* autostart_;
    QCheckBox* deleteAfterRead_;
};

// Template 2107: one address; a comma, bracket or blank is refused.
class NewAddressDialog : public QvDialog {
public:
    static constexpr unsigned kTemplateId = 2107;
    explicit NewAddressDialog(const std::string& text = {}, QWidget* parent = nullptr);
    std::string GetAddress() const;
    void accept() override;
    QLineEdit* edit() const { return edit_; }
    std::function<void(const std::string& text)> showMessage;

private:
    QLineEdit* edit_;
};

// Two lists side by side with their buttons (the address book and the user
// list share the layout).
class TwoListDialog : public RunnerDialog {
public:
    TwoListDialog(unsigned templateId, DialogHost& host, QWidget* parent);
    QListWidget* known() const { return known_; }
    QListWidget* chosen() const { return chosen_; }

protected:
    void Fill(const TwoLists& lists);
    static std::vector<size_t> SelectedRows(QListWidget* list);
    static void SelectRow(QListWidget* list, int row);
    QListWidget* known_;
    QListWidget* chosen_;
};

// Template 2106.
class AddressBookDialog : public TwoListDialog {
public:
    static constexpr unsigned kTemplateId = 2106;
    AddressBookDialog(core::QVPreferences& preferences, const std::string& recipients, DialogHost& host,
                      QWidget* parent = nullptr);
    std::string GetRecipients() const { return recipients_; }
    AddressBook& book() { return book_; }
    void accept() override;
    void reject() override;
    // The address entry (a test types into it).
    std::function<std::optional<std::string>(const std::string& text)> enterAddress;

private:
    void AddTyped(bool toBook, const std::string& text);
    void EditRow(bool inBook);
    void Refill();
    // Each list's buttons are enabled while it has rows.
    std::function<void()> enableButtons_;
    AddressBook book_;
    std::string recipients_;
};

// Template 2108.
class UserListDialog : public TwoListDialog {
public:
    static constexpr unsigned kTemplateId = 2108;
    UserListDialog(core::QVPreferences& preferences, const std::vector<std::string>& current,
                   std::shared_ptr<AlertStore> store, DialogHost& host, QWidget* parent = nullptr);
    void Open() { chooser_->Open(); }
    std::vector<std::string> GetChosenUsers() const { return chosenUsers_; }
    UserListChooser& chooser() { return *chooser_; }
    void accept() override;

private:
    std::unique_ptr<UserListChooser> chooser_;
    std::vector<std::string> chosenUsers_;
};

// The windows of the customized-alerts command.
void RegisterAlertDialogs(DialogFactories& factories);

}  // namespace console
