/*
 * Builds the Qt dialogs that enter, verify and change a controller's access code, and registers
 * two of them by name. Dialogs based on RunnerDialog hand each service call to runner_ with a
 * success callback and a failure callback. Their accept() returns at once while the runner is
 * busy, so a second OK does not start a second call. A typed code is taken out of its field as it
 * is used and wiped once finished, and each destructor clears the fields. PasswordVerify checks
 * the current code and then opens NewPassword with it; EnterNewPassword and CNPasswordDialog only
 * collect text for their caller to read.
 */
#include "console/dialogs/access_code_dialogs_qt.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/app/command_line.h"
#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/confirmations_qt.h"
#include "console/dialogs/failure_text.h"
#include "core/objects/controller.h"

namespace console {

namespace {

QLineEdit* CodeField(QWidget* parent, unsigned id) {
    // Limited to kMaxAccessCode characters and named by its numeric id.
    QLineEdit* edit = NewMaskedEdit(parent, kMaxAccessCode);
    edit->setObjectName(QString::number(id));
    return edit;
}

QLabel* Text(QWidget* parent, const QString& text, unsigned id = 0) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // An id of 0 leaves the label unnamed.
    if (id != 0) label->setObjectName(QString::number(id));
    return label;
}

// A form, OK and Cancel below, room for the help button.
QFormLayout* FormWithButtons(QDialog* dialog, QVBoxLayout*& outer) {
    outer = new QVBoxLayout(dialog);
    auto* form = new QFormLayout;
    outer->addLayout(form);
    outer->addWidget(OkCancel(dialog));
    // The bottom margin leaves room for the help button and its margins.
    outer->setContentsMargins(11, 11, 11, QvDialog::kHelpSize + 2 * QvDialog::kHelpMargin);
    return form;
}

// The typed text, then the box cleared: a code is held no longer than needed.
std::string TakeCode(QLineEdit* edit) {
    std::string code = edit->text().toStdString();
    edit->clear();
    return code;
}

void Wipe(QLineEdit* edit) {
    // Tolerates a field that was never created.
    if (edit != nullptr) edit->clear();
}

}  // namespace

std::string ControllerText(const std::string& hostName, const std::string& address) {
    return FormatResString(ids::kHostAndAddress, {hostName, address});
}

RunnerDialog::RunnerDialog(unsigned templateId, DialogHost& host, QWidget* parent)
    : QvDialog(templateId, parent), host_(host), runner_(MakeDialogRunner(this, host)) {
    // showMessage is a replaceable member; by default it shows a warning box titled with the
    // application name.
    showMessage = [this](const std::string& text) { QMessageBox::warning(this, QtString(ids::kAppTitle), ToQt(text)); };
}

RunnerDialog::~RunnerDialog() = default;

PasswordEntry::PasswordEntry(AccessCodeCalls calls, std::string who, DialogHost& host, QWidget* parent)
    : RunnerDialog(kTemplateId, host, parent), calls_(std::move(calls)), who_(std::move(who)) {
    setWindowTitle(QtString(ids::kAccessCodeTitle));
    QVBoxLayout* outer = nullptr;
    QFormLayout* form = FormWithButtons(this, outer);
    prompt_ = Text(this, QString(), 2423);
    form->addRow(prompt_);
    code_ = CodeField(this, 2424);
    form->addRow(QtString(ids::kAccessCodeLabel), code_);
    // askRetry returns true when the user picks Try again in the modal retry box.
    askRetry = [this] { return PasswordRetry(this).exec() == QDialog::Accepted; };
}

PasswordEntry::~PasswordEntry() { Wipe(code_); }

void PasswordEntry::SetPrompt(const std::string& text) { prompt_->setText(ToQt(text)); }

void PasswordEntry::accept() {
    // A call already under way keeps the dialog unchanged.
    if (runner_->busy()) return;
    // The field is emptied before the check runs. ReadOnly and Writable close the dialog accepted.
    // A refused code either keeps the dialog open for another try, or on Cancel closes it accepted
    // and read-only.
    CheckAccessCode(*runner_, calls_, TakeCode(code_), who_, [this](CodeOutcome outcome, const std::string& failure) {
        switch (outcome) {
        case CodeOutcome::ReadOnly:
            readOnly_ = true;
            QDialog::accept();
            break;
        case CodeOutcome::Writable:
            readOnly_ = false;
            QDialog::accept();
            break;
        case CodeOutcome::Refused:
            if (!askRetry()) {
                readOnly_ = true;
                QDialog::accept();
            }
            break;
        case CodeOutcome::Failed:
            // No connection and no code taken: the console keeps what it had.
            showMessage(failure);
            readOnly_ = true;
            // exec then reports Rejected, which the factory turns into kIdCancel.
            reject();
            break;
        }
    });
}

PasswordRetry::PasswordRetry(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QtString(ids::kRetryTitle));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Text(this, QtString(ids::kRetryText)));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QtString(ids::kTryAgain), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Beeps once, as the retry box is built.
    QApplication::beep();
}

PasswordVerify::PasswordVerify(AccessCodeCalls calls, const std::string& controllerText, DialogHost& host,
                               QWidget* parent)
    : RunnerDialog(kTemplateId, host, parent), calls_(std::move(calls)), controllerText_(controllerText) {
    setWindowTitle(QtString(ids::kVerifyTitle));
    QVBoxLayout* outer = nullptr;
    QFormLayout* form = FormWithButtons(this, outer);
    form->addRow(QtString(ids::kControllerLabel), Text(this, ToQt(controllerText), 2426));
    code_ = CodeField(this, 2427);
    form->addRow(QtString(ids::kCurrentCodeLabel), code_);
    // The change dialog runs modally inside the verify dialog's success callback, and its result
    // is not used.
    openNewPassword = [this](const std::string& oldCode) {
        NewPassword change(calls_, oldCode, controllerText_, host_, this);
        change.exec();
    };
}

PasswordVerify::~PasswordVerify() { Wipe(code_); }

void PasswordVerify::accept() {
    if (runner_->busy()) return;
    std::string typed = TakeCode(code_);
    // Shared so that the work and both callbacks hold one copy, which each path wipes. Trailing
    // blanks are trimmed before the copy is made, and the typed text is wiped.
    auto code = std::make_shared<std::string>(TrimTrailingBlanks(typed));
    WipeText(typed);
    // A code of only blanks does nothing: the dialog stays open with its field already cleared.
    if (code->empty()) return;
    // The calls are copied into the work, so the work does not reach through this.
    const AccessCodeCalls calls = calls_;
    runner_->Run<bool>([calls, code] { return calls.verify(*code); },
                       [this, code](bool accepted) {
                           if (!accepted) {
                               WipeText(*code);
                               showMessage(LoadResString(ids::kWrongCurrentCode));
                               return;
                           }
                           // The verify dialog closes accepted after the change dialog returns,
                           // whether or not the code was changed.
                           openNewPassword(*code);
                           WipeText(*code);
                           QDialog::accept();
                       },
                       [this, code](std::exception_ptr failure) {
                           WipeText(*code);
                           showMessage(FailureText(failure));
                       });
}

NewPassword::NewPassword(AccessCodeCalls calls, std::string oldCode, const std::string& controllerText,
                         DialogHost& host, QWidget* parent)
    : RunnerDialog(kTemplateId, host, parent), calls_(std::move(calls)), oldCode_(std::move(oldCode)) {
    setWindowTitle(QtString(ids::kNewCodeTitle));
    QVBoxLayout* outer = nullptr;
    QFormLayout* form = FormWithButtons(this, outer);
    form->addRow(QtString(ids::kControllerLabel), Text(this, ToQt(controllerText), 2426));
    code_ = CodeField(this, 2428);
    form->addRow(QtString(ids::kNewCodeLabel), code_);
    confirmation_ = CodeField(this, 2429);
    form->addRow(QtString(ids::kConfirmCodeLabel), confirmation_);
}

NewPassword::~NewPassword() {
    WipeText(oldCode_);
    Wipe(code_);
    Wipe(confirmation_);
}

void NewPassword::accept() {
    if (runner_->busy()) return;
    // On a problem both fields keep their text, so the user can correct them.
    if (const auto problem = NewCodeProblem(code_->text().toStdString(), confirmation_->text().toStdString())) {
        showMessage(LoadResString(*problem));
        return;
    }
    // The old code is copied into the pair; oldCode_ itself stays until the destructor wipes it.
    auto codes = std::make_shared<std::pair<std::string, std::string>>(oldCode_, TakeCode(code_));
    Wipe(confirmation_);
    const AccessCodeCalls calls = calls_;
    runner_->Run<bool>(
        [calls, codes] {
            const bool taken = calls.change(codes->first, codes->second);
            // The console goes on with the code the service now holds.
            if (taken) calls.setConsoleCode(codes->second);
            // If change throws, these lines are skipped, and the failure callback wipes both codes
            // instead.
            WipeText(codes->first);
            WipeText(codes->second);
            return taken;
        },
        [this](bool taken) {
            // A message appears either way; after a refusal the dialog stays open with the
            // new-code field already cleared.
            showMessage(LoadResString(taken ? ids::kCodeChanged : ids::kCodeNotChanged));
            if (!taken) return;
            changed_ = true;
            QDialog::accept();
        },
        [this, codes](std::exception_ptr failure) {
            WipeText(codes->first);
            WipeText(codes->second);
            showMessage(FailureText(failure));
        });
}

EnterNewPassword::EnterNewPassword(QWidget* parent) : QvDialog(kTemplateId, parent) {
    setWindowTitle(QtString(ids::kNewCodeTitle));
    QVBoxLayout* outer = nullptr;
    QFormLayout* form = FormWithButtons(this, outer);
    code_ = CodeField(this, 2315);
    form->addRow(QtString(ids::kNewCodeLabel), code_);
    confirmation_ = CodeField(this, 2316);
    form->addRow(QtString(ids::kConfirmCodeLabel), confirmation_);
    showMessage = [this](const std::string& text) { QMessageBox::warning(this, QtString(ids::kAppTitle), ToQt(text)); };
}

EnterNewPassword::~EnterNewPassword() {
    Wipe(code_);
    Wipe(confirmation_);
}

// Reads the field as it is; the destructor clears it, so the caller must read the code before the
// dialog goes.
std::string EnterNewPassword::code() const { return code_->text().toStdString(); }

// Checks the two entries against each other but calls no service.
void EnterNewPassword::accept() {
    if (const auto problem = NewCodeProblem(code_->text().toStdString(), confirmation_->text().toStdString())) {
        showMessage(LoadResString(*problem));
        return;
    }
    QDialog::accept();
}

CNPasswordDialog::CNPasswordDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QtString(ids::kPasswordTitle));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    code_ = CodeField(this, 2322);
    form->addRow(QtString(ids::kPasswordLabel), code_);
    layout->addLayout(form);
    QDialogButtonBox* buttons = OkCancel(this);
    // The OK and Cancel buttons are named "3" and "4".
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("3"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("4"));
    layout->addWidget(buttons);
}

CNPasswordDialog::~CNPasswordDialog() { Wipe(code_); }

std::string CNPasswordDialog::GetPassword() const { return code_->text().toStdString(); }

void RegisterAccessCodeDialogs(DialogFactories& factories) {
    factories.Register("PasswordEntry", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        // Without a controller or its access code, the default Result is returned and no dialog
        // opens.
        if (request.controller == nullptr || request.controller->getAccessCode() == nullptr) return result;
        // Parented to the host's parent only when the request comes from the view; otherwise the
        // dialog has no parent.
        PasswordEntry entry(CoreAccessCodeCalls(request.controller->getAccessCode(), true, std::nullopt),
                            request.controller->getControllerAddress(), host,
                            request.parentIsView ? host.parent : nullptr);
        entry.SetPrompt(request.prompt);
        // readOnly is read after exec; a failed check rejects, which gives kIdCancel with readOnly
        // true.
        result.code = entry.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
        result.readOnly = entry.readOnly();
        return result;
    });
    factories.Register("PasswordVerify", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        if (request.controller == nullptr || request.controller->getAccessCode() == nullptr) return result;
        PasswordVerify verify(CoreAccessCodeCalls(request.controller->getAccessCode(), true, std::nullopt),
                              ControllerText(request.controller->getControllerHostName(),
                                             request.controller->getControllerAddress()),
                              host, request.parentIsView ? host.parent : nullptr);
        // Only the code is reported; the change itself happens inside the dialog.
        result.code = verify.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
        return result;
    });
}

}  // namespace console
