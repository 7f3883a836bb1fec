#pragma once
// The log sheet: the controller's event log and, when it keeps one, its
// battery test log, each on a page that loads in the background, sorts by
// either column, clears the service's log and saves it as a CSV file. The
// sheet's Clear and Save-as buttons act on the page shown.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/dialogs/dialog_base_qt.h"
#include "console/dialogs/dialog_opener_qt.h"
#include "console/dialogs/log_pages.h"

class QPushButton;
class QTimer;

namespace console {

class ScrollessList;

class LogSheet : public QVPropertySheet {
public:
    static constexpr unsigned kEventTemplate = 1033;
    static constexpr unsigned kBatteryTemplate = 1034;
    static constexpr int kDateColumnWidth = 140;
    static constexpr char kEventFileName[] = "events.csv";
    static constexpr char kBatteryFileName[] = "battery.csv";

    // calls: one per page, the battery page's only when the controller
    // keeps that log.
    LogSheet(std::vector<LogCalls> calls, bool readOnly, const std::string& caption, DialogHost& host,
             QWidget* parent = nullptr, int firstPage = 0);
    ~LogSheet() override;

    int pageCount() const { return static_cast<int>(pages_.size()); }
    LogPage& page(int index) { return *pages_[static_cast<size_t>(index)]->presenter; }
    ScrollessList* list(int index) const { return pages_[static_cast<size_t>(index)]->list; }
    QPushButton* clearButton() const { return clear_; }
    QPushButton* saveButton() const { return save_; }
    void ClearActive();
    void SaveActive();

    // Asked of the operator; tests script them.
    std::function<bool(const std::string& question)> confirm;
    std::function<std::string(const std::string& proposal)> chooseFile;
    std::function<void(const std::string& text, bool error)> showMessage;
    std::function<void(const std::string& text)> showWarning;

private:
    struct Page {
        ScrollessList* list = nullptr;
        QTimer* timer = nullptr;
        std::unique_ptr<LogPage> presenter;
        bool started = false;
        bool countedBusy = false;  // among the host's busy requests while loading
    };
    void CountBusy(Page& page, bool busy);
    void PageShown(int index);
    void EnableButtons(bool enable);

    bool readOnly_;
    DialogHost& host_;
    std::unique_ptr<RequestRunner> runner_;
    std::vector<std::unique_ptr<Page>> pages_;
    QPushButton* clear_ = nullptr;
    QPushButton* save_ = nullptr;
};

// The boxes of an export: the save box, its outcome and the shared warning.
void UseMessageBoxes(QWidget* owner, std::function<std::string(const std::string&)>& chooseFile,
                     std::function<void(const std::string&, bool)>& showMessage,
                     std::function<void(const std::string&)>& showWarning);

// The window of the logs command.
void RegisterLogSheet(DialogFactories& factories);

}  // namespace console
