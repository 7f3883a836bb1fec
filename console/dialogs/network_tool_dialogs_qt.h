#pragma once
// The tools that act on several controllers of the network at once, each
// row's outcome in its status column: the access-code change on every
// chosen controller, and the network test sheet (the system test and the
// battery test started and read on each).

#include <optional>
#include <string>

#include "console/dialogs/access_code_dialogs_qt.h"
#include "console/dialogs/controller_dialogs_qt.h"
#include "console/dialogs/copy_config.h"
#include "console/dialogs/row_steps.h"
#include "console/dialogs/test_pages.h"

class QComboBox;
class QGridLayout;
class QPushButton;

namespace console {

// The controller list of a network tool: filter, list, progress, search
// and broadcast settings, wired together.
class NetworkListPanel {
public:
    NetworkListPanel(QWidget* owner, QGridLayout* grid, unsigned filterId, unsigned listId, DialogHost& host,
                     platform::Clock& clock, core::QVController* controller, bool withDate);
    DiscoveryListWidget* list() const { return list_; }
    // Adds an action button below search and broadcast settings.
    void AddButton(QPushButton* button);
    void StopSearch();

private:
    QGridLayout* grid_;
    DiscoveryListWidget* list_;
    QComboBox* filter_;
    int nextButtonRow_ = 3;
};

// Template 2302: filter 2309, list 2308, progress 2310, search 2311,
// broadcast settings 2336, change 2306.
class NetChangePassword : public RunnerDialog {
public:
    static constexpr unsigned kTemplateId = 2302;
    NetChangePassword(core::QVController* controller, NetCodeCalls calls, DialogHost& host, platform::Clock& clock,
                      QWidget* parent = nullptr);
    ~NetChangePassword() override;
    DiscoveryListWidget* list() const { return panel_->list(); }
    QPushButton* changeButton() const { return change_; }
    // The code prompts (a test answers them): the controllers' current
    // code, then the new one; none when cancelled.
    std::function<std::optional<std::string>()> askCurrentCode;
    std::function<std::optional<std::string>()> askNewCode;
    void Change();
    void reject() override;

private:
    NetCodeCalls calls_;
    RowSteps steps_;
    std::unique_ptr<NetworkListPanel> panel_;
    QPushButton* change_;
};

// Template 2301: the source (filter 2305, list 2302) and the targets
// (filter 2306, list 2304 with status, search 2311, broadcast settings
// 2336, progress 2310); copy 2303.
class NetCopyConfig : public RunnerDialog {
public:
    static constexpr unsigned kTemplateId = 2301;
    static constexpr int kSourceTickMs = 500;
    NetCopyConfig(core::QVController* controller, CopyConfigCalls calls, DialogHost& host, platform::Clock& clock,
                  QWidget* parent = nullptr);
    ~NetCopyConfig() override;
    DiscoveryListWidget* targets() const { return panel_->list(); }
    ScrollessList* sources() const { return sources_; }
    CopyConfig& presenter() { return copy_; }
    // The targets' code (a test answers it); none when cancelled.
    std::function<std::optional<std::string>()> askCode;
    void Copy();
    // One pass of the source timer.
    void FillSources();
    void reject() override;
    void accept() override;

private:
    void ShowSources();
    void UpdateCopyButton();
    CopyConfig copy_;
    std::unique_ptr<NetworkListPanel> panel_;
    QComboBox* sourceFilter_;
    ScrollessList* sources_;
    QPushButton* copyButton_;
    QTimer sourceTimer_;
    std::vector<SourceRow> sourceRows_;
    std::string filterText_;
    bool firstPass_ = true;
};

// Templates 2313 (system) and 2312 (battery): filter 2309, list 2301
// (host, address, date, status with its icon), search 2311, broadcast
// settings 2336, start 2319, read results 2331.
class TestNetPage : public QWidget {
public:
    TestNetPage(UpsTest test, core::QVController* controller, NetTestCalls calls, DialogHost& host,
                platform::Clock& clock, QWidget* parent);
    ~TestNetPage() override;
    DiscoveryListWidget* list() const { return panel_->list(); }
    // The code prompt (a test answers it); none when cancelled.
    std::function<std::optional<std::string>()> askCode;
    void Start();
    void ReadResults();
    void StopSearch() { panel_->StopSearch(); }

private:
    void Write(size_t row, const RowStatus& status);
    UpsTest test_;
    NetTestCalls calls_;
    std::unique_ptr<RequestRunner> runner_;
    RowSteps steps_;
    std::unique_ptr<NetworkListPanel> panel_;
    QPushButton* start_;
    QPushButton* read_;
};

// The network test sheet: OK hidden, Cancel labelled "Close".
class TestNetSheet : public QVPropertySheet {
public:
    TestNetSheet(core::QVController* controller, NetTestCalls calls, const std::string& caption, DialogHost& host,
                 platform::Clock& clock, QWidget* parent = nullptr, int selectPage = 0);
    ~TestNetSheet() override;
    TestNetPage* page(int index) const { return index == 0 ? system_ : battery_; }
    void reject() override;

private:
    TestNetPage* system_;
    TestNetPage* battery_;
};

// The windows of the network tools.
void RegisterNetworkToolDialogs(DialogFactories& factories);

}  // namespace console
