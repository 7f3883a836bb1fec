#pragma once
// The communication settings window: the kind of connection, the serial
// port from the service's list or typed, a network UPS's address and
// communities, detection and the UPS communication parameters. What it
// does lives in CommSettingsPresenter; this paints and forwards.

#include <functional>
#include <memory>

#include "console/dialogs/access_code_dialogs_qt.h"
#include "console/dialogs/comm_settings_dialog.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace core {
class QVCommSetting;
class QVUPSCommParams;
}

namespace console {

// Template 2034.
class CommunicationSettingsDialog : public RunnerDialog {
public:
    static constexpr unsigned kTemplateId = 2034;
    // setting and params: the components the detection, the model choice and
    // the parameters window work on; the service's calls go through service.
    CommunicationSettingsDialog(std::shared_ptr<CommSettingsService> service, core::QVCommSetting& setting,
                                core::QVUPSCommParams& params, DialogHost& host, QWidget* parent = nullptr);
    ~CommunicationSettingsDialog() override;
    void accept() override;
    void reject() override;
    CommSettingsPresenter& presenter() { return *presenter_; }
    CommSettingsForm Form() const;

    // The sub-windows and questions (a test answers them).
    std::function<bool(int portCount, int selectedPort)> waitForDetection;
    std::function<bool(const core::NIDIAutoDetectedUPSType& record)> confirmDetected;
    std::function<bool(core::NIDIAdvancedCommPortDataType& port)> chooseProduct;
    std::function<bool()> confirmChange;

private:
    void Fill(const CommSettingsForm& form);
    void KindChosen(PortKind kind);
    void Edited();
    QRadioButton* Radio(unsigned id, unsigned text);

    core::QVCommSetting& setting_;
    core::QVUPSCommParams& params_;
    std::unique_ptr<CommSettingsPresenter> presenter_;
    PortKind kind_ = PortKind::Serial;
    QRadioButton* serial_;
    QRadioButton* network_;
    QRadioButton* usb_;
    QRadioButton* fromList_;
    QRadioButton* typed_;
    QComboBox* ports_;
    QLineEdit* typedName_;
    QLineEdit* address_;
    QLineEdit* readCommunity_;
    QLineEdit* writeCommunity_;
    QLabel* addressLabel_;
    QLabel* readLabel_;
    QLabel* writeLabel_;
    QPushButton* detect_;
    QPushButton* parameters_;
};

// The window of the communication settings command.
void RegisterCommSettingsDialog(DialogFactories& factories);

}  // namespace console
