/*
 * The Qt main window built around MainFramePresenter. It creates the menus, a toolbar that shares
 * the view actions, a vertical splitter with the main view above the event view, and the
 * information bar over them. Work from the core and from other threads arrives as PostedMessages:
 * the queue's wake callback posts one custom event, and event() drains the queue on the window
 * thread, deferring while a nested wait loop runs. After each drain and each command, the action,
 * menu and toolbar states are recomputed from the presenter and the main view's menu table. The
 * window placement is read from and saved to QSettings.
 */
#include "console/app/main_frame_view.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "console/app/gui_routines_qt.h"
#include "console/app/info_bar_view.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/app/version_info.h"
#include "console/dialogs/dialog_base_qt.h"
#include "console/controls/receptacle.h"
#include "console/views/event_view_view.h"
#include "console/views/main_views_view.h"

namespace console {

namespace {

// Custom event type that asks the window to drain the message queue.
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::User + 1);
constexpr const char* kPlacementGroup = "Settings/MainWindow";
// How often a wake that arrived inside a nested wait is retried.
constexpr int kPumpRecheckMs = 50;

}  // namespace

Rect ReadWindowPlacement() {
    QSettings settings(QStringLiteral("Tessaline"), QStringLiteral("Quorvex"));
    settings.beginGroup(kPlacementGroup);
    const int x = settings.value("X", 0).toInt();
    const int y = settings.value("Y", 0).toInt();
    const int cx = settings.value("CX", 0).toInt();
    const int cy = settings.value("CY", 0).toInt();
    // Missing keys read as 0, giving an empty Rect that PlaceWindow treats as no saved place.
    return Rect{x, y, x + cx, y + cy};
}

void SaveWindowPlacement(const Rect& rect) {
    QSettings settings(QStringLiteral("Tessaline"), QStringLiteral("Quorvex"));
    settings.beginGroup(kPlacementGroup);
    settings.setValue("X", rect.left);
    settings.setValue("Y", rect.top);
    settings.setValue("CX", rect.width());
    settings.setValue("CY", rect.height());
    // Written to storage at once instead of waiting for a later flush.
    settings.sync();
}

MainFrameView::MainFrameView(QuorvexCoreMgr& document, MainFramePresenter& presenter, PostedMessageQueue& queue)
    : document_(document), presenter_(presenter), queue_(queue) {
    setWindowTitle(QtString(ids::kAppTitle));
    setFixedSize(kFrameWidth, kFrameHeight);
    beep = [] { QApplication::beep(); };

    for (int i = 0; i < kMenuCount; ++i) {
        // Menu captions are consecutive string ids starting at kMenuFile.
        menus_[i] = menuBar()->addMenu(QtString(ids::kMenuFile + static_cast<unsigned>(i)));
    }
    for (const CommandEntry& entry : kCommands) {
        QAction* action = menus_[static_cast<int>(entry.menu)]->addAction(QtString(entry.id));
        action->setData(entry.id);
        // Every action starts disabled until UpdateCommandStates runs after the first drain or
        // command.
        action->setEnabled(false);
        const unsigned id = entry.id;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        actions_[entry.id] = action;
    }
    toolBar_ = addToolBar(QStringLiteral("Views"));
    toolBar_->setObjectName(QStringLiteral("Toolbar"));
    toolBar_->setMovable(false);
    for (unsigned id : {cmd::kShowPowerScope, cmd::kShowControlRoom, cmd::kShowHistorical}) {
        // The toolbar holds the same QAction objects as the View menu, so enabling or checking one
        // updates both.
        actions_[id]->setCheckable(true);
        toolBar_->addAction(actions_[id]);
    }

    QWidget* client = new QWidget(this);
    setCentralWidget(client);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Vertical, client);
    splitter_->setChildrenCollapsible(false);
    layout->addWidget(splitter_);
    // The start view is chosen before the first main view exists, because the widget is made for
    // that kind.
    const MainViewKind start = presenter_.ChooseStartView();
    mainView_ = new MainViewWidget(start, document_, splitter_);
    mainView_->UseDialogs(dialogs_);
    splitter_->addWidget(mainView_);
    auto* eventView = new EventView(document_, presenter_.preferences(), nullptr,
                                    [this](unsigned command) { OnCommand(command); }, splitter_);
    eventView->logSheetExists = [this] { return dialogs_.Has("CLogSheet"); };
    splitter_->addWidget(eventView);
    // The main view keeps its height; the event view takes what is left.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({kMainViewHeight, 1});
    connect(splitter_, &QSplitter::splitterMoved, this, [this](int position, int) { ClampSplitter(position); });
    infoBar_ = new SystemInformationBar(client);
    infoBar_->raise();
    // Runs after the views exist; a connection made later triggers it again through
    // kConnectionMade.
    presenter_.FillFirstRunDefaults(UserLanguageId());

    queue_.SetWake([this] {
        // exchange lets at most one wake event be posted until event() clears the flag; a post
        // made during a drain, after that clear, wakes the window again.
        if (!wakePending_.exchange(true)) QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
    });
    queue_.Post(msg::kRefreshInfoBar);
    queue_.Post(msg::kReevaluateMenus);
    document_.showWait = [this](const std::string& text) {
        // A wait dialog that is already open only changes its text; otherwise a new one is made
        // with the caption string.
        if (auto* wait = dynamic_cast<WaitDialog*>(waitWindow_.data())) {
            wait->SetMessage(text);
        } else {
            waitWindow_ = new WaitDialog(this, text, LoadResString(ids::kWaitCaption));
        }
    };
    // This also works when no wait dialog is open, since deleting null does nothing.
    document_.closeWait = [this] { delete waitWindow_.data(); };

    dialogs_.host.parent = this;
    dialogs_.host.document = &document_;
    dialogs_.host.calls = [this](RequestRunner::Task job) { dialogCalls_.Run(std::move(job)); };
    RegisterDialogs(dialogs_);
    // The start-up connection failed: the operator picks a controller. The
    // dialog opens at top level, not inside the drain that brought the
    // failure, so that its own connection's outcome can reach it; the views
    // meanwhile show the controller lost.
    document_.openControllerDialog = [this](bool&) {
        QTimer::singleShot(0, this, [this] { OnCommand(cmd::kSelectController); });
        return false;
    };
}

MainFrameView::~MainFrameView() {
    // The queue and the document hold callbacks that capture this window; they are cleared so that
    // none of them runs on a destroyed window.
    queue_.SetWake({});
    document_.showWait = nullptr;
    document_.closeWait = nullptr;
    document_.openControllerDialog = nullptr;
}

QAction* MainFrameView::action(unsigned command) const {
    const auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

void MainFrameView::RestorePlacement(bool virtualScreen) {
    ScreenGeometry screen;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screen.width = primary->geometry().width();
        screen.height = primary->geometry().height();
        const QRect work = primary->availableGeometry();
        screen.workAreaKnown = true;
        // Qt's right and bottom are inclusive, so one is added to match Rect's exclusive edges.
        screen.workArea = Rect{work.left(), work.top(), work.right() + 1, work.bottom() + 1};
        screen.virtualWidth = primary->virtualGeometry().width();
        screen.virtualHeight = primary->virtualGeometry().height();
    }
    const Placement place = PlaceWindow(ReadWindowPlacement(), screen, virtualScreen);
    switch (place.kind) {
    case Placement::Kind::Centre:
        if (QScreen* primary = QGuiApplication::primaryScreen()) {
            const QRect area = primary->availableGeometry();
            // Centred on the available area, not on the full screen.
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
        break;
    case Placement::Kind::FillWorkArea:
        // The frame keeps its fixed size; it starts at the work area's corner.
        move(screen.workArea.left, screen.workArea.top);
        break;
    case Placement::Kind::Move: move(place.x, place.y); break;
    }
    update();
}

bool MainFrameView::event(QEvent* event) {
    if (event->type() == kWakeEvent) {
        // While a nested wait runs, the event is reposted every 50 ms; wakePending_ stays set, so
        // the queue's wake adds no further events meanwhile.
        if (InsideMessagePump()) {
            // Drained when the wait is over, at top level.
            QTimer::singleShot(kPumpRecheckMs, this, [this] { QCoreApplication::postEvent(this, new QEvent(kWakeEvent)); });
            return true;
        }
        // Cleared before draining so that a message posted by a handler wakes the window again.
        wakePending_ = false;
        DrainMessages();
        return true;
    }
    return QMainWindow::event(event);
}

void MainFrameView::DrainMessages() {
    // When nothing was drained, the state update, the afterDrain hook and the deferred-close check
    // are all skipped.
    if (queue_.Drain([this](const PostedMessage& message) { Handle(message); }) == 0) return;
    UpdateCommandStates();
    if (afterDrain) afterDrain();
    // A close deferred while busy happens here, once a drain finds the console idle.
    if (presenter_.DeferredCloseDue()) close();
}

void MainFrameView::Handle(const PostedMessage& message) {
    // Every flag-style message reads its switch from wParam, where nonzero means on.
    const bool on = message.wParam != 0;
    switch (message.id) {
    case msg::kCoreNotification: document_.HandleNotification(message); break;
    case msg::kRaiseInfoBar:
        infoBar_->raise();
        infoBar_->repaint();
        break;
    case msg::kRefreshInfoBar: RefreshInfoBar(); break;
    case msg::kEnableShutdownMenu:
        presenter_.EnableShutdownMenu(on);
        mainView_->base().EnableShutdownMenu(on, menuBar_);
        break;
    case msg::kEnableTestMenu:
        presenter_.EnableTestMenu(on);
        mainView_->base().EnableTestMenu(on, menuBar_);
        break;
    case msg::kSetAllMenus: mainView_->base().SetAllMenus(static_cast<unsigned>(message.wParam), menuBar_); break;
    case msg::kReevaluateMenus: presenter_.ReevaluateMenus(queue_); break;
    case msg::kMenusForConnection:
        presenter_.SetMenusForConnection(on);
        mainView_->base().SetMenusForConnection(on, menuBar_);
        break;
    case msg::kEnableToolbar: presenter_.EnableToolbar(on); break;
    case msg::kEnableMenu3: presenter_.EnableMenu3(on); break;
    case msg::kRecreateMainView: ReplaceMainView(presenter_.CurrentView()); break;
    case msg::kConnectionMade:
        // Repeated now that connection details exist; then the main view is rebuilt for the view
        // chosen after the connection.
        presenter_.FillFirstRunDefaults(UserLanguageId());
        ReplaceMainView(presenter_.ViewAfterConnection());
        break;
    case msg::kRunTask:
        if (message.task) message.task();
        break;
    default: break;
    }
}

void MainFrameView::RefreshInfoBar() {
    const InfoBarTexts texts = MakeInfoBarTexts(document_.IsConnected(), document_.Info());
    infoBar_->SetLine1Text(ToQt(texts.line1));
    infoBar_->SetLine2Text(ToQt(texts.line2));
    infoBar_->repaint();
    presenter_.AfterInfoBarRefresh(queue_);
}

void MainFrameView::ReplaceMainView(MainViewKind kind) {
    presenter_.SetCurrentView(kind);
    // The pane sizes are saved so that the new view takes the old one's height.
    const QList<int> sizes = splitter_->sizes();
    // Made without a parent: the splitter would take a child as a pane of
    // its own before the replacement.
    MainViewWidget* fresh = new MainViewWidget(kind, document_, nullptr);
    fresh->UseDialogs(dialogs_);
    MainViewWidget* old = mainView_;
    splitter_->replaceWidget(0, fresh);
    mainView_ = fresh;
    // Inside a command, the old view's own handler may still be on the stack, so the old view is
    // hidden, reparented to the window, and deleted when the outermost command returns.
    if (viewCommandDepth_ > 0) {
        old->hide();
        old->setParent(this);
        retiredViews_.push_back(old);
    } else {
        delete old;
    }
    splitter_->setSizes(sizes);
    infoBar_->raise();
    // The view has drawn: the toolbar takes commands again.
    queue_.Post(msg::kEnableToolbar, 1);
}

void MainFrameView::ShowMainView(MainViewKind kind) { ReplaceMainView(kind); }

void MainFrameView::OnCommand(unsigned command) {
    switch (command) {
    case cmd::kShowPowerScope:
    case cmd::kShowControlRoom:
    case cmd::kShowHistorical: {
        const MainFramePresenter::ViewCommand result = presenter_.OnViewCommand(command);
        if (result.beep) {
            beep();
            break;
        }
        // The view is replaced only when its kind changes; the info bar is raised either way,
        // through the queue.
        if (mainView_->kind() != result.view) ReplaceMainView(result.view);
        queue_.Post(msg::kRaiseInfoBar);
        break;
    }
    case cmd::kAppExit: close(); break;
    case cmd::kAppAbout: {
        // The text is built with a leading tab and trailing newlines and then trimmed, so only the
        // product name and version remain.
        const QString credits = QStringLiteral("\t%1 %2\n\n").arg(QtString(ids::kAboutProduct), ToQt(ConsoleVersion()));
        QMessageBox::about(this, QtString(ids::kAppTitle), credits.trimmed());
        break;
    }
    default: {
        // The depth counts nested commands, so views replaced during one are kept alive until the
        // outermost command finishes.
        ++viewCommandDepth_;
        mainView_->base().OnCommand(command, dialogs_);
        if (--viewCommandDepth_ == 0) {
            for (MainViewWidget* view : retiredViews_) delete view;
            retiredViews_.clear();
        }
        break;
    }
    }
    UpdateCommandStates();
}

void MainFrameView::OnSwitchRequest(const std::string& host, const std::string& accessCode) {
    // Any open modal dialog blocks the switch, and the warning is shown over that dialog.
    if (QWidget* dialog = QApplication::activeModalWidget()) {
        QMessageBox::warning(dialog, QStringLiteral("Warning!"),
                             QStringLiteral("Cannot switch controllers while a dialog is open,\n"
                                            "Please close all dialogs, and try again."));
        return;
    }
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    document_.SwitchController(host, accessCode);
    UpdateCommandStates();
}

void MainFrameView::UpdateCommandStates() {
    // The bar's visibility follows the preference each time the states are refreshed.
    infoBar_->setVisible(presenter_.ShowInfoBar());
    for (const auto& [id, action] : actions_) {
        if (id == cmd::kShowPowerScope || id == cmd::kShowControlRoom || id == cmd::kShowHistorical) {
            // View actions are set by the presenter against the kind actually shown; every other
            // action needs both the presenter and the main view's table to allow it.
            const MainFramePresenter::CommandState state = presenter_.ViewCommandState(id, mainView_->kind());
            action->setEnabled(state.enabled);
            action->setChecked(state.checked);
        } else {
            action->setEnabled(presenter_.CommandEnabled(id) && mainView_->base().CommandEnabled(id) != 0);
        }
    }
    for (int i = 0; i < kMenuCount; ++i) {
        // The help menu is the last position of the menu bar.
        const int position = i == static_cast<int>(Menu::Help) ? kMenuPositions - 1 : i;
        bool enabled = menuBar_.enabled[static_cast<size_t>(position)];
        // The shutdown and test menus also need the presenter's flags, which the posted menu
        // messages set.
        if (i == static_cast<int>(Menu::Shutdown)) enabled = enabled && presenter_.ShutdownMenuEnabled();
        if (i == static_cast<int>(Menu::Tests)) enabled = enabled && presenter_.TestMenuEnabled();
        menus_[i]->setEnabled(enabled);
    }
    toolBar_->setEnabled(presenter_.ToolbarEnabled());
    // Its state line follows the connection.
    mainView_->update();
}

void MainFrameView::ClampSplitter(int position) {
    const int clamped = ClampSash(position);
    if (clamped == position) return;
    const QList<int> sizes = splitter_->sizes();
    // The total is kept: for example, sizes of 500 and 70 make a total of 570, which becomes 423
    // and 147.
    const int total = sizes.value(0) + sizes.value(1);
    splitter_->setSizes({clamped, total - clamped});
}

void MainFrameView::closeEvent(QCloseEvent* event) {
    if (!presenter_.RequestClose()) {
        // The request in flight gives up at its next idle step; the close
        // follows when it has.
        document_.CancelRequests();
        event->ignore();
        return;
    }
    const QRect frame = frameGeometry();
    // The outer frame, decorations included, is saved with exclusive right and bottom edges, as
    // ReadWindowPlacement and PlaceWindow expect.
    SaveWindowPlacement(Rect{frame.left(), frame.top(), frame.right() + 1, frame.bottom() + 1});
    event->accept();
}

}  // namespace console
