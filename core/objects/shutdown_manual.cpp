/*
 * Turns the operator's immediate shutdown requests and the two global shutdown preferences into
 * service records. QVShutdownManual keeps one reusable record for each shutdown kind, fills it,
 * and sends it with a timed exchange. QVGlobalShutdownPrefs reads both preferences from one 16-bit
 * value, keeps saved copies for rollback, and writes both back in a single record. Each exchange
 * returns quietly when its message cannot be built and throws when the service refuses.
 */
#include "core/objects/shutdown_manual.h"

namespace core {

namespace {

// Each flag travels inverted: 1 means "do not shut down".
uint8_t Inverted(bool shutdown) { return shutdown ? 0 : 1; }

}  // namespace

QVShutdownManual::QVShutdownManual(SafeCommunication* channel) : QVFeatureComponent(channel) {}
QVShutdownManual::~QVShutdownManual() = default;

void QVShutdownManual::Send(NIDIBase& record) {
    // A message that cannot be built sends nothing and raises nothing.
    if (!record.ConstructSetMsg()) return;
    requireChannel().SendAndGetMessageTimed(record, kTimeoutSeconds, 1, true);
    // A refused shutdown must never look like one under way.
    ThrowIfRefused(record);
}

void QVShutdownManual::DoShortShutdown(int segment, int timeValue) {
    NIDIShutdownShortDataType data{};
    // The segment travels in the offDelay field and the time value in restartDelay, each narrowed
    // to 16 bits.
    data.offDelay = static_cast<uint16_t>(segment);
    data.restartDelay = static_cast<uint16_t>(timeValue);
    short_.SetData(data);
    Send(short_);
}

void QVShutdownManual::DoLongShutdown(int segment, int timeValue) {
    NIDIShutdownLongDataType data{};
    data.offDelay = static_cast<uint16_t>(segment);
    data.restartDelay = static_cast<uint16_t>(timeValue);
    long_.SetData(data);
    Send(long_);
}

void QVShutdownManual::DoPermShutdown(int segment) {
    NIDIShutdownPermDataType data{};
    data.offDelay = static_cast<uint16_t>(segment);
    perm_.SetData(data);
    Send(perm_);
}

QVGlobalShutdownPrefs::QVGlobalShutdownPrefs(SafeCommunication* channel) : QVFeatureComponent(channel) {}
QVGlobalShutdownPrefs::~QVGlobalShutdownPrefs() = default;

void QVGlobalShutdownPrefs::getGlobalShutdownPrefs() {
    NIDIGlobalShutdownPrefsData record;
    record.SetData(0);
    if (!record.ConstructGetMsg()) return;
    requireChannel().SendAndGetMessage(record, true);
    ThrowIfRefused(record);
    const uint16_t value = record.GetData();
    // The low byte holds the operating system flag and the high byte the inverter flag, with 0
    // meaning shut down: 0x0100 reads as shut down the OS and keep the inverter running.
    const uint8_t system = static_cast<uint8_t>(value & 0xFF);
    const uint8_t inverter = static_cast<uint8_t>(value >> 8);
    // On 0xFF, both the current values and their saved copies stay as they were.
    if (inverter == kNotInitialized) {
        initialized_ = false;
        return;
    }
    initialized_ = true;
    shutdownInverter_ = savedShutdownInverter_ = inverter == 0;
    // Kept too, so that a commit of the inverter preference does not turn
    // the operating system's shutdown off.
    shutdownOS_ = savedShutdownOS_ = system == 0;
}

void QVGlobalShutdownPrefs::setGlobalShutdownPrefs() {
    NIDIGlobalShutdownPrefsData record;
    // This packs the inverse of the read: OS true and inverter false give 0 | (1 << 8) = 0x0100.
    record.SetData(static_cast<uint16_t>(Inverted(shutdownOS_) | (Inverted(shutdownInverter_) << 8)));
    if (!record.ConstructSetMsg()) return;
    requireChannel().SendAndGetMessage(record, true);
    ThrowIfRefused(record);
}

void QVGlobalShutdownPrefs::beginTransaction() {
    beginTransactionWith([this] { refresh(); });
}

void QVGlobalShutdownPrefs::rollback() {
    shutdownOS_ = savedShutdownOS_;
    shutdownInverter_ = savedShutdownInverter_;
    clean_ = true;
}

}  // namespace core
