#pragma once
// The historical main view: a year as twelve calendar months, coloured by
// the categories of the controller's events, a legend whose check boxes
// filter them, year buttons, and the button of the historical data sheet.
// What it shows and when it scans is its presenter's; the view paints,
// places the controls and runs the presenter's timers.

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "console/app/core_manager.h"
#include "console/views/historical.h"

class QCheckBox;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTimer;

namespace core {
class QVPreferences;
}

namespace console {

class HistMonthWidget;

class HistoricalViewWidget : public QWidget, public DocumentView, public TimerHost {
public:
    // top: the height of the frame's bar over the view; preferences keep the
    // filter (null: not kept).
    HistoricalViewWidget(QuorvexCoreMgr& document, core::QVPreferences* preferences, int top, QWidget* parent);
    ~HistoricalViewWidget() override;

    void OnUpdate(unsigned hintCode) override;
    void StartTimer(unsigned id, int milliseconds) override;
    void StopTimer(unsigned id) override;

    // Reads from this source instead of the document's controller (tests,
    // tools); null goes back to the controller.
    void UseSource(HistorySource* source);

    HistoricalPresenter& presenter() { return presenter_; }
    const HistoricalPresenter& presenter() const { return presenter_; }
    HistMonthWidget* month(int index) const { return months_[static_cast<size_t>(index)]; }
    QCheckBox* filterBox(int bit) const { return filters_[static_cast<size_t>(bit)]; }
    QPushButton* sheetButton() const { return sheetButton_; }
    QPushButton* previousYearButton() const { return previousYear_; }
    QPushButton* nextYearButton() const { return nextYear_; }
    QLineEdit* yearBox() const { return yearBox_; }
    bool TimerRunning(unsigned id) const;

    // The legend's colour square of a category row.
    QRect LegendSquare(int row) const;

    // The year process-wide: kept while views come and go.
    static HistoricalMemory& Memory();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void EnsureControls();
    void PlaceControls();
    void ShowControls(bool show);
    void Refresh();
    void TakeSource();
    void PaintLegend(QPainter& painter);

    QuorvexCoreMgr& document_;
    int top_;
    HistoricalPresenter presenter_;
    // Shared with a reading on the worker, which may end after a switch.
    std::shared_ptr<CoreHistorySource> coreSource_;
    QPointer<QMessageBox> warningBox_;
    core::QVController* sourceController_ = nullptr;
    HistorySource* testSource_ = nullptr;
    std::map<unsigned, QTimer*> timers_;
    std::array<HistMonthWidget*, HistoricalPresenter::kMonthCount> months_{};
    std::array<QCheckBox*, HistoricalPresenter::kFilterBoxes> filters_{};
    QPushButton* sheetButton_ = nullptr;
    QPushButton* previousYear_ = nullptr;
    QPushButton* nextYear_ = nullptr;
    QLineEdit* yearBox_ = nullptr;
    QProgressBar* progress_ = nullptr;
    bool placed_ = false;
};

}  // namespace console
