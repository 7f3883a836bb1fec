/*
 * Wraps a platform serial line, together with the clock used for its waits, in a SerialPort
 * handle. Every routine first checks that the handle and its line exist, and fails with false or
 * zero otherwise. SerialTransact combines the other routines into purge, write, wait and read for
 * one request and its reply.
 */
#include "comm/xcp/serial_port.h"

#include <algorithm>

namespace comm {

namespace {

bool usable(SerialHandle handle) { return handle != nullptr && handle->line != nullptr; }

bool setLevel(platform::LineResult result) { return result == platform::LineResult::Ok; }

}  // namespace

// The port keeps a pointer to clock, so the clock must outlive it. The opener's error text is not
// passed on.
std::unique_ptr<SerialPort> SerialOpenPort(const std::string& portName, uint32_t baud, platform::Clock& clock,
                                           const SerialOpener& opener) {
    auto port = std::make_unique<SerialPort>();
    port->clock = &clock;
    std::string error;
    // An opener given by the caller takes precedence over the platform's own.
    port->line = opener ? opener(portName, baud, clock, &error) : platform::openSerialPort(portName, baud, clock, &error);
    if (!port->line) {
        return nullptr;
    }
    port->line->setReadTimeouts(kSerialPortReadTotalMs, kSerialPortReadIntervalMs);
    port->line->setDtr(false);
    port->line->setRts(false);
    return port;
}

// A baud change is reported by the line as a bool, while DTR and RTS changes go through setLevel.
bool SerialSetBaud(SerialHandle handle, uint32_t baud) { return usable(handle) && handle->line->setBaud(baud); }

void SerialClosePort(std::unique_ptr<SerialPort>& handle) { handle.reset(); }

bool SerialPurgeOutput(SerialHandle handle) { return usable(handle) && handle->line->purgeOutput(); }

bool SerialPurgeInput(SerialHandle handle) { return usable(handle) && handle->line->purgeInput(); }

bool SerialPurge(SerialHandle handle) {
    if (!usable(handle)) {
        return false;
    }
    // Both queues are purged even when the output purge fails.
    const bool output = handle->line->purgeOutput();
    const bool input = handle->line->purgeInput();
    return output && input;
}

bool SerialWrite(SerialHandle handle, const uint8_t* bytes, size_t count) {
    // A null buffer is accepted only with a count of zero.
    if (!usable(handle) || (bytes == nullptr && count > 0)) {
        return false;
    }
    return handle->line->write(bytes, count) == static_cast<long>(count);
}

size_t SerialRead(SerialHandle handle, uint8_t* buffer, size_t count) {
    if (!usable(handle) || buffer == nullptr || count == 0) {
        return 0;
    }
    const long got = handle->line->read(buffer, count);
    // A negative result from the line counts as zero bytes read.
    return got > 0 ? static_cast<size_t>(got) : 0;
}

bool SerialSetBreak(SerialHandle handle) { return usable(handle) && handle->line->setBreak(true); }

bool SerialClearBreak(SerialHandle handle) { return usable(handle) && handle->line->setBreak(false); }

bool SerialGetModemStatus(SerialHandle handle, uint32_t* status) {
    if (!usable(handle) || status == nullptr) {
        return false;
    }
    platform::ModemLines lines;
    if (handle->line->readModemLines(lines) != platform::LineResult::Ok) {
        return false;
    }
    *status = (lines.cts ? SERIAL_STATUS_CTS : 0u) | (lines.dsr ? SERIAL_STATUS_DSR : 0u) |
              (lines.ri ? SERIAL_STATUS_RI : 0u) | (lines.dcd ? SERIAL_STATUS_DCD : 0u);
    return true;
}

bool SerialSetDtr(SerialHandle handle, bool on) { return usable(handle) && setLevel(handle->line->setDtr(on)); }

bool SerialSetRts(SerialHandle handle, bool on) { return usable(handle) && setLevel(handle->line->setRts(on)); }

uint32_t SerialWaitInput(SerialHandle handle, uint32_t pollMs, uint32_t triesBeforeData, uint32_t triesAfterData,
                         uint32_t limit) {
    if (!usable(handle)) {
        return 0;
    }
    // A port without its own clock sleeps on the real clock.
    platform::Clock& clock = handle->clock != nullptr ? *handle->clock : platform::realClock();
    long last = -1;  // unknown until a poll succeeds
    int64_t tries = triesBeforeData;
    for (;;) {
        const long count = handle->line->bytesWaiting();
        // A poll interval of zero makes this a single poll, with the count capped at limit.
        if (pollMs == 0) {
            return count > 0 ? std::min(static_cast<uint32_t>(count), limit) : 0;
        }
        // A failed poll (a negative count) only uses up a try. Each change of count restarts the
        // tries, with triesAfterData once bytes wait. For example, with triesAfterData 2, the
        // counts 10, 10, 10 return 10 on the third poll.
        if (count >= 0 && count != last) {
            last = count;
            tries = count > 0 ? triesAfterData : triesBeforeData;
            if (static_cast<uint64_t>(count) > limit) {
                return limit;
            }
        } else if (--tries <= 0) {
            return last > 0 ? static_cast<uint32_t>(last) : 0;
        }
        clock.sleepMs(pollMs);
    }
}

// The purge and write results are ignored, so true only means the handle was usable.
bool SerialTransact(SerialHandle handle, const uint8_t* request, size_t count, uint8_t* reply, uint32_t* replyCount,
                    uint32_t pollMs, uint32_t triesBeforeData, uint32_t triesAfterData) {
    if (!usable(handle)) {
        return false;
    }
    // With no replyCount the limit is zero, so nothing is read.
    const uint32_t wanted = replyCount != nullptr ? *replyCount : 0;
    SerialPurge(handle);
    SerialWrite(handle, request, count);
    const uint32_t waiting = SerialWaitInput(handle, pollMs, triesBeforeData, triesAfterData, wanted);
    const size_t got = waiting > 0 && reply != nullptr ? SerialRead(handle, reply, std::min(waiting, wanted)) : 0;
    if (replyCount != nullptr) {
        *replyCount = static_cast<uint32_t>(got);
    }
    return true;
}

}  // namespace comm
