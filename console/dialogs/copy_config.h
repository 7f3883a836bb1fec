#pragma once
// The configuration copy's rules, without any widget: the source list
// filled from the discovered controllers, and the copy of one controller's
// alerts, mail settings and return address to each chosen target whose
// code is the one typed. The alert set's transaction is held from the
// opening and closed on every path.

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "console/dialogs/discovery_list.h"
#include "console/dialogs/row_steps.h"

namespace core {
class QVController;
}

namespace console {

struct SourceRow {
    std::string hostName;
    std::string address;
    size_t node = 0;
};

// One pass over the nodes: appends each controller not listed yet (by
// address or by host name, ignoring case) whose address begins with the
// filter; true when rows were added (then sorted by host name).
bool AddSourceRows(std::vector<SourceRow>& rows, const std::vector<DiscoveredNode>& nodes, const std::string& filter);

// What the copy asks of core; each may throw core's exceptions.
struct CopyConfigCalls {
    std::function<void()> begin;  // opens the alert set's transaction, empty
    std::function<void(const std::string& source)> load;
    std::function<bool(const std::string& code, const std::string& address)> verify;
    std::function<void(const std::string& target)> save;
    // Closes the transaction: committed without saving once a target was
    // written, else rolled back.
    std::function<void(bool written)> close;
};
// Over the connected controller's alert set and access codes; the check of
// a target's code leaves the console's own code as it was.
CopyConfigCalls CoreCopyConfigCalls(core::QVController* controller);

class CopyConfig {
public:
    // closer runs the transaction's close off the window thread even when
    // the dialog (and its runner) goes first.
    CopyConfig(RequestRunner& runner, CopyConfigCalls calls,
               RequestRunner::Executor closer = [](RequestRunner::Task job) { job(); });
    // Closes an open transaction.
    ~CopyConfig();

    // Opens the transaction; a failure is shown and the dialog ended.
    void Open();
    bool open() const { return open_; }
    bool written() const { return written_; }

    // Loads the source, then writes it to each target whose code is the
    // one typed (204), or marks it refused (502). No answer closes the
    // transaction and ends the dialog after the warning.
    void Copy(const std::string& source, std::vector<RowTarget> targets, std::string code,
              std::function<void(size_t row, const RowStatus& status)> write);
    // The dialog goes: an open transaction is closed.
    void Close();

    std::function<void(const std::string& text)> showMessage;
    std::function<void()> end;

private:
    RequestRunner& runner_;
    CopyConfigCalls calls_;
    RequestRunner::Executor closer_;
    RowSteps steps_;
    bool open_ = false;
    bool written_ = false;
};

}  // namespace console
