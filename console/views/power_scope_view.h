#pragma once
// The power scope's window: a 200 ms timer composes the picture off-screen
// (diagram, readings, meters, dots, balloon) and shows it; a second timer
// plays the battery clip at 30 frames a second. Clicks toggle the balloon.

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "console/app/core_manager.h"
#include "console/views/live_connection.h"
#include "console/views/power_scope.h"

namespace console {

class PowerScopeView : public QWidget, public DocumentView {
public:
    PowerScopeView(QuorvexCoreMgr& document, QWidget* parent);
    ~PowerScopeView() override;
    void OnUpdate(unsigned hintCode) override;

    // Where the live values come from (the controller's unless a test gives
    // its own): the meters, the status entries (false when none were read;
    // blocked: entry 30 is set), the extended entries 0 or 1 set.
    std::function<MeterReadings()> readMeters;
    std::function<bool(bool& blocked)> readStatus;
    std::function<bool()> readExtendedAlarm;

    // One tick of the 200 ms timer (public for tests).
    void Tick();
    // Holds the picture still, as while a modal dialog of the view runs.
    void SetPaintGuard(bool on) { scope_.SetPaintGuard(on); }
    PowerScope& scope() { return scope_; }
    const PowerScope& scope() const { return scope_; }
    const QImage& frame() const { return frame_; }
    int clipFrame() const { return clipFrame_; }
    PowerScopeFacts Facts() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // A menu that opens anywhere in the program closes the balloon.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Refresh(unsigned hint);
    void Compose(bool withDots);
    void DrawPicture(QPainter& painter);
    void AfterRefresh();

    QuorvexCoreMgr& document_;
    PowerScope scope_;
    QTimer tick_;
    QTimer clipTimer_;
    QImage frame_;
    QImage background_;
    int backgroundId_ = -1;
    int backgroundKind_ = -1;
    QImage clipStrip_;
    int clipStripId_ = 0;
    int clipFrame_ = 0;
    LiveConnection connection_;
};

}  // namespace console
