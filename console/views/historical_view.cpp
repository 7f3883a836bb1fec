/*
 * Hosts the HistoricalPresenter in a Qt widget: it builds twelve month widgets, the year box and
 * its two buttons, the sheet button, nine filter check boxes and a progress bar, and wires each to
 * a presenter call. The widget is the presenter's TimerHost, keeping one QTimer per id. Before
 * each document update and each timer tick it takes the current controller's source. It paints a
 * dark offline screen while the controller cannot be used; otherwise it paints a grey background,
 * the legend and a title with today's date.
 */
#include "console/views/historical_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QIntValidator>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/views/hist_month_view.h"

namespace console {

namespace {

// Reads colour as 0xRRGGBB, so 0xC0C0C0 is grey with red, green and blue each 0xC0.
QColor HistoricalRgb(uint32_t colour) { return QColor::fromRgb(static_cast<QRgb>(colour)); }

constexpr uint32_t kViewBackground = 0xC0C0C0;
constexpr uint32_t kLegendBody = 0xF0F0F0;
constexpr uint32_t kOfflineBackground = 0x203040;
constexpr int kOfflineTextTop = 209;
constexpr int kOfflineFontPoints = 28;

}  // namespace

// A function-local static gives every view widget the same memory, and it outlives each widget, so
// the year shown and the last event handled carry over when the view is made again.
HistoricalMemory& HistoricalViewWidget::Memory() {
    static HistoricalMemory memory;
    return memory;
}

// The presenter gets this widget as its TimerHost; the current year only seeds the year shown the
// first time.
HistoricalViewWidget::HistoricalViewWidget(QuorvexCoreMgr& document, core::QVPreferences* preferences, int top,
                                           QWidget* parent)
    : QWidget(parent),
      document_(document),
      top_(top),
      presenter_(*this, Memory(), preferences, QDate::currentDate().year()) {
    // Month widgets start hidden and appear only through ShowControls once the controller can be
    // used.
    for (int k = 0; k < HistoricalPresenter::kMonthCount; ++k) {
        auto* month = new HistMonthWidget(presenter_.Month(k), this);
        month->clicked = [this, k](int day) { presenter_.OnMonthClick(k, day); };
        // The sheet opens once the click is done, as a posted message would.
        month->dayChosen = [this, k](int day) {
            QTimer::singleShot(0, this, [this, k, day] { presenter_.OpenDay(k, day); });
        };
        month->hide();
        months_[static_cast<size_t>(k)] = month;
    }
    yearBox_ = new QLineEdit(this);
    yearBox_->setReadOnly(true);
    // Read-only here: the box shows the year Refresh writes, and the two buttons change it.
    yearBox_->setValidator(new QIntValidator(0, 9999, yearBox_));
    yearBox_->setAlignment(Qt::AlignCenter);
    previousYear_ = new QPushButton(QStringLiteral("<<"), this);
    nextYear_ = new QPushButton(QStringLiteral(">>"), this);
    connect(previousYear_, &QPushButton::clicked, this, [this] {
        // False means the year is already at 2000 or 2079.
        if (!presenter_.PreviousYear()) QApplication::beep();
    });
    connect(nextYear_, &QPushButton::clicked, this, [this] {
        if (!presenter_.NextYear()) QApplication::beep();
    });
    sheetButton_ = new QPushButton(QtString(ids::kHistoricalSheetButton), this);
    connect(sheetButton_, &QPushButton::clicked, this, [this] { presenter_.OpenSheet(); });
    // The box index is the bit of the alert mask it filters, so box 3 toggles bit 3.
    for (int bit = 0; bit < HistoricalPresenter::kFilterBoxes; ++bit) {
        auto* box = new QCheckBox(this);
        connect(box, &QCheckBox::toggled, this, [this, bit](bool checked) { presenter_.ToggleFilter(bit, checked); });
        filters_[static_cast<size_t>(bit)] = box;
    }
    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);
    // ShowControls leaves the progress bar alone, so it is hidden separately; Refresh decides when
    // it shows.
    ShowControls(false);
    progress_->hide();

    presenter_.changed = [this] { Refresh(); };
    // Not modal: a box of a scan on a timer must not stop the window.
    presenter_.showWarning = [this] {
        // While warningBox_ still points at a box, another warning adds no second box.
        if (warningBox_ != nullptr) return;
        warningBox_ = new QMessageBox(QMessageBox::Warning, QString(), QtString(ids::kWarningBox), QMessageBox::Ok, this);
        warningBox_->setAttribute(Qt::WA_DeleteOnClose);
        warningBox_->open();
    };
    presenter_.runRequest = [this](std::function<void()> work, std::function<void()> done) {
        // The source lives until the reading ends, and the controller under
        // it too: the document ends an old controller on the worker.
        std::shared_ptr<CoreHistorySource> keep = coreSource_;
        // Copying keep into the work lambda holds a reference to the source until that lambda is
        // dropped, even if TakeSource resets coreSource_ in the meantime.
        document_.Request([work = std::move(work), keep] { work(); }, std::move(done));
    };
    // Override cursors stack, so each busy true must be matched by one false.
    presenter_.busyCursor = [](bool busy) {
        if (busy) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
        } else {
            QApplication::restoreOverrideCursor();
        }
    };
    // The view registers and takes its source before the first Refresh, so the presenter already
    // knows the source and the connection state.
    document_.AddView(this);
    TakeSource();
    Refresh();
}

HistoricalViewWidget::~HistoricalViewWidget() {
    document_.RemoveView(this);
    // Every timer stops before the presenter, a member, is destroyed.
    for (auto& entry : timers_) entry.second->stop();
}

void HistoricalViewWidget::UseSource(HistorySource* source) {
    testSource_ = source;
    TakeSource();
}

// A test source always wins. Otherwise a new CoreHistorySource is made only when the document's
// controller pointer changes: going from controller A to B drops A's source and builds one for B.
// A reading already under way keeps A's source alive through its own shared_ptr.
void HistoricalViewWidget::TakeSource() {
    if (testSource_ != nullptr) {
        presenter_.SetSource(testSource_);
    } else {
        core::QVController* controller = document_.GetController();
        if (controller != sourceController_) {
            coreSource_.reset();
            if (controller != nullptr) {
                coreSource_ = std::make_shared<CoreHistorySource>(HistoryComponents::Of(*controller),
                                                                  LoadResString(ids::kEventLogUserCleared));
            }
            sourceController_ = controller;
        }
        presenter_.SetSource(coreSource_.get());
    }
    // The connection state is read again on each call.
    presenter_.SetCanUseController(document_.IsConnected());
}

void HistoricalViewWidget::OnUpdate(unsigned hintCode) {
    TakeSource();
    presenter_.OnUpdate(hintCode);
    // Once controls exist, they show only while not hidden and while the controller is usable.
    if (presenter_.ControlsCreated()) ShowControls(!presenter_.Hidden() && presenter_.CanUseController());
    Refresh();
}

void HistoricalViewWidget::StartTimer(unsigned id, int milliseconds) {
    // operator[] adds a null entry for a new id, so each id gets one QTimer, made once.
    // QTimer::start restarts a running timer, as TimerHost requires.
    QTimer*& timer = timers_[id];
    if (timer == nullptr) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] {
            // The source is taken before each tick so a scan reads the document's current
            // controller.
            TakeSource();
            presenter_.OnTimer(id);
        });
    }
    timer->start(milliseconds);
}

void HistoricalViewWidget::StopTimer(unsigned id) {
    const auto it = timers_.find(id);
    if (it != timers_.end()) it->second->stop();
}

bool HistoricalViewWidget::TimerRunning(unsigned id) const {
    const auto it = timers_.find(id);
    return it != timers_.end() && it->second->isActive();
}

void HistoricalViewWidget::showEvent(QShowEvent*) {
    // Controls are made first, then OnActivate schedules the frames.
    EnsureControls();
    presenter_.OnActivate();
}

void HistoricalViewWidget::resizeEvent(QResizeEvent*) {
    // Only a re-placement happens here; the first placement is done by EnsureControls.
    if (placed_) PlaceControls();
    EnsureControls();
}

void HistoricalViewWidget::EnsureControls() {
    // The layout derives from width and height, so controls are made only when connected and at a
    // non-zero size.
    if (!presenter_.CanUseController() || width() <= 0 || height() <= 0) return;
    if (!presenter_.ControlsCreated()) {
        PlaceControls();
        presenter_.OnControlsCreated();
    }
    ShowControls(!presenter_.Hidden());
}

void HistoricalViewWidget::PlaceControls() {
    const auto place = [](QWidget* widget, const ViewRect& r) { widget->setGeometry(r.x, r.y, r.width, r.height); };
    const HistoricalLayout layout = HistoricalLayout::At(
        width(), height(), sheetButton_->fontMetrics().horizontalAdvance(sheetButton_->text()));
    for (size_t k = 0; k < months_.size(); ++k) place(months_[k], layout.months[k]);
    place(yearBox_, layout.yearBox);
    place(previousYear_, layout.previousYear);
    place(nextYear_, layout.nextYear);
    place(sheetButton_, layout.sheetButton);
    for (size_t a = 0; a < filters_.size(); ++a) place(filters_[a], layout.filters[a]);
    place(progress_, layout.progress);
    placed_ = true;
}

// The progress bar is not part of this set; Refresh sets its visibility.
void HistoricalViewWidget::ShowControls(bool show) {
    for (HistMonthWidget* month : months_) month->setVisible(show);
    for (QCheckBox* box : filters_) box->setVisible(show);
    yearBox_->setVisible(show);
    previousYear_->setVisible(show);
    nextYear_->setVisible(show);
    sheetButton_->setVisible(show);
}

void HistoricalViewWidget::Refresh() {
    yearBox_->setText(QString::number(presenter_.DisplayedYear()));
    for (int bit = 0; bit < HistoricalPresenter::kFilterBoxes; ++bit) {
        QCheckBox* box = filters_[static_cast<size_t>(bit)];
        // The blocker stops setChecked from emitting toggled, which would call ToggleFilter again.
        const QSignalBlocker block(box);
        box->setChecked(presenter_.FilterChecked(bit));
    }
    // Disabled until the sheet exists.
    sheetButton_->setEnabled(presenter_.CanOpenSheet());
    // The bar shows only while the presenter reports progress and the controller is usable.
    progress_->setVisible(presenter_.ProgressVisible() && presenter_.CanUseController());
    progress_->setRange(0, presenter_.ProgressMaximum());
    progress_->setValue(presenter_.ProgressValue());
    for (HistMonthWidget* month : months_) month->update();
    update();
}

QRect HistoricalViewWidget::LegendSquare(int row) const {
    // The layout is computed at the current size; only the legend square is read, so 0 is passed
    // for the sheet text width.
    const ViewRect r = HistoricalLayout::At(width(), height(), 0).legendSquares[static_cast<size_t>(row)];
    return QRect(r.x, r.y, r.width, r.height);
}

void HistoricalViewWidget::PaintLegend(QPainter& painter) {
    const int w = width();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // At a width of 800, the title bar spans x 555 to 792 and y 40 to 80. The body drawn from y 60
    // covers its lower half, leaving only the top corners rounded.
    painter.drawRoundedRect(QRect(QPoint(w - 245, 40), QPoint(w - 8, 80)), 5, 5);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::white);
    painter.drawText(QRect(w - 245, 44, 237, 16), Qt::AlignHCenter | Qt::AlignTop, QtString(ids::kLegendTitle));
    const QRect body(QPoint(w - 245, 60), QPoint(w - 8, 378));
    painter.fillRect(body, HistoricalRgb(kLegendBody));
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(body);
    painter.setPen(HistoricalRgb(kViewBackground));
    painter.drawLine(w - 220, 61, w - 220, 377);
    // Rows are 28 pixels apart: row 0's text is at y 70 with its separator at 90, and row 1's text
    // is at 98 with its separator at 118. The last row gets no separator.
    for (int row = 0; row < kCategoryCount; ++row) {
        painter.setPen(Qt::black);
        painter.drawText(QRect(w - 190, 28 * row + 70, 180, 16), Qt::AlignLeft | Qt::AlignVCenter,
                         QtString(CategoryLegendId(row)));
        painter.fillRect(LegendSquare(row), HistoricalRgb(CategoryColour(row)));
        if (row != kCategoryCount - 1) {
            painter.setPen(HistoricalRgb(kViewBackground));
            painter.drawLine(w - 244, 28 * row + 90, w - 9, 28 * row + 90);
        }
    }
}

void HistoricalViewWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The client area starts at top_; the strip above it is not filled.
    const QRect client(0, top_, width(), height() - top_);
    // While offline, the widget draws a dark fill and a bold 28-point message from y 209, then
    // returns before any controls are made.
    if (!presenter_.CanUseController()) {
        painter.fillRect(client, HistoricalRgb(kOfflineBackground));
        QFont font(QtString(ids::kFontFaceA));
        font.setPointSize(kOfflineFontPoints);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, kOfflineTextTop, width(), height() - kOfflineTextTop), Qt::AlignHCenter | Qt::AlignTop,
                         QtString(ids::kHistoricalOffline));
        return;
    }
    painter.fillRect(client, HistoricalRgb(kViewBackground));
    // Painting also makes the controls, so they appear on the first drawing while connected.
    EnsureControls();
    painter.setFont(GetBoldFontA());
    PaintLegend(painter);
    painter.setPen(Qt::black);
    // The title is followed by today's date in the system locale's short format.
    const QString today = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
    painter.drawText(QRect(5, 25, width() / 2, 20), Qt::AlignLeft | Qt::AlignTop,
                     QtString(ids::kHistoricalTitle) + today);
}

}  // namespace console
