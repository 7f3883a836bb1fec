/*
 * Tracks whether the view is connected and read-only from the document's hint codes, and turns
 * that and the view kind into the title and state line the main view paints. OnUpdate compares the
 * state text before and after each hint, so the caller repaints only on a visible change. The
 * four-argument StateText puts the document's busy and failure details ahead of the plain text.
 */
#include "console/views/main_view_state.h"

#include "console/app/core_manager.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"

namespace console {

bool MainViewState::OnUpdate(unsigned hintCode) {
    // Taken before the switch. For example, a kUpsStatus hint while already connected and writable
    // leaves the text empty both times, so false is returned.
    const std::string before = StateText();
    switch (hintCode) {
    case hint::kControllerLost:
    case hint::kCommLost: connected_ = false; break;
    case hint::kConnected:
    case hint::kConnectedAtStart:
    case hint::kUpsStatus:
    case hint::kInputData:
    case hint::kOutputData:
    case hint::kBatteryData:
    case hint::kLoadPercent: connected_ = true; break;
    case hint::kReadOnly: readOnly_ = true; break;
    default: break;
    }
    return StateText() != before;
}

std::string MainViewState::Title() const {
    switch (kind_) {
    case MainViewKind::PowerScope: return LoadResString(ids::kViewPowerScope);
    case MainViewKind::ControlRoom: return LoadResString(ids::kViewControlRoom);
    default: return LoadResString(ids::kViewHistorical);
    }
}

std::string MainViewState::StateText(bool busy, const std::string& connecting, const std::string& failed,
                                     const std::string& reason) const {
    // Busy outranks everything else. An empty host is shown as the loopback address.
    if (busy) return FormatResString(ids::kConnecting, {connecting.empty() ? std::string("127.0.0.1") : connecting});
    // A failure is reported only while disconnected and only when a failed host is known.
    if (!connected_ && !failed.empty()) {
        if (reason.empty()) return FormatResString(ids::kConnectFailed, {failed});
        return FormatResString(ids::kConnectFailedReason, {failed, reason});
    }
    return StateText();
}

std::string MainViewState::StateText() const {
    if (!connected_) return LoadResString(ids::kNotConnected);
    if (readOnly_) return LoadResString(ids::kReadOnly);
    return std::string();
}

}  // namespace console
