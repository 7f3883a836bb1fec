/*
 * Builds the windows for choosing a controller to connect to: a reusable discovery list widget,
 * the member warning, the broadcast settings, the find-device search and the open-controller
 * dialog that ties them together. DiscoveryListWidget wraps a DiscoveryList presenter. Bind
 * creates that presenter over the process's discovery object and links its callbacks to Qt
 * dialogs, and a timer drives its Tick while a search runs. OpenControllerDialog binds the list to
 * the document's controller, or to one it owns, hands the chosen address to the document and
 * closes on the connection's update hint.
 */
#include "console/dialogs/controller_dialogs_qt.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <filesystem>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/list_rules.h"
#include "console/controls/controls_qt.h"
#include "console/dialogs/broadcast_preference.h"
#include "console/dialogs/confirmations_qt.h"
#include "console/dialogs/network_prefixes.h"
#include "core/objects/controller.h"
#include "core/objects/preferences.h"
#include "platform/install_root.h"

namespace console {

namespace {

// A nonzero value under the first preference skips the member warning. The second holds the group
// controller's address, which is compared with the local address.
constexpr const char* kNeverWarnMember = "UI_NeverWarnOpenMember";
constexpr const char* kGroupControllerPreference = "kUiControllerName";
// Longest name or address the typed field accepts.
constexpr int kTypedMax = 32;

// The bar spans the presenter's progress range and stays hidden until Searching shows it.
QProgressBar* Progress(QWidget* parent, unsigned id) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::number(id));
    bar->setRange(0, DiscoveryList::kProgressRange);
    bar->setTextVisible(false);
    bar->hide();
    return bar;
}

// An empty caption falls back to the application title.
void Warn(QWidget* parent, const std::string& text, const std::string& caption) {
    QMessageBox::warning(parent, ToQt(caption.empty() ? LoadResString(ids::kAppTitle) : caption), ToQt(text));
}

// Both the search and the broadcast settings dialog use this file under the install root.
std::string BroadcastFile() { return BroadcastPreferencePath(platform::installRoot()); }

std::string LocalAddress() { return core::QVController::getLocalAddress(); }

}  // namespace

// Selection, header clicks and activation are forwarded to the presenter. Until Bind creates the
// presenter, the selection and header handlers do nothing.
DiscoveryListWidget::DiscoveryListWidget(unsigned id, DialogHost& host, platform::Clock& clock, QWidget* parent)
    : QWidget(parent), host_(host), clock_(clock), view_(new ScrollessList(this)) {
    view_->setObjectName(QString::number(id));
    view_->SetHeaders({LoadResString(ids::kColumnHostName), LoadResString(ids::kColumnAddress)});
    QPixmap controller(ScrollessList::kIconSize, ScrollessList::kIconSize);
    controller.fill(QColor(0x1E, 0x5A, 0xA8));
    QPixmap member(controller.size());
    member.fill(QColor(0x6C, 0xA8, 0x3C));
    view_->SetIcons({controller, member});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    setMinimumSize(360, 160);
    // The list's own calls: quick ones, without the wait window.
    calls_ = MakeDialogRunner(this, host_, false);
    showMessage = [this](const std::string& text, const std::string& caption) { Warn(this, text, caption); };
    // Each tick advances the search and moves the bar to the presenter's progress.
    connect(&timer_, &QTimer::timeout, this, [this] {
        list_->Tick();
        if (progress_) progress_->setValue(list_->progress());
    });
    // clicked fires only when the presenter ends up with a selected row, so emptying the selection
    // never enables buttons.
    view_->selectionChanged = [this] {
        if (!list_) return;
        list_->SetSelected(view_->rows().FirstSelected());
        if (clicked && list_->selected() >= 0) clicked();
    };
    view_->headerClicked = [this](int column) {
        if (list_) list_->SortBy(column);
    };
    view_->activated = [this](int) {
        if (activated) activated();
    };
}

// The timer is stopped first so that no Tick reaches the presenter while its search is being
// stopped.
DiscoveryListWidget::~DiscoveryListWidget() {
    timer_.stop();
    if (list_ && list_->searching()) list_->StopSearch();
}

// May be called again, as OpenControllerDialog does after a find. Each call builds a new presenter
// over the current discovery object and the local broadcast addresses, so sort order, selection
// and listed rows start over. owner keeps an owned controller alive for as long as the callbacks
// may use it; callers pass null when the controller is the document's.
void DiscoveryListWidget::Bind(core::QVController* controller, std::shared_ptr<void> owner) {
    controller_ = controller;
    owner_ = std::move(owner);
    discovery_ = CoreDiscovery(core::QVController::getFindControllers());
    const std::vector<std::string> broadcasts = BroadcastAddresses(LocalIPv4Addresses());
    list_ = std::make_unique<DiscoveryList>(discovery_, *calls_, clock_);
    list_->SetBroadcasts(broadcasts);
    list_->rowsChanged = [this] { ShowRows(); };
    list_->searchingChanged = [this](bool on) { Searching(on); };
    list_->message = [this](const std::string& text, const std::string& caption) { showMessage(text, caption); };
    list_->beep = [] { QApplication::beep(); };
    list_->memberWarning = [this] { OpenMemberWarning(core::AccessCorePreferences(), this).exec(); };
    list_->confirmMember = [this] {
        return QMessageBox::question(this, QtString(ids::kMemberCaption), QtString(ids::kMemberQuestion),
                                     QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
    // Gives no answer when the controller has no access codes or the entry is cancelled; otherwise
    // it returns the entry's read-only result.
    list_->askAccessCode = [this](const DiscoveredNode& node) -> std::optional<bool> {
        core::QVAccessCodes* codes = controller_ != nullptr ? controller_->getAccessCode() : nullptr;
        if (codes == nullptr) return std::nullopt;
        PasswordEntry entry(CoreAccessCodeCalls(codes, false, node.address, owner_), node.address, host_, this);
        entry.SetPrompt(FormatResString(ids::kAccessCodePrompt, {node.hostName, node.address}));
        if (entry.exec() != QDialog::Accepted) return std::nullopt;
        return entry.readOnly();
    };
}

// A readable preference file adds its address and search time before the search starts. An
// unreadable file is reported and the search still runs with the broadcasts set in Bind; a missing
// file changes nothing.
void DiscoveryListWidget::StartSearch() {
    BroadcastPreference preference;
    switch (ReadBroadcastPreference(BroadcastFile(), preference)) {
    case PreferenceRead::Read: list_->SetFileAddress(preference.Address(), preference.seconds); break;
    case PreferenceRead::Unreadable:
        showMessage(LoadResString(ids::kBroadcastFileError), LoadResString(ids::kBroadcastFileCaption));
        break;
    case PreferenceRead::Missing: break;
    }
    list_->StartSearch();
}

// While a search runs, every registered button is disabled and the bar is shown from zero. The
// timer runs only during a search.
void DiscoveryListWidget::Searching(bool on) {
    for (QWidget* button : buttons_) button->setEnabled(!on);
    if (progress_) {
        progress_->setValue(0);
        progress_->setVisible(on);
    }
    if (on) timer_.start(DiscoveryList::kTickMs);
    else timer_.stop();
}

// Rebuilds every row from the presenter. With a status column, statuses are looked up by address,
// so a row keeps its status after re-sorting; a row without one gets empty texts. The icon is
// folded into the row data only when the date column is shown.
void DiscoveryListWidget::ShowRows() {
    view_->Clear();
    for (const DiscoveryList::Row& row : list_->rows()) {
        std::vector<std::string> texts{row.hostName, row.address};
        uint32_t data = row.data();
        if (statusColumn_) {
            const auto found = statuses_.find(row.address);
            const RowStatus status = found != statuses_.end() ? found->second : RowStatus{};
            if (dateColumn_) texts.push_back(status.date);
            texts.push_back(status.text);
            // The status icon in the high half; none until a status came.
            if (dateColumn_) data = WithTestState(data, status.icon < 0 ? 0xFFFF : status.icon);
        }
        view_->AddRow(texts, data);
    }
    if (list_->selected() >= 0) view_->SelectRow(static_cast<size_t>(list_->selected()));
}

// Switches the list to multiple selection. The headers gain a time column when withDate is set,
// and a status column in every case.
void DiscoveryListWidget::ShowStatusColumn(bool withDate) {
    statusColumn_ = true;
    dateColumn_ = withDate;
    view_->SetSelectionMode(ListRows::Selection::Multiple);
    std::vector<std::string> headers{LoadResString(ids::kColumnHostName), LoadResString(ids::kColumnAddress)};
    if (withDate) headers.push_back(LoadResString(ids::kEventColumnTime));
    headers.push_back(LoadResString(ids::kColumnStatus));
    view_->SetHeaders(headers);
}

// Each target pairs the view row with the address text from column 1.
std::vector<RowTarget> DiscoveryListWidget::SelectedTargets() const {
    std::vector<RowTarget> targets;
    for (const size_t row : view_->rows().Selected()) targets.push_back({row, view_->rows().Text(row, 1)});
    return targets;
}

// Merges the new status into the one kept for the row's address; empty texts and a negative icon
// keep the earlier values. ShowRows clears the view, so the selection is saved before it and
// restored after, minus any row the status deselected.
void DiscoveryListWidget::SetStatus(size_t row, const RowStatus& status) {
    if (row >= view_->rows().size()) return;
    RowStatus& kept = statuses_[view_->rows().Text(row, 1)];
    if (!status.text.empty()) kept.text = status.text;
    if (!status.date.empty()) kept.date = status.date;
    if (status.icon >= 0) kept.icon = status.icon;
    if (status.deselect) view_->rows().Deselect(row);
    const std::vector<size_t> selected = view_->rows().Selected();
    ShowRows();
    view_->rows().ClearSelection();
    for (const size_t kept : selected) view_->rows().Select(kept, false);
    view_->update();
}

void DiscoveryListWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The address column fits the longest address; the name takes the rest.
    const int address = QFontMetrics(view_->font()).horizontalAdvance(QStringLiteral("255.255.255.255")) + 16;
    // The 2 subtracted is kept from the view's width along with the scroll bar's extent.
    const int width = view_->width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 2;
    // Example with status and date columns: a view 600 wide, a scroll bar of 17 and an address
    // width of 110 give width 581 and rest 471. That splits into 157, 110, 157 and 157.
    if (statusColumn_) {
        // The floor of 120 keeps the other columns from collapsing in a narrow view.
        const int rest = std::max(width - address, 120);
        if (dateColumn_) view_->SetColumns({rest / 3, address, rest / 3, rest - 2 * (rest / 3)});
        else view_->SetColumns({rest / 2, address, rest - rest / 2});
        return;
    }
    view_->SetColumns({std::max(width - address, 60), address});
}

OpenMemberWarning::OpenMemberWarning(core::QVPreferences& preferences, QWidget* parent)
    : QDialog(parent), preferences_(preferences) {
    setWindowTitle(QtString(ids::kMemberWarningTitle));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QtString(ids::kMemberWarningText), this);
    text->setWordWrap(true);
    layout->addWidget(text);
    neverAgain_ = new QCheckBox(QtString(ids::kNeverWarnAgain), this);
    neverAgain_->setObjectName(QStringLiteral("2420"));
    layout->addWidget(neverAgain_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

// With the never-warn preference set nonzero, the dialog is not shown and counts as accepted.
// Otherwise it beeps before showing.
int OpenMemberWarning::exec() {
    if (core::QVPreferences::ToInt(preferences_.Get(kNeverWarnMember, "0")) != 0) return QDialog::Accepted;
    QApplication::beep();
    return QDialog::exec();
}

// Only OK saves the box. It writes 1 or 0, so an unchecked OK turns the warning back on; closing
// any other way leaves the preference as it was.
void OpenMemberWarning::accept() {
    preferences_.Set(kNeverWarnMember, neverAgain_->isChecked() ? "1" : "0");
    QDialog::accept();
}

// Fills the fields from the preference file, or with the defaults when the file is missing or
// unreadable.
COCBroadcastAddr::COCBroadcastAddr(std::string path, QWidget* parent)
    : QvDialog(kTemplateId, parent), path_(std::move(path)) {
    setWindowTitle(QtString(ids::kBroadcastTitle));
    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    address_ = new QLineEdit(this);
    address_->setObjectName(QStringLiteral("2435"));
    address_->setMaxLength(15);
    form->addRow(QtString(ids::kBroadcastAddressLabel), address_);
    seconds_ = new QLineEdit(this);
    seconds_->setObjectName(QStringLiteral("2434"));
    seconds_->setMaxLength(3);
    form->addRow(QtString(ids::kSearchTimeLabel), seconds_);
    outer->addLayout(form);
    QDialogButtonBox* buttons = OkCancel(this);
    QPushButton* defaults = Button(this, ids::kDefaultButton, 2441);
    buttons->addButton(defaults, QDialogButtonBox::ResetRole);
    connect(defaults, &QPushButton::clicked, this, [this] { ShowDefaults(); });
    outer->addWidget(buttons);
    outer->setContentsMargins(11, 11, 11, kHelpSize + 2 * kHelpMargin);
    showMessage = [this](const std::string& text, const std::string& caption) { Warn(this, text, caption); };
    BroadcastPreference stored;
    switch (ReadBroadcastPreference(path_, stored)) {
    case PreferenceRead::Read:
        address_->setText(ToQt(stored.Address()));
        seconds_->setText(QString::number(stored.seconds));
        break;
    case PreferenceRead::Unreadable:
        // Shown once the dialog is up, over it.
        QTimer::singleShot(0, this, [this] {
            showMessage(LoadResString(ids::kBroadcastFileError), LoadResString(ids::kBroadcastFileCaption));
        });
        ShowDefaults();
        break;
    case PreferenceRead::Missing: ShowDefaults(); break;
    }
}

void COCBroadcastAddr::ShowDefaults() {
    address_->setText(QStringLiteral("255.255.255.255"));
    seconds_->setText(QString::number(kDefaultSearchSeconds));
}

// Bad input keeps the dialog open. A failed write is reported, but the dialog still closes as
// accepted, so the caller's search still starts.
void COCBroadcastAddr::accept() {
    const auto fields = ParseBroadcastFields(address_->text().trimmed().toStdString(), seconds_->text().trimmed().toStdString());
    if (!fields) {
        showMessage(LoadResString(ids::kBadBroadcast), {});
        return;
    }
    if (!WriteBroadcastPreference(path_, *fields)) {
        showMessage(LoadResString(ids::kBroadcastFileError), LoadResString(ids::kBroadcastFileCaption));
    }
    QDialog::accept();
}

// The mode box's position is cast straight to ListMode, so its entries must stay in that enum's
// order. Filter position 0, all networks, clears the address filter.
FindDeviceDialog::FindDeviceDialog(QuorvexCoreMgr* document, DialogHost& host, platform::Clock& clock, QWidget* parent)
    : QvDialog(kTemplateId, parent) {
    setWindowTitle(QtString(ids::kFindDeviceTitle));
    auto* grid = new QGridLayout(this);
    filter_ = new QComboBox(this);
    filter_->setObjectName(QStringLiteral("2415"));
    for (const std::string& entry :
         NetworkFilterEntries(LoadResString(ids::kAllNetworks), LocalNetworkPrefixes(LocalIPv4Addresses()),
                              core::AccessCorePreferences().Get("NetFilterEditable", "/"))) {
        filter_->addItem(ToQt(entry));
    }
    mode_ = new QComboBox(this);
    mode_->setObjectName(QStringLiteral("2412"));
    for (unsigned text : {ids::kModeControllers, ids::kModeAll, ids::kModeMembers}) mode_->addItem(QtString(text));
    mode_->setCurrentIndex(1);
    auto* filters = new QFormLayout;
    filters->addRow(QtString(ids::kNetworkLabel), filter_);
    filters->addRow(QtString(ids::kModeLabel), mode_);
    grid->addLayout(filters, 0, 0);
    list_ = new DiscoveryListWidget(2408, host, clock, this);
    grid->addWidget(list_, 1, 0, 1, 2);
    auto* name = new QLineEdit(this);
    name->setObjectName(QStringLiteral("2411"));
    auto* names = new QFormLayout;
    names->addRow(QtString(ids::kTypedNameLabel), name);
    grid->addLayout(names, 2, 0);
    QProgressBar* progress = Progress(this, 2422);
    grid->addWidget(progress, 3, 0, 1, 2);
    auto* search = Button(this, ids::kSearchButton, 2416);
    grid->addWidget(search, 0, 1, Qt::AlignTop);
    select_ = Button(this, ids::kSelectButton, 2419);
    select_->setEnabled(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->addButton(select_, QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(select_, &QPushButton::clicked, this, &FindDeviceDialog::accept);
    grid->addWidget(buttons, 4, 0, 1, 2);
    grid->setContentsMargins(11, 11, 11, kHelpSize + 2 * kHelpMargin);

    // With no document or no controller, the dialog creates its own controller, held by own_ and
    // passed to Bind as the owner.
    core::QVController* controller = document != nullptr ? document->GetController() : nullptr;
    if (controller == nullptr) {
        own_ = std::make_shared<core::QVController>(LocalAddress());
        controller = own_.get();
    }
    list_->SetProgressBar(progress);
    list_->SetButtons({search});
    list_->Bind(controller, own_);
    list_->presenter().SetMode(ListMode::ControllersAndMembers);
    list_->presenter().Init();
    connect(search, &QPushButton::clicked, this, [this] { list_->StartSearch(); });
    connect(mode_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        list_->presenter().SetMode(static_cast<ListMode>(index));
        list_->presenter().Refresh();
    });
    connect(filter_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        list_->presenter().SetAddressFilter(index <= 0 ? std::string() : filter_->itemText(index).toStdString());
        list_->presenter().Refresh();
    });
    connect(name, &QLineEdit::textEdited, this, [this](const QString& text) { TypeAhead(text); });
    // Select is enabled only once a row is chosen; a double click accepts directly.
    list_->clicked = [this] { select_->setEnabled(true); };
    list_->activated = [this] { accept(); };
}

FindDeviceDialog::~FindDeviceDialog() = default;

// Case-insensitive type-ahead. It takes the first row whose name starts with the typed text or
// compares after it, but steps back one row when that row's first letter already differs. Example:
// typing M over ALPHA, KILO and ZULU stops at ZULU, whose Z differs from M, so KILO is selected.
void FindDeviceDialog::TypeAhead(const QString& text) {
    const std::string typed = text.toUpper().toStdString();
    if (typed.empty()) return;
    const auto& rows = list_->presenter().rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string name = QString::fromStdString(rows[i].hostName).toUpper().toStdString();
        if (name.rfind(typed, 0) == 0 || name >= typed) {
            size_t match = i;
            // Past the typed text's letter: the row before is the nearer one.
            if (name.rfind(typed, 0) != 0 && name[0] != typed[0] && i > 0) match = i - 1;
            list_->presenter().SelectByAddress(rows[match].address, true);
            select_->setEnabled(true);
            return;
        }
    }
}

// Closes only when the presenter yields an address; otherwise the dialog stays open.
void FindDeviceDialog::accept() {
    result_ = list_->presenter().ChosenAddress(false);
    if (!result_.empty()) QDialog::accept();
}

void FindDeviceDialog::reject() {
    if (list_->presenter().searching()) list_->presenter().StopSearch();
    QDialog::reject();
}

// When this program is absent, the local button is disabled.
std::string OpenControllerDialog::ServiceProgram() { return platform::installRoot() + "/Bin/Voltsentinel"; }

OpenControllerDialog::OpenControllerDialog(QuorvexCoreMgr& document, DialogHost& host, platform::Clock& clock,
                                           bool controllerLost, QWidget* parent)
    : RunnerDialog(kTemplateId, host, parent), document_(document), clock_(clock), controllerLost_(controllerLost) {
    setWindowTitle(QtString(ids::kOpenControllerTitle));
    auto* grid = new QGridLayout(this);
    list_ = new DiscoveryListWidget(2406, host, clock, this);
    grid->addWidget(list_, 0, 0, 4, 1);
    search_ = Button(this, ids::kSearchButton, 2407);
    broadcast_ = Button(this, ids::kBroadcastButton, 2433);
    auto* find = Button(this, ids::kFindButton, 2411);
    grid->addWidget(search_, 0, 1);
    grid->addWidget(broadcast_, 1, 1);
    grid->addWidget(find, 2, 1);
    typed_ = new QLineEdit(this);
    typed_->setObjectName(QStringLiteral("2430"));
    typed_->setMaxLength(kTypedMax);
    auto* names = new QFormLayout;
    names->addRow(QtString(ids::kTypedNameLabel), typed_);
    grid->addLayout(names, 4, 0, 1, 2);
    QProgressBar* progress = Progress(this, 2421);
    grid->addWidget(progress, 5, 0, 1, 2);
    connect_ = Button(this, ids::kConnectButton, 2418);
    connect_->setEnabled(false);
    connect_->setDefault(true);
    local_ = Button(this, ids::kLocalButton, 2432);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->addButton(connect_, QDialogButtonBox::AcceptRole);
    buttons->addButton(local_, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &OpenControllerDialog::reject);
    grid->addWidget(buttons, 6, 0, 1, 2);
    grid->setContentsMargins(11, 11, 11, kHelpSize + 2 * kHelpMargin);

    list_->SetProgressBar(progress);
    list_->SetButtons({search_, broadcast_});
    // A lost controller is treated as absent. In that case an owned controller is bound and the
    // local button starts disabled.
    core::QVController* controller = document_.GetController();
    if (controller != nullptr && !controllerLost_) {
        list_->Bind(controller, nullptr);
        local_->setEnabled(true);
    } else {
        own_ = std::make_shared<core::QVController>(LocalAddress());
        list_->Bind(own_.get(), own_);
        local_->setEnabled(false);
    }
    list_->presenter().SetMode(ListMode::Controllers);
    list_->presenter().SetLocalAddress(LocalAddress());
    list_->presenter().Init();
    // The local button becomes the group-controller button when the document is not local, or when
    // a stored group address differs from this computer. In that case it is enabled only if a
    // group address is stored.
    const std::string group = core::AccessCorePreferences().Get(kGroupControllerPreference, "");
    if (!document_.GetLocalFlag() || (!group.empty() && group != LocalAddress())) {
        local_->setText(QtString(ids::kGroupController));
        local_->setEnabled(!group.empty());
    }
    // Without the service on this computer there is nothing local to reach.
    if (!std::filesystem::exists(ServiceProgram())) local_->setEnabled(false);

    connect(search_, &QPushButton::clicked, this, [this] { list_->StartSearch(); });
    // A new search starts only after the broadcast settings are accepted.
    connect(broadcast_, &QPushButton::clicked, this, [this] {
        COCBroadcastAddr settings(BroadcastFile(), this);
        if (settings.exec() == QDialog::Accepted) list_->StartSearch();
    });
    // A running search is stopped before the find dialog starts its own. A lost controller keeps
    // that dialog off the document's controller as well.
    connect(find, &QPushButton::clicked, this, [this] {
        if (list_->presenter().searching()) list_->presenter().StopSearch();
        FindDeviceDialog search(controllerLost_ ? nullptr : &document_, host_, clock_, this);
        const bool chosen = search.exec() == QDialog::Accepted;
        // That search made the process's discovery its own: bind again.
        Rebind();
        if (chosen) {
            list_->presenter().Refresh();
            if (list_->presenter().SelectByAddress(search.GetResult())) connect_->setEnabled(true);
        }
    });
    connect(connect_, &QPushButton::clicked, this, [this] { OnConnect(); });
    connect(local_, &QPushButton::clicked, this, [this] { OnLocal(); });
    // listHadFocus_ tells OnConnect whether to use the list's selection or the typed text.
    list_->clicked = [this] {
        listHadFocus_ = true;
        connect_->setEnabled(true);
    };
    list_->activated = [this] {
        listHadFocus_ = true;
        OnConnect();
    };
    connect(typed_, &QLineEdit::textEdited, this, [this] {
        listHadFocus_ = false;
        connect_->setEnabled(!typed_->text().trimmed().isEmpty());
    });
    // Registers the dialog as a view so the document's update hints reach OnUpdate; the destructor
    // removes it again.
    document_.AddView(this);
}

OpenControllerDialog::~OpenControllerDialog() {
    document_.RemoveView(this);
    // wait_ is null unless a connection started, and deleting null does nothing.
    delete wait_.data();
}

// Makes the same controller choice as the constructor. Mode and local address must be set again
// because Bind creates a new presenter, but Init is not called here.
void OpenControllerDialog::Rebind() {
    core::QVController* controller = document_.GetController();
    if (controller == nullptr || controllerLost_) {
        own_ = std::make_shared<core::QVController>(LocalAddress());
        list_->Bind(own_.get(), own_);
    } else {
        list_->Bind(controller, nullptr);
    }
    list_->presenter().SetMode(ListMode::Controllers);
    list_->presenter().SetLocalAddress(LocalAddress());
}

void OpenControllerDialog::EnableLocalButton(bool enable) {
    // Even when asked, the button stays disabled while the service program is absent.
    local_->setEnabled(enable && std::filesystem::exists(ServiceProgram()));
}

// Ignored while a connection or a background call runs. From the list, the chosen address is found
// and selected again before connecting; from the typed text, the name or address is searched and
// the address is then taken from the selection. Each failure restores the incoming read-only
// state, and only the typed path enables Connect again.
void OpenControllerDialog::OnConnect() {
    if (connecting_ || runner_->busy()) return;
    connect_->setEnabled(false);
    DiscoveryList& list = list_->presenter();
    if (listHadFocus_) {
        const std::string address = list.ChosenAddress(true);
        if (address.empty()) {
            readOnly_ = incomingReadOnly_;
            return;
        }
        list.FindAndSelect(address, false, [this, address](bool ok) {
            if (ok) ConnectTo(address);
            else readOnly_ = incomingReadOnly_;
        });
        return;
    }
    const std::string typed = typed_->text().trimmed().toStdString();
    if (typed.empty()) return;
    list.FindAndSelect(typed, false, [this](bool ok) {
        const std::string address = ok ? list_->presenter().ChosenAddress(true) : std::string();
        if (address.empty()) {
            readOnly_ = incomingReadOnly_;
            connect_->setEnabled(true);
            return;
        }
        ConnectTo(address);
    });
}

void OpenControllerDialog::OnLocal() {
    if (connecting_ || runner_->busy()) return;
    connect_->setEnabled(false);
    const std::string local = LocalAddress();
    const std::string group = core::AccessCorePreferences().Get(kGroupControllerPreference, "");
    // The background work fills this shared flag for the completion callback, which runs after
    // this call has returned.
    auto alive = std::make_shared<bool>(false);
    auto find = core::QVController::getFindControllers();
    runner_->Run([alive, find, local] { *alive = find != nullptr && find->GroupControlerAlive(local); },
                 [this, alive, local, group] {
                     // If a group controller answers at the local address, or no group address is
                     // stored, the target is this computer; otherwise it is the stored group
                     // controller.
                     const std::string target = *alive || group.empty() ? local : group;
                     list_->presenter().FindAndSelect(target, true, [this, target](bool ok) {
                         if (!ok) {
                             // Not listed: the connection stays as it was.
                             accept();
                             return;
                         }
                         list_->presenter().ChosenAddress(true);
                         ConnectTo(target);
                     });
                 },
                 [this](std::exception_ptr) { accept(); });
}

void OpenControllerDialog::ConnectTo(const std::string& address) {
    connecting_ = true;
    // The read-only state comes from the presenter's last access result. The current controller is
    // released before the new address is connected, and the wait window stays until OnUpdate.
    readOnly_ = list_->presenter().readOnlyResult() != 0;
    wait_ = new WaitDialog(this, LoadResString(ids::kConnectingWait), LoadResString(ids::kWaitCaption));
    document_.ReleaseController();
    document_.ConnectController(address);
}

void OpenControllerDialog::OnUpdate(unsigned hint) {
    // The document's connection has its outcome; a failure is the shell's
    // to report.
    if (!connecting_ || (hint != hint::kConnected && hint != hint::kControllerLost)) return;
    // Both success and loss end the dialog as accepted after removing the wait window.
    connecting_ = false;
    delete wait_.data();
    QDialog::accept();
}

void OpenControllerDialog::reject() {
    if (connecting_) return;  // the connection's outcome ends the dialog
    if (list_->presenter().searching()) list_->presenter().StopSearch();
    QDialog::reject();
}

// Without a document nothing opens and the result keeps its defaults. The view becomes the parent
// only when the request comes from a view, and the result carries OK or Cancel and the final
// read-only state.
void RegisterControllerDialogs(DialogFactories& factories) {
    factories.Register("OpenControllerDialog", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        if (host.document == nullptr) return result;
        OpenControllerDialog dialog(*host.document, host, platform::realClock(), request.controllerLost,
                                    request.parentIsView ? host.parent : nullptr);
        dialog.SetReadOnly(request.readOnly);
        result.code = dialog.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
        result.readOnly = dialog.readOnly();
        return result;
    });
}

}  // namespace console
