#include "console_test_helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "console/app/string_table.h"
#include "core/exceptions.h"

namespace console_test {

void InstallStrings() {
    std::ifstream file(std::string(QV_SOURCE_DIR) + "/console/resources/strings.txt", std::ios::binary);
    ASSERT_TRUE(file) << "console/resources/strings.txt is missing";
    std::stringstream text;
    text << file.rdbuf();
    console::StringTable table;
    std::string error;
    ASSERT_TRUE(table.Parse(text.str(), &error)) << error;
    const auto problems = table.Check(console::ConsoleStringUses(), console::ConsoleStringUseCount());
    ASSERT_TRUE(problems.empty()) << problems.front();
    console::InstallStringTable(table);
}

console::ConnectOutcome ScriptedConnector::Connect(const console::ConnectRequest& request) {
    requests.push_back(request);
    if (outcomes.empty()) return Failed(request.host);
    console::ConnectOutcome outcome = std::move(outcomes.front());
    outcomes.pop_front();
    return outcome;
}

console::ConnectOutcome ScriptedConnector::Connected(const std::string& host, const console::ConnectionInfo& info) {
    console::ConnectOutcome outcome;
    outcome.connected = true;
    outcome.host = host;
    outcome.info = info;
    if (outcome.info.address.empty()) outcome.info.address = host;
    return outcome;
}

console::ConnectOutcome ScriptedConnector::Failed(const std::string& host) {
    console::ConnectOutcome outcome;
    outcome.host = host;
    outcome.failure = "no answer";
    return outcome;
}

int FakeHistorySource::OpenLog() {
    ++opens;
    if (failOpen) throw core::ExceptionCommunicationsError(12, 1);
    return static_cast<int>(entries.size());
}

console::AnomalyReading FakeHistorySource::ReadAnomalies() {
    if (anomalyFails) throw core::ExceptionCommunicationsError(12, 2);
    if (anomalyRefused) throw core::ExceptionCore();
    return anomalies;
}

}  // namespace console_test
