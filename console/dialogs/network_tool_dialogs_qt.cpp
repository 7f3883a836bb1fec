/*
 * Builds the Qt dialogs that act on many controllers found on the network: changing their access
 * code, copying one controller's configuration to others, and running system or battery tests.
 * Each uses a NetworkListPanel, which lays out a network filter, a discovery list with search and
 * broadcast buttons and a progress bar, and takes the dialog's own action buttons beside the list.
 * An action reads the list's selected rows, stops any running search, asks for a code, then hands
 * the rows to step runners that write each row's status back. RegisterNetworkToolDialogs makes the
 * three dialogs openable by name, each only when the controller has the core object it needs.
 */
#include "console/dialogs/network_tool_dialogs_qt.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "console/app/command_line.h"
#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/controls_qt.h"
#include "console/dialogs/access_code_rules.h"
#include "console/dialogs/broadcast_preference.h"
#include "console/dialogs/confirmations_qt.h"
#include "console/dialogs/failure_text.h"
#include "console/dialogs/network_prefixes.h"
#include "console/dialogs/test_sheets_qt.h"
#include "core/objects/access_codes.h"
#include "core/objects/controller.h"
#include "core/objects/preferences.h"
#include "platform/install_root.h"

namespace console {

namespace {

// Template ids under which the system and battery test pages are added to the sheet.
constexpr unsigned kSystemNetTemplate = 2313;
constexpr unsigned kBatteryNetTemplate = 2312;

// The pointer is captured by value, so the access code object must outlive the returned calls;
// each row's address reaches the core as a C string.
NetCodeCalls CoreNetCodeCalls(core::QVAccessCodes* codes) {
    NetCodeCalls calls;
    calls.change = [codes](const std::string& oldCode, const std::string& newCode, const std::string& address) {
        return codes->SetNewAccessCode(oldCode, newCode, true, address.c_str());
    };
    return calls;
}

// "All networks", then this computer's networks and the preferred ones.
void FillNetworkFilter(QComboBox* combo) {
    // Index 0 is always the all-networks text, which the activated handlers turn into an empty
    // filter; the stored default "/" adds no operator entries.
    for (const std::string& entry :
         NetworkFilterEntries(LoadResString(ids::kAllNetworks), LocalNetworkPrefixes(LocalIPv4Addresses()),
                              core::AccessCorePreferences().Get("NetFilterEditable", "/"))) {
        combo->addItem(ToQt(entry));
    }
}

// The controllers' current code, masked, the service's 50 characters.
std::optional<std::string> AskCurrentCode(QWidget* parent) {
    VerifyPasswordDialog verify(parent);
    verify.edit()->setMaxLength(kMaxAccessCode);
    // Cancel yields no code, and every caller then returns without acting.
    if (verify.exec() != QDialog::Accepted) return std::nullopt;
    return verify.password();
}

}  // namespace

NetworkListPanel::NetworkListPanel(QWidget* owner, QGridLayout* grid, unsigned filterId, unsigned listId,
                                   DialogHost& host, platform::Clock& clock, core::QVController* controller,
                                   bool withDate)
    : grid_(grid) {
    // Column 0 holds the filter in row 0, the list across rows 1 to 6 and the progress bar
    // spanning both columns in row 7; search and broadcast sit in column 1, rows 1 and 2.
    filter_ = new QComboBox(owner);
    filter_->setObjectName(QString::number(filterId));
    FillNetworkFilter(filter_);
    auto* filters = new QFormLayout;
    filters->addRow(QtString(ids::kNetworkLabel), filter_);
    grid->addLayout(filters, 0, 0);
    list_ = new DiscoveryListWidget(listId, host, clock, owner);
    list_->ShowStatusColumn(withDate);
    grid->addWidget(list_, 1, 0, 6, 1);
    QPushButton* search = Button(owner, ids::kSearchButton, 2311);
    QPushButton* broadcast = Button(owner, ids::kBroadcastButton, 2336);
    grid->addWidget(search, 1, 1, Qt::AlignTop);
    grid->addWidget(broadcast, 2, 1, Qt::AlignTop);
    auto* progress = new QProgressBar(owner);
    progress->setObjectName(QStringLiteral("2310"));
    progress->setRange(0, DiscoveryList::kProgressRange);
    progress->setTextVisible(false);
    progress->hide();
    grid->addWidget(progress, 7, 0, 1, 2);
    list_->SetProgressBar(progress);
    list_->SetButtons({search, broadcast});
    list_->Bind(controller, nullptr);
    list_->presenter().SetMode(ListMode::Controllers);
    list_->presenter().Init();
    QObject::connect(search, &QPushButton::clicked, list_, [this] { list_->StartSearch(); });
    // The search runs only when the broadcast settings dialog is accepted; cancelling leaves the
    // list as it was.
    QObject::connect(broadcast, &QPushButton::clicked, list_, [this, owner] {
        COCBroadcastAddr settings(BroadcastPreferencePath(platform::installRoot()), owner);
        if (settings.exec() == QDialog::Accepted) list_->StartSearch();
    });
    // Index 0 clears the filter; any other entry's text, such as "192.168.1", becomes the address
    // filter and the list is refreshed at once.
    QObject::connect(filter_, QOverload<int>::of(&QComboBox::activated), list_, [this](int index) {
        list_->presenter().SetAddressFilter(index <= 0 ? std::string() : filter_->itemText(index).toStdString());
        list_->presenter().Refresh();
    });
}

// Each call takes the next row of column 1, so buttons stack in the order they are added.
void NetworkListPanel::AddButton(QPushButton* button) { grid_->addWidget(button, nextButtonRow_++, 1, Qt::AlignTop); }

// Does nothing when no search runs, so every action and close path can call it unconditionally.
void NetworkListPanel::StopSearch() {
    if (list_->presenter().searching()) list_->presenter().StopSearch();
}

NetChangePassword::NetChangePassword(core::QVController* controller, NetCodeCalls calls, DialogHost& host,
                                     platform::Clock& clock, QWidget* parent)
    : RunnerDialog(kTemplateId, host, parent), calls_(std::move(calls)), steps_(*runner_) {
    setWindowTitle(QtString(ids::kNetChangeTitle));
    auto* grid = new QGridLayout(this);
    panel_ = std::make_unique<NetworkListPanel>(this, grid, 2309, 2308, host, clock, controller, false);
    change_ = Button(this, ids::kChangeCodesButton, 2306);
    // Stays disabled until a row of the list is clicked, which the clicked handler below does.
    change_->setEnabled(false);
    panel_->AddButton(change_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, 8, 0, 1, 2);
    grid->setContentsMargins(11, 11, 11, kHelpSize + 2 * kHelpMargin);
    list()->clicked = [this] { change_->setEnabled(true); };
    connect(change_, &QPushButton::clicked, this, [this] { Change(); });
    // The prompts run through these members, which Change calls in turn.
    askCurrentCode = [this] { return AskCurrentCode(this); };
    askNewCode = [this]() -> std::optional<std::string> {
        EnterNewPassword entry(this);
        if (entry.exec() != QDialog::Accepted) return std::nullopt;
        return entry.code();
    };
}

NetChangePassword::~NetChangePassword() = default;

void NetChangePassword::Change() {
    // A click while a run is busy is ignored; the search is stopped before the rows are read.
    if (runner_->busy()) return;
    panel_->StopSearch();
    std::optional<std::string> current = askCurrentCode();
    if (!current) return;
    std::optional<std::string> fresh = askNewCode();
    if (!fresh) {
        // The current code is wiped when the new one is cancelled, since it will not be handed on.
        WipeText(*current);
        return;
    }
    // Both codes are moved into the run; each row's status is written back as that row finishes.
    ChangeCodesOnRows(
        steps_, calls_, list()->SelectedTargets(), std::move(*current), std::move(*fresh),
        [this](size_t row, const RowStatus& status) { list()->SetStatus(row, status); },
        [this](bool completed, std::exception_ptr failure) {
            if (completed) return;
            // No answer: the rows done keep their new code.
            showMessage(FailureText(failure));
            // A failed run shows the failure text and closes the dialog as rejected.
            QDialog::reject();
        });
}

void NetChangePassword::reject() {
    panel_->StopSearch();
    QDialog::reject();
}

NetCopyConfig::NetCopyConfig(core::QVController* controller, CopyConfigCalls calls, DialogHost& host,
                             platform::Clock& clock, QWidget* parent)
    : RunnerDialog(kTemplateId, host, parent), copy_(*runner_, std::move(calls), host.calls) {
    setWindowTitle(QtString(ids::kCopyConfigTitle));
    auto* outer = new QVBoxLayout(this);
    sourceFilter_ = new QComboBox(this);
    sourceFilter_->setObjectName(QStringLiteral("2305"));
    FillNetworkFilter(sourceFilter_);
    auto* sourceForm = new QFormLayout;
    sourceForm->addRow(QtString(ids::kCopySourceLabel), sourceFilter_);
    outer->addLayout(sourceForm);
    sources_ = new ScrollessList(this);
    sources_->setObjectName(QStringLiteral("2302"));
    sources_->SetHeaders({LoadResString(ids::kColumnHostName), LoadResString(ids::kColumnAddress)});
    sources_->SetColumns({200, 160});
    sources_->setMinimumSize(380, 5 * ScrollessList::kRowHeight);
    outer->addWidget(sources_);
    auto* targetTitle = new QLabel(QtString(ids::kCopyTargetsLabel), this);
    outer->addWidget(targetTitle);
    auto* grid = new QGridLayout;
    outer->addLayout(grid);
    panel_ = std::make_unique<NetworkListPanel>(this, grid, 2306, 2304, host, clock, controller, false);
    copyButton_ = Button(this, ids::kCopyButton, 2303);
    copyButton_->setEnabled(false);
    panel_->AddButton(copyButton_);
    outer->addWidget(OkCancel(this));
    outer->setContentsMargins(11, 11, 11, kHelpSize + 2 * kHelpMargin);

    // The copy button is checked again both when the source selection changes and when a target
    // row is clicked.
    sources_->selectionChanged = [this] { UpdateCopyButton(); };
    targets()->clicked = [this] { UpdateCopyButton(); };
    connect(copyButton_, &QPushButton::clicked, this, [this] { Copy(); });
    // A new filter empties the sources, draws them empty and restarts the timer, so FillSources
    // rebuilds them from the targets' found nodes under the new prefix; index 0 means no filter.
    connect(sourceFilter_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        filterText_ = index <= 0 ? std::string() : sourceFilter_->itemText(index).toStdString();
        sourceRows_.clear();
        ShowSources();
        sourceTimer_.start(kSourceTickMs);
    });
    connect(&sourceTimer_, &QTimer::timeout, this, [this] { FillSources(); });
    askCode = [this]() -> std::optional<std::string> {
        CNPasswordDialog entry(this);
        if (entry.exec() != QDialog::Accepted) return std::nullopt;
        return entry.GetPassword();
    };
    copy_.showMessage = [this](const std::string& text) { showMessage(text); };
    // When the copy run reports its end, the dialog closes as rejected.
    copy_.end = [this] { QDialog::reject(); };
    copy_.Open();
    // Polling starts only after Open; each tick calls FillSources.
    sourceTimer_.start(kSourceTickMs);
}

// The poll is stopped before the dialog's members are destroyed.
NetCopyConfig::~NetCopyConfig() { sourceTimer_.stop(); }

void NetCopyConfig::FillSources() {
    // Rows are merged from the target list's found nodes under filterText_; the first tick redraws
    // even when nothing was added.
    const bool added = AddSourceRows(sourceRows_, targets()->presenter().nodes(), filterText_);
    if (added || firstPass_) {
        ShowSources();
        // Each redraw here selects row 0, so the chosen source returns to the first row.
        if (!sourceRows_.empty()) sources_->SelectRow(0);
        UpdateCopyButton();
    }
    firstPass_ = false;
    // The search has ended and sources are listed: nothing more will come.
    if (!targets()->presenter().searching() && !sourceRows_.empty()) sourceTimer_.stop();
}

void NetCopyConfig::ShowSources() {
    sources_->Clear();
    // Each row keeps its node as item data, narrowed to 32 bits.
    for (const SourceRow& row : sourceRows_) sources_->AddRow({row.hostName, row.address}, static_cast<uint32_t>(row.node));
    sources_->update();
}

void NetCopyConfig::UpdateCopyButton() {
    // Copying needs a selected source row and at least one selected target.
    copyButton_->setEnabled(sources_->rows().FirstSelected() >= 0 && !targets()->SelectedTargets().empty());
}

void NetCopyConfig::Copy() {
    // The code is asked even with no source selected; on cancel or without a source, any code
    // entered is wiped and nothing runs.
    const int source = sources_->rows().FirstSelected();
    std::optional<std::string> code = askCode();
    if (!code || source < 0) {
        if (code) WipeText(*code);
        return;
    }
    panel_->StopSearch();
    // Column 1 of the source row is its address, which names the source; the code is moved into
    // the run.
    copy_.Copy(sources_->rows().Text(static_cast<size_t>(source), 1), targets()->SelectedTargets(), std::move(*code),
               [this](size_t row, const RowStatus& status) { targets()->SetStatus(row, status); });
}

void NetCopyConfig::reject() {
    panel_->StopSearch();
    QDialog::reject();
}

void NetCopyConfig::accept() {
    // OK also stops the search before closing.
    panel_->StopSearch();
    QDialog::accept();
}

TestNetPage::TestNetPage(UpsTest test, core::QVController* controller, NetTestCalls calls, DialogHost& host,
                         platform::Clock& clock, QWidget* parent)
    : QWidget(parent), test_(test), calls_(std::move(calls)), runner_(MakeDialogRunner(this, host)), steps_(*runner_) {
    auto* grid = new QGridLayout(this);
    // Unlike the other two dialogs, the status column is shown here, and column 3 carries the test
    // icons.
    panel_ = std::make_unique<NetworkListPanel>(this, grid, 2309, 2301, host, clock, controller, true);
    list()->view()->SetIcons(TestIconPixmaps());
    list()->view()->SetIconColumn(3);
    start_ = Button(this, ids::kTestStartButton, 2319);
    read_ = Button(this, ids::kTestReadButton, 2331);
    start_->setEnabled(false);
    read_->setEnabled(false);
    panel_->AddButton(start_);
    panel_->AddButton(read_);
    // Both buttons stay disabled until a row is clicked.
    list()->clicked = [this] {
        start_->setEnabled(true);
        read_->setEnabled(true);
    };
    connect(start_, &QPushButton::clicked, this, [this] { Start(); });
    connect(read_, &QPushButton::clicked, this, [this] { ReadResults(); });
    askCode = [this] { return AskCurrentCode(this); };
}

TestNetPage::~TestNetPage() = default;

void TestNetPage::Write(size_t row, const RowStatus& status) { list()->SetStatus(row, status); }

void TestNetPage::Start() {
    // Ignored while a run is busy.
    if (runner_->busy()) return;
    panel_->StopSearch();
    std::optional<std::string> code = askCode();
    if (!code) return;
    StartTestsOnRows(steps_, calls_, test_, list()->SelectedTargets(), std::move(*code),
                     [this](size_t row, const RowStatus& status) { Write(row, status); },
                     // The rows still selected are those whose test started.
                     [this] { ReadResults(); });
}

void TestNetPage::ReadResults() {
    // Reading asks for no code, has no busy check and passes no completion callback; it stops the
    // search first.
    panel_->StopSearch();
    ReadTestsOnRows(steps_, calls_, test_, list()->SelectedTargets(),
                    [this](size_t row, const RowStatus& status) { Write(row, status); }, nullptr);
}

TestNetSheet::TestNetSheet(core::QVController* controller, NetTestCalls calls, const std::string& caption,
                           DialogHost& host, platform::Clock& clock, QWidget* parent, int selectPage)
    : QVPropertySheet(caption, parent, selectPage) {
    // Each page receives its own copy of calls and shares the controller, host and clock.
    system_ = new TestNetPage(UpsTest::System, controller, calls, host, clock, this);
    battery_ = new TestNetPage(UpsTest::Battery, controller, calls, host, clock, this);
    AddPage(system_, kSystemNetTemplate, LoadResString(ids::kTestSystemPage));
    AddPage(battery_, kBatteryNetTemplate, LoadResString(ids::kTestBatteryPage));
    ShowOnlyCloseButton(*this);
}

TestNetSheet::~TestNetSheet() = default;

void TestNetSheet::reject() {
    // Each page's search is stopped before the sheet closes.
    system_->StopSearch();
    battery_->StopSearch();
    QVPropertySheet::reject();
}

void RegisterNetworkToolDialogs(DialogFactories& factories) {
    // Each factory returns a default Result without showing anything when the controller, or the
    // core object its dialog needs, is missing; otherwise it runs the dialog modally and maps
    // Accepted to kIdOk and anything else to kIdCancel.
    factories.Register("NetCopyConfig", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        if (request.controller == nullptr || request.controller->getCustomizedAlert() == nullptr) return result;
        NetCopyConfig dialog(request.controller, CoreCopyConfigCalls(request.controller), host, platform::realClock(),
                             request.parentIsView ? host.parent : nullptr);
        result.code = dialog.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
        return result;
    });
    factories.Register("NetChangePassword", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        if (request.controller == nullptr || request.controller->getAccessCode() == nullptr) return result;
        NetChangePassword dialog(request.controller, CoreNetCodeCalls(request.controller->getAccessCode()), host,
                                 platform::realClock(), request.parentIsView ? host.parent : nullptr);
        result.code = dialog.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
        return result;
    });
    factories.Register("TestNetSheet", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        if (request.controller == nullptr || request.controller->getDiagnostics() == nullptr) return result;
        TestNetSheet sheet(request.controller, CoreNetTestCalls(request.controller), LoadResString(request.caption),
                           host, platform::realClock(), request.parentIsView ? host.parent : nullptr,
                           request.page < 0 ? 0 : request.page);
        result.code = sheet.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
        return result;
    });
}

}  // namespace console
