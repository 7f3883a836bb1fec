#pragma once
// The power graph in a window: paints the graph through an off-screen
// picture, keeps a scroll bar under the time axis in step with the graph's
// window, and scrolls with the keys.

#include <QWidget>

#include "console/controls/power_graph.h"

class QScrollBar;
class QTimer;

namespace console {

class PowerGraphWidget : public QWidget {
public:
    explicit PowerGraphWidget(QWidget* parent = nullptr);
    PowerGraph& graph() { return graph_; }
    QScrollBar* scrollBar() const { return bar_; }
    // The target is applied 40 ms later, once.
    void StartAutoScroll(int position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SyncBar();
    void OnBarAction(int action);

    PowerGraph graph_;
    QScrollBar* bar_;
    QTimer* autoScroll_;
};

}  // namespace console
