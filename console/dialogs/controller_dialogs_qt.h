#pragma once
// The controller selection windows: the discovery list as a widget, the
// dialog that picks the controller the console connects to, the search
// window that also lists members and filters by network, the broadcast
// settings, and the member warning.

#include <QDialog>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/app/core_manager.h"
#include "console/dialogs/access_code_dialogs_qt.h"
#include "console/dialogs/discovery_list.h"
#include "console/dialogs/row_steps.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace core {
class QVController;
class QVPreferences;
}

namespace console {

class ScrollessList;

// The discovery list with its timer, its progress bar and the owner's
// buttons that rest while it searches.
class DiscoveryListWidget : public QWidget {
public:
    DiscoveryListWidget(unsigned id, DialogHost& host, platform::Clock& clock, QWidget* parent);
    ~DiscoveryListWidget() override;
    // Binds core's discovery and the access codes of the controller (kept
    // alive by owner while calls are out); ready for Init.
    void Bind(core::QVController* controller, std::shared_ptr<void> owner);
    void SetProgressBar(QProgressBar* bar) { progress_ = bar; }
    void SetButtons(std::vector<QWidget*> buttons) { buttons_ = std::move(buttons); }
    // Reads the broadcast-search file before each search.
    void StartSearch();
    DiscoveryList& presenter() { return *list_; }
    ScrollessList* view() const { return view_; }
    // The network tools: a status column after the address (a date column
    // before it when asked) and several rows selectable; a status stays
    // with its address until replaced. With icons, the row's status icon.
    void ShowStatusColumn(bool withDate = false);
    // The selected rows in list order, with their addresses.
    std::vector<RowTarget> SelectedTargets() const;
    void SetStatus(size_t row, const RowStatus& status);
    // The operator clicked a row, double-clicked one.
    std::function<void()> clicked;
    std::function<void()> activated;
    std::function<void(const std::string& text, const std::string& caption)> showMessage;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowRows();
    void Searching(bool on);
    DialogHost& host_;
    platform::Clock& clock_;
    ScrollessList* view_;
    QTimer timer_;
    QPointer<QProgressBar> progress_;
    std::vector<QWidget*> buttons_;
    std::unique_ptr<RequestRunner> calls_;
    std::shared_ptr<Discovery> discovery_;
    std::unique_ptr<DiscoveryList> list_;
    core::QVController* controller_ = nullptr;
    std::shared_ptr<void> owner_;
    bool statusColumn_ = false;
    bool dateColumn_ = false;
    std::map<std::string, RowStatus> statuses_;  // by address
};

// Template 2404: ends at once once "do not warn again" was stored.
class OpenMemberWarning : public QDialog {
public:
    OpenMemberWarning(core::QVPreferences& preferences, QWidget* parent = nullptr);
    // Shows the warning unless the operator turned it off.
    int exec() override;
    void accept() override;
    QCheckBox* neverAgain() const { return neverAgain_; }

private:
    core::QVPreferences& preferences_;
    QCheckBox* neverAgain_;
};

// Template 2409: the broadcast-search file.
class COCBroadcastAddr : public QvDialog {
public:
    static constexpr unsigned kTemplateId = 2409;
    COCBroadcastAddr(std::string path, QWidget* parent = nullptr);
    void accept() override;
    QLineEdit* address() const { return address_; }
    QLineEdit* seconds() const { return seconds_; }
    std::function<void(const std::string& text, const std::string& caption)> showMessage;

private:
    void ShowDefaults();
    std::string path_;
    QLineEdit* address_;
    QLineEdit* seconds_;
};

// Template 2401: a search that lists members too; the chosen address after
// OK.
class FindDeviceDialog : public QvDialog {
public:
    static constexpr unsigned kTemplateId = 2401;
    FindDeviceDialog(QuorvexCoreMgr* document, DialogHost& host, platform::Clock& clock, QWidget* parent = nullptr);
    ~FindDeviceDialog() override;
    std::string GetResult() const { return result_; }
    DiscoveryListWidget* list() const { return list_; }
    void accept() override;
    void reject() override;

private:
    void TypeAhead(const QString& text);
    std::shared_ptr<core::QVController> own_;
    DiscoveryListWidget* list_;
    QComboBox* filter_;
    QComboBox* mode_;
    QPushButton* select_;
    std::string result_;
};

// Template 2403: the controller the console connects to. Ends with OK once
// the document's connection to the choice has an outcome.
class OpenControllerDialog : public RunnerDialog, private DocumentView {
public:
    static constexpr unsigned kTemplateId = 2403;
    OpenControllerDialog(QuorvexCoreMgr& document, DialogHost& host, platform::Clock& clock, bool controllerLost,
                         QWidget* parent = nullptr);
    ~OpenControllerDialog() override;
    void SetReadOnly(bool readOnly) { incomingReadOnly_ = readOnly_ = readOnly; }
    bool readOnly() const { return readOnly_; }
    void EnableLocalButton(bool enable);
    DiscoveryListWidget* list() const { return list_; }
    QLineEdit* typed() const { return typed_; }
    QPushButton* localButton() const { return local_; }
    QPushButton* connectButton() const { return connect_; }
    void reject() override;
    // Where the service program is looked for (the local button needs it).
    static std::string ServiceProgram();

private:
    void OnUpdate(unsigned hint) override;
    void OnConnect();
    void OnLocal();
    void ConnectTo(const std::string& address);
    void Rebind();
    QuorvexCoreMgr& document_;
    platform::Clock& clock_;
    bool controllerLost_;
    std::shared_ptr<core::QVController> own_;
    DiscoveryListWidget* list_;
    QLineEdit* typed_;
    QPushButton* search_;
    QPushButton* broadcast_;
    QPushButton* connect_;
    QPushButton* local_;
    bool listHadFocus_ = true;
    bool incomingReadOnly_ = false;
    bool readOnly_ = false;
    bool connecting_ = false;
    QPointer<WaitDialog> wait_;
};

// The windows of the controller selection commands.
void RegisterControllerDialogs(DialogFactories& factories);

}  // namespace console
