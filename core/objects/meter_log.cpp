/*
 * Reads the graphical meter log from the service in blocks and turns each entry into a record: a
 * time plus per-phase voltages and loads, the battery voltage and the frequency, scaled down from
 * hundredths. GetGraphicalLogData walks forward from a start time, each time asking for entries
 * after the last time seen. Polling stays suspended for the whole walk. Each record is marked with
 * the power-failure state carried over from earlier entries. cancelRequested_ is cleared when a
 * walk starts and checked before each block.
 */
#include "core/objects/meter_log.h"

namespace core {

namespace {

// Meter values come in hundredths.
constexpr int32_t kScale = 100;
// Entry i's values start at index 2 + i × kValuesPerEntry, after these two header values.
constexpr size_t kHeaderValues = 2;  // service time, entry count

// Reads the wire's unsigned value as signed, so negative readings and markers keep their sign.
int32_t Signed(uint32_t value) { return static_cast<int32_t>(value); }

}  // namespace

QVMeterLogRecord::QVMeterLogRecord(long time, long inputVoltage1, long outputVoltage1, long batteryVoltage,
                                   long outputFrequency, long outputLoad1, long inputVoltage2, long outputVoltage2,
                                   long outputLoad2, long inputVoltage3, long outputVoltage3, long outputLoad3) {
    setTime(time);
    setInputVoltage(inputVoltage1, 1);
    setInputVoltage(inputVoltage2, 2);
    setInputVoltage(inputVoltage3, 3);
    setOutputVoltage(outputVoltage1, 1);
    setOutputVoltage(outputVoltage2, 2);
    setOutputVoltage(outputVoltage3, 3);
    setBatteryVoltage(batteryVoltage);
    setOutputFrequency(outputFrequency);
    setOutputLoad(outputLoad1, 1);
    setOutputLoad(outputLoad2, 2);
    setOutputLoad(outputLoad3, 3);
}

QVMeterLog::QVMeterLog(SafeCommunication* communication) : communication_(communication) {}

int QVMeterLog::getCurrentGraphicalData(long from, long to) {
    clearList();
    const NIDIDumpLogRecExtendedDataType last = GetGraphicalLogData(from, to);
    // Returns the entry count of the last block read, not the total loaded.
    return static_cast<int>(last.values[NIDIDumpLogRecExtendedData::kCountValue]);
}

NIDIDumpLogRecExtendedDataType QVMeterLog::GetGraphicalLogData() {
    if (communication_ == nullptr) throw ExceptionInvalidOperation();
    // Covers everything from time 0 up to the engine clock's current wall seconds.
    return GetGraphicalLogData(0, static_cast<long>(communication_->GetEngine().clock().wallSeconds()));
}

NIDIDumpLogRecExtendedDataType QVMeterLog::GetGraphicalLogData(long from, long to) {
    cancelRequested_.store(false);
    NIDIDumpLogRecExtendedDataType reply{};
    if (communication_ == nullptr) throw ExceptionInvalidOperation();
    PollingSuspender hold(communication_);
    NIDIDumpLogRecExtendedData block;
    bool more = true;
    bool powerFailure = false;
    while (from <= to && more && !cancelRequested_.load()) {
        NIDIDumpLogRecExtendedDataType request{};
        // Asks from one past the last time seen, so the entry at that time is not returned again.
        request.values[0] = static_cast<uint32_t>(from + 1);
        request.values[1] = kEntriesPerBlock;
        block.SetData(request);
        block.ConstructGetMsg();
        communication_->SendAndGetMessage(block, false);
        reply = block.GetData();
        const uint32_t count = reply.values[NIDIDumpLogRecExtendedData::kCountValue];
        if (count == 0) break;
        const long before = from;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t* v = &reply.values[kHeaderValues + i * NIDIDumpLogRecExtendedData::kValuesPerEntry];
            // Integer division truncates toward zero: 23456 gives 234 and -150 gives -1.
            auto meter = [&](size_t k) { return static_cast<long>(Signed(v[k]) / kScale); };
            // Values 1–3 are the input voltages of phases 1–3, 4–6 the output voltages, 7 the
            // battery voltage, 8 the frequency and 9–11 the loads.
            auto record = std::make_unique<QVMeterLogRecord>(Signed(v[0]), meter(1), meter(4), meter(7), meter(8),
                                                             meter(9), meter(2), meter(5), meter(10), meter(3),
                                                             meter(6), meter(11));
            const int32_t marker = Signed(v[1]);
            if (marker == kLogTurnedOff) record->logTurnedOff = 1;
            if (marker == kPowerFailure) powerFailure = true;
            // A power failure stays marked on the following records until a restore, a log start
            // or any positive marker arrives.
            if (marker == kPowerRestored || marker == kLogStarted || marker > 0) powerFailure = false;
            record->inPowerFailure = powerFailure ? 1 : 0;
            records_.push_back(std::move(record));
            from = Signed(v[0]);
            // Stops the walk after the entry at time to or after a short block; the rest of the
            // current block is still read.
            if (from == to || count < kEntriesPerBlock) more = false;
        }
        // A block whose times do not move past the start would be asked for
        // again and again.
        if (from <= before) more = false;
    }
    return reply;
}

void QVMeterLog::ClearGraphicalLogData() {
    if (communication_ == nullptr) throw ExceptionInvalidOperation();
    NIDIDumpLogClear clear;
    clear.ConstructSetMsg();
    // The local list is emptied only after the clear request returns.
    communication_->SendAndGetMessage(clear, true);
    clearList();
}

}  // namespace core
