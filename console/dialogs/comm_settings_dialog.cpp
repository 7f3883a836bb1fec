/*
 * Runs the communication settings dialog's logic behind a window of callbacks. Open reads the port
 * data, and Collect turns the form into edited data and a detection request. RunAutoDetect
 * verifies a port through the service and the window's walk, confirmation and product steps, and
 * Save sends the result. Release and Abandon roll back and resume polling on the other ways out.
 * Open, Save, Parameters and Release hand their service calls to the runner with success and
 * failure handlers, while detection calls the service directly.
 */
#include "console/dialogs/comm_settings_dialog.h"

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/failure_text.h"
#include "core/client/exceptions.h"
#include "core/objects/comm_setting.h"
#include "core/objects/controller.h"
#include "core/objects/ups.h"

namespace console {

namespace {

constexpr uint8_t kNetworkConnection = 1;
// Passed with a nonzero detection result to ExceptionRefused, so that failure is worded like a
// refused request.
constexpr int kDetectResultRequest = 147;

CommSettingsForm FormFromPort(const core::NIDIAdvancedCommPortDataType& port, const std::vector<std::string>& names) {
    CommSettingsForm form;
    form.listItems = names;
    // Starts at the first name when there are any. A name equal to the stored device overrides it,
    // and because the loop does not stop, the last match wins among duplicates.
    form.listIndex = names.empty() ? -1 : 0;
    const std::string device = port.DeviceName.str();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == device) {
            form.listIndex = static_cast<int>(i);
            form.fromList = true;
        }
    }
    switch (port.PortType) {
    case static_cast<uint8_t>(PortKind::Usb): form.kind = PortKind::Usb; break;
    case static_cast<uint8_t>(PortKind::Network):
        form.kind = PortKind::Network;
        form.fromList = false;
        form.address = port.IPAddress.str();
        form.readCommunity = port.readCommunity.str();
        form.writeCommunity = port.writeCommunity.str();
        break;
    // Any PortType other than USB and network, unknown values included, opens as serial. A device
    // name missing from the list opens as typed text.
    default:
        form.kind = PortKind::Serial;
        if (!form.fromList) form.typedName = device;
        break;
    }
    return form;
}

}  // namespace

CommSettingsService::~CommSettingsService() = default;

uint8_t EnabledFields(PortKind kind) {
    switch (kind) {
    case PortKind::Serial: return kSerialFields;
    case PortKind::Network: return kNetworkFields;
    case PortKind::Usb: return 0;
    }
    return 0;
}

CommSettingsPresenter::CommSettingsPresenter(std::shared_ptr<CommSettingsService> service, RequestRunner& runner,
                                             CommSettingsWindow window)
    : service_(std::move(service)), runner_(runner), window_(std::move(window)) {}

CommSettingsPresenter::~CommSettingsPresenter() = default;

void CommSettingsPresenter::Open() {
    runner_.Run<core::NIDIAdvancedCommPortDataType>(
        [service = service_] { return service->Open(); },
        [this](core::NIDIAdvancedCommPortDataType port) {
            // Stored and edited data start equal and the detection request is cleared, so a fresh
            // opening carries nothing from an earlier collect or detection.
            opened_ = true;
            stored_ = port;
            edited_ = port;
            portNames_ = SerialPortNames(port);
            request_ = core::NIDIAutoDetectedUPSType{};
            form_ = FormFromPort(port, portNames_);
            if (window_.fill) window_.fill(form_);
        },
        [this](std::exception_ptr failure) {
            if (window_.failure) window_.failure(FailureText(failure));
            // A failed opening still releases. CoreService's Rollback does nothing when no
            // transaction was opened, and polling suspended before the failure comes back.
            Release(false);
        },
        LoadResString(ids::kApplyingCommSettings));
}

bool CommSettingsPresenter::Collect(const CommSettingsForm& form) {
    form_ = form;
    // The request and selected port are kept even when collecting fails; the edited data and
    // changed flag are updated only on success.
    CollectedSettings collected = CollectSettings(form, edited_, stored_);
    request_ = collected.request;
    selectedPort_ = collected.selectedPort;
    if (!collected.ok) {
        if (collected.message != 0 && window_.error) window_.error(collected.message);
        return false;
    }
    edited_ = collected.port;
    portChanged_ = collected.portChanged;
    return true;
}

bool CommSettingsPresenter::RunAutoDetect() {
    detectionDone_ = false;
    service_->SetDetectRecord(request_);
    const bool fromList = form_.kind == PortKind::Serial && form_.fromList;
    // The walk covers the whole port range only for a list choice, so first 1 and last 4 give 4.
    // Typed names, network and USB give 0.
    const int portCount = fromList ? edited_.LastStandardDeviceNum - edited_.FirstStandardDeviceNum + 1 : 0;
    if (!window_.waitForDetection || !window_.waitForDetection(portCount, selectedPort_)) return false;
    if (const int result = service_->DetectResult(); result != 0) {
        if (window_.failure) window_.failure(FailureText(core::ExceptionRefused(result, kDetectResultRequest)));
        return false;
    }
    core::NIDIAutoDetectedUPSType record = service_->DetectRecord();
    if (record.UPSDetected == 0) {
        if (window_.warning) window_.warning(ids::kNoUpsDetected);
        return false;
    }
    if (record.ConnectionType == kNetworkConnection) {
        if (record.GetCommunityStringValid == 0 || record.SetCommunityStringValid == 0) {
            if (window_.warning) window_.warning(ids::kCommunitiesNotValid);
            return false;
        }
    } else if (fromList) {
        const std::string address = record.Address.str();
        const std::optional<MappedAddress> mapped =
            MapDetectedAddress(address, portNames_, edited_.StandardDevicesPrintf.str());
        if (mapped) {
            if (window_.selectPort) window_.selectPort(mapped->index);
            // A one-character address is a port number, so the record and the device name both
            // take the listed name that MapDetectedAddress formed for it.
            if (address.size() == 1) {
                // The service named the port by its number.
                record.Address.assign(mapped->name);
                edited_.DeviceName.assign(mapped->name);
            } else {
                // A longer address matched a listed name by prefix, so the device name takes the
                // address as the service sent it, whose case may differ from the list.
                edited_.DeviceName.assign(address);
            }
        } else if (address.size() != 1) {
            if (window_.warning) window_.warning(ids::kNoUpsDetected);
            return false;
        }
    } else {
        // For a typed serial name or USB, the record takes the edited device name, cut to fit its
        // address field with a terminator.
        record.Address.assign(edited_.DeviceName.str().substr(0, record.Address.bytes.size() - 1));
    }
    service_->SetDetectRecord(record);
    edited_.upsClass = record.Protocol;
    if (!window_.confirmDetected || !window_.confirmDetected(record)) return false;
    if (!window_.chooseProduct || !window_.chooseProduct(edited_)) return false;
    detectionDone_ = true;
    // A confirmed detection counts as a port change even when the port equals the stored one, so
    // Save then sends the edited port and the chosen product.
    portChanged_ = true;
    return true;
}

void CommSettingsPresenter::Detect(const CommSettingsForm& form) {
    if (!opened_ || ended_ || runner_.busy()) return;
    if (Collect(form)) RunAutoDetect();
}

void CommSettingsPresenter::Ok(const CommSettingsForm& form) {
    if (!opened_ || ended_ || runner_.busy()) return;
    // A detection that still stands skips collecting, so Ok saves the data it verified and ignores
    // the form passed in.
    if (!detectionDone_) {
        if (!Collect(form)) return;
        if (portChanged_ && !RunAutoDetect()) return;
    }
    Save();
}

void CommSettingsPresenter::Save() {
    const bool changed = portChanged_;
    if (changed) {
        if (window_.confirmChange && !window_.confirmChange()) {
            Release(true);
            return;
        }
    } else if (!service_->ParamsUpdated()) {
        // Nothing to send.
        Release(true);
        return;
    }
    // An unchanged port is sent back as stored, so edits that IsPortChanged ignores never reach
    // the service.
    const core::NIDIAdvancedCommPortDataType port = changed ? edited_ : stored_;
    runner_.Run(
        [service = service_, changed, port] {
            // The port goes last among the sends, after the parameters and the chosen product.
            if (service->ParamsUpdated()) service->SaveParams();
            if (changed) service->SendProduct();
            service->SavePort(port);
            // Told only once the service took the new port: the main view's
            // wait ends when the UPS is back on it.
            if (changed) service->MarkPortChanged();
            service->ResumePolling();
        },
        [this] {
            // SavePort committed and polling resumed inside the request, so success ends without
            // Release, and released_ keeps Abandon from rolling back.
            ended_ = true;
            released_ = true;
            if (window_.end) window_.end(true);
        },
        [this](std::exception_ptr failure) {
            if (window_.failure) window_.failure(FailureText(failure));
            // If the failure came before SavePort cleared its flag, Rollback closes the
            // transaction; otherwise it does nothing.
            Release(false);
        },
        LoadResString(ids::kSavingCommSettings));
}

void CommSettingsPresenter::Cancel() {
    if (ended_ || runner_.busy()) return;
    Release(false);
}

void CommSettingsPresenter::Parameters() {
    if (!opened_ || ended_ || runner_.busy()) return;
    // The parameters window runs with polling on, as the rest of the
    // console does.
    runner_.Run(
        [service = service_] { service->ResumePolling(); },
        [this] {
            // The window opens only after polling resumed. Suspending again is a second request
            // whose failure is only shown, leaving the dialog open with polling on.
            if (window_.editParams) window_.editParams();
            runner_.Run([service = service_] { service->SuspendPolling(); }, nullptr,
                        [this](std::exception_ptr failure) {
                            if (window_.failure) window_.failure(FailureText(failure));
                        });
        },
        [this](std::exception_ptr failure) {
            if (window_.failure) window_.failure(FailureText(failure));
        });
}

void CommSettingsPresenter::Release(bool accepted) {
    // Both flags are set first, so the actions and Abandon ignore the dialog once a release is
    // under way.
    ended_ = true;
    released_ = true;
    auto undo = [service = service_] {
        // Polling comes back even when the rollback fails.
        try {
            service->Rollback();
        } catch (...) {
        }
        service->ResumePolling();
    };
    runner_.Run(undo, [this, accepted] { if (window_.end) window_.end(accepted); },
                [this, accepted](std::exception_ptr) { if (window_.end) window_.end(accepted); });
}

void CommSettingsPresenter::Abandon() {
    if (released_) return;
    released_ = true;
    // Runs at once, outside the runner. Any error is swallowed, and a rollback that throws skips
    // resuming polling here.
    try {
        service_->Rollback();
        service_->ResumePolling();
    } catch (...) {
    }
}

// ---- core's components ------------------------------------------------------

namespace {

class CoreService : public CommSettingsService {
public:
    CoreService(core::QVCommSetting& setting, core::QVUPSCommParams& params) : setting_(setting), params_(params) {}
    core::NIDIAdvancedCommPortDataType Open() override {
        setting_.SuspendPolling();
        params_.refresh();
        // Values an earlier run left marked are not this run's edit.
        params_.SetUpdated(false);
        setting_.beginTransaction();
        transactionOpen_ = true;
        return setting_.GetAdvancedCommPortData();
    }
    void SuspendPolling() override { setting_.SuspendPolling(); }
    void ResumePolling() override { setting_.ResumePolling(); }
    void Rollback() override {
        // The process has one transaction: never close another dialog's.
        if (!transactionOpen_) return;
        transactionOpen_ = false;
        setting_.rollback();
    }
    core::NIDIAutoDetectedUPSType DetectRecord() override { return setting_.GetUPSAutoDetectData(); }
    void SetDetectRecord(const core::NIDIAutoDetectedUPSType& record) override { setting_.SetUPSAutoDetectData(record); }
    int DetectResult() override { return setting_.GetAutoDetectResultErrorCode(); }
    bool ParamsUpdated() override { return params_.GetUpdated(); }
    void SaveParams() override { params_.SaveNewCommParamsData(false); }
    void SendProduct() override { setting_.SendUPSProductData(); }
    void SavePort(const core::NIDIAdvancedCommPortDataType& port) override {
        setting_.SetAdvancedCommPortData(port);
        setting_.SaveNewCommPortSetting(port);
        transactionOpen_ = false;
        setting_.commit();
    }
    void MarkPortChanged() override {
        core::QVUPS::SetCommSettingChangeFlag(true);
        core::QVUPS::SetUpdateNumLoadSegmentsFlag(true);
    }

private:
    core::QVCommSetting& setting_;
    core::QVUPSCommParams& params_;
    bool transactionOpen_ = false;
};

}  // namespace

std::shared_ptr<CommSettingsService> CoreCommSettings(core::QVController& controller) {
    core::QVUPS* ups = controller.getUps();
    // Null when the controller has no UPS or the UPS lacks either component, so callers must check
    // the result.
    if (ups == nullptr || ups->getCommSetting() == nullptr || ups->getUPSCommParams() == nullptr) return nullptr;
    return CoreCommSettings(*ups->getCommSetting(), *ups->getUPSCommParams());
}

std::shared_ptr<CommSettingsService> CoreCommSettings(core::QVCommSetting& setting, core::QVUPSCommParams& params) {
    return std::make_shared<CoreService>(setting, params);
}

}  // namespace console
