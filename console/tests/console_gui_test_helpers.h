#pragma once
// What the console's offscreen gui tests share: one QApplication on the
// offscreen platform with the program's strings loaded, and a main frame
// over a scripted document.

#include <QApplication>
#include <memory>
#include <string>

#include "console/app/main_frame_view.h"
#include "console_test_helpers.h"
#include "core/objects/preferences.h"
#include "platform/temp_dir.h"

namespace console_test {

// Starts the application for a test suite (offscreen, its settings in a
// fresh folder, the string table loaded); fails the test when it cannot.
std::unique_ptr<QApplication> StartOffscreenApp(const char* name);
// Keeps a picture of a dialog beside the build, in
// build/<preset>/console_shots/dialogs/<name>.png, for a look.
void KeepDialogShot(QWidget& dialog, const std::string& name);

// The frame's controller dialog only records its requests and is
// cancelled: a test never waits on a modal window.
void ScriptControllerDialog(console::MainFrameView& frame, std::vector<console::DialogRequest>& requests);

// A frame over a document whose connector answers as scripted.
struct FrameFixture {
    FrameFixture();
    ~FrameFixture();
    // Runs held jobs and posted messages until they settle.
    void Settle();
    // The start-up connection, answered with info.
    void Connect(const console::ConnectionInfo& info);

    platform::TempDir dir;
    std::unique_ptr<core::QVPreferences> preferences;
    console::AppState state;
    console::PostedMessageQueue queue;
    ScriptedConnector connector;
    HeldExecutor executor;
    console::QuorvexCoreMgr document{state, queue, connector, executor.executor()};
    std::unique_ptr<console::MainFramePresenter> presenter;
    std::unique_ptr<console::MainFrameView> frame;
    std::vector<console::DialogRequest> controllerDialogs;
};

}  // namespace console_test
