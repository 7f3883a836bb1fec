/*
 * Builds a three-page history sheet: counter summary tables, a savings calculator and one day's
 * event log with a date picker. Each page starts its own work the first time its tab is shown,
 * through PageShown on the tab widget's currentChanged. The summary and the calculator both take
 * their figures from the HistCounterStore. The daily page's one-shot timer is counted as a busy
 * request on the host while it is armed. The destructor stores the typed costs, and
 * RegisterHistDataSheet runs the sheet modally for a request.
 */
#include "console/dialogs/hist_data_qt.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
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
#include "core/client/exceptions.h"
#include "core/objects/controller.h"
#include "core/objects/preferences.h"

namespace console {

namespace {

// Summary layout in pixels: height of a text row, gap between tables, width of the icon column
// left of each box, and width of the tables.
constexpr int kSummaryRowHeight = 18;
constexpr int kSummaryTableGap = 8;
constexpr int kSummaryIconColumn = 24;
constexpr int kSummaryTableWidth = 700;

// Only the date fields are carried over; QDate yields an invalid date when they do not form a real
// day.
QDate DayAsQDate(const LogDateTime& day) { return QDate(day.year, day.month, day.day); }

// Only year, month and day are set; the other fields keep what a default-constructed LogDateTime
// holds.
LogDateTime QDateAsDay(const QDate& date) {
    LogDateTime day;
    day.year = date.year();
    day.month = date.month();
    day.day = date.day();
    return day;
}

}  // namespace

// Reads the clock in whole seconds and converts them with LocalDateTime.
LogDateTime TodayLocal() {
    const std::time_t now = std::time(nullptr);
    return LocalDateTime(static_cast<long>(now));
}

SummaryTablesView::SummaryTablesView(QWidget* parent) : QWidget(parent) {
    int height = 0;
    // Reserves room for placeholder tables of 3, 7 and 3 rows, the same counts paintEvent uses
    // before data arrives: 72 + 144 + 72 gives 288 pixels, with a width of 24 + 700 = 724.
    for (size_t rows : {3u, 7u, 3u}) height += static_cast<int>(rows) * kSummaryRowHeight + 10 + kSummaryTableGap;
    setMinimumSize(kSummaryIconColumn + kSummaryTableWidth, height);
}

// The tables are copied, so the caller's array may go away; update only schedules a repaint.
void SummaryTablesView::SetTables(const std::array<SummaryTable, 3>& tables) {
    tables_ = tables;
    update();
}

// Stacks the three boxes top to bottom, each with its critical, warning or information icon at the
// left. Before SetTables runs it paints empty boxes.
void SummaryTablesView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QStyle::StandardPixmap icons[3] = {QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxWarning,
                                             QStyle::SP_MessageBoxInformation};
    QFont plain = font();
    QFont bold = plain;
    bold.setBold(true);
    const int width = this->width() - kSummaryIconColumn;
    // The widest label measured in the bold font over all tables, so a long label pushes the value
    // column right in every table.
    int labelWidth = 0;
    if (tables_) {
        for (const SummaryTable& table : *tables_) {
            for (const SummaryRow& row : table) {
                labelWidth = std::max(labelWidth, QFontMetrics(bold).horizontalAdvance(QtString(row.label)));
            }
        }
    }
    int top = 0;
    for (size_t t = 0; t < 3; ++t) {
        const SummaryTable empty;
        const SummaryTable& table = tables_ ? (*tables_)[t] : empty;
        // With no tables yet the boxes keep the 3, 7 and 3 row heights reserved by the
        // constructor.
        const int rows = tables_ ? static_cast<int>(table.size()) : (t == 1 ? 7 : 3);
        const QRect box(kSummaryIconColumn, top, width, rows * kSummaryRowHeight + 10);
        painter.drawPixmap(2, top + 2, style()->standardIcon(icons[t]).pixmap(16, 16));
        painter.fillRect(box, Qt::white);
        painter.setPen(Qt::black);
        // For a 3-row table the box is 64 pixels high, so (64 - 5) / 3 gives rows 19 pixels apart.
        const int rowHeight = (box.height() - 5) / rows;
        // A quarter and a half of the width, unless a label is wider.
        const int valueAt = std::max(width / 4 + 15 + 5, labelWidth + 20);
        // For a widget 724 wide, width is 700, so valueAt is max(195, labelWidth + 20) and
        // describeAt is max(310, valueAt + 60). A 260-pixel label moves them to 280 and 340.
        const int describeAt = std::max(width / 2 - 45 + 5, valueAt + 60);
        for (size_t i = 0; i < table.size(); ++i) {
            // The last row of each table is its total: drawn bold and without a description.
            const bool total = i + 1 == table.size();
            painter.setFont(total ? bold : plain);
            const int y = box.top() + 5 + static_cast<int>(i) * rowHeight;
            // Each text is clipped to the box's right edge and to one row's height.
            auto text = [&](int x, const std::string& s) {
                painter.drawText(QRect(box.left() + x, y, width - x, rowHeight), Qt::AlignLeft | Qt::AlignTop, ToQt(s));
            };
            text(5, LoadResString(table[i].label));
            text(valueAt, SummaryValueText(table[i].value));
            if (!total) text(describeAt, LoadResString(table[i].description));
        }
        // The next table begins a fixed gap below this box.
        top += box.height() + kSummaryTableGap;
    }
}

// The system locale is read on every call, and the result is its currency symbol with two
// decimals.
CurrencyFormat SystemCurrency() {
    return [](double value) { return QLocale::system().toCurrencyString(value, QLocale::system().currencySymbol(), 2).toStdString(); };
}

// The returned function holds the owner pointer, so the widget must outlive it. QFileDialog
// returns an empty string when the box is cancelled.
std::function<std::string(const std::string&)> SavingsFileChooser(QWidget* owner) {
    return [owner](const std::string& proposal) {
        return QFileDialog::getSaveFileName(owner, QtString(ids::kSavingsSaveTitle), ToQt(proposal),
                                            QtString(ids::kSavingsFileFilter))
            .toStdString();
    };
}

CalculationView::CalculationView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("2230"));
    setMinimumSize(460, 96);
    // The fixed 96-pixel height gives paintEvent its row spacing.
    setMaximumHeight(96);
}

// The rows are copied and a repaint is scheduled.
void CalculationView::SetRows(const std::array<CalculationRow, 3>& rows) {
    rows_ = rows;
    update();
}

// Right-aligned columns ending at fixed distances from the left, as the
// report lines them up.
void CalculationView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect box = rect();
    painter.fillRect(box, Qt::white);
    painter.setPen(Qt::black);
    // With the fixed height of 96, (96 - 10) / 3 gives rows 28 pixels apart, starting at y 10.
    const int rowHeight = (box.height() - 10) / 3;
    int y = 10;
    auto left = [&](int x, const std::string& text) {
        painter.drawText(QRect(x, y, 190, rowHeight), Qt::AlignLeft | Qt::AlignTop, ToQt(text));
    };
    auto right = [&](int edge, const std::string& text) {
        painter.drawText(QRect(edge - 190, y, 190, rowHeight), Qt::AlignRight | Qt::AlignTop, ToQt(text));
    };
    // Only the first two rows carry the count × cost = amount line; the third row is the total.
    for (size_t i = 0; i < 2; ++i) {
        if (i > 0) y += rowHeight;
        const CalculationRow& row = rows_[i];
        left(10, row.label);
        right(200, row.count);
        right(220, LoadResString(ids::kSavingsTimes));
        right(320, row.cost);
        right(340, "=");
        right(440, row.amount);
    }
    // Half a row down, a rule is drawn under the amount column (x 365 to 440). Half a row more
    // puts the total a full row below the second line: y goes 38, then 52 with the rule at 57,
    // then 66.
    y += rowHeight / 2;
    painter.drawLine(440, y + 5, 365, y + 5);
    y += rowHeight / 2;
    QFont bold = painter.font();
    bold.setBold(true);
    painter.setFont(bold);
    left(10, rows_[2].label);
    right(440, rows_[2].amount);
}

// The default operator callbacks use message boxes and a file box; tests may replace these public
// members after construction.
HistDataSheet::HistDataSheet(HistCalls calls, LogCalls eventLog, const std::string& caption, DialogHost& host,
                             const LogDateTime& selected, QWidget* parent, int firstPage)
    : QVPropertySheet(caption, parent, 0), host_(host), runner_(MakeDialogRunner(this, host)), selected_(selected) {
    showWarning = [this](const std::string& text) {
        QMessageBox::warning(this, QtString(ids::kWaitCaption), ToQt(text));
    };
    showMessage = [this](const std::string& text, bool error) {
        if (error) QMessageBox::critical(this, QString(), ToQt(text));
        else QMessageBox::information(this, QString(), ToQt(text));
    };
    confirm = [this](const std::string& question) {
        return QMessageBox::question(this, QtString(ids::kSavingsResetCaption), ToQt(question),
                                     QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
    chooseFile = SavingsFileChooser(this);
    // The calculator is built from calls before they are moved into the counter store; after that
    // move calls must not be used.
    calculator_ = std::make_unique<SavingsCalculator>(calls, *runner_);
    counters_ = std::make_unique<HistCounterStore>(std::move(calls), *runner_);

    auto* summaryPage = new QWidget;
    auto* summaryLayout = new QVBoxLayout(summaryPage);
    installed_ = new QLabel(summaryPage);
    installed_->setObjectName(QStringLiteral("2205"));
    summaryLayout->addWidget(installed_);
    summary_ = new SummaryTablesView(summaryPage);
    summaryLayout->addWidget(summary_);
    // Pages are added in the Page enum's order (summary, then BuildCalculator's page, then daily)
    // because TabOf uses the enum value as the tab index.
    AddPage(summaryPage, kSummaryTemplate, LoadResString(ids::kHistSummaryPage));
    BuildCalculator();

    auto* dailyPage = new QWidget;
    auto* dailyLayout = new QVBoxLayout(dailyPage);
    auto* dayRow = new QHBoxLayout;
    auto* previous = new QPushButton(QtString(ids::kHistPreviousDay), dailyPage);
    previous->setObjectName(QStringLiteral("2216"));
    picker_ = new QDateEdit(dailyPage);
    picker_->setObjectName(QStringLiteral("2237"));
    picker_->setCalendarPopup(true);
    const std::string format = QtDisplayFormat(core::AccessCorePreferences().Get(kDatePictureKey));
    // An empty date picture in the preferences falls back to the locale's short date format.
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
    // Room for both columns plus margin (580 pixels) and fourteen rows.
    dailyList_->setMinimumSize(140 + 440, 14 * ScrollessList::kRowHeight);
    dailyLayout->addWidget(dailyList_);
    AddPage(dailyPage, kDailyTemplate, LoadResString(ids::kHistDailyPage));

    // The timer is single-shot, so DailyLogPage re-arms it through setTimer for each further tick.
    dailyTimer_ = new QTimer(dailyPage);
    dailyTimer_->setSingleShot(true);
    dailyTimer_->setInterval(DailyLogPage::kTimerMs);
    daily_ = std::make_unique<DailyLogPage>(std::move(eventLog), *runner_, dailyList_->rows());
    daily_->pictures = DateTimePictures::From(core::AccessCorePreferences());
    connect(dailyTimer_, &QTimer::timeout, this, [this] { daily_->OnTimer(); });
    // Arming counts the sheet as busy on the host and stopping releases it, so the busy count
    // follows the timer.
    daily_->setTimer = [this](bool arm) {
        if (arm) dailyTimer_->start();
        else dailyTimer_->stop();
        CountBusy(arm);
    };
    daily_->changed = [this] { dailyList_->update(); };
    daily_->showWarning = [this](const std::string& text) { showWarning(text); };
    daily_->closeSheet = [this] { CloseLater(); };
    // settingPicker_ keeps the dateChanged signal from this programmatic setDate from calling
    // ShowDay again for the same day.
    daily_->dayShown = [this](const LogDateTime& day) {
        selected_ = day;
        settingPicker_ = true;
        picker_->setDate(DayAsQDate(day));
        settingPicker_ = false;
    };
    connect(previous, &QPushButton::clicked, this, [this] { daily_->PreviousDay(); });
    connect(next, &QPushButton::clicked, this, [this] { daily_->NextDay(); });
    connect(picker_, &QDateEdit::dateChanged, this, [this](const QDate& date) {
        // Invalid dates, such as a half-edited field, are ignored.
        if (!settingPicker_ && date.isValid()) daily_->ShowDay(QDateAsDay(date));
    });

    // OK is the only closing button; Escape still cancels.
    if (auto* buttons = findChild<QDialogButtonBox*>()) {
        // The base sheet's Ok button is relabelled as the close button and made the default.
        buttons->button(QDialogButtonBox::Ok)->setText(QtString(ids::kHistCloseButton));
        buttons->button(QDialogButtonBox::Ok)->setDefault(true);
        buttons->button(QDialogButtonBox::Cancel)->hide();
    }
    // The signal is connected before the first page is chosen, so changing the index starts that
    // page. When the index does not change, no signal fires and PageShown is called directly. For
    // example, firstPage 2 switches to tab 2 and starts the daily page, while an out-of-range page
    // gives -1 and starts the current tab.
    connect(tabs(), &QTabWidget::currentChanged, this, [this](int index) { PageShown(index); });
    const int first = TabOf(static_cast<Page>(firstPage));
    if (first >= 0 && first != tabs()->currentIndex()) tabs()->setCurrentIndex(first);
    else PageShown(tabs()->currentIndex());
}

HistDataSheet::~HistDataSheet() {
    // Releases a busy count still held by an armed timer, keeping the host's count balanced.
    CountBusy(false);
    // The costs typed on a page that was shown are kept for the next time.
    if (calculatorStarted_) {
        // Core exceptions are swallowed here, since a destructor must not throw.
        try {
            StoreSavingsCosts(core::AccessCorePreferences(), calculator_->costs);
        } catch (const core::Exception&) {
        }
    }
}

// Tab index equals the enum value for the three pages; any other value gives -1.
int HistDataSheet::TabOf(Page page) const { return page >= kSummary && page <= kDaily ? page : -1; }

// Returns nullptr for an id that BuildCalculator did not register.
QLabel* HistDataSheet::calculatorText(int control) const {
    const auto found = calculatorTexts_.find(control);
    return found == calculatorTexts_.end() ? nullptr : found->second;
}

void HistDataSheet::BuildCalculator() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* grid = new QGridLayout;
    // Each value label starts as the not-available text and is kept by control id for
    // ShowCalculator.
    auto text = [&](int control, int row, int column) {
        auto* label = new QLabel(QtString(ids::kHistNotAvailable), page);
        label->setObjectName(QString::number(control));
        grid->addWidget(label, row, column);
        calculatorTexts_[control] = label;
    };
    sinceInstall_ = new QRadioButton(QtString(ids::kSavingsSinceInstall), page);
    sinceInstall_->setObjectName(QStringLiteral("2216"));
    sinceReset_ = new QRadioButton(QtString(ids::kSavingsSinceReset), page);
    sinceReset_->setObjectName(QStringLiteral("2219"));
    sinceInstall_->setChecked(true);
    grid->addWidget(sinceInstall_, 0, 1);
    grid->addWidget(sinceReset_, 0, 2);
    const unsigned labels[3] = {ids::kSavingsStartLabel, ids::kSavingsEventsLabel, ids::kSavingsBatteryLabel};
    // Grid: row 0 holds the period choices; rows 1 to 3 the start date, events and battery time,
    // with column 1 for since install and column 2 for since reset. Rows 4 and 5 hold the costs.
    for (int row = 0; row < 3; ++row) grid->addWidget(new QLabel(QtString(labels[row]), page), row + 1, 0);
    text(2218, 1, 1);
    text(2207, 2, 1);
    text(2208, 3, 1);
    text(2209, 1, 2);
    text(2210, 2, 2);
    text(2211, 3, 2);
    auto cost = [&](int control, int sign, unsigned label, int row) {
        auto* box = new QDoubleSpinBox(page);
        box->setObjectName(QString::number(control));
        box->setRange(kMinCost, kMaxCost);
        box->setDecimals(2);
        grid->addWidget(new QLabel(QtString(label), page), row, 0);
        // row - 4 maps the cost rows 4 and 5 to slots 0 and 1.
        currencySigns_[row - 4] = new QLabel(QLocale::system().currencySymbol(), page);
        currencySigns_[row - 4]->setObjectName(QString::number(sign));
        auto* field = new QHBoxLayout;
        field->addWidget(currencySigns_[row - 4]);
        field->addWidget(box);
        grid->addLayout(field, row, 1);
        return box;
    };
    oneTimeCost_ = cost(2212, 2853, ids::kSavingsOneTimeCost, 4);
    hourlyCost_ = cost(2213, 2854, ids::kSavingsHourlyCost, 5);
    layout->addLayout(grid);
    calculation_ = new CalculationView(page);
    layout->addWidget(calculation_);
    auto* buttons = new QHBoxLayout;
    reset_ = new QPushButton(QtString(ids::kSavingsResetButton), page);
    reset_->setObjectName(QStringLiteral("2220"));
    report_ = new QPushButton(QtString(ids::kSavingsReportButton), page);
    report_->setObjectName(QStringLiteral("2214"));
    buttons->addWidget(reset_);
    buttons->addStretch(1);
    buttons->addWidget(report_);
    layout->addLayout(buttons);
    AddPage(page, kCalculatorTemplate, LoadResString(ids::kHistCalculatorPage));

    // Costs are loaded and clamped into the spin boxes before valueChanged is connected, so
    // loading them triggers no recalculation.
    calculator_->costs = ReadSavingsCosts(core::AccessCorePreferences());
    calculator_->pictures = DateTimePictures::From(core::AccessCorePreferences());
    oneTimeCost_->setValue(ClampCost(calculator_->costs.oneTime));
    hourlyCost_->setValue(ClampCost(calculator_->costs.hourly));
    calculator_->showWarning = [this](const std::string& message) { showWarning(message); };
    calculator_->showMessage = [this](const std::string& message, bool error) { showMessage(message, error); };
    calculator_->changed = [this] { ShowCalculator(); };
    // Qt radio buttons sharing a parent are exclusive, so this single toggled signal covers both
    // choices.
    connect(sinceInstall_, &QRadioButton::toggled, this, [this](bool on) {
        calculator_->sinceInstall = on;
        ShowCalculator();
    });
    auto costChanged = [this] {
        // Typed costs outside the range are held at its ends.
        calculator_->costs.oneTime = ClampCost(oneTimeCost_->value());
        calculator_->costs.hourly = ClampCost(hourlyCost_->value());
        ShowCalculator();
    };
    connect(oneTimeCost_, qOverload<double>(&QDoubleSpinBox::valueChanged), this, costChanged);
    connect(hourlyCost_, qOverload<double>(&QDoubleSpinBox::valueChanged), this, costChanged);
    connect(reset_, &QPushButton::clicked, this, [this] { ResetCounters(); });
    connect(report_, &QPushButton::clicked, this, [this] { SaveReport(); });
    // Shows the not-available state until the counters arrive.
    ShowCalculator();
}

void HistDataSheet::StartCalculator() {
    // Runs once per sheet. A failure is ignored here, and the calculator gets whatever pointer Get
    // delivers.
    if (calculatorStarted_) return;
    calculatorStarted_ = true;
    // Without the counters the page shows "N/A" and refuses the report.
    counters_->Get([this](const HistCounters* counters, std::exception_ptr) { calculator_->SetCounters(counters); });
}

// Fills the six value labels only when counters are available; otherwise they keep their current
// text.
void HistDataSheet::ShowCalculator() {
    const SavingsCalculator& calc = *calculator_;
    const bool available = calc.available();
    auto show = [this](int control, const std::string& value) { calculatorTexts_[control]->setText(ToQt(value)); };
    auto period = [&](const SavingsPeriod& p, int date, int events, int battery) {
        if (!available) return;
        show(date, FormatDateTime(static_cast<std::time_t>(p.start), false, calc.pictures));
        show(events, std::to_string(p.events));
        show(battery, HoursAndMinutesText(p.minutes));
    };
    period(calc.figures().sinceInstall, 2218, 2207, 2208);
    period(calc.figures().sinceReset, 2209, 2210, 2211);
    // Brings the radio buttons in line with the calculator. The resulting toggled signal calls
    // back here once, and the sides then match, so the recursion stops.
    if (sinceInstall_->isChecked() != calc.sinceInstall) {
        (calc.sinceInstall ? sinceInstall_ : sinceReset_)->setChecked(true);
    }
    reset_->setEnabled(available);
    // The calculation box always shows the chosen period with the current costs and currency.
    calculation_->SetRows(CalculationRows(calc.selected(), calc.costs, currency));
}

void HistDataSheet::ResetCounters() {
    if (!calculator_->available() || !confirm(LoadResString(ids::kSavingsResetQuestion))) return;
    // The calculator receives a clock function rather than a fixed time, giving it the current
    // seconds when it asks.
    calculator_->Reset([] { return static_cast<long>(std::time(nullptr)); });
}

void HistDataSheet::SaveReport() {
    if (!calculator_->available()) {
        // With no counters no file box is shown; WriteReport gets an empty path and the calculator
        // answers.
        calculator_->WriteReport(std::string(), currency);
        return;
    }
    const std::string chosen = ChooseExportFile(kSavingsFileKey, kSavingsFileName, chooseFile);
    // An empty choice, such as a cancelled file box, writes nothing.
    if (!chosen.empty()) calculator_->WriteReport(chosen, currency);
}

// The day's list still loading counts as an unanswered call, so a
// screenshot waits for it.
void HistDataSheet::CountBusy(bool busy) {
    // Only a change of state moves the host's count, so repeated arming adds one and repeated
    // stopping removes one.
    if (busy == countedBusy_) return;
    host_.busyRequests += busy ? 1 : -1;
    countedBusy_ = busy;
}

void HistDataSheet::CloseLater() {
    // Queued so that reject runs after the current callback returns, not while DailyLogPage or the
    // counter store is still inside it.
    QMetaObject::invokeMethod(this, [this] { reject(); }, Qt::QueuedConnection);
}

void HistDataSheet::PageShown(int index) {
    if (index == TabOf(kSummary)) StartSummary();
    else if (index == TabOf(kCalculator)) StartCalculator();
    else if (index == TabOf(kDaily)) ShowDaily();
}

void HistDataSheet::StartSummary() {
    // Runs once per sheet, however often the tab is shown.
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
        // Installation date without the time of day.
        const std::string date = FormatDateTime(static_cast<std::time_t>(counters->installed), false);
        installed_->setText(QtString(ids::kHistInstalled) + QLatin1Char(' ') + ToQt(date));
    });
}

// Each time the page shows it lists the sheet's selected day.
void HistDataSheet::ShowDaily() {
    // ShowDay runs on every visit; Start runs only on the first.
    daily_->ShowDay(selected_);
    if (dailyStarted_) return;
    dailyStarted_ = true;
    daily_->Start();
}

void RegisterHistDataSheet(DialogFactories& factories) {
    factories.Register("CHistDataSheet", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        // Without a controller the default result is returned and no sheet opens.
        if (request.controller == nullptr) return result;
        LogDateTime selected = TodayLocal();
        // The request's day replaces today only when year, month and day are all nonzero.
        if (request.year != 0 && request.month != 0 && request.day != 0) {
            selected.year = request.year;
            selected.month = request.month;
            selected.day = request.day;
        }
        // The sheet lives on this stack frame and runs modally, so its destructor saves the costs
        // before the result returns. A negative page means the summary.
        HistDataSheet sheet(CoreHistCalls(request.controller), CoreLogCalls(request.controller, LogKind::Event),
                            LoadResString(request.caption), host, selected,
                            request.parentIsView ? host.parent : nullptr,
                            request.page < 0 ? HistDataSheet::kSummary : request.page);
        result.code = sheet.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
        return result;
    });
}

}  // namespace console
