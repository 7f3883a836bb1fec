/*
 * Builds the Qt log sheet: one tab for each of up to two LogCalls, the first for the event log and
 * the second for the battery log. Each tab has a ScrollessList, a single-shot timer and a LogPage
 * presenter connected to them through its hooks. A page starts loading only when its tab is first
 * shown. Clear and Save-as act on the current tab and are enabled from that page's loaded state.
 * While a page's timer is armed, the page counts among the host's busy requests. RegisterLogSheet
 * runs the sheet modally for a controller request.
 */
#include "console/dialogs/log_sheet_qt.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/controls_qt.h"
#include "core/objects/controller.h"
#include "core/objects/preferences.h"

namespace console {

// The three hooks become modal Qt boxes parented to owner. An error message uses a critical box
// with the log-file caption, and any other message an information box with no title. Cancelling
// the save dialog returns an empty string, which callers take as no file.
void UseMessageBoxes(QWidget* owner, std::function<std::string(const std::string&)>& chooseFile,
                     std::function<void(const std::string&, bool)>& showMessage,
                     std::function<void(const std::string&)>& showWarning) {
    showWarning = [owner](const std::string& text) {
        QMessageBox::warning(owner, QtString(ids::kWaitCaption), ToQt(text));
    };
    showMessage = [owner](const std::string& text, bool error) {
        if (error) QMessageBox::critical(owner, QtString(ids::kLogFileCaption), ToQt(text));
        else QMessageBox::information(owner, QString(), ToQt(text));
    };
    chooseFile = [owner](const std::string& proposal) {
        return QFileDialog::getSaveFileName(owner, QtString(ids::kLogSaveTitle), ToQt(proposal),
                                            QtString(ids::kLogFileFilter))
            .toStdString();
    };
}

LogSheet::LogSheet(std::vector<LogCalls> calls, bool readOnly, const std::string& caption, DialogHost& host,
                   QWidget* parent, int firstPage)
    : QVPropertySheet(caption, parent, firstPage), readOnly_(readOnly), host_(host), runner_(MakeDialogRunner(this, host)) {
    // The presenters' hooks forward to these members when called, so tests can replace them after
    // construction.
    UseMessageBoxes(this, chooseFile, showMessage, showWarning);
    confirm = [this](const std::string& question) {
        return QMessageBox::warning(this, QtString(ids::kLogClearCaption), ToQt(question),
                                    QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
    const DateTimePictures pictures = DateTimePictures::From(core::AccessCorePreferences());
    // Entries past the second are ignored; index 0 becomes the event page and index 1 the battery
    // page.
    for (size_t i = 0; i < calls.size() && i < 2; ++i) {
        auto page = std::make_unique<Page>();
        auto* widget = new QWidget;
        auto* layout = new QVBoxLayout(widget);
        page->list = new ScrollessList(widget);
        page->list->setObjectName(QString::number(i == 0 ? 1012 : 1013));
        page->list->SetHeaders({LoadResString(ids::kEventColumnTime), LoadResString(ids::kLogMessageColumn)});
        page->list->SetColumns({kDateColumnWidth, 420});
        // The minimum width is the date column plus 440 pixels, and the minimum height is sixteen
        // rows.
        page->list->setMinimumSize(kDateColumnWidth + 440, 16 * ScrollessList::kRowHeight);
        layout->addWidget(page->list);
        page->timer = new QTimer(widget);
        // Single-shot, so each arm gives one tick; the presenter arms again after each batch, so
        // ticks never pile up behind a slow pass.
        page->timer->setSingleShot(true);
        page->timer->setInterval(LogPage::kTimerMs);
        const LogKind kind = i == 0 ? LogKind::Event : LogKind::Battery;
        page->presenter = std::make_unique<LogPage>(kind, std::move(calls[i]), *runner_, page->list->rows());
        LogPage& presenter = *page->presenter;
        presenter.pictures = pictures;
        // The raw pointer stays valid while pages_ grows, because the vector moves only the
        // unique_ptr and never the Page itself.
        Page* raw = page.get();
        connect(page->timer, &QTimer::timeout, this, [raw] { raw->presenter->OnTimer(); });
        // The busy count follows the timer, so the host sees the page as busy exactly while
        // another pass is due.
        presenter.setTimer = [this, raw](bool arm) {
            if (arm) raw->timer->start();
            else raw->timer->stop();
            CountBusy(*raw, arm);
        };
        presenter.changed = [raw] { raw->list->update(); };
        // Only the page on the current tab changes the buttons, so a page loading in the
        // background cannot enable or disable them.
        presenter.enableButtons = [this, raw](bool enable) {
            if (tabs()->currentIndex() >= 0 && pages_[static_cast<size_t>(tabs()->currentIndex())].get() == raw) {
                EnableButtons(enable);
            }
        };
        presenter.showWarning = [this](const std::string& text) { showWarning(text); };
        presenter.showMessage = [this](const std::string& text, bool error) { showMessage(text, error); };
        // Queued so that reject runs after the failing callback has returned, not inside the
        // runner's own callback.
        presenter.closeSheet = [this] { QMetaObject::invokeMethod(this, [this] { reject(); }, Qt::QueuedConnection); };
        page->list->headerClicked = [raw](int column) { raw->presenter->ColumnClicked(column); };
        pages_.push_back(std::move(page));
        AddPage(widget, i == 0 ? kEventTemplate : kBatteryTemplate,
                LoadResString(i == 0 ? ids::kEventLogPage : ids::kBatteryLogPage));
    }

    // No OK: Cancel closes; Clear and Save-as act on the page shown.
    if (auto* buttons = findChild<QDialogButtonBox*>()) {
        buttons->button(QDialogButtonBox::Cancel)->setText(QtString(ids::kCloseButton));
        buttons->button(QDialogButtonBox::Cancel)->setDefault(true);
        clear_ = buttons->addButton(QtString(ids::kLogClearButton), QDialogButtonBox::ActionRole);
        save_ = buttons->addButton(QtString(ids::kLogSaveAsButton), QDialogButtonBox::ActionRole);
        clear_->setObjectName(QStringLiteral("102"));
        save_->setObjectName(QStringLiteral("103"));
        connect(clear_, &QPushButton::clicked, this, [this] { ClearActive(); });
        connect(save_, &QPushButton::clicked, this, [this] { SaveActive(); });
        // Adding buttons lays the box out again, which shows every button.
        buttons->button(QDialogButtonBox::Ok)->hide();
    }
    // The buttons stay off until the page shown has finished loading.
    EnableButtons(false);
    connect(tabs(), &QTabWidget::currentChanged, this, [this](int index) { PageShown(index); });
    // Called once directly, because connecting currentChanged alone would not start the tab
    // already current at construction.
    PageShown(tabs()->currentIndex());
}

// Pages still loading give their busy count back, so the host's busyRequests does not stay raised
// after the sheet closes.
LogSheet::~LogSheet() {
    for (auto& page : pages_) CountBusy(*page, false);
}

// A page still loading counts as an unanswered call, so a screenshot waits
// for its whole list.
void LogSheet::CountBusy(Page& page, bool busy) {
    // countedBusy makes repeated calls with the same value do nothing. Two pages loading at once
    // add 2, and each page removes only its own 1.
    if (busy == page.countedBusy) return;
    host_.busyRequests += busy ? 1 : -1;
    page.countedBusy = busy;
}

void LogSheet::EnableButtons(bool enable) {
    // Clear also requires a writable sheet; Save-as needs only a loaded page.
    if (clear_ != nullptr) clear_->setEnabled(enable && !readOnly_);
    if (save_ != nullptr) save_->setEnabled(enable);
}

// Showing a tab again only refreshes the buttons from that page's loaded state; a page already
// started is not started again.
void LogSheet::PageShown(int index) {
    if (index < 0 || index >= pageCount()) return;
    Page& page = *pages_[static_cast<size_t>(index)];
    EnableButtons(page.presenter->loaded());
    if (page.started) return;
    page.started = true;
    page.presenter->Start();
}

// readOnly_ blocks clearing even when this is called directly. The question text matches the
// page's log kind, and nothing is cleared unless confirm returns true.
void LogSheet::ClearActive() {
    const int index = tabs()->currentIndex();
    if (readOnly_ || index < 0 || index >= pageCount()) return;
    LogPage& presenter = page(index);
    const unsigned question =
        presenter.kind() == LogKind::Event ? ids::kEventLogClearQuestion : ids::kBatteryLogClearQuestion;
    if (!confirm(LoadResString(question))) return;
    presenter.ClearLog();
}

// An empty choice means the dialog was cancelled. The save passes no done callback, so its outcome
// is shown only through the message boxes.
void LogSheet::SaveActive() {
    const int index = tabs()->currentIndex();
    if (index < 0 || index >= pageCount()) return;
    LogPage& presenter = page(index);
    const std::string chosen = ChooseExportFile(
        presenter.kind(), presenter.kind() == LogKind::Event ? kEventFileName : kBatteryFileName, chooseFile);
    if (chosen.empty()) return;
    presenter.SaveTo(chosen, nullptr);
}

// A request without a controller returns the default result without opening a sheet. The battery
// page is added only when isCapable(20) is nonzero. A negative page becomes 0, and exec blocks
// until the sheet closes.
void RegisterLogSheet(DialogFactories& factories) {
    factories.Register("CLogSheet", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        if (request.controller == nullptr) return result;
        std::vector<LogCalls> calls{CoreLogCalls(request.controller, LogKind::Event)};
        if (request.controller->isCapable(20) != 0) calls.push_back(CoreLogCalls(request.controller, LogKind::Battery));
        LogSheet sheet(std::move(calls), request.readOnly, LoadResString(request.caption), host,
                       request.parentIsView ? host.parent : nullptr, request.page < 0 ? 0 : request.page);
        sheet.exec();
        return result;
    });
}

}  // namespace console
