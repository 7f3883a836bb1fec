#pragma once
// What the console's tests share: the program's string table installed from
// its source file, a scripted connector, and an executor that holds jobs
// until the test runs them.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/app/core_manager.h"
#include "console/views/historical.h"

namespace console_test {

// Installs resources/strings.txt (checked against every use); fails the
// test when it does not load.
void InstallStrings();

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

}  // namespace console_test
