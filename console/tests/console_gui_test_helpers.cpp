/*
 * Offscreen GUI test support: starts the suite's QApplication with the console strings loaded and
 * its settings in a temporary folder, saves dialog pictures beside the build, and builds a main
 * frame over a scripted connector. FrameFixture creates the presenter before the view, which takes
 * it. Settle pumps the held executor, the frame's messages and Qt events in turn.
 */
#include "console_gui_test_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "console/app/gui_routines_qt.h"

namespace console_test {

void KeepDialogShot(QWidget& dialog, const std::string& name) {
    const std::string folder = std::string(QV_BUILD_DIR) + "/console_shots/dialogs";
    std::filesystem::create_directories(folder);
    dialog.adjustSize();
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString(folder + "/" + name + ".png"))) << name;
}

std::unique_ptr<QApplication> StartOffscreenApp(const char* name) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The folder is static so it lasts the whole process and outlives every application built
    // here.
    static platform::TempDir config;
    qputenv("XDG_CONFIG_HOME", config.path().c_str());
    // QApplication needs argc and argv to stay valid for its whole lifetime, hence the statics.
    static int argc = 1;
    static std::string program;
    program = name;
    static char* argv[] = {program.data(), nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    std::string error;
    EXPECT_TRUE(console::LoadConsoleStrings(&error)) << error;
    return app;
}

FrameFixture::FrameFixture() : preferences(core::QVPreferences::OpenFile(dir.file("Preferences.txt"))) {
    presenter = std::make_unique<console::MainFramePresenter>(document, *preferences);
    frame = std::make_unique<console::MainFrameView>(document, *presenter, queue);
    ScriptControllerDialog(*frame, controllerDialogs);
}

void ScriptControllerDialog(console::MainFrameView& frame, std::vector<console::DialogRequest>& requests) {
    // The request is recorded and an empty result returned, so no window opens.
    frame.dialogs().Register("OpenControllerDialog",
                             [&requests](const console::DialogRequest& request, console::DialogHost&) {
                                 requests.push_back(request);
                                 return console::DialogOpener::Result{};
                             });
}

FrameFixture::~FrameFixture() = default;

void FrameFixture::Settle() {
    // Three rounds let work posted by one step be run by the next.
    for (int i = 0; i < 3; ++i) {
        executor.RunAll();
        frame->DrainMessages();
        QApplication::processEvents();
    }
}

void FrameFixture::Connect(const console::ConnectionInfo& info) {
    // The scripted answer must be queued before Start, which makes the first connection.
    connector.outcomes.push_back(ScriptedConnector::Connected("10.0.0.5", info));
    document.Start();
    Settle();
}

}  // namespace console_test
