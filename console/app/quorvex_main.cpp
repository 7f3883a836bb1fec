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
#include <QSplitter>
#include <QTimer>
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
            frame->close();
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

    const int status = app.exec();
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
