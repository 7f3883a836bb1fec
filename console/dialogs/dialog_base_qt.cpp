/*
 * Builds the shared pieces of the console's dialogs: a question-mark help button kept in the
 * bottom-left corner, and a tabbed property sheet whose help follows the current tab. It also
 * builds two wait dialogs. Clicking help turns an id into an address through HelpPageAddress and
 * hands it to the dialog's openHelp callable, so the opener can be replaced. The button sits
 * outside any layout, so each resizeEvent places it again. WaitDialog greys its owner and animates
 * a row of blocks, while WaitCommunicationDialog steps a DetectionWalk on a single-shot timer
 * until the walk reports it is done.
 */
#include "console/dialogs/dialog_base_qt.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/dialog_base.h"
#include "platform/install_root.h"

namespace console {

namespace {

// The button is parented to the dialog but kept out of its layout, so it stays a fixed 22-pixel
// square and only PlaceHelpButton moves it. The object name lets lookups find it.
QPushButton* MakeHelpButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setIcon(parent->style()->standardIcon(QStyle::SP_MessageBoxQuestion));
    button->setFixedSize(QvDialog::kHelpSize, QvDialog::kHelpSize);
    button->setObjectName(QStringLiteral("HelpButton"));
    return button;
}

// Bottom-left corner, a margin in from both edges.
void PlaceHelpButton(QWidget* dialog, QPushButton* button) {
    // A sheet built without a caption has no button, so null arrives here and is skipped.
    if (button == nullptr) return;
    // With a 10-pixel margin and a 22-pixel button in a 300-pixel-high dialog, the top lands at
    // 300 - 10 - 22 = 268. raise keeps the button above layout widgets created later.
    button->move(QvDialog::kHelpMargin, dialog->height() - QvDialog::kHelpMargin - button->height());
    button->raise();
}

// An empty openHelp makes a click do nothing.
void ShowHelp(const HelpOpener& open, unsigned helpId) {
    if (open) open(HelpPageAddress(helpId, platform::installRoot()));
}

}  // namespace

void OpenHelpAddress(const std::string& address) {
    // StrictMode makes a malformed address an invalid URL instead of one repaired by tolerant
    // parsing.
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
}

QvDialog::QvDialog(unsigned templateId, QWidget* parent)
    : QDialog(parent), helpId_(templateId), helpButton_(MakeHelpButton(this)) {
    // The id is fixed at construction, so this dialog's help always opens the template's page.
    connect(helpButton_, &QPushButton::clicked, this, [this] { ShowHelp(openHelp, helpId_); });
}

void QvDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceHelpButton(this, helpButton_);
}

QVPropertySheet::QVPropertySheet(const std::string& caption, QWidget* parent, int selectPage) : QDialog(parent) {
    setWindowTitle(ToQt(caption));
    // Only the captioned constructor passes true, so an embedded sheet gets no help button.
    Build(true, selectPage);
}

QVPropertySheet::QVPropertySheet(QWidget* parent) : QDialog(parent) { Build(false, 0); }

void QVPropertySheet::Build(bool showHelp, int selectPage) {
    selectPage_ = selectPage;
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    if (showHelp) {
        helpButton_ = MakeHelpButton(this);
        // The page id is read at click time, so help follows whichever tab is current then.
        connect(helpButton_, &QPushButton::clicked, this, [this] { ShowHelp(openHelp, ActivePageId()); });
    }
}

void QVPropertySheet::AddPage(QWidget* page, unsigned templateId, const std::string& title) {
    tabs_->addTab(page, ToQt(title));
    pageIds_.push_back(templateId);
    // The tab named by selectPage becomes current only when the page at that index is added. With
    // selectPage 2, the third AddPage selects it, and an index past the last page selects nothing.
    if (static_cast<int>(pageIds_.size()) - 1 == selectPage_) tabs_->setCurrentIndex(selectPage_);
}

unsigned QVPropertySheet::ActivePageId() const {
    const int index = tabs_->currentIndex();
    // Returns 0 when no tab is current (index -1) or a tab was added to tabs_ without AddPage. Id
    // 0 has no row, so help then opens the default page.
    return index >= 0 && index < static_cast<int>(pageIds_.size()) ? pageIds_[static_cast<size_t>(index)] : 0;
}

void QVPropertySheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceHelpButton(this, helpButton_);
}

WaitDialog::WaitDialog(QWidget* owner, const std::string& message, const std::string& caption)
    : QDialog(owner), owner_(owner) {
    // An empty caption or message falls back to the string table's wait texts.
    setWindowTitle(ToQt(caption.empty() ? LoadResString(ids::kWaitTitle) : caption));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    // The 48-pixel bottom margin leaves room for the block animation painted below the label.
    layout->setContentsMargins(16, 16, 16, 48);
    text_ = new QLabel(this);
    layout->addWidget(text_);
    SetMessage(message.empty() ? LoadResString(ids::kWaitMessage) : message);
    resize(320, 110);
    animation_ = new QTimer(this);
    connect(animation_, &QTimer::timeout, this, [this] {
        // With 8 frames at 100 ms each, one lit block sweeps the whole row every 800 ms.
        frame_ = (frame_ + 1) % kFrames;
        update();
    });
    animation_->start(kFrameMs);
    // The dialog is shown from inside the constructor, so creating one is enough to display it.
    show();
    // The dialog itself stays usable while its owner is greyed.
    if (owner_) owner_->setEnabled(false);
    setEnabled(true);
}

WaitDialog::~WaitDialog() {
    // Re-enabling and focusing the owner undoes the constructor's greying. The QPointer reads as
    // null once the owner is deleted.
    if (owner_) {
        owner_->setEnabled(true);
        owner_->setFocus();
    }
}

void WaitDialog::SetMessage(const std::string& text) { text_->setText(ToQt(text)); }

QString WaitDialog::message() const { return text_->text(); }

void WaitDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // The endless animation: a row of blocks, one lit at a time.
    QPainter painter(this);
    const int size = 10;
    // Eight 10-pixel blocks with 4-pixel gaps span 8 × 14 = 112 pixels, so at the initial width of
    // 320 the row starts at (320 - 112) / 2 = 104. The row sits 32 pixels above the bottom edge,
    // inside the label's bottom margin.
    const int left = (width() - kFrames * (size + 4)) / 2;
    const int top = height() - 32;
    for (int i = 0; i < kFrames; ++i) {
        painter.fillRect(QRect(left + i * (size + 4), top, size, size), i == frame_ ? QColor(0, 80, 210) : QColor(200, 200, 200));
    }
}

WaitCommunicationDialog::WaitCommunicationDialog(DetectionService& service, int portCount, int currentPort,
                                                 QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QtString(ids::kWaitTitle));
    setModal(true);
    // The walk is given a callback that shows the warning box over this dialog.
    walk_ = std::make_unique<DetectionWalk>(service, portCount, currentPort, [this] { ShowWarningBox(this); });
    auto* layout = new QVBoxLayout(this);
    status_ = new QLabel(ToQt(walk_->message()), this);
    layout->addWidget(status_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { OnTick(); });
    // The timer is single-shot and fires again only when OnTick restarts it, so two ticks never
    // run at once.
    timer_->start(DetectionWalk::kTickMs);
}

WaitCommunicationDialog::~WaitCommunicationDialog() = default;

QString WaitCommunicationDialog::statusText() const { return status_->text(); }

void WaitCommunicationDialog::OnTick() {
    // Done closes the dialog as accepted. Again shows the walk's new message and waits another
    // kTickMs.
    switch (walk_->OnTick()) {
    case DetectionWalk::Tick::Done: accept(); return;
    case DetectionWalk::Tick::Busy: return;  // the tick in progress re-arms the timer
    case DetectionWalk::Tick::Again:
        status_->setText(ToQt(walk_->message()));
        timer_->start(DetectionWalk::kTickMs);
        return;
    }
}

void WaitCommunicationDialog::reject() {
    // Stopping the timer first keeps a pending tick from stepping the walk after a cancel.
    timer_->stop();
    QDialog::reject();
}

// text is a string-table id for the label, and id becomes the object name through Named.
QPushButton* Button(QWidget* parent, unsigned text, unsigned id) {
    return Named(new QPushButton(QtString(text), parent), id);
}

}  // namespace console
