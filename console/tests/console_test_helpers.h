#pragma once
// What the console's tests share: the program's string table installed from
// its source file, a scripted connector, and an executor that holds jobs
// until the test runs them.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <memory>
#include <initializer_list>
#include <utility>

#include "console/app/core_manager.h"
#include "console/app/date_time_text.h"
#include "console/dialogs/log_pages.h"
#include "console/views/historical.h"
#include "console/views/event_view_presenter.h"

namespace console_test {

// Installs resources/strings.txt (checked against every use); fails the
// test when it does not load.
void InstallStrings();
// A file's bytes, none when it cannot be read.
std::vector<unsigned char> FileBytes(const std::string& path);

// A log line as the service sends it; the parameter and result belong to
// the event log's lines.
console::LogRecord LogEntry(const std::string& date, const std::string& message, int32_t parameter = 0,
                            int32_t result = 0);
// A day as the log's dates name it, at midnight.
console::LogDateTime LogDay(int year, int month, int day);

// Answers each Connect with the next scripted outcome (a failure when none
// is left) and records the requests.
class ScriptedConnector : public console::ControllerConnector {
public:
    console::ConnectOutcome Connect(const console::ConnectRequest& request) override;
    // A connected outcome without a controller object.
    static console::ConnectOutcome Connected(const std::string& host, const console::ConnectionInfo& info = {});
    static console::ConnectOutcome Failed(const std::string& host);

    std::deque<console::ConnectOutcome> outcomes;
    std::vector<console::ConnectRequest> requests;
};

// Jobs wait until RunAll.
class HeldExecutor {
public:
    console::Executor executor() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    void RunAll() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
    std::deque<std::function<void()>> jobs;
};

// Records the hints a view gets.
class RecordingView : public console::DocumentView {
public:
    void OnUpdate(unsigned hint) override { hints.push_back(hint); }
    std::vector<unsigned> hints;
};

// Offscreen tests of a live view over a document driven by a scripted
// connector: one application for the suite, the string table loaded.
class DocumentViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // Runs the worker's jobs, the document's posted tasks and notifications,
    // and Qt's pending events.
    void Settle();
    void Connect(const console::ConnectionInfo& info = {});
    static QImage Render(QWidget& widget);

    static std::unique_ptr<QApplication> app_;
    console::AppState state_;
    console::PostedMessageQueue queue_;
    ScriptedConnector connector_;
    HeldExecutor executor_;
    console::QuorvexCoreMgr document_{state_, queue_, connector_, executor_.executor()};
};

// The console's views have no meta-object of their own: a child found by
// its C++ type.
template <class View>
View* ChildOf(QWidget& widget) {
    for (QWidget* child : widget.findChildren<QWidget*>()) {
        if (auto* view = dynamic_cast<View*>(child)) return view;
    }
    return nullptr;
}

// A meter record of count meters, the given ones valid with their values.
std::vector<core::QVMeter> Meters(size_t count, std::initializer_list<std::pair<int, uint32_t>> values);

// The historical view's reading of the controller, from a list made by the
// test; failures on request.
class FakeHistorySource : public console::HistorySource {
public:
    bool IsPolling() override { return polling; }
    int OpenLog() override;
    long ReadReplaceWarningDate() override { return replaceWarning; }
    bool ReadInstallDate(long& date) override {
        date = installed;
        return hasAccumulators;
    }
    std::vector<console::HistoryLogEntry> LoadAll() override { return entries; }
    console::AnomalyReading ReadAnomalies() override;
    void Add(uint16_t event, const std::string& when) { entries.push_back({event, when}); }

    bool polling = true;
    bool failOpen = false;
    bool hasAccumulators = true;
    bool anomalyFails = false;    // no answer
    bool anomalyRefused = false;  // the service has no counters
    long replaceWarning = 0;
    long installed = 0;
    int opens = 0;
    console::AnomalyReading anomalies;
    std::vector<console::HistoryLogEntry> entries;
};

// Pins the process's time zone (a POSIX TZ text, no zone files needed) for
// a test's lifetime.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::string saved_;
    bool hadZone_ = false;
};
// Eastern time: daylight saving from the second Sunday of March.
inline constexpr char kEasternZone[] = "EST5EDT,M3.2.0,M11.1.0";

// Records what the alarm sound was asked to do.
class RecordingSound : public console::AlarmSound {
public:
    void PlayLoop(const std::string& file) override { calls.push_back("play " + file); }
    void Stop() override { calls.push_back("stop"); }
    std::vector<std::string> calls;
};

}  // namespace console_test
