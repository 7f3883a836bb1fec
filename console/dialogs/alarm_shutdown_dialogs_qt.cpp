/*
 * Builds the Qt views of the audible-alarm and immediate-shutdown dialogs and registers the
 * factories that open them. Each view lays out its controls and keeps them disabled until its
 * presenter reports the controller's state through shown. OK and the other controls are routed to
 * the presenter, and only the presenter closes the dialog, through end. Messages go to the
 * dialog's showMessage, except the shutdown range message and the confirmation, which use message
 * boxes. A factory opens its dialog modally only when the controller and the needed core object
 * exist, and maps Accepted to kIdOk.
 */
#include "console/dialogs/alarm_shutdown_dialogs_qt.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/dialogs/confirmations_qt.h"
#include "core/objects/controller.h"

namespace console {

namespace {

// The buttons below a dialog's controls, with room for the help button.
QVBoxLayout* OuterLayout(QDialog* dialog) {
    auto* outer = new QVBoxLayout(dialog);
    // The bottom margin leaves room for the help button: its size plus its margin on both sides.
    outer->setContentsMargins(11, 11, 11, QvDialog::kHelpSize + 2 * QvDialog::kHelpMargin);
    return outer;
}

}  // namespace

SilenceAlarmDialog::SilenceAlarmDialog(HornCalls calls, DialogHost& host, QWidget* parent)
    : RunnerDialog(kTemplateId, host, parent), presenter_(*runner_, std::move(calls)) {
    setWindowTitle(QtString(ids::kAlarmTitle));
    QVBoxLayout* outer = OuterLayout(this);
    enable_ = Named(new QCheckBox(QtString(ids::kAlarmEnabled), this), 2702);
    silence_ = Named(new QPushButton(QtString(ids::kAlarmSilence), this), 2701);
    outer->addWidget(enable_);
    outer->addWidget(silence_, 0, Qt::AlignLeft);
    outer->addWidget(OkCancel(this));
    // Nothing to change until the state is known.
    enable_->setEnabled(false);
    silence_->setEnabled(false);
    // Silence goes to the presenter at once rather than waiting for OK.
    connect(silence_, &QPushButton::clicked, this, [this] { presenter_.Silence(); });
    // The hooks are set before Open, so the presenter's first report finds them in place.
    presenter_.shown = [this] { Show(); };
    presenter_.showMessage = [this](const std::string& text) { showMessage(text); };
    // Calls QDialog's own accept or reject, because the overridden accept would only send OK back
    // to the presenter.
    presenter_.end = [this](bool accepted) { accepted ? QDialog::accept() : QDialog::reject(); };
    presenter_.Open();
}

SilenceAlarmDialog::~SilenceAlarmDialog() = default;

// Runs once the presenter knows the horn state: the box shows that state, and both controls become
// usable.
void SilenceAlarmDialog::Show() {
    enable_->setChecked(presenter_.checked());
    enable_->setEnabled(true);
    silence_->setEnabled(true);
}

// OK hands the box's state to the presenter, which ends the dialog through end when it is done.
void SilenceAlarmDialog::accept() { presenter_.Ok(enable_->isChecked()); }

ImmediateShutdownDialog::ImmediateShutdownDialog(ShutdownCalls calls, DialogHost& host, QWidget* parent)
    : RunnerDialog(kTemplateId, host, parent), presenter_(*runner_, std::move(calls)) {
    setWindowTitle(QtString(ids::kShutdownTitle));
    QVBoxLayout* outer = OuterLayout(this);
    // The group's ids are the ShutdownKind values, so idClicked and button() convert directly
    // between buttons and kinds.
    kinds_ = new QButtonGroup(this);
    auto* shortKind = Named(new QRadioButton(QtString(ids::kShutdownShort), this), 2552);
    auto* delayedKind = Named(new QRadioButton(QtString(ids::kShutdownDelayed), this), 2553);
    auto* permanentKind = Named(new QRadioButton(QtString(ids::kShutdownPermanent), this), 2554);
    kinds_->addButton(shortKind, static_cast<int>(ShutdownKind::Short));
    kinds_->addButton(delayedKind, static_cast<int>(ShutdownKind::Delayed));
    kinds_->addButton(permanentKind, static_cast<int>(ShutdownKind::Permanent));
    shortKind->setChecked(true);
    delay_ = Named(new QLineEdit(QStringLiteral("5"), this), 2555);
    delay_->setMaxLength(ImmediateShutdown::kMaxDelayChars);
    // The validator lets intermediate text such as an empty field stay while editing, so the
    // presenter's range check decides whether the delay is valid.
    delay_->setValidator(new QIntValidator(0, 99999, delay_));
    segments_ = Named(new QComboBox(this), 2550);
    auto* delayRow = new QHBoxLayout;
    delayRow->addWidget(delayedKind);
    delayRow->addWidget(delay_);
    outer->addWidget(shortKind);
    outer->addLayout(delayRow);
    outer->addWidget(permanentKind);
    auto* form = new QFormLayout;
    form->addRow(QtString(ids::kShutdownSegmentLabel), segments_);
    outer->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    // The shutdown button has the accept role, so it emits accepted and with it calls the
    // overridden accept.
    shutdown_ = Named(buttons->addButton(QtString(ids::kShutdownButton), QDialogButtonBox::AcceptRole), 2557);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    // Stays disabled until Show, when the presenter knows which kinds and outputs the controller
    // allows.
    shutdown_->setEnabled(false);
    connect(kinds_, &QButtonGroup::idClicked, this,
            [this](int id) { presenter_.SetKind(static_cast<ShutdownKind>(id)); });
    connect(delay_, &QLineEdit::textChanged, this, [this, delayedKind] {
        // Edits made before the presenter is ready select no kind. setChecked below does not emit
        // idClicked, so DelayEdited is what tells the presenter.
        if (!presenter_.ready()) return;
        presenter_.DelayEdited();
        delayedKind->setChecked(true);
    });
    presenter_.shown = [this] { Show(); };
    presenter_.showMessage = [this](const std::string& text) { showMessage(text); };
    presenter_.showRangeMessage = [this](const std::string& text) {
        QMessageBox::warning(this, QString(), ToQt(text));
    };
    presenter_.confirm = [this](const std::string& text, const std::string& caption) {
        // Cancel is the default button, so pressing Enter does not confirm a shutdown.
        return QMessageBox::question(this, ToQt(caption), ToQt(text), QMessageBox::Ok | QMessageBox::Cancel,
                                     QMessageBox::Cancel) == QMessageBox::Ok;
    };
    presenter_.end = [this](bool accepted) { accepted ? QDialog::accept() : QDialog::reject(); };
    presenter_.Open();
}

ImmediateShutdownDialog::~ImmediateShutdownDialog() = default;

void ImmediateShutdownDialog::Show() {
    // The entries are appended in the presenter's order, so the combo's index is what accept
    // passes to Shutdown as the segment.
    for (const std::string& entry : presenter_.SegmentEntries()) segments_->addItem(ToQt(entry));
    segments_->setCurrentIndex(0);
    // The delay field and its button follow delayedAllowed, and the permanent button follows
    // permanentAllowed; nothing here disables the short kind.
    const bool delayed = presenter_.delayedAllowed();
    kinds_->button(static_cast<int>(ShutdownKind::Delayed))->setEnabled(delayed);
    delay_->setEnabled(delayed);
    kinds_->button(static_cast<int>(ShutdownKind::Permanent))->setEnabled(presenter_.permanentAllowed());
    shutdown_->setEnabled(true);
}

void ImmediateShutdownDialog::accept() {
    // The delay is sent as raw text; the presenter parses it and checks its range.
    presenter_.Shutdown(delay_->text().toStdString(), segments_->currentIndex());
}

void RegisterAlarmShutdownDialogs(DialogFactories& factories) {
    factories.Register("SilenceAlarmDialog", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        // With no controller or no horn status, the result stays default and no dialog opens.
        if (request.controller == nullptr || request.controller->getUPSHornStatus() == nullptr) return result;
        SilenceAlarmDialog dialog(CoreHornCalls(request.controller->getUPSHornStatus()), host,
                                  request.parentIsView ? host.parent : nullptr);
        result.code = dialog.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
        return result;
    });
    factories.Register("ImmediateShutdownDialog", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        if (request.controller == nullptr || request.controller->getShutdownManual() == nullptr) return result;
        ImmediateShutdownDialog dialog(CoreShutdownCalls(request.controller), host,
                                       request.parentIsView ? host.parent : nullptr);
        result.code = dialog.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
        return result;
    });
}

}  // namespace console
