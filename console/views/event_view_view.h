#pragma once
// The event view under the main view: the list of active alarms drawn with
// its severity icons, and the button that opens the logs.

#include <QWidget>
#include <functional>
#include <memory>

#include "console/app/core_manager.h"
#include "console/views/event_view_presenter.h"

class QPushButton;
class QScrollBar;
class QTimer;

namespace core {
class QVPreferences;
}

namespace console {

class PlayerAlarmSound;

class EventView : public QWidget, public DocumentView {
public:
    static constexpr int kListWidth = 650;
    static constexpr int kButtonX = 660;
    static constexpr int kHeaderHeight = 20;
    static constexpr int kRowHeight = 18;
    static constexpr int kColumnWidths[3] = {100, 180, 370};

    // sound: null for the real player. command: runs a main-view command
    // (the log button's).
    EventView(QuorvexCoreMgr& document, core::QVPreferences& preferences, AlarmSound* sound,
              std::function<void(unsigned)> command, QWidget* parent);
    ~EventView() override;
    void OnUpdate(unsigned hintCode) override;

    const EventViewPresenter& presenter() const { return *presenter_; }
    // A source read in place of the controller's (tests without a service).
    void SetSource(EventSource* source) { sourceOverride_ = source; }
    QPushButton* logButton() const { return logButton_; }
    QScrollBar* scrollBar() const { return scroll_; }
    // Whether the log sheet can be opened; the frame sets it once the sheet
    // exists (until then the button stays disabled).
    std::function<bool()> logSheetExists;
    // The list's area under the header, where the rows are drawn, and its
    // texts' column (without the times, which change by the second).
    QRect RowsArea() const;
    QRect TextsArea() const;
    // The centre of the icon of the r-th row shown, in the view.
    static QPoint IconCentre(int row);
    // The colour each image is drawn in.
    static QColor ImageColour(int image);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    EventSource* Source();
    std::string Now() const;
    void Sync();
    void PlaceScrollBar();
    void FetchTexts();

    QuorvexCoreMgr& document_;
    core::QVPreferences& preferences_;
    std::unique_ptr<PlayerAlarmSound> player_;
    AlarmSound* sound_;
    std::unique_ptr<EventViewPresenter> presenter_;
    core::QVController* sourceController_ = nullptr;
    // Shared with a text request on the worker.
    std::shared_ptr<EventSource> source_;
    EventSource* sourceOverride_ = nullptr;
    CachedTextSource texts_;
    bool textsInFlight_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QPushButton* logButton_ = nullptr;
    QScrollBar* scroll_ = nullptr;
    QTimer* soundTimer_ = nullptr;
};

}  // namespace console
