/*
 * Builds the expected 432-byte packed detected-UPS record from plain field values and compares it
 * with what protocol::NIDIPackRecord makes of a comm::DetectedUps. DetectedGolden::bytes places
 * each field at its fixed offset, with multi-byte numbers least significant byte first and text
 * padded with zero bytes. packed runs the real packer, and SameRecord walks both arrays in step,
 * stopping at the first mismatch.
 */
#pragma once
// The 432-byte detected-UPS record written out by hand at its wire offsets,
// to compare a packed record with byte for byte.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "comm/detection/ups_detection.h"
#include "protocol/nidi_record.h"

namespace commtest {

// The last field, machineCode, starts at 428 and takes 4 bytes, so the record ends at 432.
constexpr size_t kDetectedUpsSize = 432;
using DetectedBytes = std::array<uint8_t, kDetectedUpsSize>;

// Field values; the defaults are those of a record nothing was found for.
struct DetectedGolden {
    uint8_t detected = 0;
    uint8_t connectionType = 0;
    uint8_t protocol = 0;
    std::string address = "UNSPECIFIED";
    uint32_t portNumber = 0;
    std::string model = "UNKNOWN UPS MODEL";
    std::string message = "UNKNOWN DESCRIPTIVE MESSAGE";
    std::string manufacturer = "UNKNOWN MANUFACTURER";
    std::string serial = "UNKNOWN SERIAL NUMBER";
    float versions[5] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    int16_t outputs = -1;
    uint8_t readValid = 0;
    std::string readCommunity = "UNSPECIFIED";
    uint8_t writeValid = 0;
    std::string writeCommunity = "UNSPECIFIED";
    uint32_t baud = 0;
    int32_t oemCode = -1;
    int32_t machineCode = -1;

    DetectedBytes bytes() const {
        // Starts all zero, so unwritten text bytes, the terminator of each text field and the gap
        // byte at 35 stay 0.
        DetectedBytes out{};
        // Writes least significant byte first: 0x12345678 at 36 gives 78 56 34 12 at bytes 36 to
        // 39.
        auto u32 = [&out](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        // Copies at most width - 1 bytes, so the last byte of each field is always 0; a
        // 40-character address in the 32-byte field keeps only its first 31.
        auto text = [&out](size_t at, size_t width, const std::string& v) {
            std::memcpy(&out[at], v.data(), std::min(v.size(), width - 1));
        };
        out[0] = detected;
        out[1] = connectionType;
        out[2] = protocol;
        // The address covers bytes 3 to 34 and the port starts at 36, leaving byte 35 as a zero
        // gap.
        text(3, 32, address);
        u32(36, portNumber);
        text(40, 64, model);
        text(104, 64, message);
        text(168, 64, manufacturer);
        text(232, 64, serial);
        for (int i = 0; i < 5; ++i) {
            uint32_t bits = 0;
            // Copies the float's bit pattern into an integer so it can be laid out byte by byte
            // like the other numbers.
            std::memcpy(&bits, &versions[i], sizeof bits);
            u32(296 + 4 * static_cast<size_t>(i), bits);
        }
        // Low byte first, then high byte; the default -1 becomes FF FF.
        out[316] = static_cast<uint8_t>(outputs);
        out[317] = static_cast<uint8_t>(static_cast<uint16_t>(outputs) >> 8);
        out[318] = readValid;
        // Each community field is 50 bytes wide: the read one covers 319 to 368 and the write one
        // 370 to 419. The write flag sits between them at 369, and baud follows at 420.
        text(319, 50, readCommunity);
        out[369] = writeValid;
        text(370, 50, writeCommunity);
        u32(420, baud);
        // The signed codes go through unsigned casts, so the default -1 becomes FF FF FF FF.
        u32(424, static_cast<uint32_t>(oemCode));
        u32(428, static_cast<uint32_t>(machineCode));
        return out;
    }
};

inline DetectedBytes packed(const comm::DetectedUps& record) {
    DetectedBytes out{};
    // A packer failure is reported without ending the test, and the buffer is still returned for
    // the comparison.
    EXPECT_TRUE(protocol::NIDIPackRecord(record, out.data(), out.size()));
    return out;
}

// Byte-for-byte equality, naming the first offset that differs.
inline ::testing::AssertionResult SameRecord(const comm::DetectedUps& record, const DetectedGolden& golden) {
    const DetectedBytes actual = packed(record);
    const DetectedBytes expected = golden.bytes();
    // Returns at the first offset that differs, so later mismatches are not reported.
    for (size_t i = 0; i < kDetectedUpsSize; ++i) {
        if (actual[i] != expected[i]) {
            return ::testing::AssertionFailure()
                   << "first difference at offset " << i << ": " << int{actual[i]} << " instead of "
                   << int{expected[i]} << " (address \"" << record.Address.str() << "\", model \""
                   << record.UPSModelDescription.str() << "\", message \"" << record.UPSDescriptiveMessage.str()
                   << "\", manufacturer \"" << record.UPSManufacturerName.str() << "\", serial \""
                   << record.UPSSerialNumber.str() << "\")";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace commtest
