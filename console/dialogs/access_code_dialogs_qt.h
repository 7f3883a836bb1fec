#pragma once
// The access-code dialogs: the entry that checks a controller's code and
// settles the console's read-only state, the retry question after a wrong
// code, the check of the current code that leads to a new one, and the
// plain entries the network tools use. Every code field is masked, takes
// the service's 50 characters and is wiped when the dialog goes.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "console/dialogs/access_code_rules.h"
#include "console/dialogs/dialog_base_qt.h"
#include "console/dialogs/dialog_opener_qt.h"

class QLabel;
class QLineEdit;

namespace console {

// A dialog whose calls go through its request runner; messages go to
// showMessage (a message box unless a test records them).
class RunnerDialog : public QvDialog {
public:
    RunnerDialog(unsigned templateId, DialogHost& host, QWidget* parent);
    ~RunnerDialog() override;
    RequestRunner& runner() { return *runner_; }
    std::function<void(const std::string& text)> showMessage;

protected:
    DialogHost& host_;
    std::unique_ptr<RequestRunner> runner_;
};

// Template 2405. The result after OK: readOnly(); Cancel after a request
// that got no answer.
class PasswordEntry : public RunnerDialog {
public:
    static constexpr unsigned kTemplateId = 2405;
    // who: the controller asked, named in a failure.
    PasswordEntry(AccessCodeCalls calls, std::string who, DialogHost& host, QWidget* parent = nullptr);
    ~PasswordEntry() override;
    void SetPrompt(const std::string& text);
    bool readOnly() const { return readOnly_; }
    QLineEdit* code() const { return code_; }
    void accept() override;
    // The retry question (a test answers it): false gives up.
    std::function<bool()> askRetry;

private:
    AccessCodeCalls calls_;
    std::string who_;
    QLabel* prompt_;
    QLineEdit* code_;
    bool readOnly_ = true;
};

// Template 2406: Try Again (accepted) or Cancel.
class PasswordRetry : public QDialog {
public:
    explicit PasswordRetry(QWidget* parent = nullptr);
};

// Template 2407: the current code checked against the connected controller,
// then NewPassword.
class PasswordVerify : public RunnerDialog {
public:
    static constexpr unsigned kTemplateId = 2407;
    PasswordVerify(AccessCodeCalls calls, const std::string& controllerText, DialogHost& host, QWidget* parent = nullptr);
    ~PasswordVerify() override;
    QLineEdit* code() const { return code_; }
    void accept() override;
    // Opens the change dialog with the checked code (a test fills it).
    std::function<void(const std::string& oldCode)> openNewPassword;

private:
    AccessCodeCalls calls_;
    std::string controllerText_;
    QLineEdit* code_;
};

// Template 2408: the new code twice; sent with the old one.
class NewPassword : public RunnerDialog {
public:
    static constexpr unsigned kTemplateId = 2408;
    NewPassword(AccessCodeCalls calls, std::string oldCode, const std::string& controllerText, DialogHost& host,
                QWidget* parent = nullptr);
    ~NewPassword() override;
    QLineEdit* code() const { return code_; }
    QLineEdit* confirmation() const { return confirmation_; }
    void accept() override;
    bool changed() const { return changed_; }

private:
    AccessCodeCalls calls_;
    std::string oldCode_;
    QLineEdit* code_;
    QLineEdit* confirmation_;
    bool changed_ = false;
};

// Template 2303: a new code twice; the caller reads code() after OK.
class EnterNewPassword : public QvDialog {
public:
    static constexpr unsigned kTemplateId = 2303;
    explicit EnterNewPassword(QWidget* parent = nullptr);
    ~EnterNewPassword() override;
    std::string code() const;
    void accept() override;
    std::function<void(const std::string& text)> showMessage;

private:
    QLineEdit* code_;
    QLineEdit* confirmation_;
};

// Template 2307: one code; OK is button 3, Cancel button 4.
class CNPasswordDialog : public QDialog {
public:
    explicit CNPasswordDialog(QWidget* parent = nullptr);
    ~CNPasswordDialog() override;
    std::string GetPassword() const;

private:
    QLineEdit* code_;
};

// "host (address)" for the display fields.
std::string ControllerText(const std::string& hostName, const std::string& address);

// The windows of the access-code commands.
void RegisterAccessCodeDialogs(DialogFactories& factories);

}  // namespace console
