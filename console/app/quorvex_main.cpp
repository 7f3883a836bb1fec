// Quorvex: the console. Connects to a controller's service (the host on the
// command line, else this computer), shows its UPS, and keeps one console
// per user and display.

#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstring>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTabWidget>
#include <QSplitter>
#include <QTimer>
#include <QAction>
#include <QDialog>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "console/app/command_line.h"
#include "console/app/core_manager.h"
#include "console/app/crash_report.h"
#include "console/app/gui_routines_qt.h"
#include "console/app/main_frame_view.h"
#include "console/views/event_view_view.h"
#include "console/views/main_views_view.h"
#include "console/app/single_instance_qt.h"
#include "console/app/splash_view.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/app/version.h"
#include "console/app/version_info.h"
#include "console/app/worker_thread.h"

// The program's version information, read back by CVersionInfo.
__attribute__((section(".qv_version"), used)) static const char kVersionBlock[] =
    "ProductVersion\0" QV_CONSOLE_VERSION "\0"
    "FileVersion\0" QV_CONSOLE_VERSION "\0"
    "ProductName\0Quorvex\0"
    "CompanyName\0Tessaline\0"
    "FileDescription\0Quorvex UPS monitoring console\0"
    "InternalName\0Quorvex\0"
    "OriginalFilename\0Quorvex\0";

namespace {

using namespace console;

// The longest access code read from standard input; the service uses 50.
constexpr size_t kMaxCodeInput = 200;
// Screenshot mode: how long to wait for the connection at most, and how long
// to let the notifications arrive after it.
constexpr int kScreenshotConnectMs = 20000;
constexpr int kScreenshotSettleMs = 2000;

std::string ReadAccessCode(const CommandLine& line) {
    std::string code;
    if (line.accessCode == CommandLine::AccessCode::FromStdin) {
        std::getline(std::cin, code);
        if (code.size() > kMaxCodeInput) code.resize(kMaxCodeInput);
        if (!code.empty() && code.back() == '\r') code.pop_back();
    } else if (const char* value = std::getenv("QV_ACCESS_CODE")) {
        code = value;
    }
    ::unsetenv("QV_ACCESS_CODE");
    code.erase(std::remove(code.begin(), code.end(), '\0'), code.end());
    return code;
}

// The main views by the names the pictures and the watcher use.
constexpr struct {
    MainViewKind kind;
    const char* name;
} kViewNames[] = {{MainViewKind::PowerScope, "power_scope"},
                  {MainViewKind::ControlRoom, "control_room"},
                  {MainViewKind::Historical, "historical"}};

void TakeScreenshots(MainFrameView& frame, const QString& folder) {
    QDir().mkpath(folder);
    // QV_SCREENSHOT_TAG tells apart the pictures of several runs.
    const QString tag = qEnvironmentVariable("QV_SCREENSHOT_TAG");
    for (const auto& view : kViewNames) {
        frame.ShowMainView(view.kind);
        QApplication::processEvents();
        frame.DrainMessages();
        const QString path = QDir(folder).filePath(QStringLiteral("console_%1%2.png").arg(view.name, tag));
        if (frame.grab().save(path)) std::printf("screenshot: %s\n", qPrintable(path));
        else std::fprintf(stderr, "Quorvex: could not save %s\n", qPrintable(path));
        // The readings alone, which checks compare without the moving dots.
        const QRect readings = frame.mainView()->ReadingsArea();
        if (!readings.isEmpty()) {
            frame.mainView()->grab(readings).save(
                QDir(folder).filePath(QStringLiteral("console_%1_readings%2.png").arg(view.name, tag)));
        }
    }
    // The alarm list's texts alone, without the times.
    for (int i = 0; i < frame.splitter()->count(); ++i) {
        if (auto* events = dynamic_cast<EventView*>(frame.splitter()->widget(i))) {
            events->grab(events->TextsArea()).save(QDir(folder).filePath(QStringLiteral("console_alarms%1.png").arg(tag)));
        }
    }
    std::fflush(stdout);
}

// QV_SCREENSHOT_COMMANDS: after the main views, each command is triggered
// through its menu action, its window saved once its opening requests are
// answered, and left by Cancel. A disabled command, or one that opens no
// window, fails the run. "built" stands for every built dialog command.
class DialogShots {
public:
    // How long a window may take to open and answer its first requests;
    // how long it settles before its picture.
    static constexpr int kOpenMs = 30000;
    static constexpr int kSettleMs = 500;
    static constexpr int kPollMs = 100;

    DialogShots(MainFrameView& frame, const QString& folder, const QString& commands)
        : frame_(frame), folder_(folder) {
        for (const QString& item : commands.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (item.trimmed() == QLatin1String("built")) {
                for (const CommandEntry& entry : kCommands) {
                    if (entry.built && OpensDialog(entry)) commands_.push_back(entry.id);
                }
            } else {
                commands_.push_back(item.trimmed().toUInt());
            }
        }
        QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
    }
    bool failed() const { return failed_; }

    // Runs the commands one after another, then closes the frame.
    void Start() { QTimer::singleShot(0, &frame_, [this] { Next(); }); }

private:
    void Next() {
        if (next_ >= commands_.size()) {
            frame_.close();
            return;
        }
        const unsigned id = commands_[next_++];
        QAction* action = frame_.action(id);
        if (action == nullptr || !action->isEnabled()) {
            std::printf("command disabled: %u\n", id);
            std::fflush(stdout);
            failed_ = true;
            Start();
            return;
        }
        current_ = id;
        shot_ = false;
        openedAt_ = -1;
        since_.start();
        poll_.start(kPollMs);
        // Returns when the window has closed: the polls run in its loop.
        action->trigger();
        poll_.stop();
        if (!shot_) {
            std::printf("dialog not opened: %u\n", id);
            std::fflush(stdout);
            failed_ = true;
        }
        Start();
    }

    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (shot_) {
            // What the window left open (a message over it) goes too.
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
            return;
        }
        if (modal == nullptr || frame_.dialogs().host.busyRequests > 0) {
            openedAt_ = -1;
            if (since_.elapsed() > kOpenMs) GiveUp(modal);
            return;
        }
        if (openedAt_ < 0) openedAt_ = since_.elapsed();
        if (since_.elapsed() - openedAt_ < kSettleMs) return;
        Save(*modal);
        shot_ = true;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    }

    void GiveUp(QWidget* modal) {
        std::printf("dialog not ready: %u\n", current_);
        std::fflush(stdout);
        failed_ = true;
        shot_ = true;  // nothing saved; it is cancelled
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    }

    void Save(QWidget& window) {
        QDir().mkpath(folder_);
        auto save = [this, &window](const QString& name) {
            const QString path = QDir(folder_).filePath(name);
            if (window.grab().save(path)) {
                std::printf("dialog: %u %s\n", current_, qPrintable(path));
            } else {
                std::fprintf(stderr, "Quorvex: could not save %s\n", qPrintable(path));
                failed_ = true;
            }
        };
        QTabWidget* tabs = window.findChild<QTabWidget*>();
        if (tabs == nullptr) {
            save(QStringLiteral("dialog_%1.png").arg(current_));
        } else {
            for (int page = 0; page < tabs->count(); ++page) {
                tabs->setCurrentIndex(page);
                // A page that reads when first shown is saved once answered.
                QElapsedTimer settle;
                settle.start();
                do {
                    QApplication::processEvents(QEventLoop::AllEvents, kPollMs);
                } while (frame_.dialogs().host.busyRequests > 0 && settle.elapsed() < kOpenMs);
                save(QStringLiteral("dialog_%1_%2.png").arg(current_).arg(page));
            }
        }
        std::fflush(stdout);
    }

    MainFrameView& frame_;
    QString folder_;
    std::vector<unsigned> commands_;
    size_t next_ = 0;
    unsigned current_ = 0;
    bool shot_ = false;
    bool failed_ = false;
    qint64 openedAt_ = -1;
    QElapsedTimer since_;
    QTimer poll_;
};

}  // namespace

int main(int argc, char** argv) {
    CrashReporter::Install();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const CommandLine line = ParseCommandLine(args);
    if (line.accessCode == CommandLine::AccessCode::OnCommandLine) {
        for (int i = 1; i < argc; ++i) {
            if ((argv[i][0] == '/' || argv[i][0] == '-') && std::strncmp(argv[i] + 1, "A=", 2) == 0) WipeArgument(argv[i]);
        }
    }
    QApplication app(argc, argv);
    std::string error;
    if (!LoadConsoleStrings(&error)) {
        std::fprintf(stderr, "Quorvex: %s\n", error.c_str());
        QMessageBox::warning(nullptr, QString(), QStringLiteral("Could not load the console's texts"));
        return 1;
    }
    if (line.accessCode == CommandLine::AccessCode::OnCommandLine) {
        std::fprintf(stderr, "Quorvex: %s\n", LoadResString(ids::kAccessCodeOnCommandLine).c_str());
    }

    AppState state;
    state.host = line.host;
    state.quiet = line.quiet;
    if (!line.host.empty()) state.accessCode = ReadAccessCode(line);
    ::unsetenv("QV_ACCESS_CODE");
    if (!ResolveHost(state.host, &error)) {
        QMessageBox::critical(nullptr, QStringLiteral("Error !!"),
                              QStringLiteral("Failure: Couldn't convert command line hostname to ip address"));
        return 1;
    }

    SingleInstance instance;
    if (!instance.Acquire(&error)) {
        InstanceRequest request;
        if (!state.host.empty()) {
            if (!state.quiet) {
                QString question = QtString(ids::kSwitchQuestion);
                question.replace(QStringLiteral("$IPADDRESS"), ToQt(state.host));
                if (QMessageBox::question(nullptr, QtString(ids::kAppTitle), question,
                                          QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
                    return 0;
                }
            }
            request.raiseOnly = false;
            request.host = state.host;
            request.accessCode = state.accessCode;
        }
        const bool handed = instance.HandOver(request);
        WipeText(request.accessCode);
        WipeText(state.accessCode);
        if (!handed) {
            QMessageBox::question(nullptr, QStringLiteral("Warning!!"),
                                  QStringLiteral("Another instance was detected, but the main window was not found"));
        }
        return 0;
    }
    if (!error.empty()) std::fprintf(stderr, "Quorvex: a second console cannot reach this one: %s\n", error.c_str());

    PostedMessageQueue queue;
    CoreConnector connector;
    WorkerThread worker;
    auto document = std::make_unique<QuorvexCoreMgr>(state, queue, connector,
                                                     [&worker](std::function<void()> job) { worker.Run(std::move(job)); });
    document->report = [](const std::string& text) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    };
    MainFramePresenter presenter(*document, core::AccessCorePreferences());
    auto frame = std::make_unique<MainFrameView>(*document, presenter, queue);
    document->wantPhases = core::QVPreferences::ToInt(core::AccessCorePreferences().Get("UI_DefaultConsoleView", "1000")) == 1000;
    instance.SetHandler([&frame](const InstanceRequest& request) {
        if (request.raiseOnly) {
            if (frame->isMinimized()) frame->showNormal();
            frame->raise();
            frame->activateWindow();
            return;
        }
        frame->OnSwitchRequest(request.host, request.accessCode);
    });

    if (!line.noLogo) {
        CVersionInfo version;
        version.Load("/proc/self/exe");
        auto* splash = new SplashWindow(ToQt(SplashVersionText(version.GetProductVersion())),
                                        [&frame] { return frame && frame->isVisible(); });
        splash->show();
    }
    frame->show();
    frame->RestorePlacement(line.virtualScreen);
    // The platform's libraries are loaded now: the crash report names them.
    CrashReporter::RefreshModules();
    document->Start();

    const QString screenshots = qEnvironmentVariable("QV_SCREENSHOT_DIR");
    QTimer screenshotTimer;
    DialogShots dialogShots(*frame, screenshots, qEnvironmentVariable("QV_SCREENSHOT_COMMANDS"));
    const bool shootDialogs = !qEnvironmentVariable("QV_SCREENSHOT_COMMANDS").isEmpty();
    QElapsedTimer since;
    qint64 connectedAt = -1;
    if (!screenshots.isEmpty()) {
        since.start();
        QObject::connect(&screenshotTimer, &QTimer::timeout, [&] {
            if (connectedAt < 0 && (document->IsConnected() || since.elapsed() > kScreenshotConnectMs)) {
                connectedAt = since.elapsed();
            }
            if (connectedAt < 0 || since.elapsed() - connectedAt < kScreenshotSettleMs || document->IsBusy()) return;
            screenshotTimer.stop();
            TakeScreenshots(*frame, screenshots);
            if (shootDialogs) dialogShots.Start();
            else frame->close();
        });
        screenshotTimer.start(200);
    }

    // QV_WATCH_VIEW shows one main view and tells on standard output each
    // time what it shows changes ("view: <name> live", "lost" or
    // "waiting"), for checks that watch the console from outside.
    const std::string watchName = qEnvironmentVariable("QV_WATCH_VIEW").toStdString();
    QTimer watchTimer;
    std::string watchedState;
    for (const auto& view : kViewNames) {
        if (watchName != view.name) continue;
        const MainViewKind kind = view.kind;
        QObject::connect(&watchTimer, &QTimer::timeout, [&frame, &document, &watchedState, &watchName, kind] {
            // A connection may bring another view; the watched one comes back.
            if (frame->mainView()->kind() != kind && !document->IsBusy()) frame->ShowMainView(kind);
            const std::string now = frame->mainView()->kind() == kind ? frame->mainView()->LiveState() : "waiting";
            if (now == watchedState) return;
            watchedState = now;
            std::printf("view: %s %s\n", watchName.c_str(), now.c_str());
            std::fflush(stdout);
        });
        watchTimer.start(100);
    }

    int status = app.exec();
    if (dialogShots.failed() && status == 0) status = 1;
    // The request in flight gives up; its outcome is taken and dropped with
    // the document, whose controller's threads end before it goes.
    document->CancelRequests();
    worker.Stop();
    queue.Drain([](const PostedMessage& message) {
        if (message.id == msg::kRunTask && message.task) message.task();
    });
    frame.reset();
    document.reset();
    WipeText(state.accessCode);
    return status;
}
