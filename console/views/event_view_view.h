#pragma once
// The event view under the main view: the list of active alarms drawn with
// its severity icons, and the button that opens the logs.

#include <QWidget>
#include <functional>
#include <memory>

#include "console/app/core_manager.h"
#include "console/views/event_view_presenter.h"

class QPushButton;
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
    // The centre of row r's icon, in the view.
    static QPoint IconCentre(int row);
    // The colour each image is drawn in.
    static QColor ImageColour(int image);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    EventSource* Source();
    std::string Now() const;
    void Sync();

    QuorvexCoreMgr& document_;
    core::QVPreferences& preferences_;
    std::unique_ptr<PlayerAlarmSound> player_;
    AlarmSound* sound_;
    std::unique_ptr<EventViewPresenter> presenter_;
    core::QVController* sourceController_ = nullptr;
    std::unique_ptr<EventSource> source_;
    EventSource* sourceOverride_ = nullptr;
    QPushButton* logButton_ = nullptr;
    QTimer* soundTimer_ = nullptr;
};

}  // namespace console
