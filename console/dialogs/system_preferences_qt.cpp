/*
 * Builds and runs the system preference sheet, a property sheet with a console page and a network
 * page, each a form of Qt controls over its own presenter. Each page's constructor copies the
 * presenter's values into the controls. The console page writes them back only when the sheet's OK
 * calls Take, while the network page pushes each timeout, retry or filter edit to its presenter at
 * once. On OK the sheet checks and stores the console page, then stores the network page and
 * flushes the shared preferences. The registered factory builds the controller link from lambdas
 * over the request's controller.
 */
#include "console/dialogs/system_preferences_qt.h"

#include <algorithm>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "console/app/date_time_text.h"
#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/confirmations_qt.h"
#include "console/views/power_scope.h"
#include "console/views/topology_pictures_qt.h"
#include "core/client/exceptions.h"
#include "core/objects/controller.h"
#include "core/objects/preferences.h"

namespace console {

namespace {

// What the time-out box takes while typing; the page holds it to 1 to 10.
constexpr int kTypedLinkMax = 10000000;

// Items are added in the order given, so an item's index is its position in the list; the pages
// read and write stored numbers as these indexes.
QComboBox* Choices(QWidget* parent, int id, std::initializer_list<unsigned> texts) {
    auto* box = Named(new QComboBox(parent), id);
    for (unsigned text : texts) box->addItem(QtString(text));
    return box;
}

// The catalogue's entries as they show a sample date, the picture kept as
// the entry's data.
QComboBox* PictureChoices(QWidget* parent, int id, const std::vector<std::string>& catalogue, bool isTime) {
    // The item's text is the sample moment formatted by the picture, and its data is the picture
    // itself, which Take reads back through currentData.
    auto* box = Named(new QComboBox(parent), id);
    std::tm sample{};
    sample.tm_year = 2026 - 1900;
    sample.tm_mon = 11;
    sample.tm_mday = 31;
    sample.tm_hour = 13;
    sample.tm_min = 45;
    sample.tm_sec = 30;
    sample.tm_wday = 4;
    sample.tm_yday = 364;
    for (const std::string& picture : catalogue) {
        const std::string example = FormatPicture(sample, picture, isTime);
        // A picture counted as unset is shown through the locale format message wrapped around its
        // sample, so it can be told apart from a picture that happens to format the same way.
        box->addItem(IsPictureUnset(picture) ? ToQt(FormatResString(ids::kLocaleFormat, {example})) : ToQt(example),
                     ToQt(picture));
    }
    return box;
}

void Warn(QWidget* owner, const std::string& text) {
    // Every warning on these pages carries the application title as its caption.
    QMessageBox::warning(owner, QtString(ids::kAppTitle), ToQt(text));
}

}  // namespace

ConsolePage::ConsolePage(core::QVPreferences& preferences, QWidget* parent)
    : QWidget(parent), presenter_(preferences) {
    auto* form = new QFormLayout(this);
    infoBar_ = Named(new QCheckBox(QtString(ids::kShowInfoBarBox), this), 2830);
    infoBar_->setChecked(presenter_.showInfoBar);
    form->addRow(infoBar_);
    view_ = Choices(this, 2829, {ids::kViewPowerScope, ids::kViewControlRoom, ids::kViewHistorical});
    // A view not chosen yet (or unknown) stays so until the operator picks one.
    view_->setCurrentIndex(presenter_.defaultView >= 0 && presenter_.defaultView < view_->count()
                               ? presenter_.defaultView
                               : -1);
    form->addRow(QtString(ids::kStartViewLabel), view_);
    date_ = PictureChoices(this, 2827, DatePictureCatalogue(), false);
    date_->setCurrentIndex(presenter_.DateIndex());
    form->addRow(QtString(ids::kDateFormatLabel), date_);
    time_ = PictureChoices(this, 2826, TimePictureCatalogue(), true);
    time_->setCurrentIndex(presenter_.TimeIndex());
    form->addRow(QtString(ids::kTimeFormatLabel), time_);
    temperature_ = Choices(this, 2825, {ids::kCelsius, ids::kFahrenheit});
    // Any stored value other than 0 selects the second item; for example a stored 2 shows
    // Fahrenheit and Take writes back 1.
    temperature_->setCurrentIndex(presenter_.temperatureUnits != 0 ? 1 : 0);
    form->addRow(QtString(ids::kTemperatureLabel), temperature_);
    shutdownTab_ = Choices(this, 2821, {ids::kShutdownCalendar, ids::kShutdownList});
    shutdownTab_->setCurrentIndex(presenter_.defaultShutdownTab != 0 ? 1 : 0);
    form->addRow(QtString(ids::kShutdownTabLabel), shutdownTab_);

    receptacles_ = Named(new QListWidget(this), 2828);
    receptacles_->setViewMode(QListView::IconMode);
    receptacles_->setFlow(QListView::LeftToRight);
    receptacles_->setWrapping(true);
    receptacles_->setMovement(QListView::Static);
    receptacles_->setIconSize(QSize(32, 32));
    receptacles_->setGridSize(QSize(41, 49));
    receptacles_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    receptacles_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Two rows of five: every picture in sight.
    receptacles_->setFixedSize(5 * 41 + 2 * receptacles_->frameWidth() + 4, 2 * 49 + 2 * receptacles_->frameWidth() + 4);
    for (int i = 0; i < ConsolePagePresenter::kReceptacleCount; ++i) {
        receptacles_->addItem(new QListWidgetItem(
            QIcon(QPixmap::fromImage(SmallPicture(PowerScope::kOutletPicture + i))), QString()));
    }
    receptacles_->setCurrentRow(presenter_.receptacle);
    receptacles_->scrollToItem(receptacles_->currentItem());
    form->addRow(QtString(ids::kReceptacleLabel), receptacles_);

    ratio_ = Named(new QLineEdit(ToQt(presenter_.ratio), this), 2861);
    ratio_->setMaxLength(8);
    form->addRow(QtString(ids::kRatioLabel), ratio_);
    audio_ = Named(new QCheckBox(QtString(ids::kAudioBox), this), 2824);
    audio_->setChecked(presenter_.audio);
    form->addRow(audio_);
    soundFile_ = Named(new QLineEdit(ToQt(presenter_.soundFile), this), 2823);
    browse_ = Named(new QPushButton(QtString(ids::kBrowseButton), this), 2822);
    auto* soundRow = new QHBoxLayout;
    soundRow->addWidget(soundFile_, 1);
    soundRow->addWidget(browse_);
    auto* soundLabel = new QLabel(QtString(ids::kSoundFileLabel), this);
    soundLabel->setBuddy(soundFile_);
    form->addRow(soundLabel, soundRow);
    // Run once here so the sound controls start in step with the stored audio setting; the clicked
    // connection below keeps them in step afterwards.
    EnableSound();

    chooseSoundFile = [this] {
        // getOpenFileName returns an empty string on cancel, and the Browse handler ignores an
        // empty answer, so cancelling keeps the current path.
        return QFileDialog::getOpenFileName(this, QString(), soundFile_->text(), QtString(ids::kAudioFilter))
            .toStdString();
    };
    connect(audio_, &QCheckBox::clicked, this, [this] { EnableSound(); });
    connect(browse_, &QPushButton::clicked, this, [this] {
        const std::string chosen = chooseSoundFile();
        if (!chosen.empty()) soundFile_->setText(ToQt(chosen));
    });
}

void ConsolePage::EnableSound() {
    // The path and Browse are usable only while audio is on; a path that was typed earlier stays
    // in the field and is still taken.
    soundFile_->setEnabled(audio_->isChecked());
    browse_->setEnabled(audio_->isChecked());
}

std::optional<unsigned> ConsolePage::Take() {
    ConsolePagePresenter& p = presenter_;
    p.showInfoBar = infoBar_->isChecked();
    // A blank selection (-1) keeps the presenter's earlier view and receptacle, so the stored
    // value is left as it was.
    if (view_->currentIndex() >= 0) p.defaultView = view_->currentIndex();
    p.datePicture = date_->currentData().toString().toStdString();
    p.timePicture = time_->currentData().toString().toStdString();
    p.temperatureUnits = temperature_->currentIndex();
    p.defaultShutdownTab = shutdownTab_->currentIndex();
    if (receptacles_->currentRow() >= 0) p.receptacle = receptacles_->currentRow();
    p.ratio = ratio_->text().toStdString();
    p.audio = audio_->isChecked();
    p.soundFile = soundFile_->text().toStdString();
    // The presenter's check decides: an empty result means the values are acceptable, and
    // otherwise it holds the message id that the sheet shows.
    return p.Check();
}

NetworkPage::NetworkPage(core::QVPreferences& preferences, std::optional<ControllerLinkSettings> link,
                         QWidget* parent)
    : QWidget(parent), presenter_(preferences, std::move(link)) {
    enterAddress = [this](const std::string& current) -> std::optional<std::string> {
        SystemPreferencesNetIp entry(current, this);
        if (entry.exec() != QDialog::Accepted) return std::nullopt;
        return entry.address();
    };
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    timeout_ = Named(new QSpinBox(this), 2815);
    // The spin boxes accept a wide range so typing is never cut short; the handler below hands
    // each value to the presenter and shows back what it kept.
    timeout_->setRange(0, kTypedLinkMax);
    form->addRow(QtString(ids::kLinkTimeoutLabel), timeout_);
    retries_ = Named(new QSpinBox(this), 2814);
    retries_->setRange(0, kTypedLinkMax);
    form->addRow(QtString(ids::kLinkRetriesLabel), retries_);
    auto* defaults = Named(new QPushButton(QtString(ids::kDefaultButton), this), 2819);
    form->addRow(QString(), defaults);
    layout->addLayout(form);

    auto* filters = new QLabel(QtString(ids::kFiltersLabel), this);
    layout->addWidget(filters);
    auto* grid = new QGridLayout;
    list_ = Named(new QListWidget(this), 2806);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    filters->setBuddy(list_);
    grid->addWidget(list_, 0, 0, 4, 1);
    auto* add = Named(new QPushButton(QtString(ids::kAddButton), this), 2802);
    edit_ = Named(new QPushButton(QtString(ids::kEditButton), this), 2803);
    remove_ = Named(new QPushButton(QtString(ids::kRemoveButton), this), 2804);
    grid->addWidget(add, 0, 1);
    grid->addWidget(edit_, 1, 1);
    grid->addWidget(remove_, 2, 1);
    grid->setRowStretch(3, 1);
    layout->addLayout(grid);
    ShowValues();
    ShowList();
    EnableEntryButtons(false);

    const auto typed = [this] {
        // ShowValues sets both boxes, and each set fires valueChanged. Without this guard, setting
        // the timeout would call SetRetries with the old retries value still on screen and undo
        // the presenter's own value.
        if (showing_) return;
        presenter_.SetTimeout(timeout_->value());
        presenter_.SetRetries(retries_->value());
        ShowValues();
    };
    connect(timeout_, qOverload<int>(&QSpinBox::valueChanged), this, typed);
    connect(retries_, qOverload<int>(&QSpinBox::valueChanged), this, typed);
    connect(defaults, &QPushButton::clicked, this, [this] {
        presenter_.Defaults();
        ShowValues();
    });
    connect(list_, &QListWidget::itemSelectionChanged, this,
            [this] { EnableEntryButtons(!list_->selectedItems().isEmpty()); });
    connect(add, &QPushButton::clicked, this, [this] {
        const std::optional<std::string> address = enterAddress(std::string());
        // The list is rebuilt only when the presenter accepts the address; a cancel or a refused
        // address leaves it unchanged.
        if (address && presenter_.Add(*address)) ShowList();
    });
    connect(edit_, &QPushButton::clicked, this, [this] {
        const int row = list_->currentRow();
        if (row < 0) return;
        const std::optional<std::string> address = enterAddress(presenter_.filters()[static_cast<size_t>(row)]);
        if (!address || !presenter_.Replace(static_cast<size_t>(row), *address)) return;
        ShowList();
        // Reselecting fires the selection signal and enables the buttons, so the disable call must
        // come after it to leave them off.
        list_->setCurrentRow(row);
        EnableEntryButtons(false);
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        std::vector<size_t> rows;
        // Rows are gathered from the current selection, which with extended selection may be
        // several rows in any order.
        for (QListWidgetItem* item : list_->selectedItems()) rows.push_back(static_cast<size_t>(list_->row(item)));
        presenter_.Remove(rows);
        ShowList();
        EnableEntryButtons(false);
    });
}

void NetworkPage::ShowValues() {
    showing_ = true;
    timeout_->setValue(presenter_.timeout());
    retries_->setValue(presenter_.retries());
    showing_ = false;
}

void NetworkPage::ShowList() {
    // Clearing and refilling would otherwise fire itemSelectionChanged for each change; callers
    // set the button state themselves afterwards.
    QSignalBlocker quiet(list_);
    list_->clear();
    for (const std::string& entry : presenter_.filters()) list_->addItem(ToQt(entry));
}

void NetworkPage::EnableEntryButtons(bool on) {
    edit_->setEnabled(on);
    remove_->setEnabled(on);
}

SystemPreferencesNetIp::SystemPreferencesNetIp(const std::string& address, QWidget* parent)
    : QvDialog(kTemplateId, parent), edit_(Named(new QLineEdit(ToQt(address), this), 2849)), address_(address) {
    setWindowTitle(QtString(ids::kAddressTitle));
    showMessage = [this](const std::string& text) { Warn(this, text); };
    edit_->setInputMask(QString());
    // Fifteen characters is the length of the longest dotted IPv4 address, four groups of three
    // digits and three dots.
    edit_->setMaxLength(15);
    auto* outer = new QVBoxLayout(this);
    // The bottom margin is widened by QvDialog's kHelpSize and twice kHelpMargin, leaving room at
    // the bottom of the dialog.
    outer->setContentsMargins(11, 11, 11, QvDialog::kHelpSize + 2 * QvDialog::kHelpMargin);
    auto* form = new QFormLayout;
    form->addRow(QtString(ids::kNetAddressLabel), edit_);
    outer->addLayout(form);
    outer->addWidget(OkCancel(this));
}

void SystemPreferencesNetIp::accept() {
    // Surrounding spaces are trimmed before parsing, and address_ keeps its earlier value unless
    // DottedAddress returns a result.
    const std::optional<std::string> dotted = DottedAddress(edit_->text().trimmed().toStdString());
    if (!dotted) {
        showMessage(LoadResString(ids::kAddressInvalid));
        // Returning without calling QDialog::accept keeps the dialog open, so the operator can
        // correct the text.
        return;
    }
    address_ = *dotted;
    QDialog::accept();
}

SystemPrefSheet::SystemPrefSheet(core::QVPreferences& preferences, std::optional<ControllerLinkSettings> link,
                                 const std::string& caption, QWidget* parent, int selectPage)
    : QVPropertySheet(caption, parent, selectPage), preferences_(preferences) {
    showMessage = [this](const std::string& text) { Warn(this, text); };
    console_ = new ConsolePage(preferences, this);
    network_ = new NetworkPage(preferences, std::move(link), this);
    AddPage(console_, ConsolePage::kTemplateId, LoadResString(ids::kConsoleTab));
    AddPage(network_, NetworkPage::kTemplateId, LoadResString(ids::kNetworkTab));
}

void SystemPrefSheet::accept() {
    if (const std::optional<unsigned> problem = console_->Take()) {
        // Any failure switches to the console tab before the message and returns without closing,
        // so the operator sees the field at fault.
        tabs()->setCurrentWidget(console_);
        showMessage(LoadResString(*problem));
        return;
    }
    try {
        // Store may throw an invalid-argument exception, which this sheet reports as a refused
        // sound file. In that case the network page is not stored either, because the return comes
        // first.
        console_->presenter().Store();
    } catch (const core::ExceptionInvalidArgument&) {
        tabs()->setCurrentWidget(console_);
        showMessage(LoadResString(ids::kSoundFileRefused));
        return;
    }
    network_->presenter().Store();
    // A failed flush only warns; the sheet still closes with OK.
    if (!preferences_.Flush()) {
        // The values hold in memory for this run; the operator is told that
        // they will not outlive it.
        showMessage(FormatResString(ids::kPreferencesNotWritten, {preferences_.path()}));
    }
    QDialog::accept();
}

void RegisterSystemPreferenceDialogs(DialogFactories& factories) {
    factories.Register("SystemPrefSheet", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        std::optional<ControllerLinkSettings> link;
        // Without a controller the link stays empty. With one, each lambda captures the raw
        // controller pointer and calls its timeout, retry and default methods.
        if (core::QVController* c = request.controller) {
            link = ControllerLinkSettings{[c] { return c->GetTimeout(); }, [c] { return c->GetNumOfRetries(); },
                                          [c](int v) { c->SetTimeout(v); }, [c](int v) { c->SetNumOfRetries(v); },
                                          [c] { c->SetDefaults(); }};
        }
        SystemPrefSheet sheet(core::AccessCorePreferences(), std::move(link),
                              request.caption != 0 ? LoadResString(request.caption) : std::string(),
                              request.parentIsView ? host.parent : nullptr, std::max(request.page, 0));
        // Any ending other than Accepted, such as closing the window, is reported as Cancel.
        result.code = sheet.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
        return result;
    });
}

}  // namespace console
