/*
 * Models a contact-closure UPS on the modem lines alone. onControlLines records the host's DTR,
 * RTS and break, logging changes and latching the shutdown signal. statusLines derives CTS and DCD
 * from the UPS state, using polarities fixed from the class.
 */
#include "sim/contact_front_end.h"

namespace sim {

namespace {

const char* onOff(bool on) { return on ? "on" : "off"; }

}  // namespace

// Example: class 12 gives v = 10 (binary 1010). CTS is high on battery because bit 1 of v is set,
// DCD is low for low battery because bit 0 of 12 is clear, and DTR rests on because bit 2 of v is
// clear.
ContactFrontEnd::ContactFrontEnd(const SimContext& context, int upsClass)
    : context_(context),
      ctsHighOnBattery_(((upsClass - 2) & 0x02) != 0),
      dcdHighWhenLow_((upsClass & 0x01) != 0),
      dtrRestsOn_(((upsClass - 2) & 0x04) == 0) {}

Bytes ContactFrontEnd::onBytes(const Bytes& received, const SimTime&) {
    // Nothing listens on the data lines.
    context_.log.noise(received.data(), received.size());
    return {};
}

Bytes ContactFrontEnd::onControlLines(const ControlLines& lines, const SimTime&) {
    // The first call always counts as a change, so the initial line state is logged once.
    const bool changed = !seen_ || lines.dtr != lines_.dtr || lines.rts != lines_.rts || lines.brk != lines_.brk;
    seen_ = true;
    lines_ = lines;
    if (changed) {
        context_.log.textLine("LINES", std::string("dtr ") + onOff(lines.dtr) + " rts " + onOff(lines.rts) +
                                           " break " + onOff(lines.brk));
    }
    const bool signal = lines.brk && lines.dtr != dtrRestsOn_;
    if (signal && !signalled_) {
        context_.log.textLine("SHUTDOWN", "signal");
    }
    // Latched: shutdownSignalled stays true even after break or DTR return to rest.
    signalled_ = signalled_ || signal;
    return {};
}

platform::ModemLines ContactFrontEnd::statusLines(const SimTime&) {
    platform::ModemLines lines;
    if (context_.line.silent) {
        return lines;  // the cable is pulled
    }
    const UpsState& ups = context_.ups;
    const bool onBattery = !ups.mainsOn();
    lines.dsr = true;
    lines.cts = onBattery == ctsHighOnBattery_;
    lines.dcd = ups.batteryLow() == dcdHighWhenLow_;
    return lines;
}

}  // namespace sim
