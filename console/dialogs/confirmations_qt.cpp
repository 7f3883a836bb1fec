/*
 * Provides the shared OK/Cancel box and masked entry, and the two confirmation dialogs built from
 * them. One shows the detected UPS as the lines from DetectedUpsLines; the other takes a password
 * that callers read through password() before the dialog is destroyed.
 */
#include "console/dialogs/confirmations_qt.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/dialogs/confirmations.h"

namespace console {

// The dialog becomes the box's parent. accepted and rejected call QDialog's virtual accept and
// reject, so a subclass's overrides run.
QDialogButtonBox* OkCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QLineEdit* NewMaskedEdit(QWidget* parent, int maxLength) {
    auto* edit = new QLineEdit(parent);
    // Never shown in the clear, nor copied out of the box.
    edit->setEchoMode(QLineEdit::Password);
    // A zero or negative length leaves QLineEdit's own default limit in place.
    if (maxLength > 0) edit->setMaxLength(maxLength);
    return edit;
}

VerifyDetectedUpsDialog::VerifyDetectedUpsDialog(const core::NIDIAutoDetectedUPSType& record, QWidget* parent)
    : QvDialog(kTemplateId, parent) {
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    for (const std::string& line : DetectedUpsLines(record)) list_->addItem(ToQt(line));
    layout->addWidget(list_);
    layout->addWidget(OkCancel(this));
    // Room for the help button under the list.
    layout->setContentsMargins(11, 11, 11, kHelpSize + 2 * kHelpMargin);
}

VerifyPasswordDialog::VerifyPasswordDialog(QWidget* parent) : QDialog(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QtString(ids::kVerifyPasswordPrompt), this));
    edit_ = NewMaskedEdit(this);
    layout->addWidget(edit_);
    layout->addWidget(OkCancel(this));
}

// Clears the text when the dialog goes, so the entered password does not stay in the widget;
// password() must be read before then.
VerifyPasswordDialog::~VerifyPasswordDialog() { edit_->clear(); }

std::string VerifyPasswordDialog::password() const { return edit_->text().toStdString(); }

}  // namespace console
