/*
 * Fills the copy dialog's source list from discovered controllers and runs the copy of one
 * controller's configuration to chosen targets. CoreCopyConfigCalls wraps the controller's alert
 * set and access codes as plain functions. CopyConfig drives them through the request runner: Open
 * begins the transaction, Copy loads the source and then checks and saves each target through
 * RowSteps, and Close or a failure ends the transaction through the closer. open_ is set only when
 * Open succeeds, so Copy does nothing before that, and it is cleared before every close so the
 * transaction is closed once.
 */
#include "console/dialogs/copy_config.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "console/app/command_line.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/app/text_case.h"
#include "console/dialogs/access_code_rules.h"
#include "console/dialogs/failure_text.h"
#include "core/objects/access_codes.h"
#include "core/objects/controller.h"
#include "core/objects/customized_alert_set.h"

namespace console {

bool AddSourceRows(std::vector<SourceRow>& rows, const std::vector<DiscoveredNode>& nodes, const std::string& filter) {
    const size_t before = rows.size();
    for (size_t i = 0; i < nodes.size(); ++i) {
        const DiscoveredNode& node = nodes[i];
        // Nodes already in a group are never offered as a source.
        if (node.member) continue;
        if (!filter.empty() && node.address.rfind(filter, 0) != 0) continue;
        const std::string name = LowerAscii(node.hostName);
        // The search also covers rows added earlier in this pass, so two nodes with the same host
        // name in different case give one row.
        const bool listed = std::any_of(rows.begin(), rows.end(), [&](const SourceRow& row) {
            return row.address == node.address || LowerAscii(row.hostName) == name;
        });
        // i is the node's index in nodes, kept so the row can be traced back to its node.
        if (!listed) rows.push_back({node.hostName, node.address, i});
    }
    // Nothing added leaves the rows untouched and unsorted.
    if (rows.size() == before) return false;
    // stable_sort keeps rows whose names differ only in case in the order they were added.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SourceRow& a, const SourceRow& b) { return LowerAscii(a.hostName) < LowerAscii(b.hostName); });
    return true;
}

CopyConfigCalls CoreCopyConfigCalls(core::QVController* controller) {
    CopyConfigCalls calls;
    core::QVCustomizedAlertSet* alerts = controller->getCustomizedAlert();
    core::QVAccessCodes* codes = controller->getAccessCode();
    calls.begin = [alerts] { alerts->beginTransaction(false); };
    calls.load = [alerts](const std::string& source) { alerts->loadAlerts(source); };
    calls.verify = [codes](const std::string& code, const std::string& address) {
        // The console goes on with its own code, whatever the check does.
        uint8_t own[kMaxAccessCode + 1] = {};
        codes->GetConsoleAccessCode(own);
        std::string kept(reinterpret_cast<const char*>(own));
        // The buffer is wiped once the code is held in kept.
        std::fill(std::begin(own), std::end(own), 0);
        bool accepted = false;
        try {
            accepted = codes->VerifyAccessCode(code, false, address.c_str());
        } catch (...) {
            // The console's code is put back before the failure goes on to the caller.
            codes->SetConsoleAccessCode(kept);
            WipeText(kept);
            throw;
        }
        codes->SetConsoleAccessCode(kept);
        WipeText(kept);
        return accepted;
    };
    calls.save = [alerts](const std::string& target) { alerts->saveLoadedAlerts(target); };
    // commit(false) keeps what was saved to the targets; with nothing written the transaction is
    // rolled back.
    calls.close = [alerts](bool written) {
        if (written) alerts->commit(false);
        else alerts->rollback();
    };
    return calls;
}

CopyConfig::CopyConfig(RequestRunner& runner, CopyConfigCalls calls, RequestRunner::Executor closer)
    : runner_(runner), calls_(std::move(calls)), closer_(std::move(closer)), steps_(runner) {}

CopyConfig::~CopyConfig() { Close(); }

void CopyConfig::Open() {
    const auto begin = calls_.begin;
    // begin is copied so the worker job reads nothing of this; a failure ends the dialog, since
    // nothing can be copied without the transaction.
    runner_.Run([begin] { begin(); }, [this] { open_ = true; },
                [this](std::exception_ptr failure) {
                    showMessage(FailureText(failure));
                    end();
                },
                LoadResString(ids::kCopyingWait));
}

void CopyConfig::Copy(const std::string& source, std::vector<RowTarget> targets, std::string code,
                      std::function<void(size_t row, const RowStatus& status)> write) {
    // A call that cannot run still wipes the typed code, and no row is written.
    if (!open_ || runner_.busy() || source.empty()) {
        WipeText(code);
        return;
    }
    auto held = HoldCode(code);
    // open_ is cleared first so the later Close from the destructor does nothing; the close uses
    // false and its own errors are dropped.
    auto failed = [this](std::exception_ptr failure) {
        // The transaction goes with the failure; targets written keep it.
        open_ = false;
        const auto close = calls_.close;
        closer_([close] {
            try {
                close(false);
            } catch (...) {
                // Closed all the same; the failure is being shown already.
            }
        });
        showMessage(FailureText(failure));
        end();
    };
    const auto load = calls_.load;
    runner_.Run([load, source] { load(source); },
                [this, held, targets = std::move(targets), write = std::move(write), failed]() mutable {
                    const auto verify = calls_.verify;
                    const auto save = calls_.save;
                    RowStatus copied;
                    copied.text = LoadResString(ids::kConfigCopied);
                    RowStatus refused;
                    refused.text = LoadResString(ids::kCodeNotAccepted);
                    steps_.Run(
                        std::move(targets),
                        [verify, save, held, copied, refused](const std::string& address) {
                            // A refused code skips the save, so that target is left as it was.
                            if (!verify(held->text, address)) return refused;
                            save(address);
                            return copied;
                        },
                        RowSteps::OnNoAnswer::End, RowStatus{},
                        [this, write, copied](size_t row, const RowStatus& status) {
                            // A row counts as written when its status text is the copied text, and
                            // then Close commits instead of rolling back.
                            if (status.text == copied.text) written_ = true;
                            write(row, status);
                        },
                        [failed, held](bool completed, std::exception_ptr failure) {
                            // Only a run that did not complete is a failure.
                            if (!completed) failed(failure);
                        });
                },
                failed, LoadResString(ids::kCopyWait));
}

void CopyConfig::Close() {
    // A second Close, or a Close after a failure, does nothing.
    if (!open_) return;
    open_ = false;
    const auto close = calls_.close;
    // written is taken now so the job does not read this after the dialog is gone; the default
    // closer runs the job at once.
    const bool written = written_;
    closer_([close, written] {
        try {
            close(written);
        } catch (...) {
            // The dialog is gone: nobody is left to tell.
        }
    });
}

}  // namespace console
