#pragma once
// The control room's window: the picture with the four reading tables, or
// the message picture while there is nothing to read. It refreshes the
// document's snapshot cache itself when core reports new data.

#include <QWidget>
#include <functional>
#include <memory>

#include "console/app/core_manager.h"
#include "console/views/control_room.h"
#include "console/views/live_connection.h"

namespace console {

class ControlRoomView : public QWidget, public DocumentView {
public:
    ControlRoomView(QuorvexCoreMgr& document, QWidget* parent);
    ~ControlRoomView() override;
    void OnUpdate(unsigned hintCode) override;

    // Where the live meters come from (the controller's meter set unless a
    // test gives its own).
    std::function<MeterReadings()> readMeters;
    // Reads the two counters (time on battery, transfers to battery) of the
    // controller; runs on the document's worker, false when unanswered.
    std::function<bool(core::QVController* controller, int32_t& timeOnBattery, int32_t& onBatteryCount)>
        readCounters;

    void RefreshMeters(int hint);
    const ControlRoom& room() const { return room_; }
    bool ShowsReadings() const;
    // The message picture's text id (0 while the readings show).
    unsigned MessageId() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ControlRoomFacts Facts(const MeterReadings& readings) const;
    bool Unsupported() const;
    bool CanRead() const;
    void RequestCounters();
    void Rebuild(int hint);

    QuorvexCoreMgr& document_;
    ControlRoom room_;
    bool listsReady_ = false;
    LiveConnection connection_;
    // The counters as last read; one reading at a time.
    int32_t timeOnBattery_ = 0;
    int32_t onBatteryCount_ = 0;
    bool countersInFlight_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The panel of the input table, in the view.
QRect ControlRoomInputPanel();

// The pictures behind the tables and behind the message, drawn by code.
void DrawControlRoomPicture(QPainter& painter, const QRect& area);
void DrawMessagePicture(QPainter& painter, const QRect& area);

}  // namespace console
