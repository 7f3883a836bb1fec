#include "console/views/event_view_view.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <ctime>

#include "console/app/commands.h"
#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/controls/alarm_sound.h"
#include "console/controls/controls_qt.h"
#include "console/controls/list_rules.h"
#include "core/objects/preferences.h"

namespace console {

namespace {

constexpr int kSoundTickMs = 500;
constexpr int kIconSize = 16;
constexpr int kBottomMargin = 10;
constexpr const char* kAudioKey = "UI_IsAudioNotificationEnabled";
constexpr const char* kSoundFileKey = "UI_AudioSoundFile";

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
    host.audioEnabled = [this] { return core::QVPreferences::ToInt(preferences_.Get(kAudioKey, "0")) != 0; };
    host.soundFile = [this] { return preferences_.Get(kSoundFileKey, "/"); };
    host.setAlarmFlag = [this](int32_t flag) { document_.SetAlarmFlag(flag); };
    presenter_ = std::make_unique<EventViewPresenter>(document_.consoleState, *sound_, std::move(host));

    logButton_ = new QPushButton(QtString(cmd::kLogs), this);
    logButton_->move(kButtonX, 0);
    connect(logButton_, &QPushButton::clicked, this, [this, command] {
        // Posted: the logs open after this click has been handled.
        document_.Queue().Post(PostedMessage{msg::kRunTask, 0, 0, 0, [command] { command(cmd::kLogs); }});
    });
    presenter_->Initialize();
    Sync();
    document_.AddView(this);
}

EventView::~EventView() {
    document_.RemoveView(this);
    presenter_->Destroy();
}

EventSource* EventView::Source() {
    if (sourceOverride_ != nullptr) return document_.IsConnected() ? sourceOverride_ : nullptr;
    core::QVController* controller = document_.GetController();
    if (controller == nullptr) {
        source_.reset();
        sourceController_ = nullptr;
        return nullptr;
    }
    if (controller != sourceController_ || !source_) {
        source_ = ControllerEventSource(*controller);
        sourceController_ = controller;
    }
    return source_.get();
}

std::string EventView::Now() const {
    const std::string format = preferences_.Get("UI_DateFormat", "%m/%d/%Y") + " " +
                               preferences_.Get("UI_TimeFormat", "%H:%M:%S");
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[128] = {};
    if (std::strftime(text, sizeof text, format.c_str(), &local) == 0) return {};
    return text;
}

void EventView::OnUpdate(unsigned hintCode) {
    presenter_->OnUpdate(hintCode);
    Sync();
}

void EventView::Sync() {
    logButton_->setEnabled(presenter_->logButtonEnabled());
    update();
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
    logButton_->move(kButtonX, logButton_->y());
}

void EventView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const QRect list(0, 0, kListWidth, std::max(0, height() - kBottomMargin));
    painter.fillRect(list, Qt::white);
    painter.setClipRect(list);
    // Header.
    painter.fillRect(QRect(0, 0, kListWidth, kHeaderHeight), QColor(230, 230, 230));
    painter.setPen(Qt::black);
    const unsigned titles[3] = {ids::kEventColumnType, ids::kEventColumnTime, ids::kEventColumnText};
    int x = 0;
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
    for (size_t r = 0; r < rows.size(); ++r) {
        const int top = kHeaderHeight + static_cast<int>(r) * kRowHeight;
        // Alternate rows as in the console's other lists.
        if (r % 2 == 1) painter.fillRect(QRect(0, top, kListWidth, kRowHeight), ToQColor(kScrollessOddRow));
        const QPoint centre = IconCentre(static_cast<int>(r));
        DrawIcon(painter, rows[r].image,
                 QRect(centre.x() - kIconSize / 2, centre.y() - kIconSize / 2, kIconSize, kIconSize));
        painter.setPen(Qt::black);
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
