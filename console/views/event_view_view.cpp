/*
 * Hosts EventViewPresenter in a Qt widget with a log button, a scroll bar and hand-drawn row
 * icons. The constructor binds the presenter's host callbacks to the document and preferences, and
 * it builds its own timer-driven sound player when none is passed in. Each hint goes to the
 * presenter and then to Sync, which fetches the alert texts the listing found missing on the
 * document's worker, then updates the button and scroll bar and repaints. Source wraps the
 * controller's event source in the text cache and makes a new source when the controller changes.
 * A fetch reply stores its texts and has the presenter list the alarms again. paintEvent draws the
 * header and only the visible rows.
 */
#include "console/views/event_view_view.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <ctime>

#include "console/app/commands.h"
#include "console/app/date_time_text.h"
#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/controls/alarm_sound.h"
#include "console/controls/controls_qt.h"
#include "console/controls/list_rules.h"
#include "core/client/exceptions.h"
#include "core/objects/preferences.h"

namespace console {

namespace {

// Interval at which the player's Tick is called.
constexpr int kSoundTickMs = 500;
constexpr int kIconSize = 16;
constexpr int kBottomMargin = 10;
constexpr const char* kAudioKey = "UI_IsAudioNotificationEnabled";
constexpr const char* kSoundFileKey = "UI_AudioSoundFile";

// Warning is drawn as a triangle with its apex at top centre, and every other image as a circle.
// The +1s reach the box's outer edge because QRect's right() and bottom() lie one pixel inside it.
// save and restore keep the antialiasing, pen and brush from reaching the caller's text drawing.
void DrawIcon(QPainter& painter, int image, const QRect& box) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(EventView::ImageColour(image));
    if (image == kImageWarning) {
        QPainterPath triangle;
        triangle.moveTo(box.center().x() + 0.5, box.top());
        triangle.lineTo(box.right() + 1, box.bottom() + 1);
        triangle.lineTo(box.left(), box.bottom() + 1);
        triangle.closeSubpath();
        painter.drawPath(triangle);
    } else {
        painter.drawEllipse(box);
    }
    painter.restore();
}

}  // namespace

EventView::EventView(QuorvexCoreMgr& document, core::QVPreferences& preferences, AlarmSound* sound,
                     std::function<void(unsigned)> command, QWidget* parent)
    : QWidget(parent), document_(document), preferences_(preferences), sound_(sound) {
    // With no sound supplied, the view owns a player and a timer that ticks it, both living as
    // long as the view.
    if (sound_ == nullptr) {
        player_ = std::make_unique<PlayerAlarmSound>();
        sound_ = player_.get();
        soundTimer_ = new QTimer(this);
        connect(soundTimer_, &QTimer::timeout, this, [this] { player_->Tick(); });
        soundTimer_->start(kSoundTickMs);
    }
    EventViewHost host;
    host.connected = [this] { return document_.IsConnected(); };
    host.source = [this] { return Source(); };
    host.now = [this] { return Now(); };
    // Audio is on only when the preference reads as a nonzero integer; with no value, "0" keeps it
    // off.
    host.audioEnabled = [this] { return core::QVPreferences::ToInt(preferences_.Get(kAudioKey, "0")) != 0; };
    host.soundFile = [this] { return preferences_.Get(kSoundFileKey, "/"); };
    host.setAlarmFlag = [this](int32_t flag) { document_.SetAlarmFlag(flag); };
    // The member callback may be unset, which reads as no log sheet.
    host.logSheetExists = [this] { return logSheetExists && logSheetExists(); };
    presenter_ = std::make_unique<EventViewPresenter>(document_.consoleState, *sound_, std::move(host));

    logButton_ = new QPushButton(QtString(cmd::kLogs), this);
    logButton_->move(kButtonX, 0);
    connect(logButton_, &QPushButton::clicked, this, [this, command] {
        // Posted: the logs open after this click has been handled.
        document_.Queue().Post(PostedMessage{msg::kRunTask, 0, 0, 0, [command] { command(cmd::kLogs); }});
    });
    scroll_ = new QScrollBar(Qt::Vertical, this);
    scroll_->hide();
    // Bar moves scroll the presenter, and a repaint happens only when the first row actually
    // changed.
    connect(scroll_, &QScrollBar::valueChanged, this, [this](int value) {
        if (presenter_->ScrollTo(value)) update();
    });
    // The idle row must exist before Sync sizes the scroll bar. The view registers for hints only
    // after it is fully set up.
    presenter_->Initialize();
    Sync();
    document_.AddView(this);
}

EventView::~EventView() {
    // Unregistering first stops hints from arriving before the sound is stopped.
    document_.RemoveView(this);
    presenter_->Destroy();
}

// An override is used only while the document is connected. Otherwise a controller's source is
// built once and reused until the controller changes, and no controller drops it. The result
// always goes through texts_, whose cache empties when the inner source changes, and null means
// the presenter sees no source.
EventSource* EventView::Source() {
    EventSource* inner = nullptr;
    if (sourceOverride_ != nullptr) {
        inner = document_.IsConnected() ? sourceOverride_ : nullptr;
    } else if (core::QVController* controller = document_.GetController()) {
        if (controller != sourceController_ || !source_) {
            source_ = ControllerEventSource(*controller);
            sourceController_ = controller;
        }
        inner = source_.get();
    } else {
        source_.reset();
        sourceController_ = nullptr;
    }
    texts_.SetInner(inner);
    return inner != nullptr ? &texts_ : nullptr;
}

void EventView::FetchTexts() {
    // Only one fetch runs at a time. The missing numbers are taken, and so emptied, before the
    // null-source check.
    if (textsInFlight_) return;
    const std::vector<unsigned short> missing = texts_.TakeMissing();
    EventSource* inner = texts_.inner();
    if (missing.empty() || inner == nullptr) return;
    textsInFlight_ = true;
    using Texts = std::vector<std::pair<unsigned short, std::string>>;
    auto fetched = std::make_shared<Texts>();
    // The source lives until the request ends, and the controller under it:
    // the document ends an old controller on the worker.
    std::shared_ptr<EventSource> keep = source_;
    std::weak_ptr<bool> alive = alive_;
    document_.Request(
        [fetched, keep, inner, missing] {
            try {
                // A throw stops the loop, but the texts already fetched are still delivered.
                for (unsigned short n : missing) fetched->emplace_back(n, inner->AlertText(n));
            } catch (const core::Exception&) {
                // Unanswered: the rows keep empty texts until the next listing
                // asks again.
            }
        },
        [this, alive, fetched, inner] {
            if (alive.expired()) return;
            textsInFlight_ = false;
            // The in-flight flag is cleared first. Texts for a source that has since been replaced
            // are dropped.
            if (texts_.inner() != inner || fetched->empty()) return;
            for (const auto& [n, text] : *fetched) texts_.Store(n, text);
            // The presenter lists again with the stored texts; Sync then fetches any numbers that
            // listing still found missing.
            presenter_->Relist();
            Sync();
        });
}

std::string EventView::Now() const {
    return FormatDateTime(std::time(nullptr), true, DateTimePictures::From(preferences_));
}

void EventView::OnUpdate(unsigned hintCode) {
    presenter_->OnUpdate(hintCode);
    Sync();
}

// Order matters: the fetch uses the numbers the last listing noted, the presenter's rows decide
// the button and scroll range, and the repaint comes last.
void EventView::Sync() {
    // Texts the listing found missing are fetched now.
    FetchTexts();
    logButton_->setEnabled(presenter_->logButtonEnabled());
    PlaceScrollBar();
    update();
}

QRect EventView::RowsArea() const {
    // Starts under the header and ends the bottom margin above the widget's edge; the height is
    // never negative.
    return QRect(0, kHeaderHeight, kListWidth, std::max(0, height() - kBottomMargin - kHeaderHeight));
}

QRect EventView::TextsArea() const {
    const QRect rows = RowsArea();
    return QRect(kColumnWidths[0] + kColumnWidths[1], rows.top(), kColumnWidths[2], rows.height());
}

void EventView::PlaceScrollBar() {
    const QRect area = RowsArea();
    // Integer division counts only whole rows, and the presenter raises 0 to 1.
    presenter_->SetVisibleRows(area.height() / kRowHeight);
    const int width = scroll_->sizeHint().width();
    scroll_->setGeometry(area.right() + 1 - width, area.top(), width, area.height());
    // Blocks valueChanged while the range and value are set, so these updates don't loop back into
    // ScrollTo.
    const QSignalBlocker block(scroll_);
    scroll_->setRange(0, presenter_->MaxFirstVisible());
    scroll_->setPageStep(presenter_->visibleRows());
    scroll_->setValue(presenter_->firstVisible());
    scroll_->setVisible(presenter_->Scrolls());
}

void EventView::wheelEvent(QWheelEvent* event) {
    // One wheel notch is 120 units, and a partial delta under 120 scrolls nothing. Turning away
    // from the user gives a positive y, which moves the list towards its first row.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0 && presenter_->ScrollTo(presenter_->firstVisible() - steps)) {
        PlaceScrollBar();
        update();
    }
    event->accept();
}

QPoint EventView::IconCentre(int row) {
    return QPoint(2 + kIconSize / 2, kHeaderHeight + row * kRowHeight + (kRowHeight - kIconSize) / 2 + kIconSize / 2);
}

QColor EventView::ImageColour(int image) {
    switch (image) {
    case kImageWarning: return QColor(240, 190, 0);
    case kImageCritical: return QColor(210, 0, 0);
    default: return QColor(0, 80, 210);
    }
}

void EventView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Keeps the button's vertical place and puts it back at its fixed x.
    logButton_->move(kButtonX, logButton_->y());
    PlaceScrollBar();
}

void EventView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const QRect list(0, 0, kListWidth, std::max(0, height() - kBottomMargin));
    painter.fillRect(list, Qt::white);
    // Clipping to the list keeps the extra partly shown row and long texts inside it.
    painter.setClipRect(list);
    // Header.
    painter.fillRect(QRect(0, 0, kListWidth, kHeaderHeight), QColor(230, 230, 230));
    painter.setPen(Qt::black);
    const unsigned titles[3] = {ids::kEventColumnType, ids::kEventColumnTime, ids::kEventColumnText};
    int x = 0;
    // Each header title is inset 4 pixels. A grey separator is drawn at each column's right edge,
    // then the pen goes back to black for the next title.
    for (int c = 0; c < 3; ++c) {
        painter.drawText(QRect(x + 4, 0, kColumnWidths[c] - 8, kHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QtString(titles[c]));
        x += kColumnWidths[c];
        painter.setPen(QColor(160, 160, 160));
        painter.drawLine(x - 1, 0, x - 1, kHeaderHeight - 1);
        painter.setPen(Qt::black);
    }
    // Rows.
    const std::vector<EventRow>& rows = presenter_->rows();
    const QFontMetrics metrics(painter.font());
    const TextWidth measure = [&metrics](const std::string& t) { return metrics.horizontalAdvance(ToQt(t)); };
    const size_t first = static_cast<size_t>(presenter_->firstVisible());
    // One row past the visible count is drawn so a partly fitting bottom row still shows, cut by
    // the clip.
    const size_t end = std::min(rows.size(), first + static_cast<size_t>(presenter_->visibleRows()) + 1);
    for (size_t r = first; r < end; ++r) {
        const int shown = static_cast<int>(r - first);
        const int top = kHeaderHeight + shown * kRowHeight;
        // Alternate rows as in the console's other lists.
        if (r % 2 == 1) painter.fillRect(QRect(0, top, kListWidth, kRowHeight), ToQColor(kScrollessOddRow));
        const QPoint centre = IconCentre(shown);
        DrawIcon(painter, rows[r].image,
                 QRect(centre.x() - kIconSize / 2, centre.y() - kIconSize / 2, kIconSize, kIconSize));
        painter.setPen(Qt::black);
        // The first column's text starts after the 2-pixel inset, the 16-pixel icon and a 4-pixel
        // gap, at x 22.
        const int textLeft = 2 + kIconSize + 4;
        // Texts longer than their column end with "...".
        painter.drawText(QRect(textLeft, top, kColumnWidths[0] - textLeft, kRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         ToQt(ShortenText(rows[r].label, kColumnWidths[0] - textLeft, kFirstColumnOffset, measure)));
        painter.drawText(QRect(kColumnWidths[0] + 4, top, kColumnWidths[1] - 8, kRowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         ToQt(ShortenText(rows[r].time, kColumnWidths[1], kOtherColumnOffset, measure)));
        painter.drawText(QRect(kColumnWidths[0] + kColumnWidths[1] + 4, top, kColumnWidths[2] - 8, kRowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         ToQt(ShortenText(rows[r].text, kColumnWidths[2], kOtherColumnOffset, measure)));
    }
}

}  // namespace console
