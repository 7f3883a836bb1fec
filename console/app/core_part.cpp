/*
 * Turns the service's meter objects into a plain copy, then into the cached integer fields the
 * views read. ReadMeters copies the input, output and battery groups and three load percentages in
 * one pass. SnapshotCache::Fill picks fixed meter indexes from that copy, divides some by 100, and
 * writes kMissing where a meter is absent or not valid. Core owns the controller: SetConnection
 * and ClearConnection reset the cache whenever it changes, and Refresh and RefreshMetersOnly fill
 * it only while connected. The warning-band and scale helpers derive their limits from the cached
 * voltage bounds.
 */
#include "console/app/core_part.h"

#include "core/client/exceptions.h"

namespace console {

namespace {

std::vector<core::QVMeter> Copy(int count, core::QVMeter (core::QVMetersAndStatus::*get)(uint16_t) const,
                                const core::QVMetersAndStatus& meters) {
    std::vector<core::QVMeter> out;
    // If any getter throws, the whole group comes back empty rather than partial, so Fill keeps
    // that group's earlier values instead of mixing old and new ones.
    try {
        for (int i = 0; i < count; ++i) out.push_back((meters.*get)(static_cast<uint16_t>(i)));
    } catch (const core::ExceptionCore&) {
        out.clear();  // no record of that kind yet
    }
    return out;
}

// Scale 100: hundredths become whole units. The readings are signed (a
// discharging battery's current is below zero), so the division is too.
int32_t Scaled(const std::vector<core::QVMeter>& meters, size_t index, bool hundredths) {
    // An index beyond the copied group, or a meter not marked valid, reads as kMissing.
    if (index >= meters.size() || !meters[index].isValid()) return kMissing;
    const auto value = static_cast<int32_t>(meters[index].getValue());
    // Integer division truncates toward zero, so 23050 gives 230 and -250 gives -2.
    return hundredths ? value / 100 : value;
}

}  // namespace

MeterReadings ReadMeters(const core::QVMetersAndStatus& meters) {
    MeterReadings readings;
    readings.input = Copy(meters.getNumInputMeters(), &core::QVMetersAndStatus::getInputMeter, meters);
    readings.output = Copy(meters.getNumOutputMeters(), &core::QVMetersAndStatus::getOutputMeter, meters);
    readings.battery = Copy(meters.getNumBatteryMeters(), &core::QVMetersAndStatus::getBatteryMeter, meters);
    // All three phases are read, whatever the number of meters in the groups above.
    for (int phase = 0; phase < 3; ++phase) readings.loadPercent[phase] = meters.getLoadPercent(phase);
    return readings;
}

void SnapshotCache::Fill(const MeterReadings& r) {
    // A group is filled only when its copy is non-empty, so an empty or failed group keeps what
    // the cache already held.
    if (!r.input.empty()) {
        const auto& in = r.input;
        inVoltage = Scaled(in, 3, true);
        for (size_t i = 0; i < 3; ++i) {
            inPhaseVoltage[i] = Scaled(in, 3 + i, true);
            inLineVoltage[i] = Scaled(in, 6 + i, true);
            inPhaseValue[i] = Scaled(in, 11 + i, false);
        }
        for (size_t i = 0; i < 7; ++i) inBypassValue[i] = Scaled(in, 27 + i, true);
        inPhaseValueSingle = Scaled(in, 11, false);
        inFrequency = Scaled(in, 24, false);
        inValue16 = Scaled(in, 16, true);
        inValue21 = Scaled(in, 21, true);
        inVoltageLow = Scaled(in, 2, true);
        inVoltageHigh = Scaled(in, 1, true);
        inVoltageHigh2 = Scaled(in, 1, true);
    }
    if (!r.output.empty()) {
        const auto& out = r.output;
        outVoltage = Scaled(out, 3, true);
        for (size_t i = 0; i < 3; ++i) {
            outPhaseVoltage[i] = Scaled(out, 3 + i, true);
            outLineVoltage[i] = Scaled(out, 6 + i, true);
            outVaPhase[i] = Scaled(out, 23 + i, false);
            outPhaseValue[i] = Scaled(out, 11 + i, false);
            outWattsPhase[i] = Scaled(out, 19 + i, false);
            // The load percentages are taken only together with the output group.
            loadPercent[i] = r.loadPercent[i];
        }
        outVaSingle = Scaled(out, 23, false);
        outVaRating = Scaled(out, 22, false);
        outPhaseValueSingle = Scaled(out, 11, false);
        outFrequency = Scaled(out, 28, false);
        outWattRating = Scaled(out, 18, false);
        outVoltageLow = Scaled(out, 35, true);
        outVoltageHigh = Scaled(out, 34, true);
        outValue0 = Scaled(out, 0, true);
        // Taken even when the meter is not marked valid.
        outputMode = out.size() > 33 ? static_cast<int32_t>(out[33].getValue()) : kMissing;
    }
    if (!r.battery.empty()) {
        const auto& b = r.battery;
        batteryTime = Scaled(b, 6, false);
        batteryValue3 = Scaled(b, 3, true);
        batteryValue7 = Scaled(b, 7, true);
        batteryState = Scaled(b, 9, false);
        batteryValue5 = Scaled(b, 5, false);
        batteryTemperature = Scaled(b, 12, true);
    }
}

Core::~Core() = default;

void Core::RefreshMetersOnly(const MeterReadings& readings) {
    if (!connected_) return;
    cache_.Fill(readings);
}

void Core::Refresh(const MeterReadings& readings, int32_t timeOnBattery, int32_t onBatteryCount) {
    if (!connected_) return;
    cache_.Fill(readings);
    // The counters follow the input group: when the input copy is empty, the cached timeOnBattery
    // and onBatteryCount stay as they were.
    if (!readings.input.empty()) {
        cache_.timeOnBattery = timeOnBattery;
        cache_.onBatteryCount = onBatteryCount;
    }
}

void Core::GetBatteryTime(int& major, int& minor) const {
    if (cache_.batteryTime == kMissing) {
        major = minor = -1;
        return;
    }
    // The service packs the run time as minutes x 100 + seconds.
    major = cache_.batteryTime / 100;
    // For example, 1234 gives 12 minutes and 34 seconds.
    minor = cache_.batteryTime % 100;
}

void Core::RetireController(std::unique_ptr<core::QVController> controller) { controller.reset(); }

void Core::SetConnection(std::unique_ptr<core::QVController> controller, const ConnectionInfo& info) {
    // The old controller goes to RetireController before the new one is stored, so a derived
    // document decides when the old one ends.
    if (controller_) RetireController(std::move(controller_));
    controller_ = std::move(controller);
    connected_ = true;
    info_ = info;
    // A fresh cache, so no reading of the previous connection survives it.
    cache_ = SnapshotCache();
}

void Core::ClearConnection() {
    if (controller_) RetireController(std::move(controller_));
    connected_ = false;
    info_ = ConnectionInfo();
    cache_ = SnapshotCache();
}

int32_t Core::WarnHigh(int32_t high, int32_t low) {
    if (high == kMissing || low == kMissing) return kMissing;
    // Ten per cent of the span, truncated. Example: high 276 and low 184 give a span of 92, whose
    // 10 per cent is 9, so WarnHigh gives 267 and WarnLow gives 193.
    return high - (high - low) * 10 / 100;
}

int32_t Core::WarnLow(int32_t high, int32_t low) {
    if (high == kMissing || low == kMissing) return kMissing;
    return low + (high - low) * 10 / 100;
}

// Thirty per cent above the high bound, truncated: 276 gives 358.
int32_t Core::ScaleMax(int32_t high) { return high == kMissing ? kMissing : high * 130 / 100; }

}  // namespace console
