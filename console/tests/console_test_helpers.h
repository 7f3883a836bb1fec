#pragma once
// What the console's tests share: the program's string table installed from
// its source file, a scripted connector, and an executor that holds jobs
// until the test runs them.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/app/core_manager.h"
#include "console/views/event_view_presenter.h"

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

// Records what the alarm sound was asked to do.
class RecordingSound : public console::AlarmSound {
public:
    void PlayLoop(const std::string& file) override { calls.push_back("play " + file); }
    void Stop() override { calls.push_back("stop"); }
    std::vector<std::string> calls;
};

}  // namespace console_test
