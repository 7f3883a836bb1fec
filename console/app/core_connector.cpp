// Opening a controller through core, on a worker thread: the controller,
// the global shutdown preferences, what the frame shows and asks, and the
// access code.

#include <chrono>
#include <thread>

#include "console/app/core_manager.h"
#include "core/objects/comm_setting.h"
#include "core/client/exceptions.h"
#include "core/objects/shutdown_manual.h"

namespace console {

namespace {

// Phase counts come with the first meter records: ask every 200 ms, at most
// 151 times, then take one phase.
constexpr int kPhaseTries = 151;
// With the loop in PhasesWait this bounds the wait: up to 152 reads of the phase count with 151
// sleeps between them, about 30.2 seconds.
constexpr auto kPhaseStep = std::chrono::milliseconds(200);

// A request without a cancel flag can never be cancelled.
bool Cancelled(const ConnectRequest& request) { return request.cancel && request.cancel->load(); }

int PhasesWait(core::QVUPS& ups, const ConnectRequest& request) {
    // -1 means the count is not known yet; a cancel or the last try ends the wait, and the result
    // then falls back to 1, which ReadInfo does not take as multi-phase.
    for (int i = 0; i <= kPhaseTries; ++i) {
        const int phases = ups.getNumberOfPhases();
        if (phases != -1) return phases;
        if (i == kPhaseTries || Cancelled(request)) break;
        std::this_thread::sleep_for(kPhaseStep);
    }
    return 1;
}

void ReadInfo(core::QVController& controller, const ConnectRequest& request, ConnectionInfo& info) {
    info.hostName = controller.getControllerHostName();
    info.address = controller.getControllerAddress();
    info.topology = controller.getTopology();
    // Either part may be absent; the info then keeps its defaults for those fields.
    if (core::QVGlobalShutdownPrefs* prefs = controller.getGlobalShutdownPrefs()) {
        info.shutdownInverter = prefs->getShutdownInverter();
        info.shutdownPrefsInitialized = prefs->isGlobalShutdownPrefsInitialized();
    }
    if (core::QVUPS* ups = controller.getUps()) {
        info.model = ups->getModelName();
        info.dryContact = ups->IsDryContactUPS();
        info.kvr = ups->IsKVR();
        info.halvern = ups->IsHalvernUPS();
        info.otherMaker = ups->IsAPC();
        info.upsProtocol = ups->getUPSProtocol();
        if (core::QVCommSetting* comm = ups->getCommSetting()) info.usbPort = comm->IsUSBPortType() != 0;
        // Dry-contact units skip the phase wait entirely, so multiPhase is never set for them
        // here.
        if (request.wantPhases && !info.dryContact) {
            info.multiPhase = PhasesWait(*ups, request) > 1 || ups->getNumberOfInputPhases() > 1;
        }
    }
    info.capable27 = controller.isCapable(27) != 0;
    info.capable28 = controller.isCapable(28) != 0;
    info.capable30 = controller.isCapable(30) != 0;
    info.capable31 = controller.isCapable(31) != 0;
    info.capable20 = controller.isCapable(20) != 0;
    info.capable114 = controller.isCapable(114) != 0;
    // Only the start-up connection checks whether this computer is a member, against the local
    // address.
    if (request.atStart) info.localIsMember = controller.isMember(core::QVController::getLocalAddress());
}

}  // namespace

ConnectOutcome CoreConnector::Connect(const ConnectRequest& request) {
    ConnectOutcome outcome;
    // An empty host means this computer: its local address is connected, and a member redirection
    // later leaves the local state.
    bool local = request.host.empty();
    std::string host = local ? core::QVController::getLocalAddress() : request.host;
    bool localFlag = request.localFlag;
    // attempt runs from 0 to kMaxMemberRedirections, so with 4 that is at most five connections:
    // the first and four redirections.
    for (int attempt = 0; attempt <= kMaxMemberRedirections; ++attempt) {
        // Set on each pass, so success and failure both report the last host tried.
        outcome.host = host;
        try {
            std::unique_ptr<core::QVController> controller(
                core::NewController(host, request.callback, request.userData));
            if (!controller) {
                outcome.failure = "no controller";
                return outcome;
            }
            std::shared_ptr<std::atomic<bool>> cancel = request.cancel;
            // Core's idle callback returns false once the shared cancel flag is set, which is how
            // CancelRequests stops a connection in flight.
            controller->SetIdleCallback([cancel](int) { return !(cancel && cancel->load()); });
            // Refreshed before ReadInfo so the inverter and initialized flags read current values.
            if (core::QVGlobalShutdownPrefs* prefs = controller->getGlobalShutdownPrefs()) prefs->refresh();
            ReadInfo(*controller, request, outcome.info);
            if (core::QVAccessCodes* codes = controller->getAccessCode()) {
                // A service that refuses the check leaves the console read-only.
                auto accepted = [&](const char* address) {
                    try {
                        return codes->VerifyAccessCode(request.accessCode, true, address);
                    } catch (const core::ExceptionRefused&) {
                        return false;
                    }
                };
                // At start the code is set before it is checked, and with the local flag set it is
                // not checked at all; later connections set it only after the host accepts it.
                if (request.atStart) {
                    codes->SetConsoleAccessCode(request.accessCode);
                    if (!localFlag && !accepted(nullptr)) outcome.readOnly = true;
                } else if (!request.accessCode.empty()) {
                    try {
                        if (accepted(host.c_str())) {
                            codes->SetConsoleAccessCode(request.accessCode);
                        } else {
                            outcome.readOnly = true;
                        }
                    } catch (const core::ExceptionCommunicationsError&) {
                        outcome.readOnly = true;
                    }
                } else {
                    outcome.readOnly = true;
                }
            }
            outcome.controller = std::move(controller);
            outcome.connected = true;
            return outcome;
        } catch (const core::ExceptionMember& member) {
            if (local) {
                outcome.localFlagCleared = true;
                localFlag = false;
                local = false;
            }
            // The member's controller is tried on the next pass; the local flag is cleared once,
            // on the first redirection away from this computer.
            host = member.GetControllerAddress();
        } catch (const core::Exception& failure) {
            outcome.failure = failure.GetMessage().empty() ? "no answer" : failure.GetMessage();
            return outcome;
        }
    }
    // Reached only after every pass ended in a member redirection.
    outcome.failure = "too many redirections from member computers";
    return outcome;
}

}  // namespace console
