/*
 * Builds the fixtures the console tests share: record and date builders, a connector that replays
 * queued outcomes and records every request, a suite fixture that owns one offscreen QApplication
 * and settles the document, a history source whose failures are switched by flags, and a guard
 * that sets TZ and later restores it. Tests must queue connector outcomes before starting the
 * document, because Connect only takes what is already queued and answers with a failure
 * otherwise.
 */
#include "console_test_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_table.h"
#include "core/client/exceptions.h"

namespace console_test {

console::LogRecord LogEntry(const std::string& date, const std::string& message, int32_t parameter, int32_t result) {
    console::LogRecord record;
    record.dateText = date;
    record.messageText = message;
    record.parameter = parameter;
    record.resultFlag = result;
    return record;
}

console::LogDateTime LogDay(int year, int month, int day) {
    console::LogDateTime d;
    d.year = year;
    d.month = month;
    d.day = day;
    return d;
}

// An unreadable file leaves the stream failed, so the range is empty and the result has no bytes.
std::vector<unsigned char> FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // The braced end argument is a default-constructed istreambuf_iterator, the end-of-stream
    // marker.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

void InstallStrings() {
    std::string error;
    // A failed ASSERT here returns only from this function, so a caller that must stop checks
    // HasFatalFailure.
    ASSERT_TRUE(console::InstallStringTableFile(std::string(QV_SOURCE_DIR) + "/console/resources/strings.txt", &error))
        << error;
}

// Every request is recorded, including ones answered with a failure; outcomes are used in the
// order they were queued.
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

std::unique_ptr<QApplication> DocumentViewTest::app_;

void DocumentViewTest::SetUpTestSuite() {
    // The platform must be chosen before the QApplication exists, or a display would be needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // These are static because QApplication keeps references to argc and argv for its whole
    // lifetime.
    static int argc = 1;
    static char name[] = "console_view_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    std::string error;
    ASSERT_TRUE(console::LoadConsoleStrings(&error)) << error;
}

void DocumentViewTest::TearDownTestSuite() { app_.reset(); }

// Each call is a single pass: jobs or messages queued by handlers during the drain wait for the
// next Settle, which is why tests settle twice.
void DocumentViewTest::Settle() {
    executor_.RunAll();
    queue_.Drain([&](const console::PostedMessage& m) {
        if (m.id == console::msg::kRunTask) m.task();
        else if (m.id == console::msg::kCoreNotification) document_.HandleNotification(m);
    });
    QApplication::processEvents();
}

void DocumentViewTest::Connect(const console::ConnectionInfo& info) {
    connector_.outcomes.push_back(ScriptedConnector::Connected("10.0.0.5", info));
    document_.Start();
    Settle();
}

QImage DocumentViewTest::Render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_RGB32);
    // Magenta marks any pixel the widget leaves unpainted.
    image.fill(Qt::magenta);
    widget.render(&image);
    return image;
}

// Indices not listed stay default-constructed, and each listed index must be below count;
// Meters(13, {{6, 3000}}) gives 13 meters with only entry 6 built from 6 and 3000.
std::vector<core::QVMeter> Meters(size_t count, std::initializer_list<std::pair<int, uint32_t>> values) {
    std::vector<core::QVMeter> meters(count);
    for (const auto& [index, value] : values)
        meters[static_cast<size_t>(index)] = core::QVMeter(static_cast<uint16_t>(index), 1, value);
    return meters;
}

int FakeHistorySource::OpenLog() {
    ++opens;
    // opens is counted before the throw, so failed attempts are counted too.
    if (failOpen) throw core::ExceptionCommunicationsError(12, 1);
    return static_cast<int>(entries.size());
}

console::AnomalyReading FakeHistorySource::ReadAnomalies() {
    // When both flags are set, the communications error is thrown, not the refusal.
    if (anomalyFails) throw core::ExceptionCommunicationsError(12, 2);
    if (anomalyRefused) throw core::ExceptionCore();
    return anomalies;
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    hadZone_ = old != nullptr;
    // The old value is copied because setenv may invalidate the pointer getenv returned.
    if (hadZone_) saved_ = old;
    setenv("TZ", zone, 1);
    // tzset makes the new zone apply to later local-time conversions.
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (hadZone_) {
        setenv("TZ", saved_.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    // Without tzset the C library could keep converting with the test's zone.
    tzset();
}

}  // namespace console_test
