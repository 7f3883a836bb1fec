#include "console_test_helpers.h"

#include <gtest/gtest.h>


#include "console/app/string_table.h"

namespace console_test {

void InstallStrings() {
    std::string error;
    ASSERT_TRUE(console::InstallStringTableFile(std::string(QV_SOURCE_DIR) + "/console/resources/strings.txt", &error))
        << error;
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

}  // namespace console_test
