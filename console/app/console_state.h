#pragma once
// The console's connection state as the views and dialogs share it: kept
// from the document's hints by the main view, outliving every view.

namespace console {

struct ConsoleState {
    bool controllerLost = false;
    bool commLost = false;
    bool justConnected = false;
    bool readOnly = false;
    bool shutdownMenu = true;
    bool systemInfoOpen = false;
};

}  // namespace console
