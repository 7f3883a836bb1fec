/*
 * Builds the four-page system information sheet and fills each page the first time it is shown.
 * Pages are made in the order of the Page enum, so a page's index in pages_ and in the tab widget
 * is also its slot in fetched_. The controller, members and UPS pages read through the request
 * runner from the SystemInfoCalls given at construction, and their success handlers write the
 * results into read-only fields. The console page reads the executable's product version directly.
 * A failed member or UPS read shows the warning and then posts the sheet's close, and the sheet
 * always ends through OnClose with kClosedResult.
 */
#include "console/dialogs/system_info_qt.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/app/version_info.h"
#include "console/controls/controls_qt.h"
#include "core/objects/controller.h"
#include "platform/install_root.h"

namespace console {

namespace {

enum Page { kControllerPage = 0, kMembersPage = 1, kUpsPage = 2, kConsolePage = 3 };

// A function-local static, so every sheet shares one slot; being a QPointer, it reads null once
// the sheet it holds is destroyed.
QPointer<SystemInfoSheet>& OpenSheet() {
    static QPointer<SystemInfoSheet> sheet;
    return sheet;
}

// The control id becomes the object name, which is how Field finds the edit again within one page.
QLineEdit* ReadOnlyField(QWidget* parent, unsigned id) {
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(true);
    edit->setObjectName(QString::number(id));
    edit->setMinimumWidth(260);
    return edit;
}

// A null field is ignored; the cursor goes back to 0 so a long text shows its start rather than
// its end.
void Set(QLineEdit* field, const std::string& text) {
    if (field == nullptr) return;
    field->setText(ToQt(text));
    field->setCursorPosition(0);
}

}  // namespace

SystemInfoSheet::SystemInfoSheet(SystemInfoCalls calls, const std::string& caption, DialogHost& host,
                                 QWidget* parent, int firstPage)
    : QVPropertySheet(caption, parent, firstPage), calls_(std::move(calls)), runner_(MakeDialogRunner(this, host)) {
    showWarning = [this] { ShowWarningBox(this); };
    // Order matters here: this page is index 0, members 1, UPS 2 and console 3, matching the Page
    // enum that Field and PageShown index with.
    MakePage(kControllerTemplate, ids::kSiControllerPage,
             {{ids::kSiHostName, 2602},
              {ids::kSiAddress, 2603},
              {ids::kSiOperatingSystem, 2604},
              {ids::kSiServiceVersion, 2605},
              {ids::kSiControllerName, 2611},
              {ids::kSiDriverVersion, 2612}});

    QWidget* membersPage = MakePage(kMembersTemplate, ids::kSiMembersPage,
                                    {{ids::kSiHostName, 2611},
                                     {ids::kSiAddress, 2612},
                                     {ids::kSiOperatingSystem, 2613},
                                     {ids::kSiServiceVersion, 2614}});
    // The member list takes the first form row, above the four detail fields, and its row data
    // holds positions in memberFacts_.
    members_ = new ScrollessList(membersPage);
    members_->setObjectName(QStringLiteral("2610"));
    members_->SetHeaders({LoadResString(223), LoadResString(224)});
    members_->SetColumns({120, 210});
    members_->setMinimumSize(340, 6 * ScrollessList::kRowHeight);
    members_->selectionChanged = [this] { ShowMember(); };
    static_cast<QFormLayout*>(membersPage->layout())->insertRow(0, members_);

    QWidget* upsPage = MakePage(kUpsTemplate, ids::kSiUpsPage,
                                {{ids::kSiModelName, 2623},
                                 {ids::kSiModelNumber, 2626},
                                 {ids::kSiSerialNumber, 2625},
                                 {ids::kSiRating, 2624},
                                 {ids::kSiPort, 2620},
                                 {0, 2621},
                                 {0, 2622}});
    versions_ = new ScrollessList(upsPage);
    versions_->setObjectName(QStringLiteral("2627"));
    // One column; its header is never drawn.
    versions_->SetColumns({kVersionColumnWidth});
    versions_->setMinimumSize(kVersionColumnWidth + 20, 4 * ScrollessList::kRowHeight);
    // Row 4 falls after the first four UPS fields (model name, model number, serial number and
    // rating) and before the three port fields, so the firmware list sits between them.
    static_cast<QFormLayout*>(upsPage->layout())->insertRow(4, QtString(ids::kSiFirmware), versions_);

    MakePage(kConsoleTemplate, ids::kSiConsolePage, {{ids::kSiConsoleVersion, 2638}});

    // A read-only sheet: no OK, and Cancel is its closing button.
    if (auto* buttons = findChild<QDialogButtonBox*>()) {
        buttons->button(QDialogButtonBox::Ok)->hide();
        buttons->button(QDialogButtonBox::Cancel)->setText(QtString(ids::kCloseButton));
    }
    // The connection is made after the pages exist. The page already showing at this point is
    // fetched just below rather than waiting for a change.
    connect(tabs(), &QTabWidget::currentChanged, this, [this](int page) { PageShown(page); });
    // Registered before the first fetch, so Current already finds this sheet while that read is
    // running.
    OpenSheet() = this;
    PageShown(tabs()->currentIndex());
}

SystemInfoSheet::~SystemInfoSheet() = default;

SystemInfoSheet* SystemInfoSheet::Current() { return OpenSheet().data(); }

QWidget* SystemInfoSheet::MakePage(unsigned templateId, unsigned title,
                                   const std::vector<std::pair<unsigned, unsigned>>& fields) {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    for (const auto& [label, id] : fields) {
        QLineEdit* field = ReadOnlyField(page, id);
        if (label == 0) form->addRow(QString(), field);
        else form->addRow(QtString(label), field);
    }
    pages_.push_back(page);
    AddPage(page, templateId, LoadResString(title));
    return page;
}

// An out-of-range page gives null, and Set ignores it; the lookup stays within one page because
// the same id is used on several pages.
QLineEdit* SystemInfoSheet::Field(int page, unsigned id) const {
    if (page < 0 || page >= static_cast<int>(pages_.size())) return nullptr;
    return pages_[static_cast<size_t>(page)]->findChild<QLineEdit*>(QString::number(id));
}

void SystemInfoSheet::OnClose() { done(kClosedResult); }

// Closing the window from its frame is turned into the same ending as the close button, so the
// exec result is always kClosedResult.
void SystemInfoSheet::closeEvent(QCloseEvent* event) {
    event->ignore();
    OnClose();
}

void SystemInfoSheet::PageShown(int page) {
    // fetched_ makes each page read at most once per sheet, even when the user moves back to it;
    // the bounds check keeps the index within its four entries.
    if (page < 0 || page > kConsolePage || fetched_[page]) return;
    fetched_[page] = true;
    switch (page) {
    case kControllerPage: FetchController(); break;
    case kMembersPage: FetchMembers(); break;
    case kUpsPage: FetchUps(); break;
    // The console page needs no service, so it reads the running executable's product version at
    // once, without the runner.
    default: {
        CVersionInfo version;
        version.Load(platform::executablePath());
        Set(Field(kConsolePage, 2638), version.GetProductVersion());
        break;
    }
    }
}

void SystemInfoSheet::FetchController() {
    // The held controller facts are passed without a waiting message, while the driver version
    // request carries the "getting controller" text. Neither run passes a failure handler.
    runner_->Run<ControllerFacts>(
        calls_.controller,
        [this](ControllerFacts facts) {
            Set(Field(kControllerPage, 2602), facts.hostName);
            Set(Field(kControllerPage, 2603), facts.address);
            Set(Field(kControllerPage, 2604), facts.operatingSystem);
            Set(Field(kControllerPage, 2605), facts.serviceVersion);
            Set(Field(kControllerPage, 2611), facts.controllerName);
        },
        nullptr);
    // A failure here is quiet: the fields filled so far stay.
    runner_->Run<std::string>(
        calls_.driverVersion,
        [this](std::string version) { Set(Field(kControllerPage, 2612), DriverVersionText(version)); }, nullptr,
        LoadResString(ids::kSiGettingController));
}

void SystemInfoSheet::FetchMembers() {
    // Both are emptied before the request, so stale rows never point into a newer list of facts.
    members_->Clear();
    memberFacts_.clear();
    runner_->Run<std::vector<MemberFacts>>(
        calls_.members,
        [this](std::vector<MemberFacts> members) {
            memberFacts_ = std::move(members);
            for (size_t i = 0; i < memberFacts_.size(); ++i) {
                // The controller has a page of its own.
                if (memberFacts_[i].isController) continue;
                // The row keeps the member's position in the full list, so skipping the controller
                // does not shift later rows out of step with memberFacts_.
                members_->AddRow({memberFacts_[i].name, memberFacts_[i].address}, static_cast<uint32_t>(i));
            }
        },
        [this](std::exception_ptr) { FailAndClose(); }, LoadResString(ids::kSiGettingMembers));
}

void SystemInfoSheet::ShowMember() {
    // With no focused row, or a focus beyond the list, the fields keep what they show.
    const int row = members_->rows().focus();
    if (row < 0 || static_cast<size_t>(row) >= members_->rows().size()) return;
    const uint32_t index = members_->rows().row(static_cast<size_t>(row)).data;
    const std::string none = LoadResString(ids::kMemberDataNone);
    // A row whose data falls outside the stored facts gets the "none" text in all four fields.
    if (index >= memberFacts_.size()) {
        for (unsigned id : {2611u, 2612u, 2613u, 2614u}) Set(Field(kMembersPage, id), none);
        return;
    }
    const MemberFacts& member = memberFacts_[index];
    Set(Field(kMembersPage, 2611), member.name);
    Set(Field(kMembersPage, 2612), member.address);
    // A member that did not answer has no system texts.
    Set(Field(kMembersPage, 2613), member.operatingSystem.empty() ? none : member.operatingSystem);
    Set(Field(kMembersPage, 2614), member.softwareVersion.empty() ? none : member.softwareVersion);
}

void SystemInfoSheet::FetchUps() {
    // DescribeUps turns the raw reading into page texts. The firmware list is cleared and
    // refilled, so it shows exactly page.versions in order.
    runner_->Run<UpsReading>(
        calls_.ups,
        [this](UpsReading reading) {
            const UpsPage page = DescribeUps(reading);
            Set(Field(kUpsPage, 2623), page.modelName);
            Set(Field(kUpsPage, 2624), page.meter);
            Set(Field(kUpsPage, 2625), page.serialNumber);
            Set(Field(kUpsPage, 2626), page.modelNumber);
            versions_->Clear();
            for (const std::string& entry : page.versions) versions_->AddRow({entry});
            Set(Field(kUpsPage, 2620), page.port.kind);
            Set(Field(kUpsPage, 2621), page.port.fieldA);
            Set(Field(kUpsPage, 2622), page.port.fieldB);
        },
        [this](std::exception_ptr) { FailAndClose(); }, LoadResString(ids::kSiGettingUps));
}

void SystemInfoSheet::FailAndClose() {
    if (showWarning) showWarning();
    // Queued so that done() runs from the event loop after the runner's handler has returned,
    // rather than ending exec inside that callback.
    QMetaObject::invokeMethod(this, [this] { OnClose(); }, Qt::QueuedConnection);
}

void RegisterSystemInfoSheet(DialogFactories& factories) {
    factories.Register("SystemInfoSheet", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        // Without a controller, no sheet is made and the default result is returned.
        if (request.controller == nullptr) return result;
        SystemInfoSheet sheet(CoreSystemInfoCalls(request.controller), LoadResString(request.caption), host,
                              request.parentIsView ? host.parent : nullptr, request.page < 0 ? 0 : request.page);
        const int code = sheet.exec();
        // Only kClosedResult is passed on as it is; every other exec code becomes kIdCancel.
        result.code = code == SystemInfoSheet::kClosedResult ? code : kIdCancel;
        return result;
    });
}

}  // namespace console
