/*
 * Holds the map from window class name to the factory that opens it, filled by each dialog group's
 * register function. Open looks up a request's window and calls its factory with the shared
 * DialogHost. MakeDialogRunner builds a dialog's RequestRunner whose results are queued back to
 * the dialog. While a call runs, it counts the runner in host.busyRequests and shows or updates a
 * WaitDialog over the dialog.
 */
#include "console/dialogs/dialog_opener_qt.h"

#include <QMetaObject>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/access_code_dialogs_qt.h"
#include "console/dialogs/comm_settings_dialog_qt.h"
#include "console/dialogs/alarm_shutdown_dialogs_qt.h"
#include "console/dialogs/controller_dialogs_qt.h"
#include "console/dialogs/customized_alerts_qt.h"
#include "console/dialogs/controller_preferences_qt.h"
#include "console/dialogs/data_collection_qt.h"
#include "console/dialogs/system_preferences_qt.h"
#include "console/dialogs/dialog_base_qt.h"
#include "console/dialogs/ups_configuration_qt.h"
#include "console/dialogs/export_data_qt.h"
#include "console/dialogs/hist_data_qt.h"
#include "console/dialogs/log_sheet_qt.h"
#include "console/dialogs/system_info_qt.h"
#include "console/dialogs/network_tool_dialogs_qt.h"
#include "console/dialogs/scheduled_shutdown_qt.h"
#include "console/dialogs/power_graph_dialog_qt.h"
#include "console/dialogs/test_sheets_qt.h"

namespace console {

DialogOpener::Result DialogFactories::Open(const DialogRequest& request) {
    const auto it = factories_.find(request.window);
    // An unknown window returns a default Result.
    if (it == factories_.end()) return {};
    return it->second(request, host);
}

// Register replaces by key, so if two groups register the same window, the later line here wins.
void RegisterDialogs(DialogFactories& factories) {
    RegisterControllerDialogs(factories);
    RegisterAccessCodeDialogs(factories);
    RegisterAlertDialogs(factories);
    RegisterUpsConfigurationDialogs(factories);
    RegisterSystemInfoSheet(factories);
    RegisterDataCollectionDialogs(factories);
    RegisterControllerPreferenceDialogs(factories);
    RegisterSystemPreferenceDialogs(factories);
    RegisterCommSettingsDialog(factories);
    RegisterLogSheet(factories);
    RegisterExportDataDialog(factories);
    RegisterHistDataSheet(factories);
    RegisterAlarmShutdownDialogs(factories);
    RegisterTestDialogs(factories);
    RegisterNetworkToolDialogs(factories);
    RegisterScheduledShutdownDialog(factories);
    RegisterPowerGraphDialog(factories);
}

std::unique_ptr<RequestRunner> MakeDialogRunner(QWidget* dialog, DialogHost& host, bool showWait) {
    // The QPointer turns null when the dialog is destroyed, so later posts and busy changes see
    // that it is gone.
    QPointer<QWidget> target(dialog);
    auto runner = std::make_unique<RequestRunner>(host.calls, [target](RequestRunner::Task task) {
        // Queued to the dialog: Qt drops it when the dialog is gone.
        if (target) QMetaObject::invokeMethod(target.data(), std::move(task), Qt::QueuedConnection);
    });
    // Shared by every busyChanged call so one wait window is reused. It nulls itself if the window
    // is deleted elsewhere.
    auto wait = std::make_shared<QPointer<WaitDialog>>();
    // Counts this runner among the busy ones while a call runs, and no
    // longer once the runner went with its dialog.
    struct BusyCount {
        explicit BusyCount(int& count) : count(count) {}
        ~BusyCount() { Set(false); }
        void Set(bool busy) {
            // Only a change of state moves the count, so two busy(true) calls in a row add 1 once.
            // The destructor takes the count back when the runner holding the counter goes.
            if (busy != counted) count += busy ? 1 : -1;
            counted = busy;
        }
        int& count;
        bool counted = false;
    };
    auto counter = std::make_shared<BusyCount>(host.busyRequests);
    runner->busyChanged = [target, wait, counter, showWait](bool busy, const std::string& text) {
        counter->Set(busy);
        if (!target || !showWait) return;
        if (!busy) {
            // Deleting the window ends the wait, and its destructor re-enables the dialog.
            // Deleting null, when no window was made, does nothing.
            delete wait->data();
            return;
        }
        // A busy call while a window is already up only changes its text.
        if (*wait) (*wait)->SetMessage(text.empty() ? LoadResString(ids::kWaitMessage) : text);
        else *wait = new WaitDialog(target.data(), text, LoadResString(ids::kWaitCaption));
    };
    return runner;
}

}  // namespace console
