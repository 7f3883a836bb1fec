#pragma once
// The power graph window: the meter log over time on five pages (input,
// output, battery, frequency, load). The last seven days load through the
// request runner while the window opens; one worker then fetches the whole
// log and every page is rebuilt from it. Closing cancels that fetch and the
// window stays, under a wait window, until the worker is done; nothing
// waits on the window thread.

#include <QDialog>
#include <QWidget>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/controls/power_graph_qt.h"
#include "console/dialogs/dialog_base_qt.h"
#include "console/dialogs/dialog_opener_qt.h"
#include "console/dialogs/graph_log_fetch.h"
#include "console/dialogs/power_graph_pages.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;

namespace core {
class QVController;
}

namespace console {

// What the window asks of core; each call may wait for the service and
// throw. Records and events are copies, so the window never reads core's
// lists while the worker fetches.
struct PowerGraphCalls {
    // Phase counts and the event log, once, off the window thread.
    std::function<void()> prepare;
    std::function<int()> inputPhases;
    std::function<int()> outputPhases;
    std::function<std::vector<core::QVMeterLogRecord>(long from, long to)> fetch;
    std::function<std::vector<core::CompressLogDataType>()> events;
    // Core's fetch stops after its current request.
    std::function<void(bool cancel)> cancel;
    // The service empties its meter log.
    std::function<void()> clear;
    std::function<std::time_t()> now = [] { return std::time(nullptr); };
};
// Over the controller's meter and event logs.
PowerGraphCalls CorePowerGraphCalls(core::QVController* controller);

// The legend panel: swatches of the spans, the off-scale dots and the
// phase colours.
class GraphLegendPanel : public QWidget {
public:
    static constexpr int kWidth = 427;
    static constexpr int kHeight = 49;
    explicit GraphLegendPanel(QWidget* parent);
    // The middle of the swatch of a column (0..2) and row (0..1).
    QPoint SwatchCentre(int column, int row) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int columns_[3] = {20, 220, 340};
};

// The small legend tab: the panel opens above it while the mouse rests on
// it, and only while its window is the active one.
class GraphLegendTab : public QWidget {
public:
    GraphLegendTab(QWidget* parent, GraphLegendPanel* panel);
    bool hovering() const { return hover_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void PlacePanel();
    GraphLegendPanel* panel_;
    bool hover_ = false;
};

// One page: its graph, the value range edits and the legend.
class PowerGraphPage : public QWidget {
public:
    PowerGraphPage(GraphPage page, int phases, QWidget* parent = nullptr);
    GraphPage kind() const { return page_; }
    PowerGraphWidget* graphWidget() const { return graph_; }
    PowerGraph& graph() { return graph_->graph(); }
    QSpinBox* minimumEdit() const { return min_; }
    QSpinBox* maximumEdit() const { return max_; }
    GraphLegendTab* legendTab() const { return legendTab_; }
    GraphLegendPanel* legendPanel() const { return legend_; }
    const GraphRangeEdits& range() const { return range_; }

    void Rebuild(const std::vector<const core::QVMeterLogRecord*>& records,
                 const std::vector<core::CompressLogDataType>& events, std::time_t now, bool clear, bool keepPosition);
    void SetScale(int code);
    void LoadValueRange();
    // Stores the range and empties the graph.
    void SaveValueRange();

private:
    void ShowRange();
    void OnMinEdited();
    void OnMaxEdited();

    GraphPage page_;
    int phases_;
    int scale_ = kScaleWeeks;
    bool ready_ = false;
    PowerGraphWidget* graph_;
    QSpinBox* min_;
    QSpinBox* max_;
    QTimer* maxCheck_;
    GraphRangeEdits range_;
    GraphLegendPanel* legend_;
    GraphLegendTab* legendTab_;
};

class PowerGraphDialog : public QvDialog {
public:
    static constexpr unsigned kTemplate = 1036;
    static constexpr int kPageCount = 5;
    static constexpr long kFirstSpan = 604800;  // seven days
    static constexpr int kStartFetchMs = 500;   // timer 1036
    static constexpr int kPollMs = 1000;        // timer 2
    static constexpr int kClosingPollMs = 300;
    static constexpr int kWorkerDelayMs = 300;

    PowerGraphDialog(PowerGraphCalls calls, DialogHost& host, QWidget* parent = nullptr);
    ~PowerGraphDialog() override;

    QTabWidget* tabs() const { return tabs_; }
    PowerGraphPage* page(int index) const { return pages_[static_cast<size_t>(index)]; }
    QComboBox* scaleList() const { return scale_; }
    QComboBox* penList() const { return pen_; }
    QCheckBox* failuresBox() const { return failures_; }
    QPushButton* clearButton() const { return clear_; }
    bool pagesBuilt() const { return built_; }
    bool workerStarted() const { return fetch_.started(); }
    bool wholeLogLoaded() const { return wholeLoaded_; }
    bool closing() const { return closing_; }

    void OnScaleChange();
    void OnPenSizeChange();
    void OnShowPowerFailures();
    void OnDefaults();
    // Asks first; the service empties its log and the pages show the empty
    // graph at the newest end.
    void OnClearLog();
    void CopyToClipboard();
    void SaveAsBitmap();
    QImage PagePicture(int index);
    void reject() override;
    void accept() override { reject(); }

    // Asked of the operator; tests script them.
    std::function<bool(const std::string& question)> confirm;
    std::function<std::string()> chooseFile;
    std::function<void(const std::string& text)> showWarning;

private:
    struct FirstLoad {
        int inputPhases = 1;
        int outputPhases = 1;
        std::vector<core::QVMeterLogRecord> records;
        std::vector<core::CompressLogDataType> events;
    };
    void Loaded(FirstLoad& load);
    void BuildPages(int inputPhases, int outputPhases);
    void RebuildAll(bool clear, bool keepPosition);
    void StartWorker();
    void OnPoll();
    void FinishClosing();
    void PageChanged(int index);
    void EnableLogCommands();

    PowerGraphCalls calls_;
    DialogHost& host_;
    std::unique_ptr<RequestRunner> runner_;
    GraphLogFetch fetch_;
    std::vector<core::QVMeterLogRecord> records_;
    std::vector<core::CompressLogDataType> events_;
    std::vector<PowerGraphPage*> pages_;
    QTabWidget* tabs_;
    QComboBox* scale_;
    QComboBox* pen_;
    QCheckBox* failures_;
    QPushButton* defaults_;
    QPushButton* clear_;
    QPushButton* copy_;
    QPushButton* save_;
    QTimer* startFetch_;
    QTimer* poll_;
    QPointer<WaitDialog> closingWait_;
    int current_ = 0;
    bool built_ = false;
    bool wholeLoaded_ = false;
    bool finished_ = false;
    bool closing_ = false;
    bool countedBusy_ = false;
};

// The window of the power graph command.
void RegisterPowerGraphDialog(DialogFactories& factories);

}  // namespace console
