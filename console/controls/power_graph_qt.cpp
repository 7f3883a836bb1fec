/*
 * Shows a PowerGraph in a Qt widget with a horizontal scroll bar and a single-shot auto-scroll
 * timer. Bar actions, keys and timer ticks change the graph's position, and SyncBar then copies
 * the graph's scroll state back into the bar with the bar's signals blocked. Painting renders the
 * graph to an image and places the bar under the time axis.
 */
#include "console/controls/power_graph_qt.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include "console/controls/chart_qt.h"

namespace console {

PowerGraphWidget::PowerGraphWidget(QWidget* parent)
    : QWidget(parent), bar_(new QScrollBar(Qt::Horizontal, this)), autoScroll_(new QTimer(this)) {
    setFocusPolicy(Qt::StrongFocus);
    // actionTriggered is emitted before the bar applies the move, so the graph decides the new
    // position.
    connect(bar_, &QScrollBar::actionTriggered, this, [this](int action) { OnBarAction(action); });
    autoScroll_->setSingleShot(true);
    autoScroll_->setInterval(40);
    connect(autoScroll_, &QTimer::timeout, this, [this] {
        graph_.AutoScrollTick();
        SyncBar();
        update();
    });
}

void PowerGraphWidget::StartAutoScroll(int position) {
    graph_.StartAutoScroll(position);
    autoScroll_->start();
}

void PowerGraphWidget::SyncBar() {
    const GraphScroll& scroll = graph_.Scroll();
    // Blocking signals stops these setters from sending actions back into the graph.
    const QSignalBlocker block(bar_);
    bar_->setRange(scroll.minimum, scroll.maximum);
    // The page and single step are held to at least 1 even when the span or tick step is 0.
    bar_->setPageStep(std::max(scroll.page, 1));
    bar_->setSingleStep(std::max(graph_.TickStep(), 1));
    bar_->setValue(scroll.position);
}

void PowerGraphWidget::OnBarAction(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: graph_.OnScroll(GraphScrollRequest::LineLeft); break;
    case QAbstractSlider::SliderSingleStepAdd: graph_.OnScroll(GraphScrollRequest::LineRight); break;
    case QAbstractSlider::SliderPageStepSub: graph_.OnScroll(GraphScrollRequest::PageLeft); break;
    case QAbstractSlider::SliderPageStepAdd: graph_.OnScroll(GraphScrollRequest::PageRight); break;
    case QAbstractSlider::SliderToMinimum: graph_.OnScroll(GraphScrollRequest::Top); break;
    case QAbstractSlider::SliderToMaximum: graph_.OnScroll(GraphScrollRequest::Bottom); break;
    case QAbstractSlider::SliderMove: graph_.OnScroll(GraphScrollRequest::Thumb, bar_->sliderPosition()); break;
    default: return;
    }
    // The bar shows the graph's position, not the one it would have moved to.
    QTimer::singleShot(0, this, [this] { SyncBar(); });
    update();
}

void PowerGraphWidget::paintEvent(QPaintEvent*) {
    // The height passed to the renderer is at least 16.
    const QImage picture = RenderChart(graph_, width(), height() > 15 ? height() : 16);
    QPainter painter(this);
    painter.drawImage(0, 0, picture);
    // The bar lies under the time axis: the layout's x-label area, 15 px below.
    const ChartRect plot = graph_.PlotArea();
    // For a height of 700 the bar's top is 700-10-30=660.
    const int barTop = height() - height() / 70 - 30;
    bar_->setGeometry(plot.left, barTop, plot.Width(), 15);
    SyncBar();
}

void PowerGraphWidget::keyPressEvent(QKeyEvent* event) {
    GraphKey key = GraphKey::Other;
    // Left and Down stay Other, so the graph ignores them and they pass to QWidget.
    switch (event->key()) {
    case Qt::Key_PageUp: key = GraphKey::PageUp; break;
    case Qt::Key_PageDown: key = GraphKey::PageDown; break;
    case Qt::Key_End: key = GraphKey::End; break;
    case Qt::Key_Home: key = GraphKey::Home; break;
    case Qt::Key_Up: key = GraphKey::Up; break;
    case Qt::Key_Right: key = GraphKey::Right; break;
    default: break;
    }
    if (graph_.OnKey(key)) {
        SyncBar();
        update();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace console
