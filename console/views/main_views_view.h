#pragma once
// The main views in the splitter's upper row.
// Each paints its title and the connection's state; the views' own
// drawings (control room, power scope, calendar, alarm list) build on them.

#include <QWidget>

#include "console/app/core_manager.h"
#include "console/views/main_view_base.h"
#include "console/views/main_view_state.h"

namespace console {

class MainViewWidget : public QWidget, public DocumentView {
public:
    MainViewWidget(MainViewKind kind, QuorvexCoreMgr& document, QWidget* parent);
    ~MainViewWidget() override;
    void OnUpdate(unsigned hintCode) override;
    MainViewKind kind() const { return state_.kind(); }
    // The base every main view shares: hints, menus, commands.
    MainViewPresenter& base() { return base_; }
    // The area under the information bar, where the view draws.
    static constexpr int kTop = 26;
    // What the view shows, for a watcher: "live" (the controller's
    // readings), "lost" (the controller is not reachable) or "waiting".
    std::string LiveState() const;
    // Where the view shows its readings (the input meter, the input table);
    // empty for the calendar. Pictures of the mains on and off differ there.
    QRect ReadingsArea() const;
    // Where the view's own buttons open their windows (the historical
    // view's day and sheet button).
    void UseDialogs(DialogOpener& opener);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QuorvexCoreMgr& document_;
    MainViewState state_;
    // The view's own drawing, over the whole area, where it exists.
    QWidget* content_ = nullptr;
    MainViewPresenter base_;
};


}  // namespace console
