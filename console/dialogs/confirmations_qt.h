#pragma once
// The confirmation dialogs: the detected UPS listed line by line, and the
// current password entered masked.

#include <QDialog>
#include <string>

#include "console/dialogs/dialog_base_qt.h"
#include "core/client/nidi_records.h"

class QDialogButtonBox;
class QLineEdit;
class QListWidget;

namespace console {

// OK and Cancel in the desktop's order, accepting and rejecting the dialog.
QDialogButtonBox* OkCancel(QDialog* dialog);
// An entry that masks what is typed (a password or access code); no limit
// at 0.
QLineEdit* NewMaskedEdit(QWidget* parent, int maxLength = 0);

class VerifyDetectedUpsDialog : public QvDialog {
public:
    static constexpr unsigned kTemplateId = 2038;
    VerifyDetectedUpsDialog(const core::NIDIAutoDetectedUPSType& record, QWidget* parent = nullptr);
    QListWidget* list() const { return list_; }

private:
    QListWidget* list_;
};

class VerifyPasswordDialog : public QDialog {
public:
    explicit VerifyPasswordDialog(QWidget* parent = nullptr);
    ~VerifyPasswordDialog() override;
    // The password entered; the edit box is cleared when the dialog goes.
    std::string password() const;
    QLineEdit* edit() const { return edit_; }

private:
    QLineEdit* edit_;
};

}  // namespace console
