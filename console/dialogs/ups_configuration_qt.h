#pragma once
// The UPS configuration window's views: the painted timings grid under its
// ruler header, the load-segment and service panes, the window around them
// and the inverter option's dialog. Each paints what its presenter says and
// forwards input to it.

#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

#include "console/controls/controls_qt.h"
#include "console/dialogs/access_code_dialogs_qt.h"
#include "console/dialogs/ups_configuration.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QStackedWidget;

namespace console {

// The tree grid of the timings: column 0 the tree, column 1 the bars.
class TimingsGridView : public QWidget {
public:
    static constexpr int kFirstColumnWidth = 210;
    static constexpr int kImageSize = 16;
    static constexpr int kDragTimerMs = 300;
    TimingsGridView(UpsConfiguration& presenter, QWidget* parent = nullptr);
    int rowHeight() const;
    // Where a row is drawn, and its bar.
    QRect RowRect(int row) const;
    QRect BarRect(int row) const;
    QRect ExpandBoxRect(int row) const;
    int RowAt(const QPoint& point) const;
    // The width of the ruler column (the header's).
    int RulerWidth() const;
    void RowsChanged();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void DrawRow(QPainter& painter, int row);
    void DrawImage(QPainter& painter, const QRect& box, int image) const;
    void OnDragTimer();
    void EndRowDrag();

    UpsConfiguration& presenter_;
    TimingsGrid& grid_;
    int barDragRow_ = -1;
    int pressRow_ = -1;
    QPoint pressPoint_;
    bool rowDragging_ = false;
    int dropRow_ = -1;
    QTimer dragTimer_;
};

class LoadSegmentPaneView : public QWidget {
public:
    LoadSegmentPaneView(LoadSegmentPane& pane, QWidget* parent = nullptr);
    void Show();

private:
    LoadSegmentPane& pane_;
    QLabel* segment_;
    QLabel* loads_;
    QLabel* battery_;
    QRadioButton* modes_[3];
    NumSpinBox* hours_;
    NumSpinBox* minutes_;
    NumSpinBox* restart_;
    bool showing_ = false;
};

class ServicePaneView : public QWidget {
public:
    ServicePaneView(ServicePane& pane, QWidget* parent = nullptr);
    void Show();

private:
    ServicePane& pane_;
    QLabel* host_;
    QLabel* address_;
    QLabel* role_;
    QLabel* segment_;
    QLabel* battery_;
    NumSpinBox* countdownHours_;
    NumSpinBox* countdownMinutes_;
    NumSpinBox* shutdownHours_;
    NumSpinBox* shutdownMinutes_;
    bool showing_ = false;
};

// Template 2109: the shutdown-inverter option, check box 2151.
class CAOptionDlg : public QvDialog {
public:
    static constexpr unsigned kTemplateId = 2109;
    CAOptionDlg(bool shutdownInverter, QWidget* parent = nullptr);
    bool GetShutdownInverter() const;

private:
    QCheckBox* check_;
};

// Template 2702. Start() opens the transaction; the window closes itself
// once it is closed again.
class UPSConfigurationDialog : public RunnerDialog {
public:
    static constexpr unsigned kTemplateId = 2702;
    static constexpr int kBatteryPollMs = 500;
    UPSConfigurationDialog(TimingSource& source, BatteryTimeReader battery, DialogHost& host, QWidget* parent = nullptr);
    ~UPSConfigurationDialog() override;
    void Start();
    UpsConfiguration& presenter() { return *presenter_; }
    TimingsGridView* grid() const { return grid_; }
    RulerHeader* header() const { return header_; }
    LoadSegmentPaneView* loadPane() const { return loadPane_; }
    ServicePaneView* servicePane() const { return servicePane_; }
    void accept() override;
    void reject() override;
    // Told of the frame's shutdown menu after a save; a test records it.
    std::function<void(bool on)> enableMenu3;
    // The inverter option's dialog (a test answers it).
    std::function<std::optional<bool>(bool current)> inverterOption;
    std::function<bool(const std::string& text)> askYesNo;
    std::function<bool(const std::string& text)> askOkCancel;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Refresh();
    void UpdateRuler();

    std::unique_ptr<UpsConfiguration> presenter_;
    TimingsGridView* grid_ = nullptr;
    RulerHeader* header_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QStackedWidget* panes_ = nullptr;
    LoadSegmentPaneView* loadPane_ = nullptr;
    ServicePaneView* servicePane_ = nullptr;
    QComboBox* scale_ = nullptr;
    QLabel* controller_ = nullptr;
    QPushButton* save_ = nullptr;
    QTimer battery_;
    bool closing_ = false;
};

// The window of the UPS configuration command.
void RegisterUpsConfigurationDialogs(DialogFactories& factories);

}  // namespace console
