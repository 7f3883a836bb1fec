#pragma once
// The communication settings dialog without any widget: the port data as
// the service holds it and as edited, the kind and its enabled fields, the
// detection that verifies a changed port (walk, confirmation, model
// choice), and the steps of OK. Polling stays suspended and the settings'
// transaction open from a successful opening until the dialog ends; both
// are undone on every way out.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/dialogs/comm_settings.h"
#include "console/dialogs/request_runner.h"
#include "core/client/nidi_records.h"

namespace core {
class QVCommSetting;
class QVController;
class QVUPSCommParams;
}

namespace console {

// What the dialog asks of core. Every call but the held detection record
// and the parameters' flag may talk to the service and throw core's
// exceptions.
class CommSettingsService {
public:
    virtual ~CommSettingsService();
    // Polling held, the parameters read (103), the transaction opened with
    // the port data read (119); returns the port data.
    virtual core::NIDIAdvancedCommPortDataType Open() = 0;
    virtual void SuspendPolling() = 0;
    virtual void ResumePolling() = 0;
    // Closes the transaction Open opened, if it is still open, without
    // sending.
    virtual void Rollback() = 0;
    virtual core::NIDIAutoDetectedUPSType DetectRecord() = 0;
    virtual void SetDetectRecord(const core::NIDIAutoDetectedUPSType& record) = 0;
    // The service's result of the last detection request (0 accepted).
    virtual int DetectResult() = 0;
    // The parameters window stored values to send.
    virtual bool ParamsUpdated() = 0;
    virtual void SaveParams() = 0;  // 104
    virtual void SendProduct() = 0;  // 145, the model chosen
    // 120 (the service reconnects before it answers), then the transaction
    // committed.
    virtual void SavePort(const core::NIDIAdvancedCommPortDataType& port) = 0;
    // Tells the main view to wait for the UPS on its new port.
    virtual void MarkPortChanged() = 0;
};

// The enable bits of the fields: 0 list choice, 1 list, 2 typed choice,
// 3 typed name, 4 address, 5 read community, 6 write community.
constexpr uint8_t kSerialFields = 0x0F;
constexpr uint8_t kNetworkFields = 0x70;
uint8_t EnabledFields(PortKind kind);

// What the presenter asks of its window.
struct CommSettingsWindow {
    // The stored data to show (the form's fields as they open).
    std::function<void(const CommSettingsForm& form)> fill;
    // A message by string id: with an error icon, or a warning icon.
    std::function<void(unsigned id)> error;
    std::function<void(unsigned id)> warning;
    // A request failed: the text says how.
    std::function<void(const std::string& text)> failure;
    // Runs the detection walk modally; false when cancelled.
    std::function<bool(int portCount, int selectedPort)> waitForDetection;
    std::function<bool(const core::NIDIAutoDetectedUPSType& record)> confirmDetected;
    // The model choice; it sets the legacy byte of port.
    std::function<bool(core::NIDIAdvancedCommPortDataType& port)> chooseProduct;
    // The question before a new port is sent.
    std::function<bool()> confirmChange;
    std::function<void(int index)> selectPort;
    // The UPS communication parameters window, run modally.
    std::function<void()> editParams;
    std::function<void(bool accepted)> end;
};

class CommSettingsPresenter {
public:
    CommSettingsPresenter(std::shared_ptr<CommSettingsService> service, RequestRunner& runner, CommSettingsWindow window);
    ~CommSettingsPresenter();

    void Open();
    void Detect(const CommSettingsForm& form);
    void Ok(const CommSettingsForm& form);
    void Cancel();
    void Parameters();
    // The operator changed a field: a detection done before no longer
    // stands for what the dialog shows.
    void FieldEdited() { detectionDone_ = false; }
    // The window goes without having ended (the frame closed): the
    // transaction and polling are released here, at once.
    void Abandon();

    const core::NIDIAdvancedCommPortDataType& stored() const { return stored_; }
    const core::NIDIAdvancedCommPortDataType& edited() const { return edited_; }
    const std::vector<std::string>& portNames() const { return portNames_; }
    bool detectionDone() const { return detectionDone_; }
    bool portChanged() const { return portChanged_; }
    bool ended() const { return ended_; }

private:
    bool Collect(const CommSettingsForm& form);
    bool RunAutoDetect();
    void Save();
    // Rollback and polling resumed, then the end.
    void Release(bool accepted);

    std::shared_ptr<CommSettingsService> service_;
    RequestRunner& runner_;
    CommSettingsWindow window_;
    core::NIDIAdvancedCommPortDataType stored_{};
    core::NIDIAdvancedCommPortDataType edited_{};
    core::NIDIAutoDetectedUPSType request_{};
    std::vector<std::string> portNames_;
    CommSettingsForm form_;
    int selectedPort_ = -1;
    bool opened_ = false;
    bool ended_ = false;
    bool detectionDone_ = false;
    bool portChanged_ = false;
    bool released_ = false;
};

// The component calls of a controller's UPS.
std::shared_ptr<CommSettingsService> CoreCommSettings(core::QVController& controller);
std::shared_ptr<CommSettingsService> CoreCommSettings(core::QVCommSetting& setting, core::QVUPSCommParams& params);

}  // namespace console
