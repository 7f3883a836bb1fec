/*
 * Turns core log records into list rows and CSV text, and drives a log page's loading through a
 * RequestRunner. A LogPage runs the optional open call, shows a loading row and arms its timer.
 * Each tick starts one StartLogPass that fetches records from the count already held. Each batch's
 * rows are added with their record index as key and sorted by the shared LogSort state, and the
 * timer is armed again while the batch reports more. Clearing and saving also go through the
 * runner and report failures through the view hooks. CoreLogCalls binds these calls to a
 * controller's event or battery log, and ChooseExportFile keeps the chosen path in preferences.
 */
#include "console/dialogs/log_pages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/failure_text.h"
#include "core/objects/controller.h"
#include "core/client/exceptions.h"
#include "core/objects/event_log.h"
#include "core/objects/preferences.h"
#include "core/objects/ups.h"
#include "platform/install_root.h"

namespace console {

namespace {

// The search resumes after the inserted text, so a replacement that itself contains the token is
// not replaced again: "aXb" with token "X" replaced by "XX" gives "aXXb" and stops.
void ReplaceAll(std::string& text, const std::string& token, const std::string& by) {
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size())) {
        text.replace(at, token.size(), by);
    }
}

// Seconds of a log date on one scale, for ordering only.
int64_t Moment(const LogDateTime& date) { return date.DayNumber() * 86400 + date.Seconds(); }

// The apostrophe is added before the quoting test, so it ends up inside the quotes: the field
// -5,"x" becomes "'-5,""x""" with the surrounding quotes.
std::string CsvField(std::string field) {
    if (!field.empty() && std::string("=+-@").find(field[0]) != std::string::npos) field.insert(0, "'");
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + "\"";
}

// False both when stat fails, for a missing or unreadable path, and when the path exists but is
// not a directory.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Null when there is no controller or the controller has no UPS; any kind other than Event gives
// the battery log.
core::QVUPSLog* LogOf(core::QVController* controller, LogKind kind) {
    core::QVUPS* ups = controller != nullptr ? controller->getUps() : nullptr;
    if (ups == nullptr) return nullptr;
    if (kind == LogKind::Event) return ups->getEventLog();
    return ups->getBatteryLog();
}

}  // namespace

// The record's parameter indexes consecutive string ids that start at kLogSubcommand0. An index in
// [0, kLogSubcommandCount) loads that string, and any other index prints as its number, so -1
// shows "-1". The result token becomes the succeeded text when resultFlag is nonzero and the
// failed text otherwise.
std::string FormatLogMessage(const LogRecord& record) {
    std::string text = record.messageText;
    if (text.find("$POP3SUBCOMMAND") != std::string::npos) {
        const int index = record.parameter;
        const std::string name = index >= 0 && index < static_cast<int>(ids::kLogSubcommandCount)
                                     ? LoadResString(ids::kLogSubcommand0 + static_cast<unsigned>(index))
                                     : std::to_string(index);
        ReplaceAll(text, "$POP3SUBCOMMAND", name);
    }
    if (text.find("$RESULT") != std::string::npos) {
        ReplaceAll(text, "$RESULT",
                   LoadResString(record.resultFlag != 0 ? ids::kLogResultSucceeded : ids::kLogResultFailed));
    }
    return text;
}

// A date that does not parse, or that has no local time, shows its raw text with the leading
// blanks dropped; an all-blank date gives an empty string.
std::string LogDateText(const LogRecord& record, const DateTimePictures& pictures) {
    const std::optional<LogDateTime> date = ParseLogDateTime(record.dateText);
    const std::optional<std::time_t> when = date ? LocalTimeOf(*date) : std::nullopt;
    if (!when) {
        const size_t first = record.dateText.find_first_not_of(' ');
        return first == std::string::npos ? std::string() : record.dateText.substr(first);
    }
    return FormatDateTime(*when, true, pictures);
}

// Column 0 orders by parsed date through Moment, and every other column compares the message
// bytes. Either result is reduced to -1, 0 or 1.
int CompareLogRecords(const LogRecord& first, const LogRecord& second, int column) {
    if (column != 0) {
        const int order = first.messageText.compare(second.messageText);
        return order < 0 ? -1 : order > 0 ? 1 : 0;
    }
    const std::optional<LogDateTime> a = ParseLogDateTime(first.dateText);
    const std::optional<LogDateTime> b = ParseLogDateTime(second.dateText);
    // Only a parsed, b not: 1, so unparsable dates sort before real ones when ascending. Only b
    // parsed: -1. Neither parsed: equal.
    if (!a || !b) return a ? 1 : b ? -1 : 0;
    const int64_t x = Moment(*a);
    const int64_t y = Moment(*b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// A function-local static, so both pages of every sheet share one column and direction for the
// program's life; each LogPage constructor resets only the direction.
LogSortState& LogSort() {
    static LogSortState state;
    return state;
}

// Rows carry the record index given to Add, and the comparator maps those keys back to records. A
// key outside records compares as neither before nor after. Descending order uses order > 0, so
// equal records are never swapped by the direction.
void SortLogRows(ListRows& rows, const std::vector<LogRecord>& records, const LogSortState& sort) {
    rows.Sort([&](uint32_t a, uint32_t b) {
        if (a >= records.size() || b >= records.size()) return false;
        const int order = CompareLogRecords(records[a], records[b], sort.column);
        return sort.descending ? order > 0 : order < 0;
    });
}

// Only a list of exactly one row whose first column equals the placeholder is cleared, so real
// records already shown are never removed.
void DropPlaceholder(ListRows& rows, const std::string& placeholder) {
    if (rows.size() == 1 && rows.Text(0, 0) == placeholder) rows.Clear();
}

// Records are written in the vector's order, not the page's sort order; an empty vector gives an
// empty string.
std::string LogCsv(const std::vector<LogRecord>& records, const DateTimePictures& pictures) {
    std::string bytes;
    for (const LogRecord& record : records) {
        bytes += CsvField(LogDateText(record, pictures)) + "," + CsvField(FormatLogMessage(record)) + "\r\n";
    }
    return bytes;
}

// "wb" truncates an existing file. A failed fclose also counts as WriteFailed, because buffered
// bytes are only flushed there. An empty string still creates an empty file and returns Written
// when the close succeeds.
FileWrite WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return FileWrite::CannotOpen;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    return written && closed ? FileWrite::Written : FileWrite::WriteFailed;
}

// A stored path wins whatever it holds. Otherwise the Export folder under the install root is
// used, created with mode 0755 if missing. The second IsFolder check rejects an EEXIST caused by a
// plain file of that name. With stored empty, root "/r", home "/h" and "events.csv", the result is
// "/r/Export/events.csv" when that folder exists or can be made, else "/h/events.csv", or
// "./events.csv" when home is empty.
std::string DefaultExportPath(const std::string& stored, const std::string& installRoot, const std::string& home,
                              const std::string& fileName) {
    if (!stored.empty()) return stored;
    if (!installRoot.empty()) {
        const std::string folder = installRoot + "/Export";
        if (IsFolder(folder) || (::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST)) {
            if (IsFolder(folder)) return folder + "/" + fileName;
        }
    }
    return (home.empty() ? std::string(".") : home) + "/" + fileName;
}

std::string ChooseExportFile(LogKind kind, const std::string& defaultName,
                             const std::function<std::string(const std::string& proposal)>& choose) {
    // Any kind other than Event uses the battery key.
    return ChooseExportFile(kind == LogKind::Event ? kEventFileKey : kBatteryFileKey, defaultName, choose);
}

std::string ChooseExportFile(const char* key, const std::string& defaultName,
                             const std::function<std::string(const std::string& proposal)>& choose) {
    core::QVPreferences& preferences = core::AccessCorePreferences();
    const char* home = std::getenv("HOME");
    // An unset HOME is passed as empty, so the proposal falls back to the current folder. The
    // answer is stored even when empty (cancelled), which is what makes the next proposal the
    // computed one again.
    const std::string chosen = choose(
        DefaultExportPath(preferences.Get(key, ""), platform::installRoot(), home != nullptr ? home : "", defaultName));
    // The full path is kept, so the next proposal is the same folder. A
    // name with a line break cannot be stored; the proposal stays.
    try {
        preferences.Set(key, chosen);
    } catch (const core::Exception&) {
    }
    return chosen;
}

// Only the Event kind gets an open call, and it dereferences the controller, so a null controller
// is allowed only for the other calls, which then return empty. Every call captures the raw
// controller pointer, which must outlive the returned LogCalls.
LogCalls CoreLogCalls(core::QVController* controller, LogKind kind) {
    LogCalls calls;
    if (kind == LogKind::Event) {
        calls.open = [controller] {
            PrepareEventLog(*controller);
            // The cast relies on LogOf returning the event log for LogKind::Event.
            if (auto* log = static_cast<core::QVEventLog*>(LogOf(controller, LogKind::Event))) {
                log->loadCompressSize();
            }
        };
    }
    // Core is asked for one more batch, then every record it holds from `from` on is copied. A
    // page that passes its own record count therefore receives only records it does not have yet.
    calls.loadMore = [controller, kind](size_t from) {
        LogBatch batch;
        core::QVUPSLog* log = LogOf(controller, kind);
        if (log == nullptr) return batch;
        unsigned char more = 0;
        log->loadMoreRecords(&more);
        batch.more = more != 0;
        const auto& held = log->GetLogMsgs();
        for (size_t i = from; i < held.size(); ++i) batch.records.push_back(*held[i]);
        return batch;
    };
    // The service's log is emptied first and then the held copies, so the next loadMore from 0
    // starts from nothing.
    calls.clear = [controller, kind] {
        core::QVUPSLog* log = LogOf(controller, kind);
        if (log == nullptr) return;
        log->clearLog();
        log->ClearLogMsgs();
    };
    // The call is independent of what a page has listed: it calls loadSize, then repeats
    // loadMoreRecords until core reports no more, and copies every record held. A saved file can
    // therefore contain records the list has not shown yet.
    calls.loadAll = [controller, kind] {
        std::vector<LogRecord> records;
        core::QVUPSLog* log = LogOf(controller, kind);
        if (log == nullptr) return records;
        if (kind == LogKind::Event) PrepareEventLog(*controller);
        log->loadSize();
        unsigned char more = 1;
        while (more != 0) log->loadMoreRecords(&more);
        for (const auto& record : log->GetLogMsgs()) records.push_back(*record);
        return records;
    };
    return calls;
}

// The column last clicked is kept from the shared state; only the direction returns to descending.
LogPage::LogPage(LogKind kind, LogCalls calls, RequestRunner& runner, ListRows& rows)
    : kind_(kind), calls_(std::move(calls)), runner_(runner), rows_(rows) {
    // Every new page shows the newest entries first again.
    LogSort().descending = true;
}

// Without an open call, loading starts at once. Otherwise the buttons stay off while open runs in
// the runner, and the loading row and timer start only after it succeeds. A failure warns and
// closes the whole sheet.
void LogPage::Start() {
    auto begin = [this] {
        ShowLoading();
        Arm(true);
    };
    if (!calls_.open) {
        begin();
        return;
    }
    if (enableButtons) enableButtons(false);
    runner_.Run(
        calls_.open, begin,
        [this](std::exception_ptr failure) {
            if (showWarning) showWarning(FailureText(failure));
            if (closeSheet) closeSheet();
        },
        LoadResString(ids::kLogReading));
}

// loaded_ stays false and the buttons stay off until a pass ends with no more records or fails.
void LogPage::ShowLoading() {
    rows_.Clear();
    rows_.Add({LoadResString(ids::kLogLoading), std::string()});
    loaded_ = false;
    if (enableButtons) enableButtons(false);
    Changed();
}

// timerArmed_ records the request even when no setTimer hook is set.
void LogPage::Arm(bool arm) {
    timerArmed_ = arm;
    if (setTimer) setTimer(arm);
}

void LogPage::Changed() {
    if (changed) changed();
}

void LogPage::Loaded() {
    loaded_ = true;
    Arm(false);
    if (enableButtons) enableButtons(true);
}

// filling belongs to the caller and is captured by reference, so it must outlive the request. It
// is reset before done or failed runs, so either may start the next pass. A call while a pass is
// in flight returns false and sends nothing to the runner.
bool StartLogPass(RequestRunner& runner, const LogCalls& calls, size_t from, bool& filling,
                  std::function<void(LogBatch)> done, std::function<void(std::exception_ptr)> failed) {
    if (filling) return false;
    filling = true;
    runner.Run<LogBatch>(
        [load = calls.loadMore, from] { return load(from); },
        [&filling, done = std::move(done)](LogBatch batch) {
            filling = false;
            done(std::move(batch));
        },
        [&filling, failed = std::move(failed)](std::exception_ptr failure) {
            filling = false;
            failed(failure);
        });
    return true;
}

// The view's timer is single-shot, so it is no longer armed once this runs. Passing
// records_.size() makes each pass continue after the records already held.
void LogPage::OnTimer() {
    timerArmed_ = false;
    const bool started = StartLogPass(
        runner_, calls_, records_.size(), filling_,
        [this](LogBatch batch) {
            DropPlaceholder(rows_, LoadResString(ids::kLogLoading));
            for (LogRecord& record : batch.records) {
                // The position in records_ becomes the row's key, so SortLogRows can find the
                // record behind each row.
                const auto index = static_cast<uint32_t>(records_.size());
                rows_.Add({LogDateText(record, pictures), FormatLogMessage(record)}, index);
                records_.push_back(std::move(record));
            }
            // More records arm the timer for the next pass; the last batch calls Loaded, which
            // stops the timer and enables the buttons. All rows are sorted again after every
            // batch.
            if (batch.more) Arm(true);
            else Loaded();
            SortLogRows(rows_, records_, LogSort());
            Changed();
        },
        [this](std::exception_ptr failure) {
            // What was listed stays; the operator may save it.
            DropPlaceholder(rows_, LoadResString(ids::kLogLoading));
            Loaded();
            if (showWarning) showWarning(FailureText(failure));
            Changed();
        });
    // No pass started because one is still in flight. The timer stays off, and that pass's done
    // callback arms it again if more records remain.
    if (!started) Arm(false);
}

// Every click toggles the direction, even when it changes the column. Right after a page is made,
// the first click gives ascending order and a second click on the same column gives descending
// order.
void LogPage::ColumnClicked(int column) {
    LogSortState& sort = LogSort();
    sort.column = column;
    sort.descending = !sort.descending;
    SortLogRows(rows_, records_, sort);
    Changed();
}

// The list keeps its rows until the clear succeeds. Then the held records go and loading starts
// again from index 0. A failure closes the sheet, as a failed open does.
void LogPage::ClearLog() {
    runner_.Run(
        calls_.clear,
        [this] {
            records_.clear();
            ShowLoading();
            Arm(true);
        },
        [this](std::exception_ptr failure) {
            if (showWarning) showWarning(FailureText(failure));
            if (closeSheet) closeSheet();
        },
        LoadResString(ids::kLogReading));
}

// The full log is loaded in the runner and the file is written in the success callback. The
// message is an error for CannotOpen or WriteFailed and information otherwise. done receives true
// only for Written, and false when loading throws. The callbacks capture this, so the page must
// outlive the request.
void LogPage::SaveTo(const std::string& path, std::function<void(bool)> done) {
    runner_.Run<std::vector<LogRecord>>(
        calls_.loadAll,
        [this, path, done](std::vector<LogRecord> records) {
            const FileWrite result = WriteWholeFile(path, LogCsv(records, pictures));
            if (showMessage) {
                if (result == FileWrite::CannotOpen) showMessage(LoadResString(ids::kLogOpenFailed), true);
                else if (result == FileWrite::WriteFailed) showMessage(LoadResString(ids::kLogWriteFailed), true);
                else showMessage(LoadResString(ids::kLogExported), false);
            }
            if (done) done(result == FileWrite::Written);
        },
        [this, done](std::exception_ptr failure) {
            if (showWarning) showWarning(FailureText(failure));
            if (done) done(false);
        },
        LoadResString(ids::kLogReading));
}

}  // namespace console
