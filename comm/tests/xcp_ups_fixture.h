#pragma once
// An XcpUps driver on a fake serial XCP UPS and a fake service, on a virtual
// clock. The UPS is described by a UpsModel and answers every block and
// control command of it; tests change the blocks between operations.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/drivers/xcp_ups.h"
#include "fake_ups_host.h"
#include "fake_xcp_ups.h"
#include "platform/clock.h"

namespace commtest {

inline void PutU16(Bytes& b, size_t offset, uint16_t v) {
    if (b.size() < offset + 2) {
        b.resize(offset + 2, 0);
    }
    b[offset] = static_cast<uint8_t>(v & 0xFF);
    b[offset + 1] = static_cast<uint8_t>(v >> 8);
}

inline void AppendU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
    }
}

inline uint32_t FloatBits(float f) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// What the fake UPS serves.
struct UpsModel {
    IdentityShape ident;
    uint16_t modelCode = 350;
    uint16_t nominalVoltage = 230;
    uint8_t configByte16 = 0x01;
    Bytes commands{'1', '3', '4', '5', '6', ';', '<', '?', 0x40, 'A', 'C', 0x89, 0x8A,
                   0x8B, 0x91, 0x93, 0x95, 0x97, 0x9A, 0xA0, 0xB1, 0xB2};
    Bytes limits = Bytes(31, 0);
    Bytes topology{0x40, 0x00, 0};
    Bytes alarms;
    Bytes meters;
    Bytes status = Bytes(19, 0);
    Bytes batteryTest{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 0};
    Bytes testResults{1, 1, 2};
    Bytes outlets{2, 6, 1, 1, 0, 0, 10, 0, 2, 1, 0, 0, 10, 0};

    Bytes identification() const {
        Bytes data = IdentificationData(ident);
        PutU16(data, data.size(), 88);  // a configuration block with a model code follows
        data.insert(data.end(), {0, 0, 0});
        return data;
    }
    Bytes configuration() const {
        Bytes data(88, 0);
        PutU16(data, 0, modelCode);
        PutU16(data, 2, 15);
        PutU16(data, 8, nominalVoltage);
        PutU16(data, 10, 50);
        data[16] = configByte16;
        std::memcpy(&data[48], "PN-7", 4);
        std::memcpy(&data[64], "SN-1234", 7);
        return data;
    }
};

class XcpUpsTest : public ::testing::Test {
protected:
    static constexpr int64_t kStart = 1700000000;

    void SetUp() override {
        host.link.portType = comm::kPortSerial;
        host.link.deviceName = "/dev/ttyFAKE0";
        host.systemTestTime = kStart - 1000;
        host.batteryTestTime = kStart - 1000;
    }

    // Every block of the model and an accepting answer to every control
    // command.
    void serve(const UpsModel& m) {
        model = m;
        ups.standardUps(m.ident, m.commands);
        const Bytes ident = m.identification();
        ups.block('1', ident);
        ups.on(0xA0, [ident](const Bytes&) { return BlockReply('1', ident); });
        ups.block('6', m.configuration());
        ups.block('<', m.limits);
        ups.block('C', m.topology);
        ups.block('5', m.alarms.empty() ? Bytes{0} : m.alarms);
        ups.block('4', m.meters.empty() ? Bytes{0, 0, 0, 0} : m.meters);
        ups.block('3', m.status);
        ups.block(';', m.batteryTest);
        ups.block('?', m.testResults);
        ups.block('A', m.outlets);
        for (uint8_t command : {0x89, 0x8A, 0x8B, 0x91, 0x93, 0x95, 0x97, 0x9A, 0xB1, 0xB2}) {
            ups.ack(static_cast<uint8_t>(command));
        }
    }

    // A fresh driver; the one before disconnects, forgetting the identity.
    comm::XcpUps& makeDriver(bool usb = false) {
        if (driver) {
            driver->Disconnect();
        }
        comm::XcpUps::Options options;
        options.serialOpener = ups.opener();
        host.link.portType = usb ? comm::kPortUsb : comm::kPortSerial;
        if (usb) {
            // A USB UPS played on the fake line.
            options.linkOpener = [this](int32_t, const std::string&, const std::string*, int32_t* code) {
                return comm::XcpOpenAuto(comm::XCP_TYPE_SERIAL, "/dev/ttyFAKE0", nullptr, 9600, 0, 0, code, clock,
                                         ups.opener());
            };
        }
        driver = std::make_unique<comm::XcpUps>(host, data, values, clock, options);
        return *driver;
    }

    // Serves the model, connects and forgets what was sent so far.
    comm::XcpUps& connected(const UpsModel& m, bool usb = false) {
        serve(m);
        makeDriver(usb);
        EXPECT_EQ(driver->Connect(), comm::ups_result::Done);
        ups.clearRequests();
        return *driver;
    }

    // Control commands (0x80 and above) the UPS received, with parameters.
    std::vector<Bytes> controls() const {
        std::vector<Bytes> out;
        for (const ReceivedRequest& r : ups.requests()) {
            if (r.command >= 0x80 && r.command != 0xA0) {
                Bytes b{r.command};
                b.insert(b.end(), r.params.begin(), r.params.end());
                out.push_back(b);
            }
        }
        return out;
    }

    platform::VirtualClock clock{kStart, 0};
    FakeXcpUps ups{clock};
    FakeUpsHost host;
    comm::UpsDataBlock data;
    comm::XcpBlockValues values;
    UpsModel model;
    std::unique_ptr<comm::XcpUps> driver;
};

}  // namespace commtest
