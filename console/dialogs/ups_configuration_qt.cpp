/*
 * Qt views over the UPS configuration presenter. TimingsGridView paints the TimingsGrid model's
 * rows and turns mouse and key input into model calls, telling the presenter when a bar changes.
 * The two pane views copy LoadSegmentPane and ServicePane state into widgets and send the
 * operator's edits back. UPSConfigurationDialog builds the presenter's Ui callbacks, lays out the
 * window and sends Save and Cancel to the presenter, which closes the window through ui.close.
 * Each Show sets showing_ first, so the widgets' own change signals do not echo back into the
 * pane. The registered factory builds a TimingSource per request, then runs construction, Start
 * and exec in that order.
 */
#include "console/dialogs/ups_configuration_qt.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include "console/app/core_manager.h"
#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/confirmations_qt.h"
#include "core/objects/controller.h"

namespace console {

namespace {

// Background of the odd rows; even rows use the palette's base colour.
constexpr uint32_t kOddRowColour = 0xF1F1F1;
constexpr uint32_t kTreeLineColour = 0xC0C0C0;
constexpr uint32_t kExpandBoxColour = 0xC6C6C6;
// The bar inside its cell: 5 pixels in from the left, 2 from top and bottom.
constexpr int kBarInsetX = kRulerInset;
constexpr int kBarInsetY = 2;
constexpr int kTextMargin = 2;

// The label's object name carries its control id, the same id scheme Refresh uses to find buttons
// with findChild.
QLabel* Field(QWidget* parent, unsigned id) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::number(id));
    return label;
}

// Both the spin and its inner edit are named, the edit with an "_edit" suffix. Whole numbers only,
// stepping by 1 within [minimum, maximum].
NumSpinBox* Spin(QWidget* parent, unsigned id, int minimum, int maximum) {
    auto* spin = new NumSpinBox(parent);
    spin->setObjectName(QString::number(id));
    spin->edit()->setObjectName(QString::number(id) + "_edit");
    spin->spin().SetDecimals(0);
    spin->SetRangeAndStep(minimum, maximum, 1);
    return spin;
}

// The spin's text as a number, as its edit shows it.
int SpinValue(NumSpinBox* spin) { return static_cast<int>(spin->GetValue()); }

// Writes only when the value differs, so an unchanged value does not fire textChanged again. An
// empty edit is rewritten even when GetValue already matches, so the edit always shows a number.
void SetSpin(NumSpinBox* spin, int value) {
    if (SpinValue(spin) != value || spin->edit()->text().isEmpty()) spin->SetValue(value);
}

// Hours and minutes side by side.
QWidget* TimePair(QWidget* parent, NumSpinBox* hours, NumSpinBox* minutes) {
    // Zero margins keep the pair level with the form's single-widget rows.
    auto* pair = new QWidget(parent);
    auto* row = new QHBoxLayout(pair);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(hours);
    row->addWidget(minutes);
    return pair;
}

}  // namespace

// ---- The grid ----------------------------------------------------------------

TimingsGridView::TimingsGridView(UpsConfiguration& presenter, QWidget* parent)
    : QWidget(parent), presenter_(presenter), grid_(presenter.grid()) {
    // StrongFocus lets the arrow, Return and Escape keys reach keyPressEvent. Mouse tracking
    // delivers moves without a button held.
    setObjectName(QStringLiteral("4097"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // The timer drives edge scrolling and auto-expanding while a row is being dragged.
    dragTimer_.setInterval(kDragTimerMs);
    connect(&dragTimer_, &QTimer::timeout, this, [this] { OnDragTimer(); });
}

// Every geometry helper derives from this, so rows follow the font. For example, a font height of
// 13 gives rows of 17 pixels.
int TimingsGridView::rowHeight() const { return fontMetrics().height() + 4; }

// Rows are stacked from y 0 with no header inside the widget. With 17-pixel rows, row 3 spans y 51
// to 67.
QRect TimingsGridView::RowRect(int row) const { return QRect(0, row * rowHeight(), width(), rowHeight()); }

// The ruler column is whatever lies right of the first column, clamped at 0 when the widget is
// narrower than that column.
int TimingsGridView::RulerWidth() const { return std::max(width() - kFirstColumnWidth, 0); }

// The bar loses the vertical inset at both top and bottom, so a 17-pixel row gives a 13-pixel bar.
// Its width is clamped at 0.
QRect TimingsGridView::BarRect(int row) const {
    const QRect r = RowRect(row);
    return QRect(kFirstColumnWidth + kBarInsetX, r.top() + kBarInsetY, std::max(RulerWidth() - kBarInsetX, 0),
                 r.height() - 2 * kBarInsetY);
}

// Returns a null rect for a missing node or a leaf; callers test isNull or contains on it. The box
// is centred on the column of the node's indent minus one. With an image size of 16, side is 11,
// and indent 1 puts the centre at x 8.
QRect TimingsGridView::ExpandBoxRect(int row) const {
    const TreeNode* node = grid_.NodeAt(row);
    if (node == nullptr || !node->HasChildren()) return QRect();
    const int side = kImageSize / 2 + 3;
    const int centreX = (node->indent() - 1) * kImageSize + kImageSize / 2;
    const QRect r = RowRect(row);
    return QRect(centreX - side / 2, r.center().y() - side / 2, side, side);
}

// Returns -1 above the top, for a zero row height, or past the last row; callers treat -1 as no
// row.
int TimingsGridView::RowAt(const QPoint& point) const {
    if (point.y() < 0 || rowHeight() <= 0) return -1;
    const int row = point.y() / rowHeight();
    return row < static_cast<int>(grid_.rowCount()) ? row : -1;
}

QSize TimingsGridView::sizeHint() const {
    // At least 8 rows tall, with 360 pixels of ruler beyond the first column.
    return QSize(kFirstColumnWidth + 360, std::max<int>(static_cast<int>(grid_.rowCount()), 8) * rowHeight());
}

// The minimum height covers every row, so the resizable scroll area scrolls instead of squeezing
// them. Call this after anything that changes which rows exist: toggle, expand or drop.
void TimingsGridView::RowsChanged() {
    setMinimumHeight(static_cast<int>(grid_.rowCount()) * rowHeight());
    updateGeometry();
    update();
}

// Paints every row on each event, whatever region was exposed.
void TimingsGridView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    for (int row = 0; row < static_cast<int>(grid_.rowCount()); ++row) DrawRow(painter, row);
}

// Draws an outlet strip for the segment icons and a screen on a foot for all others. save and
// restore keep this pen and brush out of DrawRow.
void TimingsGridView::DrawImage(QPainter& painter, const QRect& box, int image) const {
    painter.save();
    painter.setPen(Qt::black);
    const QRect inner = box.adjusted(2, 3, -2, -3);
    switch (image) {
    case kImageSelectedSegment:
    case kImageSegment:
    case kImageLocked:
        // An outlet strip.
        painter.setBrush(image == kImageSelectedSegment ? palette().highlight().color()
                         : image == kImageLocked       ? QColor(0xA0, 0xA0, 0xA0)
                                                       : QColor(0xE8, 0xE8, 0xE8));
        painter.drawRect(inner);
        painter.drawPoint(inner.left() + 3, inner.center().y());
        painter.drawPoint(inner.right() - 3, inner.center().y());
        break;
    default: {
        // A screen on a foot; the controller's is filled.
        const QRect screen(inner.left(), inner.top() - 1, inner.width(), inner.height() - 2);
        painter.setBrush(image == kImageController ? QColor(0x20, 0x60, 0xC0) : QColor(0xFF, 0xFF, 0xFF));
        painter.drawRect(screen);
        painter.drawLine(screen.center().x(), screen.bottom(), screen.center().x(), inner.bottom() + 1);
        painter.drawLine(screen.center().x() - 3, inner.bottom() + 1, screen.center().x() + 3, inner.bottom() + 1);
        break;
    }
    }
    painter.restore();
}

// Paints in layers: background, drop highlight, tree lines, expand box, image, text, focus frame,
// then the bar. A later layer covers an earlier one.
void TimingsGridView::DrawRow(QPainter& painter, int row) {
    TreeNode* node = grid_.NodeAt(row);
    if (node == nullptr) return;
    const QRect r = RowRect(row);
    const bool selected = row == grid_.selectedRow();
    const bool root = node->parent() == nullptr;
    const QColor background = row % 2 == 0 ? palette().base().color() : ToQColor(kOddRowColour);
    painter.fillRect(r, background);
    QColor textColour = palette().text().color();
    // While the grid is locked, every root row except the first is drawn in the disabled text
    // colour.
    if (grid_.locked() && root && row > 0) textColour = palette().color(QPalette::Disabled, QPalette::Text);
    // During a row drag, only column 0 of the drop target is tinted.
    if (row == dropRow_ && rowDragging_) painter.fillRect(QRect(0, r.top(), kFirstColumnWidth, r.height()), QColor(0xD0, 0xE0, 0xF8));

    // Tree lines and the expand box.
    const int level = node->indent() - 1;
    painter.setPen(ToQColor(kTreeLineColour));
    if (!root) {
        const int x = (level - 1) * kImageSize + kImageSize / 2;
        const TreeNode* parent = node->parent();
        const bool last = parent->child(parent->childCount() - 1) == node;
        painter.drawLine(x, r.top(), x, last ? r.center().y() : r.bottom());
        painter.drawLine(x, r.center().y(), level * kImageSize + kImageSize - 1, r.center().y());
    }
    // The minus stroke is always drawn. The vertical stroke that makes it a plus appears only when
    // the node is collapsed; an expanded node instead gets a line down toward its children.
    const QRect box = ExpandBoxRect(row);
    if (!box.isNull()) {
        painter.fillRect(box, Qt::white);
        painter.setPen(ToQColor(kExpandBoxColour));
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        painter.setPen(Qt::black);
        const QPoint c = box.center();
        painter.drawLine(c.x() - 2, c.y(), c.x() + 2, c.y());
        if (node->collapsed()) painter.drawLine(c.x(), c.y() - 2, c.x(), c.y() + 2);
        else {
            painter.setPen(ToQColor(kTreeLineColour));
            painter.drawLine(c.x(), box.bottom() + 1, c.x(), r.bottom());
        }
    }
    // The image sits one column right of the node's tree lines, centred vertically.
    const QRect image((level + 1) * kImageSize, r.top() + (r.height() - kImageSize) / 2, kImageSize, kImageSize);
    DrawImage(painter, image, grid_.GetItemIcon(node, selected));

    // Column 0's text.
    const int textLeft = (level + 2) * kImageSize + kTextMargin;
    const QRect label(textLeft, r.top(), std::max(kFirstColumnWidth - textLeft, 0), r.height());
    const QFontMetrics metrics = fontMetrics();
    const std::string text = FitCellText(node->info().text, label.width(), [&metrics](const std::string& t) {
        return metrics.horizontalAdvance(ToQt(t));
    });
    if (selected) {
        painter.fillRect(label, palette().highlight());
        textColour = palette().highlightedText().color();
    }
    painter.setPen(textColour);
    painter.drawText(label.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ToQt(text));
    // The dotted frame marks keyboard focus on column 0 only when the widget itself has focus.
    if (selected && grid_.focusColumn() == 0 && hasFocus()) {
        painter.setPen(QPen(palette().text().color(), 1, Qt::DotLine));
        painter.drawRect(label.adjusted(0, 0, -1, -1));
    }

    // Column 1: the bar against the ruler.
    const QRect bar = BarRect(row);
    // The bar is skipped when the widget is too narrow to hold one.
    if (bar.width() <= 0) return;
    const Percentage& values = node->info().bar;
    // Layout maps the items to pixel spans across the bar's width. Empty spans are skipped; each
    // other span gets its item's colour and a black divider on its right edge.
    for (const Percentage::Segment& segment : values.Layout(bar.width())) {
        if (segment.end <= segment.begin) continue;
        const QRect part(bar.left() + segment.begin, bar.top(), segment.end - segment.begin, bar.height());
        painter.fillRect(part, ToQColor(values.items()[static_cast<size_t>(segment.index)].color));
        painter.setPen(Qt::black);
        painter.drawLine(part.right(), part.top(), part.right(), part.bottom());
    }
    painter.setPen(ToQColor(kTreeLineColour));
    painter.drawRect(bar.adjusted(0, 0, -1, -1));
    // With focus on column 1, the frame surrounds the whole ruler column rather than just the bar.
    if (selected && grid_.focusColumn() == 1 && hasFocus()) {
        painter.setPen(QPen(palette().text().color(), 1, Qt::DotLine));
        painter.drawRect(QRect(kFirstColumnWidth, r.top(), RulerWidth(), r.height()).adjusted(0, 0, -1, -1));
    }
}

// Any other button cancels a row drag in progress. A left press is tested in order: the expand box
// (with 2 pixels of slack) toggles; otherwise the row is selected; a press right of the first
// column may grab a bar divider; a press in column 0 is recorded as a possible row drag.
void TimingsGridView::mousePressEvent(QMouseEvent* event) {
    setFocus();
    if (event->button() != Qt::LeftButton) {
        EndRowDrag();
        return;
    }
    const QPoint point = event->position().toPoint();
    const int row = RowAt(point);
    if (row < 0) return;
    TreeNode* node = grid_.NodeAt(row);
    if (ExpandBoxRect(row).adjusted(-2, -2, 2, 2).contains(point)) {
        grid_.Toggle(node);
        RowsChanged();
        return;
    }
    // Selection comes before the bar test, so one press on an unselected leaf can both select it
    // and, if the selection took, grab a divider.
    if (row != grid_.selectedRow()) grid_.Select(row);
    if (point.x() >= kFirstColumnWidth) {
        // A bar's divider: only rows without computers under them.
        if (!node->HasChildren() && grid_.selectedRow() == row) {
            const QRect bar = BarRect(row);
            node->info().bar.ButtonDown(point.x() - bar.left(), bar.width());
            // barDragRow_ is set only when the bar reports a divider was caught; move and release
            // branch on it.
            if (node->info().bar.dragging()) barDragRow_ = row;
        }
        update();
        return;
    }
    pressRow_ = row;
    pressPoint_ = point;
    update();
}

void TimingsGridView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    // A bar drag takes priority over row dragging. A non-negative MouseMove result means the bar
    // changed. The presenter hears of it before RecalcAll recomputes the other rows.
    if (barDragRow_ >= 0) {
        TreeNode* node = grid_.NodeAt(barDragRow_);
        if (node == nullptr || node->HasChildren()) return;
        const QRect bar = BarRect(barDragRow_);
        if (node->info().bar.MouseMove(point.x() - bar.left(), bar.width()) >= 0) {
            presenter_.PercentageChanged();
            grid_.RecalcAll();
            update();
        }
        return;
    }
    // A row drag starts only after the press moves past the platform's drag distance, and only for
    // rows CanDrag accepts.
    if (pressRow_ < 0 || !(event->buttons() & Qt::LeftButton)) return;
    if (!rowDragging_) {
        if ((point - pressPoint_).manhattanLength() < QApplication::startDragDistance() || !grid_.CanDrag(pressRow_)) return;
        rowDragging_ = true;
        setCursor(Qt::DragMoveCursor);
    }
    dropRow_ = RowAt(point);
    // start restarts a running timer, so it fires only once the cursor has rested for
    // kDragTimerMs, then again each interval while the drag lasts.
    dragTimer_.start();
    update();
}

void TimingsGridView::mouseReleaseEvent(QMouseEvent* event) {
    // On release, a finished bar change is recalculated for its row before the presenter is told.
    // barDragRow_ stays set only while the bar still reports dragging.
    if (barDragRow_ >= 0) {
        TreeNode* node = grid_.NodeAt(barDragRow_);
        if (node != nullptr && node->info().bar.ButtonUp()) {
            grid_.RecalcItem(node);
            presenter_.PercentageChanged();
        }
        if (node == nullptr || !node->info().bar.dragging()) barDragRow_ = -1;
        update();
        return;
    }
    if (rowDragging_) {
        // The target and the dragged row are read before EndRowDrag clears the drag state. The
        // tree is rebuilt only when Drop reports a change.
        const int target = RowAt(event->position().toPoint());
        const int dragged = pressRow_;
        EndRowDrag();
        if (grid_.Drop(dragged, target)) RowsChanged();
    }
    // Reset on every release, whether or not a drag started.
    pressRow_ = -1;
}

// Leaves pressRow_ alone; the Escape path and mouseReleaseEvent reset it themselves.
void TimingsGridView::EndRowDrag() {
    dragTimer_.stop();
    rowDragging_ = false;
    dropRow_ = -1;
    unsetCursor();
    update();
}

void TimingsGridView::OnDragTimer() {
    // The timer stops itself once the drag has ended elsewhere.
    if (!rowDragging_) {
        dragTimer_.stop();
        return;
    }
    // The grid is the scroll area's widget, whose parent is the viewport, so two parents up is the
    // area. -y() is the first visible y in the grid's own coordinates. Within one row of either
    // visible edge, the view scrolls by one row per tick.
    const QPoint point = mapFromGlobal(QCursor::pos());
    // Near the visible edges the list scrolls a row.
    if (auto* area = qobject_cast<QScrollArea*>(parentWidget() != nullptr ? parentWidget()->parentWidget() : nullptr)) {
        const int top = -y();
        const int bottom = top + area->viewport()->height();
        QScrollBar* bar = area->verticalScrollBar();
        if (point.y() < top + rowHeight()) bar->setValue(bar->value() - rowHeight());
        else if (point.y() > bottom - rowHeight()) bar->setValue(bar->value() + rowHeight());
    }
    // Over a collapsed segment it opens, and the dragged row is found again.
    TreeNode* dragged = grid_.NodeAt(pressRow_);
    TreeNode* over = grid_.NodeAt(RowAt(point));
    if (over != nullptr && over->collapsed() && grid_.Expand(over)) {
        pressRow_ = grid_.RowOf(dragged);
        RowsChanged();
    }
}

void TimingsGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    const int row = RowAt(event->position().toPoint());
    // A double-click toggles only in column 0; double-clicks on the bars do nothing here.
    if (row >= 0 && event->position().x() < kFirstColumnWidth && grid_.Toggle(grid_.NodeAt(row))) RowsChanged();
}

void TimingsGridView::keyPressEvent(QKeyEvent* event) {
    const int row = grid_.selectedRow();
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape only cancels a row drag. Otherwise it reaches the base class, which leaves it to
        // the dialog.
        if (rowDragging_) {
            EndRowDrag();
            pressRow_ = -1;
            return;
        }
        break;
    // Left and Right move the focused column; Up and Down stop at the first and last rows.
    case Qt::Key_Left: grid_.MoveFocusLeft(); update(); return;
    case Qt::Key_Right: grid_.MoveFocusRight(2); update(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (grid_.Toggle(grid_.SelectedNode())) RowsChanged();
        return;
    case Qt::Key_Up:
        if (row > 0) grid_.Select(row - 1);
        update();
        return;
    case Qt::Key_Down:
        if (row + 1 < static_cast<int>(grid_.rowCount())) grid_.Select(row + 1);
        update();
        return;
    default: break;
    }
    QWidget::keyPressEvent(event);
}

// ---- The panes ---------------------------------------------------------------

LoadSegmentPaneView::LoadSegmentPaneView(LoadSegmentPane& pane, QWidget* parent) : QWidget(parent), pane_(pane) {
    // The pane's object name is its control id.
    setObjectName(QStringLiteral("2704"));
    auto* form = new QFormLayout(this);
    segment_ = Field(this, 2718);
    loads_ = Field(this, 2719);
    battery_ = Field(this, 2720);
    form->addRow(QtString(ids::kPaneSegment), segment_);
    form->addRow(QtString(ids::kPaneLoads), loads_);
    form->addRow(QtString(ids::kPaneBattery), battery_);
    const unsigned radioIds[3] = {LoadSegmentPane::kModeLoads, LoadSegmentPane::kModeDelay, LoadSegmentPane::kModeStayOn};
    const unsigned radioTexts[3] = {ids::kModeLoadsText, ids::kModeDelayText, ids::kModeStayOnText};
    for (int i = 0; i < 3; ++i) {
        modes_[i] = new QRadioButton(QtString(radioTexts[i]), this);
        modes_[i]->setObjectName(QString::number(radioIds[i]));
        form->addRow(modes_[i]);
        const int id = static_cast<int>(radioIds[i]);
        // Radio buttons report clicked, so programmatic setChecked in Show does not choose a mode.
        // The showing_ test guards anyway.
        connect(modes_[i], &QRadioButton::clicked, this, [this, id] {
            if (!showing_) pane_.ChooseMode(id);
        });
    }
    // Power-off hours run 0 to 23 and minutes 0 to 59. The restart edit is capped at
    // kMaxRestartEdit.
    hours_ = Spin(this, 2724, 0, 23);
    minutes_ = Spin(this, 2726, 0, 59);
    restart_ = Spin(this, 2731, 0, LoadSegmentPane::kMaxRestartEdit);
    form->addRow(QtString(ids::kPanePowerOff), TimePair(this, hours_, minutes_));
    form->addRow(QtString(ids::kPaneRestart), restart_);
    // setValue in Show also fires textChanged; showing_ keeps those writes from reaching the pane.
    connect(hours_->edit(), &QLineEdit::textChanged, this, [this] {
        if (!showing_) pane_.HoursEdited(SpinValue(hours_));
    });
    connect(minutes_->edit(), &QLineEdit::textChanged, this, [this] {
        if (!showing_) pane_.MinutesEdited(SpinValue(minutes_));
    });
    connect(restart_->edit(), &QLineEdit::textChanged, this, [this] {
        if (!showing_) pane_.RestartEdited(SpinValue(restart_));
    });
    // Loads the pane's initial state into the widgets.
    Show();
}

// modeChoice indexes the radios in the order kModeLoads, kModeDelay, kModeStayOn. A choice of -1
// leaves all three unchecked.
void LoadSegmentPaneView::Show() {
    showing_ = true;
    segment_->setText(ToQt(pane_.segmentText()));
    loads_->setText(ToQt(pane_.loadsText()));
    battery_->setText(ToQt(pane_.batteryText()));
    const unsigned radioIds[3] = {LoadSegmentPane::kModeLoads, LoadSegmentPane::kModeDelay, LoadSegmentPane::kModeStayOn};
    for (int i = 0; i < 3; ++i) {
        modes_[i]->setChecked(pane_.modeChoice() == i);
        modes_[i]->setEnabled(pane_.enabled(static_cast<int>(radioIds[i])));
    }
    SetSpin(hours_, pane_.delay().hours);
    SetSpin(minutes_, pane_.delay().minutes);
    // A stored restart delay above the edit's range is shown as it is.
    SetSpin(restart_, pane_.restartDelay());
    // Hours and minutes are enabled together from one flag.
    hours_->setEnabled(pane_.delayEnabled());
    minutes_->setEnabled(pane_.delayEnabled());
    restart_->setEnabled(pane_.restartEnabled());
    showing_ = false;
}

// The service pane's object name is its control id.
ServicePaneView::ServicePaneView(ServicePane& pane, QWidget* parent) : QWidget(parent), pane_(pane) {
    setObjectName(QStringLiteral("2705"));
    auto* form = new QFormLayout(this);
    host_ = Field(this, 2775);
    address_ = Field(this, 2741);
    role_ = Field(this, 2743);
    segment_ = Field(this, 2745);
    battery_ = Field(this, 2747);
    form->addRow(QtString(ids::kPaneHost), host_);
    form->addRow(QtString(ids::kPaneAddress), address_);
    form->addRow(QtString(ids::kPaneRole), role_);
    form->addRow(QtString(ids::kPaneSegment), segment_);
    form->addRow(QtString(ids::kPaneBattery), battery_);
    countdownHours_ = Spin(this, 2759, 0, 23);
    // Countdown minutes start at 1 while shutdown minutes start at 0.
    countdownMinutes_ = Spin(this, 2771, 1, 59);
    shutdownHours_ = Spin(this, 2772, 0, 23);
    shutdownMinutes_ = Spin(this, 2773, 0, 59);
    form->addRow(QtString(ids::kPaneCountdown), TimePair(this, countdownHours_, countdownMinutes_));
    form->addRow(QtString(ids::kPaneShutdownTime), TimePair(this, shutdownHours_, shutdownMinutes_));
    // Binds each spin to its ServicePane handler through a member-function pointer, guarded by
    // showing_ like the load pane.
    auto forward = [this](NumSpinBox* spin, void (ServicePane::*edited)(int)) {
        connect(spin->edit(), &QLineEdit::textChanged, this, [this, spin, edited] {
            if (!showing_) (pane_.*edited)(SpinValue(spin));
        });
    };
    forward(countdownHours_, &ServicePane::CountdownHoursEdited);
    forward(countdownMinutes_, &ServicePane::CountdownMinutesEdited);
    forward(shutdownHours_, &ServicePane::ShutdownHoursEdited);
    forward(shutdownMinutes_, &ServicePane::ShutdownMinutesEdited);
    Show();
}

// showing_ spans every write, so SetSpin's text changes are not forwarded.
void ServicePaneView::Show() {
    showing_ = true;
    host_->setText(ToQt(pane_.hostText()));
    address_->setText(ToQt(pane_.addressText()));
    role_->setText(ToQt(pane_.roleText()));
    segment_->setText(ToQt(pane_.segmentText()));
    battery_->setText(ToQt(pane_.batteryText()));
    SetSpin(countdownHours_, pane_.countdown().hours);
    SetSpin(countdownMinutes_, pane_.countdown().minutes);
    SetSpin(shutdownHours_, pane_.shutdownTime().hours);
    SetSpin(shutdownMinutes_, pane_.shutdownTime().minutes);
    showing_ = false;
}

// ---- The inverter option -----------------------------------------------------

CAOptionDlg::CAOptionDlg(bool shutdownInverter, QWidget* parent) : QvDialog(kTemplateId, parent) {
    setWindowTitle(QtString(ids::kInverterTitle));
    auto* layout = new QVBoxLayout(this);
    check_ = new QCheckBox(QtString(ids::kInverterCheck), this);
    check_->setObjectName(QStringLiteral("2151"));
    // The box starts from the caller's current value; GetShutdownInverter reads it back after
    // exec.
    check_->setChecked(shutdownInverter);
    layout->addWidget(check_);
    layout->addWidget(OkCancel(this));
    // The larger bottom margin leaves room for the help area.
    layout->setContentsMargins(11, 11, 11, QvDialog::kHelpSize + 2 * QvDialog::kHelpMargin);
}

bool CAOptionDlg::GetShutdownInverter() const { return check_->isChecked(); }

// ---- The window --------------------------------------------------------------

UPSConfigurationDialog::UPSConfigurationDialog(TimingSource& source, BatteryTimeReader battery, DialogHost& host,
                                               QWidget* parent)
    : RunnerDialog(kTemplateId, host, parent) {
    setWindowTitle(QtString(ids::kUpsConfigTitle));
    // Runs the option dialog modally. Cancel yields nullopt, which the Ui contract treats as no
    // change.
    inverterOption = [this](bool current) -> std::optional<bool> {
        CAOptionDlg option(current, this);
        if (option.exec() != QDialog::Accepted) return std::nullopt;
        return option.GetShutdownInverter();
    };
    // No is the default button, as the Ui contract for askYesNo states.
    askYesNo = [this](const std::string& text) {
        return QMessageBox::question(this, QtString(ids::kAppTitle), ToQt(text), QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    askOkCancel = [this](const std::string& text) {
        return QMessageBox::warning(this, QtString(ids::kAppTitle), ToQt(text), QMessageBox::Ok | QMessageBox::Cancel,
                                    QMessageBox::Cancel) == QMessageBox::Ok;
    };
    UpsConfiguration::Ui ui;
    ui.warn = [this](const std::string& text) { showMessage(text); };
    // These Ui callbacks call through the dialog's own members, so whatever those members hold at
    // call time is used.
    ui.askYesNo = [this](const std::string& text) { return askYesNo(text); };
    ui.askOkCancel = [this](const std::string& text) { return askOkCancel(text); };
    ui.inverterOption = [this](bool current) { return inverterOption(current); };
    // closing_ is set first, so a reject arriving during the close goes straight to QDialog and
    // skips Cancel. Stopping the timer ends battery polling.
    ui.close = [this] {
        closing_ = true;
        battery_.stop();
        QDialog::reject();
    };
    // enableMenu3 is assigned after construction, so it is tested on each call.
    ui.enableMenu3 = [this](bool on) {
        if (enableMenu3) enableMenu3(on);
    };
    ui.refresh = [this] { Refresh(); };
    // The presenter is built after the callbacks exist, using the runner owned by the RunnerDialog
    // base.
    presenter_ = std::make_unique<UpsConfiguration>(source, *runner_, std::move(battery), std::move(ui));

    auto* outer = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QtString(ids::kControllerNameLabel), this));
    controller_ = Field(this, 2777);
    top->addWidget(controller_);
    top->addStretch(1);
    auto* scaleLabel = new QLabel(QtString(ids::kScaleLabel), this);
    scale_ = new QComboBox(this);
    scale_->setObjectName(QStringLiteral("2778"));
    for (unsigned id : {ids::kScale30Minutes, ids::kScale60Minutes, ids::kScale6Hours, ids::kScale12Hours,
                        ids::kScale24Hours}) {
        scale_->addItem(QtString(id));
    }
    scaleLabel->setBuddy(scale_);
    top->addWidget(scaleLabel);
    top->addWidget(scale_);
    outer->addLayout(top);

    auto* middle = new QHBoxLayout;
    panes_ = new QStackedWidget(this);
    panes_->setObjectName(QStringLiteral("2735"));
    loadPane_ = new LoadSegmentPaneView(presenter_->loadPane(), panes_);
    servicePane_ = new ServicePaneView(presenter_->servicePane(), panes_);
    panes_->addWidget(loadPane_);
    panes_->addWidget(servicePane_);
    middle->addWidget(panes_);
    auto* gridColumn = new QVBoxLayout;
    gridColumn->setSpacing(0);
    auto* headerRow = new QHBoxLayout;
    // The header takes the grid's first-column width, so its ruler lines up with column 1.
    header_ = new RulerHeader(TimingsGridView::kFirstColumnWidth, this);
    header_->setMinimumHeight(fontMetrics().height() + 8);
    headerRow->addWidget(header_);
    // The header ends where the grid's rows do, left of the scroll bar.
    headerRow->addSpacing(style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    gridColumn->addLayout(headerRow);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("2752"));
    // Resizable, so RowsChanged's minimum height decides when scrolling starts. The scroll bar is
    // always shown so the header's spacing stays right.
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Created without a parent; setWidget reparents it into the area's viewport, the layout
    // OnDragTimer relies on.
    grid_ = new TimingsGridView(*presenter_);
    scroll_->setWidget(grid_);
    scroll_->setMinimumSize(TimingsGridView::kFirstColumnWidth + 300, 10 * grid_->rowHeight());
    gridColumn->addWidget(scroll_);
    middle->addLayout(gridColumn, 1);
    outer->addLayout(middle, 1);

    auto* bottom = new QHBoxLayout;
    auto* restore = new QPushButton(QtString(ids::kRestoreDefaults), this);
    restore->setObjectName(QStringLiteral("2708"));
    auto* inverter = new QPushButton(QtString(ids::kInverterButton), this);
    inverter->setObjectName(QStringLiteral("2150"));
    bottom->addWidget(restore);
    bottom->addWidget(inverter);
    bottom->addStretch(1);
    auto* buttons = new QDialogButtonBox(this);
    save_ = buttons->addButton(QtString(ids::kSaveButton), QDialogButtonBox::AcceptRole);
    save_->setObjectName(QStringLiteral("2706"));
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("2707"));
    // Both buttons go through the overridden accept and reject, which hand over to the presenter
    // rather than closing directly.
    connect(buttons, &QDialogButtonBox::accepted, this, &UPSConfigurationDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &UPSConfigurationDialog::reject);
    bottom->addWidget(buttons);
    outer->addLayout(bottom);
    outer->setContentsMargins(11, 11, 11, QvDialog::kHelpSize + 2 * QvDialog::kHelpMargin);

    connect(restore, &QPushButton::clicked, this, [this] { presenter_->RestoreDefaults(); });
    connect(inverter, &QPushButton::clicked, this, [this] { presenter_->ShutdownInverterOption(); });
    // The presenter's scale changes before the ruler is redrawn from it.
    connect(scale_, &QComboBox::currentIndexChanged, this, [this](int index) {
        presenter_->SetScale(index);
        UpdateRuler();
    });
    battery_.setInterval(kBatteryPollMs);
    connect(&battery_, &QTimer::timeout, this, [this] {
        // Polling stops for good once PollBattery returns false.
        if (!presenter_->PollBattery()) battery_.stop();
    });
    // Runs before Open, so Save, Restore and Inverter start disabled while opened() is false.
    Refresh();
}

UPSConfigurationDialog::~UPSConfigurationDialog() = default;

// Open starts the probes and the transaction; the battery poll begins only afterwards.
void UPSConfigurationDialog::Start() {
    presenter_->Open();
    battery_.start();
}

// QDialog::accept is not called; the window closes only when the presenter calls ui.close.
void UPSConfigurationDialog::accept() { presenter_->Save(); }

// Outside a close, Cancel decides how the transaction ends and whether the window closes.
void UPSConfigurationDialog::reject() {
    if (closing_) {
        QDialog::reject();
        return;
    }
    presenter_->Cancel();
}

// The ruler's span depends on the header's width, so it is recomputed on every resize.
void UPSConfigurationDialog::resizeEvent(QResizeEvent* event) {
    RunnerDialog::resizeEvent(event);
    UpdateRuler();
}

// The header gets the presenter's scale. The resulting pixel span is passed back through
// SetRulerSpan, then the grid repaints its bars.
void UPSConfigurationDialog::UpdateRuler() {
    const TimingScale& scale = presenter_->scale();
    header_->scale = RulerScale{0, scale.end, scale.step, scale.subdivisions};
    header_->SetScaleText(presenter_->scaleCaption());
    presenter_->SetRulerSpan(LayoutRuler(header_->RulerRect().width(), header_->scale).span);
    grid_->update();
}

// Save needs both an open transaction and the presenter's permission. Restore and Inverter need
// only the transaction, found by the object names set in the constructor.
void UPSConfigurationDialog::Refresh() {
    const bool opened = presenter_->opened();
    controller_->setText(ToQt(presenter_->controllerName()));
    save_->setEnabled(opened && presenter_->saveEnabled());
    for (const char* id : {"2708", "2150"}) {
        if (auto* button = findChild<QPushButton*>(QString::fromLatin1(id))) button->setEnabled(opened);
    }
    {
        // Blocking signals keeps setCurrentIndex from calling SetScale back.
        const QSignalBlocker blocker(scale_);
        scale_->setCurrentIndex(presenter_->scaleIndex());
    }
    // Both panes are refreshed, including the hidden one, so switching panes never shows stale
    // values.
    panes_->setCurrentWidget(presenter_->servicePaneShown() ? static_cast<QWidget*>(servicePane_) : loadPane_);
    loadPane_->Show();
    servicePane_->Show();
    UpdateRuler();
    grid_->RowsChanged();
}

void RegisterUpsConfigurationDialogs(DialogFactories& factories) {
    // The result stays default on every path: no controller, no source, or a finished dialog.
    factories.Register("UPSConfigurationDialog", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        if (request.controller == nullptr) return result;
        std::unique_ptr<TimingSource> source = MakeCoreTimingSource(*request.controller);
        if (!source) return result;
        QuorvexCoreMgr* document = host.document;
        // Minutes and seconds start at -1, so an absent document reads as an unknown run time.
        BatteryTimeReader battery = [document](int& minutes, int& seconds) {
            minutes = seconds = -1;
            if (document != nullptr) document->GetBatteryTime(minutes, seconds);
        };
        // The dialog is declared after source, so it is destroyed first and the presenter's
        // reference stays valid. It gets a parent only when the request comes from a view.
        UPSConfigurationDialog dialog(*source, battery, host, request.parentIsView ? host.parent : nullptr);
        dialog.enableMenu3 = [document](bool on) {
            if (document != nullptr) document->Queue().Post(msg::kEnableMenu3, on ? 1 : 0);
        };
        // Start runs before exec, so the transaction is opening while the modal loop runs.
        dialog.Start();
        dialog.exec();
        return result;
    });
}

}  // namespace console
