// QVTrayAgent: the service's status icon in a user's desktop session.
// Runs as that user, once per session; ends when the service stops.

#include <unistd.h>

#include <QApplication>
#include <cstdio>

#include "companions/companion_program.h"
#include "companions/tray/tray_agent_view.h"
#include "companions/tray_agent.h"
#include "platform/file_store.h"
#include "platform/install_root.h"
#include "platform/instance_lock.h"
#include "platform/shared_folder.h"

namespace {

constexpr const char* kName = "QVTrayAgent";

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() == 0) {
        std::fprintf(stderr, "%s: refusing to run as root; it runs in a user's desktop session as that user\n", kName);
        return 1;
    }
    const std::string root = companions::ProgramInstallRoot(kName);
    if (root.empty()) return 1;
    // A user outside the tray group is told so, rather than shown an
    // unknown status that ends five seconds later.
    const std::string trayFolder = companions::TrayValuesFolder(root);
    std::string error;
    if (!platform::CanUseSharedFolder(trayFolder, &error)) {
        std::fprintf(stderr, "%s: not started: %s\n", kName, error.c_str());
        return 1;
    }
    const std::string lockPath = companions::InstanceLockPath(&error);
    if (lockPath.empty()) {
        std::fprintf(stderr, "%s: not started: %s\n", kName, error.c_str());
        return 1;
    }
    platform::InstanceLock instance(lockPath);
    if (!instance.held()) {
        std::fprintf(stderr, "%s: not started: %s\n", kName, instance.error().c_str());
        return 0;
    }
    const platform::InstallPaths paths(root);
    platform::FileStore store(trayFolder, platform::kSharedFileMode);
    companions::TrayAgentPresenter presenter(store, [&paths] {
        std::string error;
        if (companions::StartConsoleProgram(paths.bin(), &error)) return true;
        std::fprintf(stderr, "%s: the console did not start: %s\n", kName, error.c_str());
        return false;
    });

    QApplication app(argc, argv);
    QApplication::setApplicationName(kName);
    // No window of its own: closing a menu must not end the agent.
    QApplication::setQuitOnLastWindowClosed(false);
    companions::TrayAgentView view(presenter, [] { QApplication::quit(); });
    view.Start();
    return app.exec();
}
