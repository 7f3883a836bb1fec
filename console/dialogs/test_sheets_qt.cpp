/*
 * Draws the Qt views of the local test sheet. Each TestPageView shows its LocalTestPage as a
 * single list row, with Start and Read buttons that call the page. The view redraws that row
 * whenever the page's changed callback fires. TestSheet owns both pages and their request runner,
 * sends page messages and closes to itself, and reads both results once as it opens. The
 * registered factory opens the sheet only when the request's controller has diagnostics.
 */
#include "console/dialogs/test_sheets_qt.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/controls_qt.h"
#include "console/controls/list_rules.h"
#include "core/objects/controller.h"

namespace console {

namespace {

constexpr unsigned kSystemTemplate = 2309;
constexpr unsigned kBatteryTemplate = 2310;

// A round mark of the result's colour: red failed, orange not started,
// yellow a warning, blue nothing to report.
QPixmap TestIcon(unsigned id) {
    // Blue is the default, so every id other than the three checked below, 2211 included, gets the
    // blue mark.
    QColor colour(0x3A, 0x6E, 0xC0);
    if (id == 2208) colour = QColor(0xC8, 0x28, 0x28);
    if (id == 2209) colour = QColor(0xE0, 0x80, 0x20);
    if (id == 2206) colour = QColor(0xE8, 0xC0, 0x20);
    QPixmap pixmap(ScrollessList::kIconSize, ScrollessList::kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(colour.darker(140));
    painter.setBrush(colour);
    // The circle is inset by 1.5 pixels and shrunk by 3 so that the antialiased outline stays
    // inside the pixmap.
    painter.drawEllipse(QRectF(1.5, 1.5, ScrollessList::kIconSize - 3, ScrollessList::kIconSize - 3));
    return pixmap;
}

}  // namespace

std::vector<QPixmap> TestIconPixmaps() {
    std::vector<QPixmap> icons;
    // Built in kTestIcons order, so a page's state, an index from TestIconIndex, picks the
    // matching pixmap in the list.
    for (const unsigned id : kTestIcons) icons.push_back(TestIcon(id));
    return icons;
}

TestPageView::TestPageView(LocalTestPage& page, QWidget* parent) : QWidget(parent), page_(page) {
    const bool system = page.test() == UpsTest::System;
    list_ = new ScrollessList(this);
    list_->setObjectName(QString::number(system ? 2334 : 2335));
    list_->SetHeaders({LoadResString(ids::kTestDateColumn), LoadResString(ids::kTestResultColumn)});
    list_->SetColumns({180, 240});
    list_->SetIcons(TestIconPixmaps());
    list_->setMinimumSize(440, 3 * ScrollessList::kRowHeight);
    start_ = new QPushButton(QtString(ids::kTestStartButton), this);
    start_->setObjectName(QStringLiteral("2320"));
    read_ = new QPushButton(QtString(ids::kTestReadButton), this);
    read_->setObjectName(QStringLiteral("2324"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(start_);
    buttons->addWidget(read_);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();
    connect(start_, &QPushButton::clicked, this, [this] { page_.Start(); });
    connect(read_, &QPushButton::clicked, this, [this] { page_.Read(); });
    // Setting changed here makes every Show on the page redraw this view's row.
    page_.changed = [this] { ShowRow(); };
}

void TestPageView::ShowRow() {
    list_->Clear();
    const int state = page_.state();
    // A page that has not been read yet has state -1, which is passed to WithTestState as 0xFFFF.
    list_->AddRow({page_.dateText(), page_.resultText()}, WithTestState(0, state < 0 ? 0xFFFF : state));
    list_->update();
}

TestSheet::TestSheet(TestCalls calls, const std::string& caption, DialogHost& host, QWidget* parent, int selectPage)
    : QVPropertySheet(caption, parent, selectPage), runner_(MakeDialogRunner(this, host)) {
    system_ = std::make_unique<LocalTestPage>(*runner_, calls, UpsTest::System);
    battery_ = std::make_unique<LocalTestPage>(*runner_, calls, UpsTest::Battery);
    systemView_ = new TestPageView(*system_, this);
    batteryView_ = new TestPageView(*battery_, this);
    AddPage(systemView_, kSystemTemplate, LoadResString(ids::kTestSystemPage));
    AddPage(batteryView_, kBatteryTemplate, LoadResString(ids::kTestBatteryPage));
    ShowOnlyCloseButton(*this);
    showMessage = [this](const std::string& text, const std::string& caption) {
        QMessageBox::warning(this, ToQt(caption.empty() ? LoadResString(ids::kAppTitle) : caption), ToQt(text));
    };
    for (LocalTestPage* page : {system_.get(), battery_.get()}) {
        // The forwarding lambda calls the sheet's showMessage when a message arrives, so a later
        // replacement of showMessage still reaches both pages.
        page->showMessage = [this](const std::string& text, const std::string& caption) { showMessage(text, caption); };
        page->closeSheet = [this] { reject(); };
    }
    // Called last, once both views have set the pages' changed callbacks, so the opening results
    // reach the lists.
    OpenTestPages(*runner_, calls, *system_, *battery_);
}

TestSheet::~TestSheet() = default;

void ShowOnlyCloseButton(QDialog& sheet) {
    // Nothing to apply: only the close button, in the corner.
    if (auto* buttons = sheet.findChild<QDialogButtonBox*>()) {
        buttons->button(QDialogButtonBox::Ok)->hide();
        // Only Cancel stays visible, so closing the sheet always rejects it and the factory
        // reports Cancel.
        buttons->button(QDialogButtonBox::Cancel)->setText(QtString(ids::kCloseButton));
    }
}

void RegisterTestDialogs(DialogFactories& factories) {
    factories.Register("TestSheet", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        // Without a controller or its diagnostics no sheet is shown, and the result keeps its
        // default code.
        if (request.controller == nullptr || request.controller->getDiagnostics() == nullptr) return result;
        TestSheet sheet(CoreTestCalls(request.controller->getDiagnostics()), LoadResString(request.caption), host,
                        request.parentIsView ? host.parent : nullptr, request.page < 0 ? 0 : request.page);
        result.code = sheet.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
        return result;
    });
}

}  // namespace console
