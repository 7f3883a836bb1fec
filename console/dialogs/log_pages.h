#pragma once
// The log sheet's rules, without any widget: the display text of a log
// record, the order of the rows, the loading passes of a page on its
// timer, clearing the service's log and the CSV file of a log.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "console/app/date_time_text.h"
#include "console/controls/list_rows.h"
#include "console/dialogs/request_runner.h"
#include "core/objects/ups_log.h"

namespace core {
class QVController;
}

namespace console {

using LogRecord = core::QVUPSLogRecord;

// The record's message with its mail sub-command and result tokens
// replaced; a sub-command outside the table shows its number.
std::string FormatLogMessage(const LogRecord& record);
// The record's date as the console shows it; its own text when it is not
// a possible date.
std::string LogDateText(const LogRecord& record, const DateTimePictures& pictures);

// Sign of the order of two records by a column: 0 by date (dates that are
// not possible all equal, before every real date), else by message bytes.
int CompareLogRecords(const LogRecord& first, const LogRecord& second, int column);

// The order both pages share, for the whole program: the column last
// clicked and the direction every click toggles.
struct LogSortState {
    int column = 0;
    bool descending = true;
};
LogSortState& LogSort();
void SortLogRows(ListRows& rows, const std::vector<LogRecord>& records, const LogSortState& sort);

// A list holding only the loading row is emptied; any other list stays.
void DropPlaceholder(ListRows& rows, const std::string& placeholder);

// One line per record in the order loaded: date, message, CRLF; no header.
// Fields holding a comma, quote or line break are quoted (quotes doubled);
// one starting with = + - or @ gets a leading apostrophe so a spreadsheet
// shows it as text.
std::string LogCsv(const std::vector<LogRecord>& records, const DateTimePictures& pictures);
enum class FileWrite { Written, CannotOpen, WriteFailed };
FileWrite WriteWholeFile(const std::string& path, const std::string& bytes);

// The path the save box proposes: the one stored under the key, else the
// file in the install root's Export folder when it exists or can be made,
// else in the home folder.
std::string DefaultExportPath(const std::string& stored, const std::string& installRoot, const std::string& home,
                              const std::string& fileName);

enum class LogKind { Event, Battery };

// Preference keys of the last file chosen, and the first proposals.
inline constexpr char kEventFileKey[] = "kUiDefaultEventLog";
inline constexpr char kBatteryFileKey[] = "kUiDefaultBatteryLog";
// Asks the operator for the file of a log (choose gets the proposal and
// gives the path, empty when cancelled) and stores the answer under the
// log's key, so the next proposal is the same path or the first one again.
std::string ChooseExportFile(LogKind kind, const std::string& defaultName,
                             const std::function<std::string(const std::string& proposal)>& choose);
// The same for the file whose last path is stored under key.
std::string ChooseExportFile(const char* key, const std::string& defaultName,
                             const std::function<std::string(const std::string& proposal)>& choose);

// What a page asks of core; each may wait for the service and throw.
struct LogBatch {
    std::vector<LogRecord> records;  // the held records from the index asked
    bool more = false;
};
struct LogCalls {
    std::function<void()> open;                     // before the first pass; may be empty
    std::function<LogBatch(size_t from)> loadMore;  // one batch, then the records from `from`
    std::function<void()> clear;                    // the service empties its log; the held records go
    std::function<std::vector<LogRecord>()> loadAll;
};
// One loading pass of a page's timer: the batch from `from`, its outcome
// to done or failed; false, and nothing asked, while the last pass runs.
bool StartLogPass(RequestRunner& runner, const LogCalls& calls, size_t from, bool& filling,
                  std::function<void(LogBatch)> done, std::function<void(std::exception_ptr)> failed);
// Over the controller's event or battery log.
LogCalls CoreLogCalls(core::QVController* controller, LogKind kind);

// One page: loading in passes on a 500 ms timer, sorting, clearing, saving.
class LogPage {
public:
    static constexpr int kTimerMs = 500;

    LogPage(LogKind kind, LogCalls calls, RequestRunner& runner, ListRows& rows);

    // The open call, then the loading row and the timer.
    void Start();
    // The timer fired.
    void OnTimer();
    void ColumnClicked(int column);
    // After the operator confirmed: the service empties its log; the list
    // loads again.
    void ClearLog();
    // The whole log loaded, then written to path; done gets whether it was.
    void SaveTo(const std::string& path, std::function<void(bool)> done);

    LogKind kind() const { return kind_; }
    bool loaded() const { return loaded_; }
    bool timerArmed() const { return timerArmed_; }
    const std::vector<LogRecord>& records() const { return records_; }
    DateTimePictures pictures;

    // Hooks of the view.
    std::function<void(bool arm)> setTimer;
    std::function<void(bool enable)> enableButtons;
    std::function<void(const std::string& text)> showWarning;
    std::function<void(const std::string& text, bool error)> showMessage;
    std::function<void()> closeSheet;
    std::function<void()> changed;

private:
    void ShowLoading();
    void Arm(bool arm);
    void Changed();
    void Loaded();

    LogKind kind_;
    LogCalls calls_;
    RequestRunner& runner_;
    ListRows& rows_;
    std::vector<LogRecord> records_;
    bool filling_ = false;
    bool loaded_ = false;
    bool timerArmed_ = false;
};

}  // namespace console
