// The component base's process-wide transaction, and the meters and status
// rebuilt from polled records.

#include <gtest/gtest.h>

#include "core/objects/feature_component.h"
#include "core/objects/meters_and_status.h"

namespace core {
namespace {

namespace msg = protocol::msg;

// a_ and b_ are plain components, and loading_ is a component whose begin runs a load; all three
// share one transaction, which is process-wide.
class TransactionTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Leave no transaction open for the next test.
        try {
            // commit throws ExceptionInvalidOperation when no transaction is open, as the first
            // test checks, so that throw is ignored here.
            a_.commit();
        } catch (const ExceptionInvalidOperation&) {
        }
    }
    // A component whose load can fail, as a dialog's begin does.
    class Loading : public QVFeatureComponent {
    public:
        void beginTransaction() override {
            // The load runs inside beginTransactionWith; the second test shows that its throw
            // reaches the caller and leaves no transaction open.
            beginTransactionWith([this] {
                if (fail) throw ExceptionCommunicationsError(12, 89);
            });
        }
        bool fail = false;
    };
    QVFeatureComponent a_;
    QVFeatureComponent b_;
    Loading loading_;
};

TEST_F(TransactionTest, OneTransactionForTheWholeProcess) {
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
    EXPECT_THROW(a_.commit(), ExceptionInvalidOperation);
    EXPECT_THROW(a_.rollback(), ExceptionInvalidOperation);
    a_.beginTransaction();
    EXPECT_THROW(a_.beginTransaction(), ExceptionInvalidOperation);
    EXPECT_THROW(b_.beginTransaction(), ExceptionInvalidOperation);
    b_.commit();  // opened on one component, closed on another
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
    b_.beginTransaction();
    a_.rollback();
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
}

TEST_F(TransactionTest, AFailedBeginDoesNotLeaveTheTransactionOpen) {
    loading_.fail = true;
    EXPECT_THROW(loading_.beginTransaction(), ExceptionCommunicationsError);
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
    // Every later dialog can still open one.
    loading_.fail = false;
    EXPECT_NO_THROW(loading_.beginTransaction());
    EXPECT_TRUE(QVFeatureComponent::IsTransactionInProgress());
    // A begin refused because one is open leaves that one open.
    EXPECT_THROW(loading_.beginTransaction(), ExceptionInvalidOperation);
    EXPECT_TRUE(QVFeatureComponent::IsTransactionInProgress());
}

// UnicodeToAnsi stops at the first zero, so the 7-byte input gives only its 3 leading characters;
// GetModuleFolder is checked only for being non-empty and ending in a slash.
TEST(TextHooksTest, TextsAreTakenUpToTheirFirstZero) {
    EXPECT_EQ(UnicodeToAnsi(std::string("abc\0def", 7)), "abc");
    EXPECT_EQ(AnsiToUnicode("Tessaline"), "Tessaline");
    EXPECT_FALSE(GetModuleFolder().empty());
    EXPECT_EQ(GetModuleFolder().back(), '/');
}

// ---- Meters and status --------------------------------------------------------

CPollingData Polled(int32_t id) {
    // A polled record with the given id and status 0; each test sets its payload afterwards, and a
    // record with none set acts as the zeroed record of a failed poll.
    CPollingData data;
    data.SetMsgID(id);
    data.SetStatus(0);
    return data;
}

// Marks only the listed indices present, with their values; every other index keeps the record's
// default.
protocol::NIDIMeterDataType MeterRecord(std::initializer_list<std::pair<size_t, uint32_t>> valid) {
    protocol::NIDIMeterDataType record;
    for (const auto& [k, value] : valid) {
        record.valuePresent[k] = 1;
        record.values[k] = value;
    }
    return record;
}

TEST(MetersAndStatusTest, MetersBeforeAndAfterTheirFirstRecord) {
    QVMetersAndStatus meters(nullptr);
    EXPECT_EQ(meters.getNumInputMeters(), 0);
    EXPECT_THROW(meters.getInputMeter(0), ExceptionCore);
    EXPECT_THROW(meters.getOutputMeter(0), ExceptionCore);
    EXPECT_THROW(meters.getBatteryMeter(0), ExceptionCore);
    // Before any load record every phase reads kMissingPercent, and the meter getters above throw
    // ExceptionCore rather than ExceptionInvalidArgument.
    for (int phase = 0; phase < 3; ++phase) EXPECT_EQ(meters.getLoadPercent(phase), QVMetersAndStatus::kMissingPercent);
    EXPECT_EQ(meters.getMinutesToShutdown(), 0);
    EXPECT_FALSE(meters.getUPSinPowerFail());

    CPollingData input = Polled(msg::InputData);
    input.SetInputData(MeterRecord({{3, 23000}, {33, 5}}));
    meters.refresh(&input);
    // The count does not follow the valid indices: the output and battery records below give 40
    // and 13 meters with no payload set at all.
    EXPECT_EQ(meters.getNumInputMeters(), 34);
    EXPECT_EQ(meters.getInputMeter(33).getValue(), 5u);
    EXPECT_EQ(meters.getInputMeter(3).getId(), 3);
    EXPECT_NE(meters.getInputMeter(3).isValid(), 0);
    // Meter 4 exists in the list but was not present in the record, so it reads as invalid.
    EXPECT_EQ(meters.getInputMeter(4).isValid(), 0);
    EXPECT_THROW(meters.getInputMeter(34), ExceptionInvalidArgument);

    struct Case {
        int32_t id;
        int count;
        int (QVMetersAndStatus::*size)() const;
    };
    // Each case names its record id, the meter count it should give, and the count getter as a
    // member pointer.
    for (const Case& c : {Case{msg::OutputData, 40, &QVMetersAndStatus::getNumOutputMeters},
                          Case{msg::BatteryData, 13, &QVMetersAndStatus::getNumBatteryMeters}}) {
        CPollingData data = Polled(c.id);
        meters.refresh(&data);
        EXPECT_EQ((meters.*c.size)(), c.count);
    }
    EXPECT_THROW(meters.getOutputMeter(40), ExceptionInvalidArgument);
    EXPECT_THROW(meters.getBatteryMeter(13), ExceptionInvalidArgument);
}

TEST(MetersAndStatusTest, PowerFailFromTheInputRecord) {
    struct Case {
        const char* what;
        protocol::NIDIMeterDataType record;
        bool powerFail;
    };
    // The cases show these results: meter 3 at zero means power fail, even with meters 4 and 5 at
    // voltage. With meters 3 and 4 only, the zero on meter 6 decides. Meter 6 alone decides by its
    // own value. Meters 6 and 7 together, or no meters at all, give no failure.
    const Case cases[] = {
        {"one phase without voltage", MeterRecord({{3, 0}}), true},
        {"one phase with voltage", MeterRecord({{3, 23000}}), false},
        {"three phases, phase 1 without voltage", MeterRecord({{3, 0}, {4, 23000}, {5, 23000}}), true},
        {"three phases with voltage", MeterRecord({{3, 1}, {4, 1}, {5, 1}}), false},
        {"two phases fall to the alternate meter", MeterRecord({{3, 23000}, {4, 23000}, {6, 0}}), true},
        {"alternate meter with voltage", MeterRecord({{6, 12000}}), false},
        {"alternate meter without voltage", MeterRecord({{6, 0}}), true},
        {"alternates of two phases", MeterRecord({{6, 0}, {7, 0}}), false},
        {"no meters", MeterRecord({}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh object for each case, so no earlier record's meters carry over.
        QVMetersAndStatus meters(nullptr);
        CPollingData input = Polled(msg::InputData);
        input.SetInputData(c.record);
        meters.refresh(&input);
        EXPECT_EQ(meters.getUPSinPowerFail(), c.powerFail);
    }
}

TEST(MetersAndStatusTest, StatusEntriesAlarmsMinutesAndLoad) {
    QVMetersAndStatus meters(nullptr);
    protocol::NIDIGetExtendedUPSStatusType status;
    status.statusBytes[5] = 2;
    status.statusValues[5] = 1700000005;  // wire byte 120
    status.alarms[0] = 3;
    status.alarmSetTimes[0] = 1700000100;  // wire byte 180
    status.statusWord = 17;               // wire byte 504
    CPollingData data = Polled(msg::UPSStatus);
    data.SetUpsStatus(status);
    meters.refresh(&data);
    // The entry lists have fixed sizes, 20 extended entries and 80 plain ones, whatever the record
    // holds.
    ASSERT_EQ(meters.getExtStatus().size(), 20u);
    ASSERT_EQ(meters.getStatus().size(), 80u);
    EXPECT_EQ(meters.getExtStatus()[5].getSeverity(), 2);
    EXPECT_EQ(meters.getExtStatus()[5].getTime(), 1700000005);
    EXPECT_EQ(meters.getStatus()[0].getSeverity(), 3);
    EXPECT_EQ(meters.getStatus()[0].getTime(), 1700000100);
    // The status word 17 comes out as 17 minutes to shutdown.
    EXPECT_EQ(meters.getMinutesToShutdown(), 17);
    // checkUpdateStatus is true after this record and false after the empty one below.
    EXPECT_TRUE(meters.checkUpdateStatus());

    // A zeroed record (a failed poll) clears everything.
    CPollingData empty = Polled(msg::UPSStatus);
    meters.refresh(&empty);
    EXPECT_EQ(meters.getStatus()[0].getSeverity(), 0);
    EXPECT_EQ(meters.getMinutesToShutdown(), 0);
    EXPECT_FALSE(meters.checkUpdateStatus());

    protocol::NIDIUPSLoadPercentType load;
    load.loadPercent = {41, 42, 43};
    CPollingData percent = Polled(msg::UPSLoadPercent);
    percent.SetUpsLoadPercent(load);
    meters.refresh(&percent);
    EXPECT_EQ(meters.getLoadPercent(0), 41);
    EXPECT_EQ(meters.getLoadPercent(2), 43);
    // Phases outside 0 to 2 give kMissingPercent instead of throwing, unlike the meter getters.
    EXPECT_EQ(meters.getLoadPercent(3), QVMetersAndStatus::kMissingPercent);
    EXPECT_EQ(meters.getLoadPercent(-1), QVMetersAndStatus::kMissingPercent);
}

}  // namespace
}  // namespace core
