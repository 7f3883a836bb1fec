#pragma once
// The audible-alarm dialog and the immediate shutdown dialog: thin views of
// their rules (silence_alarm.h, immediate_shutdown.h).

#include <QDialog>

#include "console/dialogs/access_code_dialogs_qt.h"
#include "console/dialogs/immediate_shutdown.h"
#include "console/dialogs/silence_alarm.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace console {

// Template 2703: the box 2702 enables the alarm, 2701 silences it.
class SilenceAlarmDialog : public RunnerDialog {
public:
    static constexpr unsigned kTemplateId = 2703;
    SilenceAlarmDialog(HornCalls calls, DialogHost& host, QWidget* parent = nullptr);
    ~SilenceAlarmDialog() override;
    SilenceAlarm& presenter() { return presenter_; }
    QCheckBox* enable() const { return enable_; }
    QPushButton* silence() const { return silence_; }
    void accept() override;

private:
    void Show();
    SilenceAlarm presenter_;
    QCheckBox* enable_;
    QPushButton* silence_;
};

// Template 2548: the kind (2552 to 2554), the delay 2555, the output 2550
// and the shutdown button 2557.
class ImmediateShutdownDialog : public RunnerDialog {
public:
    static constexpr unsigned kTemplateId = 2548;
    ImmediateShutdownDialog(ShutdownCalls calls, DialogHost& host, QWidget* parent = nullptr);
    ~ImmediateShutdownDialog() override;
    ImmediateShutdown& presenter() { return presenter_; }
    QLineEdit* delay() const { return delay_; }
    QComboBox* segments() const { return segments_; }
    QButtonGroup* kinds() const { return kinds_; }
    void accept() override;

private:
    void Show();
    ImmediateShutdown presenter_;
    QButtonGroup* kinds_;
    QLineEdit* delay_;
    QComboBox* segments_;
    QPushButton* shutdown_;
};

// The windows of the alarm and immediate shutdown commands.
void RegisterAlarmShutdownDialogs(DialogFactories& factories);

}  // namespace console
