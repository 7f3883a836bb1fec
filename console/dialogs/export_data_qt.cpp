/*
 * Builds the export dialog and carries out its exports. The constructor makes one log page each
 * for the event log and the battery log. Both pages share the dialog's request runner and a row
 * list that nothing shows. It also adds the three radio choices: the event log is checked, the
 * battery log is enabled only as the caller says, and the savings report stays disabled until
 * UseCounters supplies counters. Export sends the checked choice either to a log page's save or to
 * the savings path. The savings path loads the counters on the runner before it asks for a file.
 */
#include "console/dialogs/export_data_qt.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/failure_text.h"
#include "console/dialogs/hist_data_qt.h"
#include "console/dialogs/log_sheet_qt.h"
#include "core/objects/controller.h"
#include "core/objects/preferences.h"

namespace console {

ExportDataDialog::ExportDataDialog(LogCalls events, LogCalls battery, bool batteryLog, DialogHost& host,
                                   QWidget* parent)
    : QvDialog(kTemplate, parent), runner_(MakeDialogRunner(this, host)) {
    setWindowTitle(QtString(ids::kExportTitle));
    UseMessageBoxes(this, chooseFile, showMessage, showWarning);
    const DateTimePictures pictures = DateTimePictures::From(core::AccessCorePreferences());
    // Each page copies the preference pictures and forwards its warnings and messages through
    // lambdas that read the dialog's hook members when they are called, so hooks replaced after
    // construction, as tests do, still take effect.
    auto hook = [this, &pictures](std::unique_ptr<LogPage>& page, LogKind kind, LogCalls calls) {
        page = std::make_unique<LogPage>(kind, std::move(calls), *runner_, unused_);
        page->pictures = pictures;
        page->showWarning = [this](const std::string& text) { showWarning(text); };
        page->showMessage = [this](const std::string& text, bool error) { showMessage(text, error); };
    };
    hook(events_, LogKind::Event, std::move(events));
    hook(battery_, LogKind::Battery, std::move(battery));

    auto* layout = new QVBoxLayout(this);
    const unsigned texts[3] = {ids::kExportEventChoice, ids::kExportSavingsChoice, ids::kExportBatteryChoice};
    for (int i = 0; i < 3; ++i) {
        choices_[i] = new QRadioButton(QtString(texts[i]), this);
        // Gives the widgets fixed names by position: i 0 (event) gets 1002, i 1 (savings) gets
        // 1003, and the battery choice gets 1001.
        choices_[i]->setObjectName(QString::number(i == kBatteryLog ? 1001 : 1002 + i));
        layout->addWidget(choices_[i]);
    }
    choices_[kEventLog]->setChecked(true);
    choices_[kSavingsReport]->setEnabled(false);
    chooseReport = SavingsFileChooser(this);
    currency = SystemCurrency();
    choices_[kBatteryLog]->setEnabled(batteryLog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QtString(ids::kExportButton));
    // OK runs Export instead of accepting, so the dialog stays open after each export.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Export(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    layout->setContentsMargins(12, 12, 12, 12 + kHelpSize);
    setMinimumWidth(320);
}

ExportDataDialog::~ExportDataDialog() = default;

void ExportDataDialog::UseCounters(HistCalls calls) {
    calculator_ = std::make_unique<SavingsCalculator>(calls, *runner_);
    calculator_->showWarning = [this](const std::string& text) { showWarning(text); };
    calculator_->showMessage = [this](const std::string& text, bool error) { showMessage(text, error); };
    counters_ = std::make_unique<HistCounterStore>(std::move(calls), *runner_);
    choices_[kSavingsReport]->setEnabled(true);
}

// The report of the time since installation, with the stored costs.
void ExportDataDialog::ExportSavings() {
    // The store answers from its held counters after the first successful read. Otherwise the read
    // runs on the runner, and a failed read is shown as a warning and tried again on the next
    // export.
    counters_->Get([this](const HistCounters* counters, std::exception_ptr failure) {
        if (counters == nullptr) {
            showWarning(FailureText(failure));
            return;
        }
        calculator_->costs = ReadSavingsCosts(core::AccessCorePreferences());
        calculator_->pictures = DateTimePictures::From(core::AccessCorePreferences());
        calculator_->SetCounters(counters);
        // The file is asked for only once the counters arrived, so a failed read never prompts for
        // a file.
        const std::string chosen = ChooseExportFile(kSavingsFileKey, kSavingsFileName, chooseReport);
        if (!chosen.empty()) calculator_->WriteReport(chosen, currency);
    });
}

void ExportDataDialog::Export() {
    // A choice counts only when it is both checked and enabled, so a checked but disabled savings
    // or battery choice falls through to the event log test.
    if (choices_[kSavingsReport]->isChecked() && choices_[kSavingsReport]->isEnabled()) {
        ExportSavings();
        return;
    }
    const bool battery = choices_[kBatteryLog]->isChecked() && choices_[kBatteryLog]->isEnabled();
    // With no usable choice checked, nothing happens.
    if (!battery && !choices_[kEventLog]->isChecked()) return;
    LogPage& page = battery ? *battery_ : *events_;
    const std::string chosen =
        ChooseExportFile(page.kind(), battery ? LogSheet::kBatteryFileName : kEventFileName, chooseFile);
    if (chosen.empty()) return;
    page.SaveTo(chosen, nullptr);
}

void RegisterExportDataDialog(DialogFactories& factories) {
    factories.Register("ExportDataDialog", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        // Without a controller no dialog opens and the default result is returned.
        if (request.controller == nullptr) return result;
        // The battery choice is enabled from this capability check on the controller.
        const bool batteryLog = request.controller->isCapable(20) != 0;
        ExportDataDialog dialog(CoreLogCalls(request.controller, LogKind::Event),
                                CoreLogCalls(request.controller, LogKind::Battery), batteryLog, host,
                                request.parentIsView ? host.parent : nullptr);
        dialog.UseCounters(CoreHistCalls(request.controller));
        // Runs modally; the returned result is the default one whatever the operator did.
        dialog.exec();
        return result;
    });
}

}  // namespace console
