#pragma once
// Where the frame's commands open their windows: one factory per window
// class name. Each group of dialogs registers its windows; a window without
// a factory opens nothing (its command stays disabled). And the request
// runner of a dialog on the dialogs' worker, its results posted to the
// dialog and dropped with it, the wait window greying the dialog while a
// call runs.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "console/dialogs/request_runner.h"
#include "console/views/main_view_base.h"

namespace console {

class QuorvexCoreMgr;
class DialogFactories;

// What a factory gets besides the request.
struct DialogHost {
    QWidget* parent = nullptr;  // the frame
    QuorvexCoreMgr* document = nullptr;
    // Runs a dialog's call off the window thread, one after another.
    RequestRunner::Executor calls = [](RequestRunner::Task job) { job(); };
    // Calls of open dialogs not yet answered (screenshots wait for none).
    int busyRequests = 0;
};

using DialogFactory = std::function<DialogOpener::Result(const DialogRequest& request, DialogHost& host)>;

class DialogFactories : public DialogOpener {
public:
    void Register(const std::string& window, DialogFactory factory) { factories_[window] = std::move(factory); }
    bool Has(const std::string& window) const { return factories_.count(window) != 0; }
    Result Open(const DialogRequest& request) override;
    DialogHost host;

private:
    std::map<std::string, DialogFactory> factories_;
};

// Every built window registered (one line per group of dialogs).
void RegisterDialogs(DialogFactories& factories);

// A request runner for a dialog: its results are posted to the dialog's
// thread through the dialog (gone with it), a wait window greys the dialog
// while a call runs (unless showWait is false: quick calls of a list).
std::unique_ptr<RequestRunner> MakeDialogRunner(QWidget* dialog, DialogHost& host, bool showWait = true);

}  // namespace console
