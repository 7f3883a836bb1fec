// The settings dialogs' presenters and their core sources against the real
// service driving the simulated UPS (battery dates, log retention, data
// collection, read back fresh), and against a scripted service whose
// answers carry a failure result: the failure is reported, never taken for
// settings read or stored.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

#include "console/dialogs/controller_preferences.h"
#include "console/dialogs/data_collection.h"
#include "console/dialogs/failure_text.h"
#include "console_smoke_helpers.h"
#include "core/client/exceptions.h"
#include "core/objects/controller.h"
#include "core/objects/counters.h"
#include "core/objects/data_collection.h"
#include "fake_nidi_server.h"
#include "platform/clock.h"
#include "voltsentinel_harness.h"

namespace {

using namespace console;
namespace msg = protocol::msg;

constexpr const char* kService = "127.0.0.1";

// The dates are local midnights: the test pins the zone (Eastern, with
// daylight saving) so that the expected seconds are fixed.
class PreferencesServiceTest : public core_test::ServiceWithUpsTest {
protected:
    static void SetUpTestSuite() { console_smoke::InstallConsoleStrings(); }
    // The zone is set and applied with tzset before the base SetUp and before any date is
    // converted, so every local-time conversion in the test uses it; the prior TZ, or its absence,
    // is kept for TearDown.
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        savedZone_ = zone != nullptr ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        tzset();
        core_test::ServiceWithUpsTest::SetUp();
        // After a fatal failure in the base SetUp no controller is made, and gtest then skips the
        // test body, so the body never sees a null controller_.
        if (HasFatalFailure()) return;
        controller_.reset(core::NewController(kService, nullptr, nullptr));
        ASSERT_NE(controller_, nullptr);
    }
    // The controller is dropped before the base TearDown, so it is gone before the service it
    // talks to; TZ is put back last and applied with tzset, or unset when it had no value, so
    // later tests see the zone they began with.
    void TearDown() override {
        controller_.reset();
        core_test::ServiceWithUpsTest::TearDown();
        if (savedZone_) setenv("TZ", savedZone_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::unique_ptr<core::QVController> controller_;
    std::optional<std::string> savedZone_;
};

TEST_F(PreferencesServiceTest, BatteryDatesAreSentAsLocalMidnightsAndReadBackFresh) {
    core::QVBatteryReplaceDate* component = controller_->getBatteryReplaceDate();
    ASSERT_NE(component, nullptr);
    // Write takes the replacement and warning dates in seconds; a warning of 0 is what reads back
    // as no warning date.
    auto source = CoreBatteryDatesSource(*component);
    source->Write({LocalMidnight({2026, 1, 15}), 0});

    BatteryPagePresenter page;
    // The presenter is loaded from a read made after the write, so what it shows comes from the
    // service.
    page.Loaded(source->Read());
    EXPECT_EQ(page.replaceDate(), (CalendarDate{2026, 1, 15}));
    EXPECT_FALSE(page.hasWarning());
    EXPECT_EQ(page.warningDate(), page.replaceDate()) << "no warning date: the replacement date shows";
    EXPECT_FALSE(page.ToWrite(page.replaceDate(), page.warningDate())) << "unchanged: nothing sent";
    EXPECT_FALSE(page.ToWrite(page.replaceDate(), {2027, 3, 1})) << "a warning date that is none stays none";

    // Only the replacement date changes; the warning passed is the shown one, equal to the
    // replacement date, yet the read below finds 0 stored for it.
    const auto write = page.ToWrite({2026, 7, 4}, page.warningDate());
    ASSERT_TRUE(write);
    source->Write(*write);
    // A second component on the same channel loads the date, so the check does not rest on what
    // component holds.
    core::QVBatteryReplaceDate fresh(&controller_->GetChannel());
    fresh.loadDate();
    EXPECT_EQ(fresh.GetBatteryReplaceDate(), 1783137600L) << "midnight of 4 July 2026, summer time";
    EXPECT_EQ(fresh.GetBatteryReplaceWarningDate(), 0L) << "0 stored again";
}

TEST_F(PreferencesServiceTest, RetentionAndCollectionAreWrittenAndReadBack) {
    auto source = CoreDataCollectionSource(*controller_);
    ASSERT_NE(source, nullptr);
    DataCollectionPresenter dialog;
    dialog.Loaded(source->Read());
    ASSERT_TRUE(dialog.secondPeriodEnabled()) << "the simulated UPS keeps data logs";
    // Periods are years, months and days; this one is stored as 400 days and reads back below as
    // the same 1 year, 1 month and 5 days.
    dialog.SetPeriod(0, {1, 1, 5});
    dialog.SetPeriod(1, {200, 0, 0});
    dialog.SetCollecting(true);
    dialog.SetInterval(1);
    dialog.SetDaysKept(1);
    // ToWrite is empty when nothing changed; its fields reach the service in two writes, retention
    // then collection.
    const auto write = dialog.ToWrite();
    ASSERT_TRUE(write);
    source->WriteRetention(write->firstRetainDays, write->secondRetainDays);
    source->WriteCollection(write->interval, write->daysKept);

    const DataCollectionSettings read = CoreDataCollectionSource(*controller_)->Read();
    EXPECT_EQ(read.firstRetainDays, 400);
    EXPECT_EQ(read.secondRetainDays, 65535) << "200 years held to 16 bits";
    EXPECT_EQ(read.interval, 1u);
    EXPECT_EQ(read.daysKept, 1u);
    DataCollectionPresenter again;
    again.Loaded(read);
    EXPECT_EQ(again.period(0).years, 1);
    EXPECT_EQ(again.period(0).months, 1);
    EXPECT_EQ(again.period(0).days, 5);
    // The expected estimate is twice the bytes per day the service reported, in whole kilobytes,
    // since the division by 1024 is on integers.
    EXPECT_EQ(again.EstimateKb(), 2LL * read.bytesPerDay / 1024);
    EXPECT_FALSE(again.ToWrite()) << "OK without a change writes nothing";
}

// A service that answers the settings' reads (or, with readsAnswered, only
// their writes) with the given result.
class RefusingService {
public:
    // The server runs on a virtual clock, and the controller gets that clock and the server's port
    // for both of its ports, so every request on its channel reaches this responder.
    RefusingService(uint8_t result, bool readsAnswered) : server_(clock_, core_test::kFakeServiceIp) {
        server_.SetResponder([result, readsAnswered](const core_test::ReceivedDatagram& request)
                                 -> std::vector<core_test::ScriptedReply> {
            // The two refusable reads carry a zeroed payload of their own type, so that when
            // answered with 0 they can be parsed; any request not listed gets 0 with no payload.
            switch (request.id()) {
            case msg::BatteryReplaceDateGet:
                return {{core_test::MakeReplyDatagram(request.id(), readsAnswered ? 0 : result,
                                                      core_test::PayloadOf(protocol::NIDIBatteryReplaceDateDataType{}))}};
            case msg::DumpLogCfgGet:
                return {{core_test::MakeReplyDatagram(request.id(), readsAnswered ? 0 : result,
                                                      core_test::PayloadOf(protocol::NIDIDumpLogCfgDataType{}))}};
            case msg::TimeToRetainLogsGet:
                // The retention read always answers 0, so a failing collection->Read can only come
                // from the dump configuration read.
                return {{core_test::MakeReplyDatagram(request.id(), 0, {0, 0, 0, 0})}};
            case msg::BatteryReplaceDateSet:
            case msg::DumpLogCfgSet: return {{core_test::MakeReplyDatagram(request.id(), result)}};
            default: return {{core_test::MakeReplyDatagram(request.id(), 0)}};
            }
        });
    }
    bool ok() const { return server_.ok(); }
    core::QVController& controller() { return light_; }

private:
    // Members are built in declaration order: the server needs the clock and the controller needs
    // the server's port, so this order must stay.
    platform::VirtualClock clock_{1700000000, 30};
    core_test::FakeNidiServer server_;
    core::QVController light_{core_test::kFakeServiceAddress, {&clock_, server_.port(), server_.port()}};
};

// What a dialog shows for the call's failure; empty when it did not fail.
template <class Call>
std::string Shown(Call call, int& result) {
    // Only core::Exception is caught; result takes FailedResult of it and the text is made from
    // the exception in flight. A call that does not throw leaves result as the caller set it.
    try {
        call();
    } catch (const core::Exception& failure) {
        result = FailedResult(failure);
        return FailureText(std::current_exception());
    }
    return {};
}

TEST(PreferencesRefusedTest, ARefusedReadOrWriteIsShownNeverTakenForDone) {
    console_smoke::InstallConsoleStrings();
    for (const uint8_t result : {1, 3, 7, 8, 11}) {
        for (const bool readsAnswered : {false, true}) {
            SCOPED_TRACE(testing::Message() << "result " << int(result) << (readsAnswered ? ", writes" : ", reads"));
            RefusingService service(result, readsAnswered);
            ASSERT_TRUE(service.ok());
            core::SafeCommunication& channel = service.controller().GetChannel();
            core::QVBatteryReplaceDate dates(&channel);
            core::QVDumpLog dump(&channel);
            core::QVTimeToRetainLogs retain(&channel);
            auto battery = CoreBatteryDatesSource(dates);
            auto collection = CoreDataCollectionSource(retain, dump, [] { return true; });
            // The expected text is made from a refusal with the same result, so the check compares
            // against what a refusal shows, not a fixed string.
            const core::ExceptionRefused expected(result, 0);
            const std::string text = FailureText(std::make_exception_ptr(expected));
            std::vector<std::function<void()>> calls;
            // With the reads answered only the writes can be refused, so they are the calls tried;
            // otherwise the two reads are.
            if (readsAnswered) {
                calls = {[&] { battery->Write({LocalMidnight({2026, 1, 15}), 0}); },
                         [&] { collection->WriteCollection(5, 7); }};
            } else {
                calls = {[&] { battery->Read(); }, [&] { collection->Read(); }};
            }
            for (const auto& call : calls) {
                // -1 stays when no core::Exception was thrown, so a call that succeeded fails the
                // result check as well as the text check.
                int shownResult = -1;
                EXPECT_EQ(Shown(call, shownResult), text);
                EXPECT_EQ(shownResult, result);
            }
        }
    }
}

}  // namespace
