/*
 * Wraps the controller's logs as calls, then runs the window in a fixed order. Loaded hands the
 * first load to BuildPages and arms a single-shot timer that calls StartWorker; the poll timer
 * then waits in OnPoll for the fetch and rebuilds every page. When the window is closed, reject
 * cancels the fetch and the poll timer reaches FinishClosing. The flags built_, closing_,
 * finished_ and countedBusy_ are shared by these steps and decide which of them may still act. The
 * scale, pen and failure settings are applied to every page and stored in the preferences, and
 * each page stores its own value range when the window finishes.
 */
#include "console/dialogs/power_graph_dialog_qt.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "console/app/date_time_text.h"
#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/chart_qt.h"
#include "console/dialogs/failure_text.h"
#include "core/objects/controller.h"
#include "core/objects/preferences.h"
#include "core/objects/ups.h"

namespace console {

namespace {

constexpr char kScaleKey[] = "kUiPowerGraphScale";
constexpr char kPenKey[] = "kUiPowerGraphPenSize";
constexpr char kFailuresKey[] = "kUiPowerGraphShowACFail";
// The pen list has this many entries; entry i sets a line size of i + 1.
constexpr int kPenEntries = 5;
// Maps a scale list index to its scale code, so index 2 selects kScaleWeeks. The preference stores
// the index, not the code.
constexpr int kScaleCodes[4] = {kScaleHours, kScaleDays, kScaleWeeks, kScaleMonths};
constexpr unsigned kPageTitles[PowerGraphDialog::kPageCount] = {
    ids::kGraphInputPage, ids::kGraphOutputPage, ids::kGraphBatteryPage, ids::kGraphFrequencyPage,
    ids::kGraphLoadPage};
// An event log longer than this is not the service's: stop asking.
constexpr int kMaxEventBlocks = 10000;

// The pointers point into records and stay valid only while that vector is neither changed nor
// moved, so callers build them again for each rebuild.
std::vector<const core::QVMeterLogRecord*> PointersTo(const std::vector<core::QVMeterLogRecord>& records) {
    std::vector<const core::QVMeterLogRecord*> pointers;
    pointers.reserve(records.size());
    for (const auto& record : records) pointers.push_back(&record);
    return pointers;
}

// Returns -1 when the stored text is not a number; callers treat -1 as outside their list's range.
// For example, "abc" makes the scale list select nothing.
int StoredInt(const char* key, const char* fallback) {
    const std::string text = core::AccessCorePreferences().Get(key, fallback);
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        return -1;
    }
}

void Store(const char* key, int value) { core::AccessCorePreferences().Set(key, core::QVPreferences::FromInt(value)); }

// A field after its label, which moves the focus to it.
void AddLabelled(QHBoxLayout& row, unsigned text, QWidget* field) {
    auto* label = new QLabel(QtString(text), field->parentWidget());
    label->setBuddy(field);
    row.addWidget(label);
    row.addWidget(field);
}

// The low byte is red, the next is green and the third is blue, so 0x00332211 gives (0x11, 0x22,
// 0x33). Any higher byte is ignored.
QColor LegendColour(uint32_t colourRef) {
    return QColor(static_cast<int>(colourRef & 0xFF), static_cast<int>((colourRef >> 8) & 0xFF),
                  static_cast<int>((colourRef >> 16) & 0xFF));
}

}  // namespace

PowerGraphCalls CorePowerGraphCalls(core::QVController* controller) {
    PowerGraphCalls calls;
    // Each missing link in the chain gives a null pointer. The log pointers are looked up once
    // here and captured by every call, not looked up again when a call runs.
    core::QVUPS* ups = controller != nullptr ? controller->getUps() : nullptr;
    core::QVMeterLog* meters = ups != nullptr ? ups->getMeterLog() : nullptr;
    core::QVEventLog* events = ups != nullptr ? ups->getEventLog() : nullptr;
    calls.prepare = [controller] {
        if (controller != nullptr) PrepareEventLog(*controller);
    };
    calls.inputPhases = [ups] { return ups != nullptr ? ups->getNumberOfInputPhases() : 1; };
    calls.outputPhases = [ups] { return ups != nullptr ? ups->getNumberOfPhases() : 1; };
    // With no meter log this throws instead of returning nothing. The records are copied out so
    // the window never reads core's list.
    calls.fetch = [meters](long from, long to) {
        if (meters == nullptr) throw core::ExceptionCommunicationsError();
        meters->getCurrentGraphicalData(from, to);
        std::vector<core::QVMeterLogRecord> copy;
        for (const auto& record : meters->getData()) copy.push_back(*record);
        return copy;
    };
    // Keeps loading blocks until core reports no more or the cap is reached, then copies the whole
    // list. With no event log the result is empty.
    calls.events = [events] {
        std::vector<core::CompressLogDataType> copy;
        if (events == nullptr) return copy;
        unsigned char more = 1;
        for (int i = 0; i < kMaxEventBlocks && more != 0; ++i) events->loadMoreRecords(&more);
        for (const auto& entry : events->GetLogList()) copy.push_back(*entry);
        return copy;
    };
    calls.cancel = [meters](bool cancel) {
        if (meters != nullptr) meters->CancelGettingGraphicalLogData(cancel);
    };
    // Throws like fetch when there is no meter log, so the clear's failure handler shows a
    // warning.
    calls.clear = [meters] {
        if (meters == nullptr) throw core::ExceptionCommunicationsError();
        meters->ClearGraphicalLogData();
    };
    return calls;
}

// The panel draws itself and ignores the mouse, so it never takes the hover away from the tab
// beneath it.
GraphLegendPanel::GraphLegendPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("55112"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Three columns, each as wide as its longest text, so none is cut at
    // another font size.
    const QFontMetrics metrics(font());
    const auto widest = [&](std::initializer_list<std::string> texts) {
        int width = 0;
        for (const std::string& text : texts) width = std::max(width, metrics.horizontalAdvance(ToQt(text)));
        return width;
    };
    columns_[0] = 20;
    // Each column starts after the previous one's swatch gap plus its widest text and a 16-pixel
    // margin, but never before the default. If the first column's widest text is 100 pixels,
    // column 1 stays at max(220, 156) = 220; at 250 pixels it moves to 306.
    columns_[1] = std::max(220, columns_[0] + 20 + widest({LoadResString(ids::kGraphLegendFailure),
                                                             LoadResString(ids::kGraphLegendNoData)}) + 16);
    columns_[2] = std::max(340, columns_[1] + 25 + widest({LoadResString(ids::kGraphLegendOffScale),
                                                             FormatResString(ids::kGraphLegendPhase, {1})}) + 16);
    const int last = widest({FormatResString(ids::kGraphLegendPhase, {2})});
    // The size is at least kWidth by kHeight and grows to fit the last column's text or two text
    // lines at a larger font.
    setFixedSize(std::max(kWidth, columns_[2] + 20 + last + 16), std::max(kHeight, 2 * metrics.height() + 20));
    // Starts hidden; GraphLegendTab shows it only while the mouse rests on the tab.
    hide();
}

void GraphLegendPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, width() - 1, height() - 1);
    // With the default height of 49 the rows sit at 10 and 30. The second row follows the bottom
    // edge when the height grows.
    const int rows[2] = {10, height() - 19};
    const auto swatch = [&](int left, int row, const QColor& colour, bool frame) {
        painter.fillRect(left, rows[row], 10, 10, colour);
        if (frame) {
            painter.setPen(Qt::black);
            painter.drawRect(left, rows[row], 10, 10);
        }
    };
    const auto text = [&](int left, int row, const std::string& words) {
        painter.setPen(Qt::black);
        // The text is centred on the middle of its row's 10-pixel swatch, at rows[row] + 5.
        const int top = rows[row] + 5 - painter.fontMetrics().height() / 2;
        painter.drawText(QRect(left, top, width() - left, painter.fontMetrics().height()),
                         Qt::AlignLeft | Qt::AlignVCenter, ToQt(words));
    };
    swatch(columns_[0], 0, LegendColour(kGraphFailureColour), true);
    text(columns_[0] + 20, 0, LoadResString(ids::kGraphLegendFailure));
    swatch(columns_[0], 1, QColor(200, 200, 200), true);
    text(columns_[0] + 20, 1, LoadResString(ids::kGraphLegendNoData));
    // Three short black dashes six pixels apart stand for the off-scale mark.
    for (int dot = 0; dot < 3; ++dot) painter.fillRect(columns_[1] + 6 * dot, rows[0] + 6, 4, 2, Qt::black);
    text(columns_[1] + 25, 0, LoadResString(ids::kGraphLegendOffScale));
    // In the middle column the swatch is six pixels in, below the dashes, and has no frame.
    swatch(columns_[1] + 6, 1, LegendColour(kGraphPhaseColours[0]), false);
    text(columns_[1] + 25, 1, FormatResString(ids::kGraphLegendPhase, {1}));
    swatch(columns_[2], 0, LegendColour(kGraphPhaseColours[1]), true);
    text(columns_[2] + 20, 0, FormatResString(ids::kGraphLegendPhase, {2}));
    swatch(columns_[2], 1, LegendColour(kGraphPhaseColours[2]), true);
    text(columns_[2] + 20, 1, FormatResString(ids::kGraphLegendPhase, {3}));
}

QPoint GraphLegendPanel::SwatchCentre(int column, int row) const {
    // This matches paintEvent's layout: column 1's swatch is 6 pixels in, and row 1's top is
    // height() - 19. At a height of 49, row 1's centre is at 35.
    const int left = column == 1 ? columns_[1] + 6 : columns_[column];
    return {left + 5, row == 0 ? 15 : height() - 14};
}

GraphLegendTab::GraphLegendTab(QWidget* parent, GraphLegendPanel* panel) : QWidget(parent), panel_(panel) {
    setObjectName(QStringLiteral("55111"));
    QFont bold = font();
    bold.setBold(true);
    // The width is the bold caption plus 30 pixels, which leaves room for the 6-pixel left inset
    // and the 16 pixels that paintEvent keeps for the arrow.
    setFixedSize(QFontMetrics(bold).horizontalAdvance(QtString(ids::kGraphLegend)) + 30, 22);
}

// The panel opens above the tab, wherever the layout puts it.
void GraphLegendTab::PlacePanel() {
    // The tab's origin is mapped into the panel's parent's coordinates because the two widgets can
    // sit at different depths of the layout.
    const QPoint tab = mapTo(panel_->parentWidget(), QPoint(0, 0));
    // The panel goes 18 pixels right of the tab and kHeight + 2 pixels above it, but is clamped to
    // the parent's top edge.
    panel_->move(tab.x() + 18, std::max(0, tab.y() - GraphLegendPanel::kHeight - 2));
}

void GraphLegendTab::moveEvent(QMoveEvent*) {
    // Moves the panel only while it is shown. Otherwise the next enterEvent places it.
    if (hover_) PlacePanel();
}

void GraphLegendTab::enterEvent(QEnterEvent*) {
    // Another window in front: its user is not looking at the graph.
    if (!window()->isActiveWindow()) return;
    hover_ = true;
    PlacePanel();
    panel_->raise();
    panel_->show();
    update();
}

void GraphLegendTab::leaveEvent(QEvent*) {
    // Ignores a leave whose enter was skipped because the window was inactive. The panel is not
    // shown then, so there is nothing to hide.
    if (!hover_) return;
    hover_ = false;
    panel_->hide();
    update();
}

void GraphLegendTab::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The tab turns light grey while its panel is open and stays black otherwise.
    const int grey = hover_ ? 200 : 0;
    painter.setBrush(QColor(grey, grey, grey));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(rect(), 7, 7);
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect().adjusted(6, 0, -16, 0), Qt::AlignLeft | Qt::AlignVCenter, QtString(ids::kGraphLegend));
    // The small upward triangle: the panel opens above.
    const QPointF arrow[3] = {QPointF(width() - 14, 14), QPointF(width() - 10, 8), QPointF(width() - 6, 14)};
    painter.setBrush(Qt::white);
    painter.drawPolygon(arrow, 3);
}

PowerGraphPage::PowerGraphPage(GraphPage page, int phases, QWidget* parent)
    : QWidget(parent),
      page_(page),
      phases_(phases >= 1 && phases <= 3 ? phases : 1),
      graph_(Named(new PowerGraphWidget(this), 1032)),
      min_(Named(new QSpinBox(this), 2036)),
      max_(Named(new QSpinBox(this), 2038)),
      maxCheck_(new QTimer(this)) {
    Named(this, InfoOfPage(page).templateId);
    graph_->setMinimumSize(640, 320);
    // With no stored format the preferences give an empty date and time format.
    graph_->graph().SetPictures(core::AccessCorePreferences().Get("UI_DateFormat", ""),
                                core::AccessCorePreferences().Get("UI_TimeFormat", ""));
    legend_ = new GraphLegendPanel(this);
    legendTab_ = new GraphLegendTab(this, legend_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(graph_, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(legendTab_);
    row->addStretch(1);
    AddLabelled(*row, ids::kGraphMinimum, min_);
    AddLabelled(*row, ids::kGraphMaximum, max_);
    layout->addLayout(row);
    // While the range edits report their check is pending, this timer repeats OnMaxEdited every
    // check period.
    maxCheck_->setInterval(GraphRangeEdits::kCheckPeriodMs);
    // Edits are ignored until LoadValueRange sets ready_, so the boxes' own first changes never
    // reach range_.
    connect(min_, &QSpinBox::valueChanged, this, [this] { OnMinEdited(); });
    connect(max_, &QSpinBox::valueChanged, this, [this] { OnMaxEdited(); });
    connect(maxCheck_, &QTimer::timeout, this, [this] { OnMaxEdited(); });
}

void PowerGraphPage::Rebuild(const std::vector<const core::QVMeterLogRecord*>& records,
                             const std::vector<core::CompressLogDataType>& events, std::time_t now, bool clear,
                             bool keepPosition) {
    PowerGraph& chart = graph();
    // Without clear, the new series are added to whatever the chart already holds.
    if (clear) chart.ClearData();
    BuildGraphSeries(chart, page_, phases_, records, events, now, scale_);
    // Runs after the series are built, on the same records, up to the same now.
    AppendOpenGap(chart, phases_, records, now);
    chart.SetKeepPosition(keepPosition);
    graph_->update();
}

void PowerGraphPage::SetScale(int code) {
    scale_ = code;
    graph().SelectXScale(code);
}

void PowerGraphPage::ShowRange() {
    // Both boxes stay blocked so setRange and setValue do not emit valueChanged and call
    // OnMinEdited or OnMaxEdited again.
    const QSignalBlocker blockMin(min_);
    const QSignalBlocker blockMax(max_);
    // The boxes take any number in the data's range; the edits' own rules
    // bring a typed value back in line.
    min_->setRange(0, range_.Min().high);
    max_->setRange(0, range_.Max().high);
    min_->setValue(range_.Min().position);
    max_->setValue(range_.Max().position);
}

void PowerGraphPage::LoadValueRange() {
    const GraphPageInfo& info = InfoOfPage(page_);
    // Both keys fall back to "0" when nothing is stored.
    range_.Load(graph(), core::AccessCorePreferences().Get(info.minKey, "0"),
                core::AccessCorePreferences().Get(info.maxKey, "0"));
    ShowRange();
    // Set only after ShowRange has filled the boxes, so that filling them is not taken as an edit.
    ready_ = true;
    graph_->update();
}

void PowerGraphPage::SaveValueRange() {
    const GraphPageInfo& info = InfoOfPage(page_);
    Store(info.minKey, range_.Min().position);
    Store(info.maxKey, range_.Max().position);
    // Emptying the graph follows the store, so the positions are read while the chart still holds
    // its data.
    graph().ClearData();
}

void PowerGraphPage::OnMinEdited() {
    if (!ready_) return;
    range_.OnMinChange(graph(), min_->value(), max_->value());
    ShowRange();
    graph_->update();
}

void PowerGraphPage::OnMaxEdited() {
    if (!ready_) return;
    range_.OnMaxChange(graph(), max_->value(), min_->value());
    // While the check is pending the boxes are not rewritten. The timer brings control back here
    // until the check ends, and then it stops.
    if (range_.CheckTimerRunning()) {
        if (!maxCheck_->isActive()) maxCheck_->start();
        return;
    }
    maxCheck_->stop();
    ShowRange();
    graph_->update();
}

PowerGraphDialog::PowerGraphDialog(PowerGraphCalls calls, DialogHost& host, QWidget* parent)
    : QvDialog(kTemplate, parent),
      calls_(std::move(calls)),
      host_(host),
      runner_(MakeDialogRunner(this, host)),
      fetch_([fetch = calls_.fetch, now = calls_.now] { return fetch(0, static_cast<long>(now())); }, calls_.cancel,
             std::chrono::milliseconds(kWorkerDelayMs)),
      tabs_(Named(new QTabWidget(this), 1030)),
      scale_(Named(new QComboBox(this), 1035)),
      pen_(Named(new QComboBox(this), 1033)),
      failures_(Named(new QCheckBox(QtString(ids::kGraphShowFailures), this), 1034)),
      defaults_(Button(this, ids::kGraphDefaults, 3)),
      clear_(Button(this, ids::kGraphClearButton, 4)),
      copy_(Button(this, ids::kGraphCopyButton, ids::kGraphCopyButton)),
      save_(Button(this, ids::kGraphSaveButton, ids::kGraphSaveButton)),
      startFetch_(new QTimer(this)),
      poll_(new QTimer(this)) {
    setWindowTitle(QtString(ids::kGraphTitle));
    // The three prompts default to message boxes and a file dialog. chooseFile gives an empty path
    // when the operator cancels.
    confirm = [this](const std::string& question) {
        return QMessageBox::warning(this, QtString(ids::kGraphClearCaption), ToQt(question),
                                    QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
    chooseFile = [this] {
        return QFileDialog::getSaveFileName(this, QtString(ids::kGraphSaveButton), QString(),
                                            QtString(ids::kGraphFileFilter))
            .toStdString();
    };
    showWarning = [this](const std::string& text) {
        QMessageBox::warning(this, QtString(ids::kWaitCaption), ToQt(text));
    };
    for (unsigned id : {ids::kGraphScaleHours, ids::kGraphScaleDays, ids::kGraphScaleWeeks, ids::kGraphScaleMonths}) {
        scale_->addItem(QtString(id));
    }
    for (int i = 0; i < kPenEntries; ++i) pen_->addItem(ToQt(FormatResString(ids::kGraphPenWidth, {i + 1})));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 1);
    auto* settings = new QHBoxLayout;
    AddLabelled(*settings, ids::kGraphScaleLabel, scale_);
    AddLabelled(*settings, ids::kGraphPenLabel, pen_);
    settings->addWidget(failures_);
    settings->addStretch(1);
    layout->addLayout(settings);
    auto* buttons = new QHBoxLayout;
    buttons->addSpacing(kHelpSize + kHelpMargin);
    buttons->addWidget(defaults_);
    buttons->addWidget(clear_);
    buttons->addWidget(copy_);
    buttons->addWidget(save_);
    buttons->addStretch(1);
    QPushButton* close = Button(this, ids::kCloseButton, 2);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    close->setDefault(true);

    connect(scale_, &QComboBox::activated, this, [this] { OnScaleChange(); });
    connect(pen_, &QComboBox::activated, this, [this] { OnPenSizeChange(); });
    connect(failures_, &QCheckBox::clicked, this, [this] { OnShowPowerFailures(); });
    connect(defaults_, &QPushButton::clicked, this, [this] { OnDefaults(); });
    connect(clear_, &QPushButton::clicked, this, [this] { OnClearLog(); });
    connect(copy_, &QPushButton::clicked, this, [this] { CopyToClipboard(); });
    connect(save_, &QPushButton::clicked, this, [this] { SaveAsBitmap(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { PageChanged(index); });
    startFetch_->setSingleShot(true);
    startFetch_->setInterval(kStartFetchMs);
    connect(startFetch_, &QTimer::timeout, this, [this] { StartWorker(); });
    poll_->setInterval(kPollMs);
    connect(poll_, &QTimer::timeout, this, [this] { OnPoll(); });
    // Every command stays off until BuildPages has pages to act on. clear_ is not in BuildPages'
    // list either and is enabled only by EnableLogCommands.
    for (QWidget* control : std::initializer_list<QWidget*>{scale_, pen_, failures_, defaults_, clear_, copy_, save_}) {
        control->setEnabled(false);
    }

    // The last seven days at once, off the window thread.
    const PowerGraphCalls& core = calls_;
    // The clock is read once, so the first load's span and its end share the same now.
    const std::time_t now = core.now();
    runner_->Run<std::shared_ptr<FirstLoad>>(
        [core, now] {
            auto load = std::make_shared<FirstLoad>();
            if (core.prepare) core.prepare();
            load->inputPhases = core.inputPhases ? core.inputPhases() : 1;
            load->outputPhases = core.outputPhases ? core.outputPhases() : 1;
            load->records = core.fetch(static_cast<long>(now) - kFirstSpan, static_cast<long>(now));
            if (core.events) load->events = core.events();
            return load;
        },
        [this](std::shared_ptr<FirstLoad> load) { Loaded(*load); },
        [this](std::exception_ptr failure) {
            // The window was already closed, so the failure is dropped without a warning.
            if (finished_) return;
            showWarning(FailureText(failure));
            finished_ = true;
            QDialog::reject();
        },
        LoadResString(ids::kGraphOpeningWait));
}

// Ended some other way than by closing: the fetch's own end stops and
// joins its worker.
PowerGraphDialog::~PowerGraphDialog() {
    if (countedBusy_) host_.busyRequests -= 1;
}

void PowerGraphDialog::Loaded(FirstLoad& load) {
    // The first load arrives after the window was closed and is dropped.
    if (finished_ || closing_) return;
    records_ = std::move(load.records);
    events_ = std::move(load.events);
    BuildPages(load.inputPhases, load.outputPhases);
    // The whole log follows; a screenshot waits for it.
    countedBusy_ = true;
    host_.busyRequests += 1;
    startFetch_->start();
}

void PowerGraphDialog::BuildPages(int inputPhases, int outputPhases) {
    const int scaleStored = StoredInt(kScaleKey, "0");
    // The same stored text is read twice: as the list index that StoredInt parses, and through
    // ScaleOfPreference as the scale code given to the pages.
    const int scaleCode = ScaleOfPreference(core::AccessCorePreferences().Get(kScaleKey, "0"));
    const std::vector<const core::QVMeterLogRecord*> records = PointersTo(records_);
    const std::time_t now = calls_.now();
    for (int i = 0; i < kPageCount; ++i) {
        const GraphPage kind = static_cast<GraphPage>(i);
        // Each page takes the output or input phase count, depending on its page info.
        auto* page = new PowerGraphPage(kind, InfoOfPage(kind).outputPhases ? outputPhases : inputPhases);
        page->SetScale(scaleCode);
        page->Rebuild(records, events_, now, false, false);
        page->LoadValueRange();
        pages_.push_back(page);
        // Adding the first tab makes it current; the blocker keeps PageChanged from running while
        // pages_ is still being filled.
        const QSignalBlocker block(tabs_);
        tabs_->addTab(page, QtString(kPageTitles[i]));
    }
    // current_ is set before setCurrentIndex, whose signal is not blocked, so PageChanged sees an
    // unchanged index and returns.
    current_ = 0;
    tabs_->setCurrentIndex(0);
    built_ = true;

    // The stored settings; a scale outside the list selects nothing.
    scale_->setCurrentIndex(scaleStored >= 0 && scaleStored < 4 ? scaleStored : -1);
    const int penStored = StoredInt(kPenKey, "1");
    pen_->setCurrentIndex(penStored >= 0 && penStored < kPenEntries ? penStored : -1);
    for (PowerGraphPage* page : pages_) {
        for (int series = kGraphPhase1; series <= kGraphPhase3; ++series) {
            // The line size is the stored pen index plus one, so index 1 gives size 2.
            page->graph().Series(series)->SetSize(penStored + 1);
        }
    }
    const bool show = StoredInt(kFailuresKey, "1") == 1;
    failures_->setChecked(show);
    for (PowerGraphPage* page : pages_) page->graph().Series(kGraphFailures)->SetVisible(show);
    for (QWidget* control : std::initializer_list<QWidget*>{scale_, pen_, failures_, defaults_, copy_, save_}) {
        control->setEnabled(true);
    }
    EnableLogCommands();
}

void PowerGraphDialog::RebuildAll(bool clear, bool keepPosition) {
    const std::vector<const core::QVMeterLogRecord*> records = PointersTo(records_);
    const std::time_t now = calls_.now();
    for (PowerGraphPage* page : pages_) page->Rebuild(records, events_, now, clear, keepPosition);
}

// Clear and any other call into the meter log wait for the worker.
void PowerGraphDialog::EnableLogCommands() {
    clear_->setEnabled(built_ && !closing_ && fetch_.started() && fetch_.done());
}

void PowerGraphDialog::StartWorker() {
    // Stops a start that is already pending after a close, and stops a second start.
    if (closing_ || fetch_.started()) return;
    fetch_.Start();
    poll_->start();
}

void PowerGraphDialog::OnPoll() {
    if (!fetch_.done()) return;
    poll_->stop();
    // The busy count is lowered before the closing check, so a closed window releases it too.
    if (countedBusy_) {
        countedBusy_ = false;
        host_.busyRequests -= 1;
    }
    if (closing_) {
        FinishClosing();
        return;
    }
    // A failed whole-log fetch keeps the first load's records on every page.
    if (const std::exception_ptr failure = fetch_.TakeFailure()) {
        // Once, and the pages keep the seven days.
        showWarning(FailureText(failure));
    } else {
        records_ = fetch_.TakeRecords();
        // Clears and rebuilds every page from the whole log, keeping each graph's position.
        RebuildAll(true, true);
        wholeLoaded_ = true;
    }
    EnableLogCommands();
}

void PowerGraphDialog::OnScaleChange() {
    const int selected = scale_->currentIndex();
    // Does nothing when no entry is selected (index -1) or the index is out of range.
    if (selected < 0 || selected > 3) return;
    for (PowerGraphPage* page : pages_) page->SetScale(kScaleCodes[selected]);
    // Only the shown page is repainted; the other pages draw their new scale when they are shown.
    if (built_) pages_[static_cast<size_t>(current_)]->graphWidget()->update();
    // Stores the list index, which BuildPages reads back on the next opening.
    Store(kScaleKey, selected);
}

void PowerGraphDialog::OnPenSizeChange() {
    const int selected = pen_->currentIndex();
    for (PowerGraphPage* page : pages_) {
        for (int series = kGraphPhase1; series <= kGraphPhase3; ++series) {
            page->graph().Series(series)->SetSize(selected + 1);
        }
        page->graphWidget()->update();
    }
    Store(kPenKey, selected);
}

void PowerGraphDialog::OnShowPowerFailures() {
    const bool show = failures_->isChecked();
    for (PowerGraphPage* page : pages_) {
        page->graph().Series(kGraphFailures)->SetVisible(show);
        page->graphWidget()->update();
    }
    Store(kFailuresKey, show ? 1 : 0);
}

void PowerGraphDialog::OnDefaults() {
    // The widgets are set first, because the handlers that follow read them, apply them to every
    // page and store them: hours, pen index 1 (size 2) and failures shown.
    failures_->setChecked(true);
    scale_->setCurrentIndex(0);
    pen_->setCurrentIndex(1);
    // Each page's value range is read again from the preferences.
    for (PowerGraphPage* page : pages_) page->LoadValueRange();
    OnScaleChange();
    OnShowPowerFailures();
    OnPenSizeChange();
}

void PowerGraphDialog::PageChanged(int index) {
    // The tab bar can report -1 or an index already current; both are ignored.
    if (index < 0 || index >= static_cast<int>(pages_.size()) || index == current_) return;
    // The new page scrolls to where the page being left had its window start, so both show the
    // same time.
    const int position = pages_[static_cast<size_t>(current_)]->graph().WindowStart();
    current_ = index;
    PowerGraphPage* page = pages_[static_cast<size_t>(index)];
    page->graphWidget()->StartAutoScroll(position);
    page->graphWidget()->setFocus();
    // Every setting applied to every page and stored again.
    OnScaleChange();
    OnShowPowerFailures();
    OnPenSizeChange();
}

void PowerGraphDialog::OnClearLog() {
    // Checked here too because the method is public and can be called while a fetch runs or a
    // clear is under way.
    if (!clear_->isEnabled()) return;
    if (!confirm(LoadResString(ids::kGraphClearQuestion))) return;
    // Stays off for the whole request, so a second clear cannot start; both handlers turn it back
    // on through EnableLogCommands.
    clear_->setEnabled(false);
    runner_->Run(
        calls_.clear,
        [this] {
            records_.clear();
            // Clears and rebuilds without keeping the position, so each page shows the newest end.
            RebuildAll(true, false);
            EnableLogCommands();
        },
        [this](std::exception_ptr failure) {
            showWarning(FailureText(failure));
            EnableLogCommands();
        },
        LoadResString(ids::kGraphClearing));
}

// Renders the page's chart at the widget's current size; index must name a built page.
QImage PowerGraphDialog::PagePicture(int index) {
    PowerGraphWidget* widget = pages_[static_cast<size_t>(index)]->graphWidget();
    return RenderChart(widget->graph(), widget->width(), widget->height());
}

void PowerGraphDialog::CopyToClipboard() {
    if (!built_) return;
    QApplication::clipboard()->setImage(PagePicture(current_));
}

void PowerGraphDialog::SaveAsBitmap() {
    if (!built_) return;
    const std::string path = chooseFile();
    // An empty path means the operator cancelled the file dialog.
    if (path.empty()) return;
    if (!PagePicture(current_).save(ToQt(path), "BMP")) showWarning(LoadResString(ids::kGraphSaveFailed));
}

void PowerGraphDialog::reject() {
    // Ignored once the window has finished, for example when a failure handler closes it and
    // reject is reached again.
    if (finished_) return;
    if (!built_) {
        // Still opening: the seven days' answer is dropped with the window.
        finished_ = true;
        closing_ = true;
        QDialog::reject();
        return;
    }
    // A second close while the worker winds down does nothing.
    if (closing_) return;
    closing_ = true;
    // A fetch that has not started yet must not start after the close.
    startFetch_->stop();
    // When Close reports false, the window finishes at once with no wait window.
    if (!fetch_.Close()) {
        FinishClosing();
        return;
    }
    closingWait_ = new WaitDialog(this, LoadResString(ids::kGraphClosing), LoadResString(ids::kWaitCaption));
    clear_->setEnabled(false);
    // The worker stops after core's current request; the window goes once
    // it reports done.
    poll_->start(kClosingPollMs);
}

void PowerGraphDialog::FinishClosing() {
    if (finished_) return;
    finished_ = true;
    // Every page stores its value range before the window goes.
    for (PowerGraphPage* page : pages_) page->SaveValueRange();
    // The QPointer is null when no wait window was opened or it has already gone, and deleting
    // null does nothing.
    delete closingWait_.data();
    // QDialog::reject is called directly, because this class's reject would start the close again.
    QDialog::reject();
}

void RegisterPowerGraphDialog(DialogFactories& factories) {
    factories.Register("PowerGraphDialog", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        // Without a controller no window opens and the result is left as it is.
        if (request.controller == nullptr) return result;
        PowerGraphDialog dialog(CorePowerGraphCalls(request.controller), host,
                                request.parentIsView ? host.parent : nullptr);
        dialog.exec();
        return result;
    });
}

}  // namespace console
