/*
 * Builds the Qt pages and windows for the controller preferences on top of the presenters. When it
 * is built, BatteryPage reads the dates through a dialog runner and keeps its pickers disabled
 * until the read lands. Its Save asks for confirmation and then writes the dates through the same
 * runner, while TrayPage saves at once through its presenter. The property sheet and the
 * standalone dialog both send OK through SaveBoth, which runs the battery save first and the tray
 * save in its completion. The registered factory assembles the parts from the request's controller
 * and runs the sheet modally.
 */
#include "console/dialogs/controller_preferences_qt.h"

#include <algorithm>

#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTabWidget>
#include <QVBoxLayout>

#include "console/app/date_time_text.h"
#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/confirmations_qt.h"
#include "console/dialogs/failure_text.h"
#include "core/objects/controller.h"
#include "core/objects/preferences.h"
#include "platform/install_root.h"

namespace console {

namespace {

// The widgets carry these numbers as object names, so each can be found by its id.
constexpr int kReplaceId = 2856;
constexpr int kWarningId = 2857;
constexpr int kWarningLabelId = 2853;
constexpr int kAlertsId = 2859;
constexpr int kShowIconId = 2855;

QDate ToQDate(const CalendarDate& d) { return QDate(d.year, d.month, d.day); }
CalendarDate FromQDate(const QDate& d) { return {d.year(), d.month(), d.day()}; }

QDateEdit* DatePicker(QWidget* parent, int id) {
    auto* picker = new QDateEdit(parent);
    picker->setObjectName(QString::number(id));
    picker->setCalendarPopup(true);
    // These are the presenter's bounds, so a picked date never needs Bounded to change it.
    picker->setDateRange(ToQDate(BatteryPagePresenter::kFirstDate), ToQDate(BatteryPagePresenter::kLastDate));
    const std::string format = QtDisplayFormat(core::AccessCorePreferences().Get(kDatePictureKey));
    // A stored date picture is converted to Qt's format; when it converts to nothing, the locale's
    // short date format is used.
    picker->setDisplayFormat(format.empty() ? QLocale().dateFormat(QLocale::ShortFormat) : ToQt(format));
    return picker;
}

void WarnBox(QWidget* owner, const std::string& text) {
    QMessageBox::warning(owner, QtString(ids::kAppTitle), ToQt(text));
}

bool AskBox(QWidget* owner, const std::string& question) {
    return QMessageBox::question(owner, QString(), ToQt(question), QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
}

// The sheet's and the dialog's OK: the battery page first (it may ask and
// send), then the tray page; then the holder's ending.
void SaveBoth(QWidget* holder, BatteryPage* battery, TrayPage* tray, bool& saving,
              std::function<void(bool bothSaved)> end) {
    // Guards against re-entry: a second OK while a save is running, or while the first read is
    // still busy, does nothing.
    if (saving || battery->busy()) return;
    saving = true;
    // The completion may come after the holder is gone. alive then reads null, and the callback
    // returns before touching saving or tray, which belong to the holder.
    QPointer<QWidget> alive(holder);
    battery->Save([alive, tray, &saving, end](bool saved) {
        if (!alive) return;
        saving = false;
        // The tray saves even when the battery save failed or was declined; end gets true only
        // when both succeeded.
        const bool traySaved = tray->Save();
        end(saved && traySaved);
    });
}

}  // namespace

BatteryPage::BatteryPage(std::shared_ptr<BatteryDatesSource> source, DialogHost& host, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), runner_(MakeDialogRunner(this, host)) {
    // These default hooks put up message boxes owned by the page; the members can be replaced.
    showMessage = [this](const std::string& text) { WarnBox(this, text); };
    confirm = [this](const std::string& question) { return AskBox(this, question); };
    auto* form = new QFormLayout(this);
    replace_ = DatePicker(this, kReplaceId);
    form->addRow(QtString(ids::kReplaceDateLabel), replace_);
    warning_ = DatePicker(this, kWarningId);
    warningLabel_ = new QLabel(QtString(ids::kWarningDateLabel), this);
    warningLabel_->setObjectName(QString::number(kWarningLabelId));
    warningLabel_->setBuddy(warning_);
    form->addRow(warningLabel_, warning_);
    alerts_ = new QPushButton(QtString(ids::kAlertsButton), this);
    alerts_->setObjectName(QString::number(kAlertsId));
    // The button stays disabled until EnableAlerts turns it on.
    alerts_->setEnabled(false);
    form->addRow(alerts_);
    connect(alerts_, &QPushButton::clicked, this, [this] {
        if (openAlerts) openAlerts();
    });
    // The pickers stay disabled until the read succeeds; until then loaded_ is false and Save
    // reports failure.
    replace_->setEnabled(false);
    warning_->setEnabled(false);

    // A copy of the shared pointer travels with the background call, so the source stays alive for
    // it.
    std::shared_ptr<BatteryDatesSource> read = source_;
    runner_->Run<BatteryDates>(
        [read] { return read->Read(); },
        [this](BatteryDates dates) {
            presenter_.Loaded(dates);
            loaded_ = true;
            replace_->setDate(ToQDate(presenter_.replaceDate()));
            warning_->setDate(ToQDate(presenter_.warningDate()));
            replace_->setEnabled(true);
            warning_->setEnabled(presenter_.hasWarning());
            warningLabel_->setEnabled(presenter_.hasWarning());
        },
        [this](std::exception_ptr failure) {
            // A failed read shows its reason and then asks the holder to close, since the page has
            // no dates to edit.
            showMessage(FailureText(failure));
            if (closeHolder) closeHolder();
        },
        LoadResString(ids::kReadingBatteryDates));
}

BatteryPage::~BatteryPage() = default;

bool BatteryPage::busy() const { return runner_->busy(); }

void BatteryPage::EnableAlerts(bool on) { alerts_->setEnabled(on); }

void BatteryPage::Save(std::function<void(bool saved)> done) {
    // When the read has not finished, nothing is written and the save reports failure.
    if (!loaded_) {
        done(false);
        return;
    }
    const std::optional<BatteryDates> write =
        presenter_.ToWrite(FromQDate(replace_->date()), FromQDate(warning_->date()));
    if (!write) {
        // When nothing changed, the save succeeds without asking and without calling the service.
        done(true);
        return;
    }
    // A declined confirmation counts as not saved: the sheet still closes, but the standalone
    // dialog stays open.
    if (!confirm(LoadResString(ids::kConfirmBatteryDates))) {
        done(false);
        return;
    }
    std::shared_ptr<BatteryDatesSource> source = source_;
    const BatteryDates dates = *write;
    // The write runs through the runner; done is called exactly once, from either the success
    // callback or the failure callback.
    runner_->Run(
        [source, dates] { source->Write(dates); }, [done] { done(true); },
        [this, done](std::exception_ptr failure) {
            showMessage(FailureText(failure));
            done(false);
        });
}

TrayPage::TrayPage(std::shared_ptr<TrayIconStore> store, bool local, QWidget* parent)
    : QWidget(parent), presenter_(std::move(store), local) {
    showMessage = [this](const std::string& text) { WarnBox(this, text); };
    auto* layout = new QVBoxLayout(this);
    show_ = new QCheckBox(QtString(ids::kShowTrayIcon), this);
    show_->setObjectName(QString::number(kShowIconId));
    show_->setChecked(presenter_.checked());
    // For a controller that is not local, the box shows the stored value but cannot be changed.
    show_->setEnabled(presenter_.enabled());
    layout->addWidget(show_);
    layout->addStretch();
}

bool TrayPage::Save() {
    std::string error;
    if (presenter_.Save(show_->isChecked(), &error)) return true;
    // The store's reason is put into the message shown to the operator.
    showMessage(FormatResString(ids::kTrayNotSaved, {error}));
    return false;
}

ControllerPrefGeneralSheet::ControllerPrefGeneralSheet(ControllerPreferenceParts parts, DialogHost& host,
                                                       const std::string& caption, QWidget* parent, int selectPage)
    : QVPropertySheet(caption, parent, selectPage) {
    battery_ = new BatteryPage(std::move(parts.dates), host, this);
    tray_ = new TrayPage(std::move(parts.tray), parts.local, this);
    AddPage(battery_, BatteryPage::kTemplateId, LoadResString(ids::kBatteryTab));
    AddPage(tray_, TrayPage::kTemplateId, LoadResString(ids::kTrayTab));
    // A failed battery read rejects the whole sheet.
    battery_->closeHolder = [this] { reject(); };
}

// The sheet closes whatever the pages report; the flag is ignored.
void ControllerPrefGeneralSheet::accept() {
    // Each page saves on its own; the sheet closes whatever they report.
    SaveBoth(this, battery_, tray_, saving_, [this](bool) { QDialog::accept(); });
}

VoltsentinelPreferencesDialog::VoltsentinelPreferencesDialog(ControllerPreferenceParts parts, DialogHost& host,
                                                             QWidget* parent)
    : QvDialog(kTemplateId, parent) {
    setWindowTitle(QtString(ids::kServicePrefTitle));
    auto* outer = new QVBoxLayout(this);
    // The bottom margin leaves kHelpSize plus twice kHelpMargin below the buttons.
    outer->setContentsMargins(11, 11, 11, QvDialog::kHelpSize + 2 * QvDialog::kHelpMargin);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("2842"));
    battery_ = new BatteryPage(std::move(parts.dates), host, tabs);
    tray_ = new TrayPage(std::move(parts.tray), parts.local, tabs);
    tabs->addTab(battery_, QtString(ids::kBatteryTab));
    tabs->addTab(tray_, QtString(ids::kTrayTab));
    outer->addWidget(tabs);
    outer->addWidget(OkCancel(this));
    battery_->closeHolder = [this] { reject(); };
}

// Unlike the sheet, this dialog stays open when either save failed or was declined.
void VoltsentinelPreferencesDialog::accept() {
    SaveBoth(this, battery_, tray_, saving_, [this](bool saved) {
        if (saved) QDialog::accept();
    });
}

void RegisterControllerPreferenceDialogs(DialogFactories& factories) {
    factories.Register("ControllerPrefGeneralSheet", [&factories](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        core::QVController* controller = request.controller;
        // Without a controller or its replace-date object, no window opens and the empty result
        // goes back.
        if (controller == nullptr || controller->getBatteryReplaceDate() == nullptr) return result;
        ControllerPreferenceParts parts;
        parts.dates = CoreBatteryDatesSource(*controller->getBatteryReplaceDate());
        parts.tray = InstalledTrayIconStore(platform::installRoot());
        // The tray box is editable only when the controller reports that it runs locally.
        parts.local = controller->isController() && controller->isControllerLocal() != 0;
        // A caption of 0 means no caption, a negative page becomes 0, and the host's parent is
        // used only when the request comes from a view.
        ControllerPrefGeneralSheet sheet(std::move(parts), host,
                                         request.caption != 0 ? LoadResString(request.caption) : std::string(),
                                         request.parentIsView ? host.parent : nullptr, std::max(request.page, 0));
        constexpr const char* kAlertsWindow = "CustomizedAlertsDialog";
        // The alerts button is enabled only when a factory for the alerts window is registered.
        sheet.battery()->EnableAlerts(factories.Has(kAlertsWindow));
        // Opens the alerts window from a copy of this request, with the window name replaced, the
        // caption cleared and the page set to -1.
        sheet.battery()->openAlerts = [&factories, request, kAlertsWindow] {
            DialogRequest alerts = request;
            alerts.window = kAlertsWindow;
            alerts.caption = 0;
            alerts.page = -1;
            factories.Open(alerts);
        };
        // Accepting maps to kIdOk; any other ending maps to kIdCancel.
        result.code = sheet.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
        return result;
    });
}

}  // namespace console
