/*
 * Builds two sub-windows of the communication settings. One edits the UPS polling interval,
 * timeout and retries held in a core::QVUPSCommParams. The other picks the UPS's manufacturer and
 * model from a catalogue file parsed into a ModelCatalogue. Both write back only on OK: the
 * parameters window checks the three values with CommParamsProblem and stores them with the
 * updated mark set, and the product window stores the names on the QVCommSetting and the model's
 * legacy byte in the given port record. Cancel clears the matching mark, and the product window
 * keeps position-to-index vectors beside its combo boxes.
 */
#include "console/dialogs/comm_settings_dialogs_qt.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <fstream>
#include <sstream>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/controls_qt.h"
#include "console/dialogs/comm_params.h"
#include "console/dialogs/confirmations_qt.h"
#include "core/objects/comm_setting.h"
#include "platform/install_root.h"

namespace console {

namespace {

// The value goes into the edit as text rather than through the spin box. The edit's object name is
// the numeric control id, so the field can be found by that id.
NumSpinBox* ParamSpin(QWidget* parent, unsigned editId, const CommParamRange& range, uint16_t value) {
    auto* spin = new NumSpinBox(parent);
    spin->SetRangeAndStep(range.low, range.high, 1);
    spin->edit()->setObjectName(QString::number(editId));
    spin->edit()->setMaxLength(kCommParamChars);
    spin->edit()->setText(QString::number(value));
    return spin;
}

// The bottom margin leaves room for the help button under the content: one help size plus a margin
// above and below it.
QVBoxLayout* Outer(QDialog* dialog) {
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(11, 11, 11, QvDialog::kHelpSize + 2 * QvDialog::kHelpMargin);
    return outer;
}

// Reads the file in binary mode, so bytes come through without newline conversion. A file that
// cannot be opened gives an empty string, which the catalogue parser then receives as is.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

AgentCommunicationSettingsDialog::AgentCommunicationSettingsDialog(core::QVUPSCommParams& params, QWidget* parent)
    : QvDialog(kTemplateId, parent), params_(params) {
    setWindowTitle(QtString(ids::kCommParamsTitle));
    // Problems go to a warning box by default. Because showMessage is a public member, a test can
    // replace it to capture the text.
    showMessage = [this](const std::string& text) { QMessageBox::warning(this, QString(), ToQt(text)); };
    // The boxes start from the values the component holds now, so reopening the window shows what
    // an earlier OK stored.
    const core::NIDICommParamsDataType held = params_.GetUPSCommParamsData();
    QVBoxLayout* outer = Outer(this);
    auto* form = new QFormLayout;
    outer->addLayout(form);
    poll_ = ParamSpin(this, 2021, kPollRange, held.PollingInterval);
    timeout_ = ParamSpin(this, 2012, kTimeoutRange, held.Timeout);
    retries_ = ParamSpin(this, 2029, kRetriesRange, held.Retries);
    form->addRow(QtString(ids::kPollLabel), poll_);
    form->addRow(QtString(ids::kTimeoutLabel), timeout_);
    form->addRow(QtString(ids::kRetriesLabel), retries_);
    defaults_ = new QPushButton(QtString(ids::kDefaultsButton), this);
    defaults_->setObjectName(QStringLiteral("2016"));
    // Defaults only fill the boxes; nothing reaches the component until OK.
    connect(defaults_, &QPushButton::clicked, this, [this] {
        poll_->edit()->setText(QString::number(kPollRange.byDefault));
        retries_->edit()->setText(QString::number(kRetriesRange.byDefault));
        timeout_->edit()->setText(QString::number(kTimeoutRange.byDefault));
    });
    form->addRow(QString(), defaults_);
    outer->addWidget(OkCancel(this));
}

QLineEdit* AgentCommunicationSettingsDialog::poll() const { return poll_->edit(); }
QLineEdit* AgentCommunicationSettingsDialog::timeout() const { return timeout_->edit(); }
QLineEdit* AgentCommunicationSettingsDialog::retries() const { return retries_->edit(); }

void AgentCommunicationSettingsDialog::accept() {
    core::NIDICommParamsDataType values;
    // Each box's text is parsed by ReadCommParam, and then the whole record is checked at once. On
    // a problem the message is shown, nothing is stored and the dialog stays open.
    values.PollingInterval = ReadCommParam(poll()->text().toStdString());
    values.Timeout = ReadCommParam(timeout()->text().toStdString());
    values.Retries = ReadCommParam(retries()->text().toStdString());
    if (const std::optional<std::string> problem = CommParamsProblem(values)) {
        if (showMessage) showMessage(*problem);
        return;
    }
    // Values are stored only here, with the updated mark set so they go out with the settings.
    params_.SetUpdated(true);
    params_.SetUPSCommParamsData(values);
    QvDialog::accept();
}

void AgentCommunicationSettingsDialog::reject() {
    // Cancel only clears the updated mark, which withdraws what an earlier OK stored; the data
    // itself is left in the component.
    params_.SetUpdated(false);
    QvDialog::reject();
}

// An empty install root gives an empty path. The constructor then hands that to ReadWholeFile,
// which finds no file and returns empty text.
std::string UPSProductInfo::DefaultCataloguePath() {
    const std::string root = platform::installRoot();
    return root.empty() ? std::string() : platform::InstallPaths(root).config() + "/upslist.ups";
}

UPSProductInfo::UPSProductInfo(core::QVCommSetting& setting, core::NIDIAdvancedCommPortDataType& port,
                               std::string cataloguePath, QWidget* parent)
    : QvDialog(kTemplateId, parent), setting_(setting), port_(port) {
    setWindowTitle(QtString(ids::kProductTitle));
    QVBoxLayout* outer = Outer(this);
    auto* form = new QFormLayout;
    outer->addLayout(form);
    manufacturers_ = new QComboBox(this);
    manufacturers_->setObjectName(QStringLiteral("2046"));
    models_ = new QComboBox(this);
    models_->setObjectName(QStringLiteral("2048"));
    showAll_ = new QPushButton(QtString(ids::kShowAllButton), this);
    showAll_->setObjectName(QStringLiteral("2049"));
    form->addRow(QtString(ids::kManufacturerLabel), manufacturers_);
    form->addRow(QtString(ids::kModelLabel), models_);
    form->addRow(QString(), showAll_);
    outer->addWidget(OkCancel(this));

    // The detected record is read first because the filter and every model list use its connection
    // type. The catalogue is filtered before the first fill.
    detected_ = DetectedFrom(setting_.GetUPSAutoDetectData());
    if (cataloguePath.empty()) cataloguePath = DefaultCataloguePath();
    catalogue_ = ParseCatalogue(ReadWholeFile(cataloguePath));
    ApplyDetectedFilter(catalogue_, detected_);
    FillLists(ListedManufacturers(catalogue_));
    // activated fires only on a user's choice, so refilling the list in code does not re-enter
    // ShowModelsOf; FillLists calls it itself.
    connect(manufacturers_, QOverload<int>::of(&QComboBox::activated), this, [this](int position) { ShowModelsOf(position); });
    // Show all refills the makers from the whole catalogue for the detected connection type,
    // replacing the filtered list.
    connect(showAll_, &QPushButton::clicked, this, [this] { FillLists(ShowAllManufacturers(catalogue_, detected_.connectionType)); });
}

// makerAt_ maps each combo position to a manufacturer index in catalogue_. With no makers, both
// lists get one unknown entry and legacyAt_ holds a single zero. noCatalogue_ then keeps
// ShowModelsOf from touching the lists.
void UPSProductInfo::FillLists(const std::vector<int>& makers) {
    manufacturers_->clear();
    makerAt_ = makers;
    for (int m : makers) manufacturers_->addItem(ToQt(catalogue_.manufacturers[static_cast<size_t>(m)].name));
    noCatalogue_ = makers.empty();
    if (noCatalogue_) {
        models_->clear();
        legacyAt_.assign(1, 0);
        manufacturers_->addItem(QtString(ids::kDetectedUnknown));
        models_->addItem(QtString(ids::kDetectedUnknown));
        return;
    }
    manufacturers_->setCurrentIndex(0);
    ShowModelsOf(0);
}

// Rebuilds the model list for the maker at a combo position, keeping legacyAt_ parallel to the
// combo rows: 1 for a legacy model, 0 otherwise. Out-of-range positions and the no-catalogue state
// are ignored.
void UPSProductInfo::ShowModelsOf(int position) {
    if (noCatalogue_ || position < 0 || static_cast<size_t>(position) >= makerAt_.size()) return;
    models_->clear();
    legacyAt_.clear();
    for (int i : ModelsOf(catalogue_, makerAt_[static_cast<size_t>(position)], detected_.connectionType)) {
        const CatalogueModel& model = catalogue_.models[static_cast<size_t>(i)];
        models_->addItem(ToQt(model.description));
        legacyAt_.push_back(model.legacy ? 1 : 0);
    }
    // A maker with no model for the detected connection type still gets one unknown row with
    // legacy 0, so OK always has a current row.
    if (models_->count() == 0) {
        models_->addItem(QtString(ids::kDetectedUnknown));
        legacyAt_.push_back(0);
    }
    models_->setCurrentIndex(0);
}

// Stores the visible texts, so with no catalogue the unknown string itself becomes the product and
// model name.
void UPSProductInfo::accept() {
    core::ProductDataType product;
    product.productName.assign(manufacturers_->currentText().toStdString());
    product.modelName.assign(models_->currentText().toStdString());
    const int position = models_->currentIndex();
    // The legacy byte is taken from legacyAt_ at the model position. When no row is current (index
    // -1), it is 0.
    port_.legacyProtocol =
        position >= 0 && static_cast<size_t>(position) < legacyAt_.size() ? legacyAt_[static_cast<size_t>(position)] : 0;
    setting_.SetFlagNewUPSProductInfo(true);
    setting_.SetUPSProductData(product);
    QvDialog::accept();
}

void UPSProductInfo::reject() {
    // Cancel only clears the new-product mark; product data stored by an earlier OK stays in the
    // setting.
    setting_.SetFlagNewUPSProductInfo(false);
    QvDialog::reject();
}

}  // namespace console
