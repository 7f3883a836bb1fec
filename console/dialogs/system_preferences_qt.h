#pragma once
// The system preference sheet: the console page, the network page and the
// address entry that serves it. Settings go to the console's preferences
// store, written when the sheet ends with OK.

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "console/dialogs/dialog_base_qt.h"
#include "console/dialogs/dialog_opener_qt.h"
#include "console/dialogs/system_preferences.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace core {
class QVPreferences;
}

namespace console {

// Template 2803.
class ConsolePage : public QWidget {
public:
    static constexpr unsigned kTemplateId = 2803;
    ConsolePage(core::QVPreferences& preferences, QWidget* parent = nullptr);
    // The page's values from its controls; the ratio's message id when it
    // is out of range.
    std::optional<unsigned> Take();
    ConsolePagePresenter& presenter() { return presenter_; }
    // Where Browse asks for a file (a file dialog unless a test answers).
    std::function<std::string()> chooseSoundFile;

private:
    void EnableSound();
    ConsolePagePresenter presenter_;
    QCheckBox* infoBar_ = nullptr;
    QComboBox* view_ = nullptr;
    QComboBox* date_ = nullptr;
    QComboBox* time_ = nullptr;
    QComboBox* temperature_ = nullptr;
    QComboBox* shutdownTab_ = nullptr;
    QListWidget* receptacles_ = nullptr;
    QLineEdit* ratio_ = nullptr;
    QCheckBox* audio_ = nullptr;
    QLineEdit* soundFile_ = nullptr;
    QPushButton* browse_ = nullptr;
};

// Template 2804.
class NetworkPage : public QWidget {
public:
    static constexpr unsigned kTemplateId = 2804;
    NetworkPage(core::QVPreferences& preferences, std::optional<ControllerLinkSettings> link,
                QWidget* parent = nullptr);
    NetworkPagePresenter& presenter() { return presenter_; }
    // Where an address is entered (the address dialog unless a test
    // answers): the entered text, none when cancelled.
    std::function<std::optional<std::string>(const std::string& current)> enterAddress;

private:
    void ShowValues();
    void ShowList();
    void EnableEntryButtons(bool on);
    NetworkPagePresenter presenter_;
    bool showing_ = false;
    QSpinBox* timeout_ = nullptr;
    QSpinBox* retries_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* remove_ = nullptr;
};

// Template 2808: one IPv4 address as dotted text.
class SystemPreferencesNetIp : public QvDialog {
public:
    static constexpr unsigned kTemplateId = 2808;
    explicit SystemPreferencesNetIp(const std::string& address, QWidget* parent = nullptr);
    void accept() override;
    std::string address() const { return address_; }
    QLineEdit* edit() const { return edit_; }
    std::function<void(const std::string& text)> showMessage;

private:
    QLineEdit* edit_;
    std::string address_;
};

class SystemPrefSheet : public QVPropertySheet {
public:
    SystemPrefSheet(core::QVPreferences& preferences, std::optional<ControllerLinkSettings> link,
                    const std::string& caption, QWidget* parent = nullptr, int selectPage = 0);
    void accept() override;
    ConsolePage* console() const { return console_; }
    NetworkPage* network() const { return network_; }
    std::function<void(const std::string& text)> showMessage;

private:
    core::QVPreferences& preferences_;
    ConsolePage* console_;
    NetworkPage* network_;
};

void RegisterSystemPreferenceDialogs(DialogFactories& factories);

}  // namespace console
