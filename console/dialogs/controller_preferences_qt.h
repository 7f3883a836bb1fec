#pragma once
// The controller preference sheet (battery and tray pages) and the service
// preferences dialog, which holds the same two pages in a tab widget.

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "console/dialogs/controller_preferences.h"
#include "console/dialogs/dialog_base_qt.h"
#include "console/dialogs/dialog_opener_qt.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QPushButton;

namespace console {

// Template 2806: the battery dates, read when the page is made.
class BatteryPage : public QWidget {
public:
    static constexpr unsigned kTemplateId = 2806;
    BatteryPage(std::shared_ptr<BatteryDatesSource> source, DialogHost& host, QWidget* parent = nullptr);
    ~BatteryPage() override;
    // Sends changed dates after the operator confirmed them; done gets
    // whether they are stored (true also when nothing changed).
    void Save(std::function<void(bool saved)> done);
    bool busy() const;
    const BatteryPagePresenter& presenter() const { return presenter_; }
    QDateEdit* replacePicker() const { return replace_; }
    QDateEdit* warningPicker() const { return warning_; }
    QPushButton* alertsButton() const { return alerts_; }

    // Messages, the confirmation, the holder's close after a failed read,
    // and the customized-alerts editor (the button is disabled without one).
    std::function<void(const std::string& text)> showMessage;
    std::function<bool(const std::string& question)> confirm;
    std::function<void()> closeHolder;
    std::function<void()> openAlerts;
    void EnableAlerts(bool on);

private:
    std::shared_ptr<BatteryDatesSource> source_;
    std::unique_ptr<RequestRunner> runner_;
    BatteryPagePresenter presenter_;
    bool loaded_ = false;
    QDateEdit* replace_ = nullptr;
    QDateEdit* warning_ = nullptr;
    QLabel* warningLabel_ = nullptr;
    QPushButton* alerts_ = nullptr;
};

// Template 2810: the service's notification-area icon on this computer.
class TrayPage : public QWidget {
public:
    static constexpr unsigned kTemplateId = 2810;
    TrayPage(std::shared_ptr<TrayIconStore> store, bool local, QWidget* parent = nullptr);
    // False after a message when the store could not be written.
    bool Save();
    QCheckBox* showIcon() const { return show_; }
    std::function<void(const std::string& text)> showMessage;

private:
    TrayPagePresenter presenter_;
    QCheckBox* show_ = nullptr;
};

// What both hosts of the pages are made with.
struct ControllerPreferenceParts {
    std::shared_ptr<BatteryDatesSource> dates;
    std::shared_ptr<TrayIconStore> tray;
    bool local = false;
};

class ControllerPrefGeneralSheet : public QVPropertySheet {
public:
    ControllerPrefGeneralSheet(ControllerPreferenceParts parts, DialogHost& host, const std::string& caption,
                               QWidget* parent = nullptr, int selectPage = 0);
    void accept() override;
    BatteryPage* battery() const { return battery_; }
    TrayPage* tray() const { return tray_; }

private:
    BatteryPage* battery_;
    TrayPage* tray_;
    bool saving_ = false;
};

// Template 2805: closes at OK only when both pages saved.
class VoltsentinelPreferencesDialog : public QvDialog {
public:
    static constexpr unsigned kTemplateId = 2805;
    VoltsentinelPreferencesDialog(ControllerPreferenceParts parts, DialogHost& host, QWidget* parent = nullptr);
    void accept() override;
    BatteryPage* battery() const { return battery_; }
    TrayPage* tray() const { return tray_; }

private:
    BatteryPage* battery_;
    TrayPage* tray_;
    bool saving_ = false;
};

void RegisterControllerPreferenceDialogs(DialogFactories& factories);

}  // namespace console
