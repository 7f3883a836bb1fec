/*
 * Checks both event logs through the EventLog interface. The memory log keeps each report's level
 * and text in call order, and the syslog log must take text containing % as plain text.
 */
#include "platform/syslog_log.h"

#include <gtest/gtest.h>

namespace {

using platform::EventLevel;

TEST(MemoryEventLog, KeepsEveryReportInOrder) {
    platform::MemoryEventLog log;
    platform::EventLog& sink = log;
    sink.report(EventLevel::Error, "SERVICE ERROR: no window rules");
    sink.report(EventLevel::Information, "Communication established");
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, EventLevel::Error);
    EXPECT_EQ(entries[0].text, "SERVICE ERROR: no window rules");
    EXPECT_EQ(entries[1].level, EventLevel::Information);
}

TEST(SyslogEventLog, TakesTextWithFormatCharactersAsPlainText) {
    // A UPS model name such as this must not be read as a format.
    platform::SyslogEventLog log("qv-platform-test");
    // Only finishing without a crash is checked, since the test does not read the system log back.
    log.report(EventLevel::Warning, "model %s%s%n%x");
    SUCCEED();
}

}  // namespace
