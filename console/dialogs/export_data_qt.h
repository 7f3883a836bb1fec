#pragma once
// The export dialog: the event log or the battery test log saved as a CSV
// file without opening the log sheet. It stays open after each export;
// only Cancel closes it. The battery choice needs a controller that keeps
// that log; the savings report needs the service's counters.

#include <functional>
#include <memory>
#include <string>

#include "console/controls/list_rows.h"
#include "console/dialogs/dialog_base_qt.h"
#include "console/dialogs/dialog_opener_qt.h"
#include "console/dialogs/log_pages.h"
#include "console/dialogs/savings_calculator.h"

class QRadioButton;

namespace console {

class ExportDataDialog : public QvDialog {
public:
    static constexpr unsigned kTemplate = 1032;
    static constexpr char kEventFileName[] = "Events.csv";
    enum Choice { kEventLog = 0, kSavingsReport = 1, kBatteryLog = 2 };

    // battery: the battery log's calls, empty when the controller keeps none.
    ExportDataDialog(LogCalls events, LogCalls battery, bool batteryLog, DialogHost& host, QWidget* parent = nullptr);
    ~ExportDataDialog() override;

    QRadioButton* choice(Choice which) const { return choices_[which]; }
    // The counters of the savings report; without them the choice stays
    // disabled.
    void UseCounters(HistCalls calls);
    // The export of the choice; the dialog stays open.
    void Export();

    // Asked of the operator; tests script them.
    std::function<std::string(const std::string& proposal)> chooseFile;
    std::function<void(const std::string& text, bool error)> showMessage;
    std::function<void(const std::string& text)> showWarning;
    std::function<std::string(const std::string& proposal)> chooseReport;
    CurrencyFormat currency;

private:
    void ExportSavings();

    std::unique_ptr<RequestRunner> runner_;
    ListRows unused_;  // the exports list nothing
    std::unique_ptr<LogPage> events_;
    std::unique_ptr<LogPage> battery_;
    QRadioButton* choices_[3] = {nullptr, nullptr, nullptr};
    std::unique_ptr<HistCounterStore> counters_;
    std::unique_ptr<SavingsCalculator> calculator_;
};

// The window of the export command.
void RegisterExportDataDialog(DialogFactories& factories);

}  // namespace console
