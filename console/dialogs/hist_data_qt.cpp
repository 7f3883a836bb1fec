#include "console/dialogs/hist_data_qt.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/controls_qt.h"
#include "console/dialogs/failure_text.h"
#include "core/objects/controller.h"
#include "core/objects/preferences.h"

namespace console {

namespace {

constexpr int kSummaryRowHeight = 18;
constexpr int kSummaryTableGap = 8;
constexpr int kSummaryIconColumn = 24;
constexpr int kSummaryTableWidth = 700;

QDate DayAsQDate(const LogDateTime& day) { return QDate(day.year, day.month, day.day); }

LogDateTime QDateAsDay(const QDate& date) {
    LogDateTime day;
    day.year = date.year();
    day.month = date.month();
    day.day = date.day();
    return day;
}

}  // namespace

LogDateTime TodayLocal() {
    const std::time_t now = std::time(nullptr);
    return LocalDateTime(static_cast<long>(now));
}

SummaryTablesView::SummaryTablesView(QWidget* parent) : QWidget(parent) {
    int height = 0;
    for (size_t rows : {3u, 7u, 3u}) height += static_cast<int>(rows) * kSummaryRowHeight + 10 + kSummaryTableGap;
    setMinimumSize(kSummaryIconColumn + kSummaryTableWidth, height);
}

void SummaryTablesView::SetTables(const std::array<SummaryTable, 3>& tables) {
    tables_ = tables;
    update();
}

void SummaryTablesView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QStyle::StandardPixmap icons[3] = {QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxWarning,
                                             QStyle::SP_MessageBoxInformation};
    QFont plain = font();
    QFont bold = plain;
    bold.setBold(true);
    const int width = this->width() - kSummaryIconColumn;
    int top = 0;
    for (size_t t = 0; t < 3; ++t) {
        const SummaryTable empty;
        const SummaryTable& table = tables_ ? (*tables_)[t] : empty;
        const int rows = tables_ ? static_cast<int>(table.size()) : (t == 1 ? 7 : 3);
        const QRect box(kSummaryIconColumn, top, width, rows * kSummaryRowHeight + 10);
        painter.drawPixmap(2, top + 2, style()->standardIcon(icons[t]).pixmap(16, 16));
        painter.fillRect(box, Qt::white);
        painter.setPen(Qt::black);
        const int rowHeight = (box.height() - 5) / rows;
        // A quarter and a half of the width, unless a label is wider.
        int labelWidth = 0;
        for (const SummaryRow& row : table) {
            labelWidth = std::max(labelWidth, QFontMetrics(bold).horizontalAdvance(QtString(row.label)));
        }
        const int valueAt = std::max(width / 4 + 15 + 5, labelWidth + 20);
        const int describeAt = std::max(width / 2 - 45 + 5, valueAt + 60);
        for (size_t i = 0; i < table.size(); ++i) {
            const bool total = i + 1 == table.size();
            painter.setFont(total ? bold : plain);
            const int y = box.top() + 5 + static_cast<int>(i) * rowHeight;
            auto text = [&](int x, const std::string& s) {
                painter.drawText(QRect(box.left() + x, y, width - x, rowHeight), Qt::AlignLeft | Qt::AlignTop, ToQt(s));
            };
            text(5, LoadResString(table[i].label));
            text(valueAt, SummaryValueText(table[i].value));
            if (!total) text(describeAt, LoadResString(table[i].description));
        }
        top += box.height() + kSummaryTableGap;
    }
}

HistDataSheet::HistDataSheet(HistCalls calls, LogCalls eventLog, const std::string& caption, DialogHost& host,
                             const LogDateTime& selected, QWidget* parent, int firstPage)
    : QVPropertySheet(caption, parent, 0), host_(host), runner_(MakeDialogRunner(this, host)), selected_(selected) {
    showWarning = [this](const std::string& text) {
        QMessageBox::warning(this, QtString(ids::kWaitCaption), ToQt(text));
    };
    counters_ = std::make_unique<HistCounterStore>(std::move(calls), *runner_);

    auto* summaryPage = new QWidget;
    auto* summaryLayout = new QVBoxLayout(summaryPage);
    installed_ = new QLabel(summaryPage);
    installed_->setObjectName(QStringLiteral("2205"));
    summaryLayout->addWidget(installed_);
    summary_ = new SummaryTablesView(summaryPage);
    summaryLayout->addWidget(summary_);
    AddPage(summaryPage, kSummaryTemplate, LoadResString(ids::kHistSummaryPage));

    auto* dailyPage = new QWidget;
    auto* dailyLayout = new QVBoxLayout(dailyPage);
    auto* dayRow = new QHBoxLayout;
    auto* previous = new QPushButton(QtString(ids::kHistPreviousDay), dailyPage);
    previous->setObjectName(QStringLiteral("2216"));
    picker_ = new QDateEdit(dailyPage);
    picker_->setObjectName(QStringLiteral("2237"));
    picker_->setCalendarPopup(true);
    const std::string format = QtDisplayFormat(core::AccessCorePreferences().Get(kDatePictureKey));
    picker_->setDisplayFormat(format.empty() ? QLocale().dateFormat(QLocale::ShortFormat) : ToQt(format));
    auto* next = new QPushButton(QtString(ids::kHistNextDay), dailyPage);
    next->setObjectName(QStringLiteral("2215"));
    dayRow->addWidget(previous);
    dayRow->addWidget(picker_);
    dayRow->addWidget(next);
    dayRow->addStretch(1);
    dailyLayout->addLayout(dayRow);
    dailyList_ = new ScrollessList(dailyPage);
    dailyList_->setObjectName(QStringLiteral("2217"));
    dailyList_->SetHeaders({LoadResString(ids::kEventColumnTime), LoadResString(ids::kLogMessageColumn)});
    dailyList_->SetColumns({140, 420});
    dailyList_->setMinimumSize(140 + 440, 14 * ScrollessList::kRowHeight);
    dailyLayout->addWidget(dailyList_);
    AddPage(dailyPage, kDailyTemplate, LoadResString(ids::kHistDailyPage));

    dailyTimer_ = new QTimer(dailyPage);
    dailyTimer_->setSingleShot(true);
    dailyTimer_->setInterval(DailyLogPage::kTimerMs);
    daily_ = std::make_unique<DailyLogPage>(std::move(eventLog), *runner_, dailyList_->rows());
    daily_->pictures = DateTimePictures::From(core::AccessCorePreferences());
    connect(dailyTimer_, &QTimer::timeout, this, [this] { daily_->OnTimer(); });
    daily_->setTimer = [this](bool arm) {
        if (arm) dailyTimer_->start();
        else dailyTimer_->stop();
        CountBusy(arm);
    };
    daily_->changed = [this] { dailyList_->update(); };
    daily_->showWarning = [this](const std::string& text) { showWarning(text); };
    daily_->closeSheet = [this] { CloseLater(); };
    daily_->dayShown = [this](const LogDateTime& day) {
        selected_ = day;
        settingPicker_ = true;
        picker_->setDate(DayAsQDate(day));
        settingPicker_ = false;
    };
    connect(previous, &QPushButton::clicked, this, [this] { daily_->PreviousDay(); });
    connect(next, &QPushButton::clicked, this, [this] { daily_->NextDay(); });
    connect(picker_, &QDateEdit::dateChanged, this, [this](const QDate& date) {
        if (!settingPicker_ && date.isValid()) daily_->ShowDay(QDateAsDay(date));
    });

    // OK is the only closing button; Escape still cancels.
    if (auto* buttons = findChild<QDialogButtonBox*>()) {
        buttons->button(QDialogButtonBox::Ok)->setText(QtString(ids::kHistCloseButton));
        buttons->button(QDialogButtonBox::Ok)->setDefault(true);
        buttons->button(QDialogButtonBox::Cancel)->hide();
    }
    connect(tabs(), &QTabWidget::currentChanged, this, [this](int index) { PageShown(index); });
    const int first = TabOf(static_cast<Page>(firstPage));
    if (first >= 0 && first != tabs()->currentIndex()) tabs()->setCurrentIndex(first);
    else PageShown(tabs()->currentIndex());
}

HistDataSheet::~HistDataSheet() { CountBusy(false); }

int HistDataSheet::TabOf(Page page) const {
    switch (page) {
    case kSummary: return 0;
    case kDaily: return 1;
    default: return -1;
    }
}

// The day's list still loading counts as an unanswered call, so a
// screenshot waits for it.
void HistDataSheet::CountBusy(bool busy) {
    if (busy == countedBusy_) return;
    host_.busyRequests += busy ? 1 : -1;
    countedBusy_ = busy;
}

void HistDataSheet::CloseLater() {
    QMetaObject::invokeMethod(this, [this] { reject(); }, Qt::QueuedConnection);
}

void HistDataSheet::PageShown(int index) {
    if (index == TabOf(kSummary)) StartSummary();
    else if (index == TabOf(kDaily)) ShowDaily();
}

void HistDataSheet::StartSummary() {
    if (summaryStarted_) return;
    summaryStarted_ = true;
    counters_->Get([this](const HistCounters* counters, std::exception_ptr failure) {
        if (counters == nullptr) {
            // Without the counters the summary has nothing to show.
            showWarning(FailureText(failure));
            CloseLater();
            return;
        }
        summary_->SetTables(SummaryTables(*counters));
        const std::string date = FormatDateTime(static_cast<std::time_t>(counters->installed), false);
        installed_->setText(QtString(ids::kHistInstalled) + QLatin1Char(' ') + ToQt(date));
    });
}

// Each time the page shows it lists the sheet's selected day.
void HistDataSheet::ShowDaily() {
    daily_->ShowDay(selected_);
    if (dailyStarted_) return;
    dailyStarted_ = true;
    daily_->Start();
}

void RegisterHistDataSheet(DialogFactories& factories) {
    factories.Register("CHistDataSheet", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        if (request.controller == nullptr) return result;
        LogDateTime selected = TodayLocal();
        if (request.year != 0 && request.month != 0 && request.day != 0) {
            selected.year = request.year;
            selected.month = request.month;
            selected.day = request.day;
        }
        HistDataSheet sheet(CoreHistCalls(request.controller), CoreLogCalls(request.controller, LogKind::Event),
                            LoadResString(request.caption), host, selected,
                            request.parentIsView ? host.parent : nullptr,
                            request.page < 0 ? HistDataSheet::kSummary : request.page);
        result.code = sheet.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
        return result;
    });
}

}  // namespace console
