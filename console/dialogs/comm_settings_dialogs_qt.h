#pragma once
// The windows the communication settings open: the UPS communication
// parameters (held in core's component until the settings are sent) and the
// choice of the detected UPS's manufacturer and model from the console's
// catalogue.

#include <functional>
#include <string>
#include <vector>

#include "console/dialogs/dialog_base_qt.h"
#include "console/dialogs/model_catalogue.h"
#include "core/client/nidi_records.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace core {
class QVCommSetting;
class QVUPSCommParams;
}

namespace console {

class NumSpinBox;

// Template 2037. OK stores valid values in the component and marks them for
// sending; Cancel withdraws what an earlier OK stored.
class AgentCommunicationSettingsDialog : public QvDialog {
public:
    static constexpr unsigned kTemplateId = 2037;
    explicit AgentCommunicationSettingsDialog(core::QVUPSCommParams& params, QWidget* parent = nullptr);
    QLineEdit* poll() const;
    QLineEdit* timeout() const;
    QLineEdit* retries() const;
    QPushButton* defaultsButton() const { return defaults_; }
    void accept() override;
    void reject() override;
    std::function<void(const std::string& text)> showMessage;

private:
    core::QVUPSCommParams& params_;
    NumSpinBox* poll_;
    NumSpinBox* timeout_;
    NumSpinBox* retries_;
    QPushButton* defaults_;
};

// Template 2043. OK stores the chosen names as the UPS's product data and
// the model's legacy mark in the port data about to be sent.
class UPSProductInfo : public QvDialog {
public:
    static constexpr unsigned kTemplateId = 2043;
    // The catalogue file: Config/upslist.ups under the install root unless
    // given.
    UPSProductInfo(core::QVCommSetting& setting, core::NIDIAdvancedCommPortDataType& port,
                   std::string cataloguePath = {}, QWidget* parent = nullptr);
    QComboBox* manufacturers() const { return manufacturers_; }
    QComboBox* models() const { return models_; }
    QPushButton* showAllButton() const { return showAll_; }
    void accept() override;
    void reject() override;
    static std::string DefaultCataloguePath();

private:
    void FillLists(const std::vector<int>& makers);
    void ShowModelsOf(int position);
    core::QVCommSetting& setting_;
    core::NIDIAdvancedCommPortDataType& port_;
    ModelCatalogue catalogue_;
    DetectedUps detected_;
    std::vector<int> makerAt_;      // list position -> manufacturer
    std::vector<uint8_t> legacyAt_;  // list position -> legacy byte
    bool noCatalogue_ = false;
    QComboBox* manufacturers_;
    QComboBox* models_;
    QPushButton* showAll_;
};

}  // namespace console
