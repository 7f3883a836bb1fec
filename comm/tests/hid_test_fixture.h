/*
 * Connects the XCP layer to fake HID UPS devices on a fake bus, all driven by one virtual clock,
 * and wraps the calls tests make through that connection. A test adds a device with addUps or
 * addDevice, then calls connect, which builds a new connection whose hidDevices points at bus.
 * block, command and device all dereference connection, so they need connect first. Time moves
 * only through nextPoll or the clock itself. u16, u32 and f32 decode little-endian values from the
 * returned bytes and give 0 when too few bytes remain.
 */
#pragma once
// A HID connection to fake power devices on a virtual clock.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "comm/hid/hid_device_state.h"
#include "comm/hid/transport_hid.h"
#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_frame.h"
#include "platform/clock.h"
#include "sim/fake_hid_ups.h"

namespace commtest {

class HidLinkTest : public ::testing::Test {
protected:
    // A UPS built like the makers' (see sim::StandardHidUpsLayout).
    std::shared_ptr<sim::FakeHidUps> addUps(const sim::StandardHidUpsOptions& options = {}) {
        ups = sim::MakeStandardHidUps(clock, options);
        bus.add(ups);
        return ups;
    }
    // A device with a layout of the test's own.
    std::shared_ptr<sim::FakeHidUps> addDevice(const sim::HidDescriptorBuilder& layout, uint16_t vendorId = 0x0001,
                                               const char* product = "Test UPS 1000") {
        sim::FakeHidIdentity identity;
        identity.vendorId = vendorId;
        identity.product = product;
        identity.manufacturer = "Maker";
        ups = std::make_shared<sim::FakeHidUps>(clock, identity, layout);
        bus.add(ups);
        return ups;
    }

    int32_t connect(uint32_t flags = comm::XCP_CONNECT_NOVERIFY) {
        connection = comm::XcpCreateConnection(clock);
        // The connection keeps a raw pointer to bus. bus is declared before connection, so it is
        // destroyed after it.
        connection->hidDevices = &bus;
        return comm::XcpConnect(comm::XCP_TYPE_HID, "H_I_D", nullptr, 0, 0, flags, connection.get());
    }

    comm::HidDevice& device() { return *comm::HidDeviceOf(*connection); }

    // Lets the next request re-read the polled reports.
    void nextPoll() { clock.advance(5000); }

    // A block read fresh; empty (and *code) on failure.
    std::vector<uint8_t> block(uint8_t command, const std::vector<uint8_t>& params = {}, int32_t* code = nullptr) {
        // Releasing first drops any block held for this command and these params, so the read
        // below fetches it anew.
        comm::XcpReleaseBlock(command, static_cast<uint32_t>(params.size()), params.data(), connection.get());
        int32_t result = comm::XCPERR_NOERROR;
        comm::XcpResponseBlock* read = comm::XcpReadBlockWithParams(
            command, static_cast<uint32_t>(params.size()), params.data(), &result, connection.get());
        std::vector<uint8_t> data;
        if (result == comm::XCPERR_NOERROR) {
            // result is overwritten here, so a failure to copy the block's bytes reaches *code
            // just as a failed read does.
            result = comm::XcpBlockBytes(read, data);
        }
        if (code != nullptr) {
            *code = result;
        }
        return data;
    }

    // A control command; its CDR_ result, with the echoed parameters in *reply.
    uint8_t command(uint8_t cmd, const std::vector<uint8_t>& params, std::vector<uint8_t>* reply = nullptr,
                    int32_t* code = nullptr) {
        uint8_t buffer[256] = {};
        uint32_t count = 0;
        int32_t result = 0;
        const uint8_t cdr = comm::XcpCommand(cmd, static_cast<uint32_t>(params.size()), params.data(), sizeof buffer,
                                             buffer, &count, comm::XCP_REPLY_ECHO_AND_DATA, &result, connection.get());
        if (reply != nullptr) {
            // count starts at 0, so reply is left empty if nothing is written. sizeof buffer is
            // passed as the capacity.
            reply->assign(buffer, buffer + count);
        }
        if (code != nullptr) {
            *code = result;
        }
        return cdr;
    }

    static uint16_t u16(const std::vector<uint8_t>& data, size_t at) {
        // Bytes 34 12 at position at give 0x1234. Fewer than two bytes from at give 0, which looks
        // the same as a real zero.
        return at + 1 < data.size() ? static_cast<uint16_t>(data[at] | (data[at + 1] << 8)) : 0;
    }
    static uint32_t u32(const std::vector<uint8_t>& data, size_t at) {
        // The top byte is widened first, so the shift by 24 is done in uint32_t and not in int.
        return at + 3 < data.size() ? static_cast<uint32_t>(data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) |
                                                            (static_cast<uint32_t>(data[at + 3]) << 24))
                                    : 0;
    }
    static float f32(const std::vector<uint8_t>& data, size_t at) {
        // The u32 bits are reinterpreted as a float: bytes 00 00 80 3F give 0x3F800000, which is
        // 1.0f. Short data gives 0.0f.
        const uint32_t bits = u32(data, at);
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    platform::VirtualClock clock{1700000000, 0};
    sim::FakeHidBus bus;
    std::shared_ptr<sim::FakeHidUps> ups;
    std::unique_ptr<comm::XcpConnection> connection;
};

}  // namespace commtest
