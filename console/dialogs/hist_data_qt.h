#pragma once
// The historical data sheet: the service's counters since installation in
// three painted tables, and the event log of one chosen day. The counters
// are read once per sheet; the day's list loads in the background.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "console/dialogs/dialog_base_qt.h"
#include "console/dialogs/dialog_opener_qt.h"
#include "console/dialogs/hist_data.h"
#include "console/dialogs/savings_calculator.h"

class QDateEdit;
class QDoubleSpinBox;
class QPushButton;
class QRadioButton;
class QLabel;
class QTimer;

namespace console {

class ScrollessList;

// The summary's three tables, each painted into its own white box.
class SummaryTablesView : public QWidget {
public:
    explicit SummaryTablesView(QWidget* parent = nullptr);
    void SetTables(const std::array<SummaryTable, 3>& tables);
    const std::optional<std::array<SummaryTable, 3>>& tables() const { return tables_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<std::array<SummaryTable, 3>> tables_;
};

// The calculation of the chosen period, painted in a white box.
class CalculationView : public QWidget {
public:
    explicit CalculationView(QWidget* parent = nullptr);
    void SetRows(const std::array<CalculationRow, 3>& rows);
    const std::array<CalculationRow, 3>& rows() const { return rows_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<CalculationRow, 3> rows_;
};

// Money in the user's currency, two decimals.
CurrencyFormat SystemCurrency();
// The save box of the savings report.
std::function<std::string(const std::string& proposal)> SavingsFileChooser(QWidget* owner);

class HistDataSheet : public QVPropertySheet {
public:
    static constexpr unsigned kSummaryTemplate = 2203;
    static constexpr unsigned kCalculatorTemplate = 2204;
    static constexpr unsigned kDailyTemplate = 2205;
    // Pages as the commands and the historical view name them.
    enum Page { kSummary = 0, kCalculator = 1, kDaily = 2 };

    // selected: the day the daily page shows first.
    HistDataSheet(HistCalls calls, LogCalls eventLog, const std::string& caption, DialogHost& host,
                  const LogDateTime& selected, QWidget* parent = nullptr, int firstPage = kSummary);
    ~HistDataSheet() override;

    HistCounterStore& counters() { return *counters_; }
    SummaryTablesView* summary() const { return summary_; }
    QLabel* installedText() const { return installed_; }
    DailyLogPage& daily() { return *daily_; }
    ScrollessList* dailyList() const { return dailyList_; }
    QDateEdit* picker() const { return picker_; }
    SavingsCalculator& calculator() { return *calculator_; }
    CalculationView* calculation() const { return calculation_; }
    QLabel* calculatorText(int control) const;
    QRadioButton* sinceInstallChoice() const { return sinceInstall_; }
    QRadioButton* sinceResetChoice() const { return sinceReset_; }
    QPushButton* resetButton() const { return reset_; }
    QPushButton* reportButton() const { return report_; }
    // Asks, then resets the since-reset counters.
    void ResetCounters();
    // Asks for the file, then writes the report of the chosen period.
    void SaveReport();
    // The day the daily page keeps current while the sheet runs.
    const LogDateTime& selected() const { return selected_; }
    // The tab index of a page.
    int TabOf(Page page) const;

    // Asked of the operator; tests script them.
    std::function<void(const std::string& text)> showWarning;
    std::function<void(const std::string& text, bool error)> showMessage;
    std::function<bool(const std::string& question)> confirm;
    std::function<std::string(const std::string& proposal)> chooseFile;
    CurrencyFormat currency = SystemCurrency();

private:
    void PageShown(int index);
    void StartSummary();
    void BuildCalculator();
    void StartCalculator();
    void ShowCalculator();
    void ShowDaily();
    void CountBusy(bool busy);
    void CloseLater();

    DialogHost& host_;
    std::unique_ptr<RequestRunner> runner_;
    std::unique_ptr<HistCounterStore> counters_;
    LogDateTime selected_;
    SummaryTablesView* summary_ = nullptr;
    QLabel* installed_ = nullptr;
    bool summaryStarted_ = false;
    std::unique_ptr<SavingsCalculator> calculator_;
    CalculationView* calculation_ = nullptr;
    std::map<int, QLabel*> calculatorTexts_;
    QRadioButton* sinceInstall_ = nullptr;
    QRadioButton* sinceReset_ = nullptr;
    QDoubleSpinBox* oneTimeCost_ = nullptr;
    QDoubleSpinBox* hourlyCost_ = nullptr;
    QLabel* currencySigns_[2] = {nullptr, nullptr};
    QPushButton* reset_ = nullptr;
    QPushButton* report_ = nullptr;
    bool calculatorStarted_ = false;
    std::unique_ptr<DailyLogPage> daily_;
    ScrollessList* dailyList_ = nullptr;
    QDateEdit* picker_ = nullptr;
    QTimer* dailyTimer_ = nullptr;
    bool dailyStarted_ = false;
    bool countedBusy_ = false;
    bool settingPicker_ = false;
};

// Today's date on this computer's clock.
LogDateTime TodayLocal();

// The window of the historical data commands and the historical view's day.
void RegisterHistDataSheet(DialogFactories& factories);

}  // namespace console
