/*
 * Builds the Qt window of the communication settings dialog and ties it to a
 * CommSettingsPresenter. The constructor lays out the kind radios, port list, typed name and
 * network fields, and points the presenter's window callbacks at message boxes and at the
 * detection, product and parameters dialogs. It then opens the presenter. Every user edit reports
 * through Edited so a finished detection is dropped. Form reads the widgets back for Detect and
 * OK, while accept and reject defer to the presenter, which closes the dialog through its end
 * callback.
 */
#include "console/dialogs/comm_settings_dialog_qt.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/comm_settings_dialogs_qt.h"
#include "console/dialogs/confirmations_qt.h"
#include "core/objects/comm_setting.h"
#include "core/objects/controller.h"
#include "core/objects/ups.h"

namespace console {

namespace {

// The numeric object name ties the widget to its id, and the maximum length stops typing past what
// the record field holds.
QLineEdit* Field(QWidget* parent, unsigned id, int maxLength) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setMaxLength(maxLength);
    return edit;
}

// The buddy lets the label's mnemonic move focus to the field it names.
QLabel* Label(QWidget* parent, unsigned id, unsigned text, QWidget* buddy) {
    auto* label = new QLabel(QtString(text), parent);
    label->setObjectName(QString::number(id));
    label->setBuddy(buddy);
    return label;
}

}  // namespace

QRadioButton* CommunicationSettingsDialog::Radio(unsigned id, unsigned text) {
    auto* radio = new QRadioButton(QtString(text), this);
    radio->setObjectName(QString::number(id));
    return radio;
}

CommunicationSettingsDialog::CommunicationSettingsDialog(std::shared_ptr<CommSettingsService> service,
                                                         core::QVCommSetting& setting, core::QVUPSCommParams& params,
                                                         DialogHost& host, QWidget* parent)
    : RunnerDialog(kTemplateId, host, parent), setting_(setting), params_(params) {
    setWindowTitle(QtString(ids::kCommSettingsTitle));
    serial_ = Radio(2001, ids::kSerialKind);
    network_ = Radio(2003, ids::kNetworkKind);
    usb_ = Radio(2005, ids::kUsbKind);
    fromList_ = Radio(2013, ids::kPortFromList);
    typed_ = Radio(2015, ids::kPortTyped);
    auto* kinds = new QButtonGroup(this);
    for (QRadioButton* radio : {serial_, network_, usb_}) kinds->addButton(radio);
    auto* choices = new QButtonGroup(this);
    choices->addButton(fromList_);
    choices->addButton(typed_);
    ports_ = new QComboBox(this);
    ports_->setObjectName(QStringLiteral("2017"));
    typedName_ = Field(this, 2020, kMaxTypedPort);
    address_ = Field(this, 2028, kMaxNetworkAddress);
    readCommunity_ = Field(this, 2030, kMaxCommunity);
    writeCommunity_ = Field(this, 2031, kMaxCommunity);
    addressLabel_ = Label(this, 2022, ids::kNetworkAddressLabel, address_);
    readLabel_ = Label(this, 2024, ids::kReadCommunityLabel, readCommunity_);
    writeLabel_ = Label(this, 2026, ids::kWriteCommunityLabel, writeCommunity_);
    detect_ = new QPushButton(QtString(ids::kDetectButton), this);
    detect_->setObjectName(QStringLiteral("2025"));
    // Neither tool button is auto-default, so focusing one does not make it the default button
    // that Enter presses.
    detect_->setAutoDefault(false);
    parameters_ = new QPushButton(QtString(ids::kParamsButton), this);
    parameters_->setObjectName(QStringLiteral("2033"));
    parameters_->setAutoDefault(false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(11, 11, 11, QvDialog::kHelpSize + 2 * QvDialog::kHelpMargin);
    auto* grid = new QGridLayout;
    grid->setColumnMinimumWidth(0, 20);
    grid->setColumnStretch(2, 1);
    int row = 0;
    grid->addWidget(serial_, row++, 0, 1, 3);
    grid->addWidget(fromList_, row, 1);
    grid->addWidget(ports_, row++, 2);
    grid->addWidget(typed_, row, 1);
    grid->addWidget(typedName_, row++, 2);
    grid->addWidget(network_, row++, 0, 1, 3);
    grid->addWidget(addressLabel_, row, 1);
    grid->addWidget(address_, row++, 2);
    grid->addWidget(readLabel_, row, 1);
    grid->addWidget(readCommunity_, row++, 2);
    grid->addWidget(writeLabel_, row, 1);
    grid->addWidget(writeCommunity_, row++, 2);
    grid->addWidget(usb_, row++, 0, 1, 3);
    outer->addLayout(grid);
    auto* tools = new QHBoxLayout;
    tools->addWidget(detect_);
    tools->addWidget(parameters_);
    tools->addStretch(1);
    outer->addLayout(tools);
    outer->addWidget(OkCancel(this));

    // Warnings and failure texts share one untitled warning box.
    showMessage = [this](const std::string& text) { QMessageBox::warning(this, QString(), ToQt(text)); };
    waitForDetection = [this](int portCount, int selectedPort) {
        // The walk and its wait dialog exist only for this call; any result but Accepted counts as
        // cancelled.
        CommSettingDetection detection(setting_);
        WaitCommunicationDialog wait(detection, portCount, selectedPort, this);
        return wait.exec() == QDialog::Accepted;
    };
    confirmDetected = [this](const core::NIDIAutoDetectedUPSType& record) {
        return VerifyDetectedUpsDialog(record, this).exec() == QDialog::Accepted;
    };
    chooseProduct = [this](core::NIDIAdvancedCommPortDataType& port) {
        // The product dialog edits port in place, and that port is the presenter's edited data
        // passed by reference.
        return UPSProductInfo(setting_, port, {}, this).exec() == QDialog::Accepted;
    };
    confirmChange = [this] {
        return QMessageBox::question(parentWidget() != nullptr ? parentWidget() : this,
                                     QtString(ids::kConfirmNewPortCaption), QtString(ids::kConfirmNewPort),
                                     QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };

    CommSettingsWindow window;
    window.fill = [this](const CommSettingsForm& form) { Fill(form); };
    // Errors get a critical box, unlike warnings and failures.
    window.error = [this](unsigned id) { QMessageBox::critical(this, QString(), QtString(id)); };
    window.warning = [this](unsigned id) { showMessage(LoadResString(id)); };
    window.failure = [this](const std::string& text) { showMessage(text); };
    // These forward to the function members at call time rather than copying them, so reassigning
    // showMessage or waitForDetection after construction still takes effect.
    window.waitForDetection = [this](int count, int port) { return waitForDetection(count, port); };
    window.confirmDetected = [this](const core::NIDIAutoDetectedUPSType& r) { return confirmDetected(r); };
    window.chooseProduct = [this](core::NIDIAdvancedCommPortDataType& port) { return chooseProduct(port); };
    window.confirmChange = [this] { return confirmChange(); };
    // Selecting a detected port sets the widgets without emitting clicked or activated, so it does
    // not count as an edit and the detection stands.
    window.selectPort = [this](int index) {
        ports_->setCurrentIndex(index);
        fromList_->setChecked(true);
    };
    window.editParams = [this] { AgentCommunicationSettingsDialog(params_, this).exec(); };
    // Closes through QDialog::done directly, bypassing the overridden accept and reject that would
    // call back into the presenter.
    window.end = [this](bool accepted) { QDialog::done(accepted ? QDialog::Accepted : QDialog::Rejected); };
    presenter_ = std::make_unique<CommSettingsPresenter>(std::move(service), *runner_, std::move(window));

    connect(serial_, &QRadioButton::clicked, this, [this] { KindChosen(PortKind::Serial); });
    connect(network_, &QRadioButton::clicked, this, [this] { KindChosen(PortKind::Network); });
    connect(usb_, &QRadioButton::clicked, this, [this] { KindChosen(PortKind::Usb); });
    connect(fromList_, &QRadioButton::clicked, this, [this] { Edited(); });
    connect(typed_, &QRadioButton::clicked, this, [this] {
        typedName_->setFocus();
        Edited();
    });
    // textEdited fires only on typing, not on Fill's setText, so filling does not check the typed
    // radio.
    connect(typedName_, &QLineEdit::textEdited, this, [this] {
        typed_->setChecked(true);
        Edited();
    });
    // activated fires only on a user choice, so Fill's setCurrentIndex does not count as an edit.
    connect(ports_, QOverload<int>::of(&QComboBox::activated), this, [this] {
        fromList_->setChecked(true);
        Edited();
    });
    for (QLineEdit* edit : {address_, readCommunity_, writeCommunity_}) {
        connect(edit, &QLineEdit::textEdited, this, [this] { Edited(); });
    }
    connect(detect_, &QPushButton::clicked, this, [this] { presenter_->Detect(Form()); });
    connect(parameters_, &QPushButton::clicked, this, [this] { presenter_->Parameters(); });
    // The accelerators of the two buttons.
    auto* detectKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_D), this);
    connect(detectKey, &QShortcut::activated, detect_, &QPushButton::click);
    auto* paramsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), this);
    connect(paramsKey, &QShortcut::activated, parameters_, &QPushButton::click);
    // Enables the serial fields until a successful opening lets Fill show the stored kind.
    KindChosen(PortKind::Serial);
    // Called last, once every widget and connection exists, since its success handler fills them.
    presenter_->Open();
}

CommunicationSettingsDialog::~CommunicationSettingsDialog() {
    // Abandon does nothing once the presenter has released, so a normally ended dialog is not
    // rolled back twice.
    if (presenter_) presenter_->Abandon();
}

void CommunicationSettingsDialog::Fill(const CommSettingsForm& form) {
    ports_->clear();
    for (const std::string& name : form.listItems) ports_->addItem(ToQt(name));
    if (form.listIndex >= 0) {
        ports_->setCurrentIndex(form.listIndex);
        fromList_->setChecked(true);
    }
    typedName_->setText(ToQt(form.typedName));
    // A serial port not in the list checks the typed choice, which unchecks the list choice set
    // above.
    if (form.kind == PortKind::Serial && !form.fromList) typed_->setChecked(true);
    address_->setText(ToQt(form.address));
    readCommunity_->setText(ToQt(form.readCommunity));
    writeCommunity_->setText(ToQt(form.writeCommunity));
    QRadioButton* kind = form.kind == PortKind::Network ? network_ : form.kind == PortKind::Usb ? usb_ : serial_;
    kind->setChecked(true);
    kind->setFocus();
    KindChosen(form.kind);
    presenter_->FieldEdited();
}

void CommunicationSettingsDialog::KindChosen(PortKind kind) {
    kind_ = kind;
    const uint8_t bits = EnabledFields(kind);
    // Each widget group follows one bit of EnabledFields. For network, bits 4 to 6 enable the
    // address and both community rows with their labels, and bits 0 to 3 are off.
    const std::pair<int, std::vector<QWidget*>> fields[] = {
        {0, {fromList_}}, {1, {ports_}}, {2, {typed_}}, {3, {typedName_}},
        {4, {addressLabel_, address_}}, {5, {readLabel_, readCommunity_}}, {6, {writeLabel_, writeCommunity_}},
    };
    for (const auto& [bit, widgets] : fields) {
        for (QWidget* widget : widgets) widget->setEnabled((bits >> bit) & 1);
    }
    // Changing the kind counts as an edit, so a finished detection no longer stands.
    Edited();
}

void CommunicationSettingsDialog::Edited() {
    if (presenter_) presenter_->FieldEdited();
}

CommSettingsForm CommunicationSettingsDialog::Form() const {
    CommSettingsForm form;
    form.kind = kind_;
    // The list choice counts only under the serial kind, matching what FormFromPort produces.
    form.fromList = kind_ == PortKind::Serial && fromList_->isChecked();
    // An empty list gives -1, which CollectSettings rejects without a message.
    form.listIndex = ports_->currentIndex();
    for (int i = 0; i < ports_->count(); ++i) form.listItems.push_back(ports_->itemText(i).toStdString());
    form.typedName = typedName_->text().toStdString();
    form.address = address_->text().toStdString();
    form.readCommunity = readCommunity_->text().toStdString();
    form.writeCommunity = writeCommunity_->text().toStdString();
    return form;
}

// OK defers to the presenter, which may detect or save before ending the dialog through its end
// callback.
void CommunicationSettingsDialog::accept() { presenter_->Ok(Form()); }

// Cancel is ignored while a request runs, so the dialog stays open until the presenter ends it.
void CommunicationSettingsDialog::reject() { presenter_->Cancel(); }

void RegisterCommSettingsDialog(DialogFactories& factories) {
    factories.Register("CommunicationSettingsDialog", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        // Without a controller, a UPS or its components, the default result is returned and no
        // dialog opens.
        if (request.controller == nullptr || request.controller->getUps() == nullptr) return result;
        core::QVUPS* ups = request.controller->getUps();
        std::shared_ptr<CommSettingsService> service = CoreCommSettings(*request.controller);
        if (!service) return result;
        // In this path the service and the dialog both use the same UPS components, so detection
        // and the parameters window act on the objects the service commits.
        CommunicationSettingsDialog dialog(service, *ups->getCommSetting(), *ups->getUPSCommParams(), host, host.parent);
        result.code = dialog.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
        return result;
    });
}

}  // namespace console
