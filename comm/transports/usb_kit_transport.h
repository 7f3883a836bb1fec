#pragma once
// The USB-kit transport (connection type 3): XCP frames to a UPS of vendor
// 0x0592 or 0x06DA over the USB kit. Requests go out as control transfers on
// the default pipe, replies come back by interrupt reads of pipe 0x81. The
// kit reports attach, detach and power events on its own thread; they only
// touch the attach record, under its lock.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_transport.h"
#include "platform/usb_device.h"

namespace comm {

constexpr uint16_t kUsbKitVendorA = 0x0592;
constexpr uint16_t kUsbKitVendorB = 0x06DA;
// Longest address text: the device number.
constexpr size_t kUsbKitAddressMax = 4;
constexpr uint8_t kUsbKitNoDevice = 255;
constexpr int64_t kUsbKitAttachWaitMs = 5000;
constexpr size_t kUsbKitBufferSize = 1024;
constexpr uint8_t kUsbKitReplyPipe = 0x81;
constexpr const char* kUsbKitQuickDiscover = "Quick_Discover";

// What the kit's callbacks share with the transport.
class UsbKitAttachRecord : public platform::UsbKitListener {
public:
    bool onAttach(const std::shared_ptr<platform::UsbDevice>& device) override;
    void onDetach(const std::shared_ptr<platform::UsbDevice>& device) override;
    bool onPowerChange(const std::shared_ptr<platform::UsbDevice>& device, uint32_t event) override;

    std::shared_ptr<platform::UsbDevice> device() const;
    bool active() const;
    bool suspended() const;
    bool setInterfaceFailed() const;
    platform::UsbSignal& attached() { return attached_; }

    static constexpr uint8_t kInterface = 0;
    static constexpr uint8_t kAlternateSetting = 0;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<platform::UsbDevice> device_;
    bool setInterfaceFailed_ = false;
    bool active_ = false;
    bool suspended_ = false;
    platform::UsbSignal attached_;
};

struct UsbKitState : XcpTransportState {
    ~UsbKitState() override;

    uint8_t deviceNumber = kUsbKitNoDevice;
    std::string product;  // at most 63 characters
    std::string serial;   // likewise
    uint32_t timeoutMs = 2000;
    std::array<uint8_t, kUsbKitBufferSize> buffer{};
    uint32_t cursor = 0;
    uint32_t count = 0;
    uint8_t lastCommand = 0;
    uint32_t bytesWritten = 0;
    bool haveInfo = false;
    platform::UsbDeviceDescriptor info;
    std::shared_ptr<platform::UsbDevice> device;  // the selected device
    // Declared before the kit: the kit stops (and calls back no more)
    // before the record goes away.
    UsbKitAttachRecord attach;
    std::unique_ptr<platform::UsbKit> kit;
};

UsbKitState* UsbKitStateOf(XcpConnection& connection);

// The USB-kit routine set.
const XcpTransportOps& UsbKitTransportOps();

int32_t UsbKitOpen(XcpConnection& connection, uint32_t unused);
int32_t UsbKitConfigure(XcpConnection& connection, uint32_t unused);
int32_t UsbKitClose(XcpConnection& connection);
int32_t UsbKitWrite(XcpConnection& connection, const uint8_t* bytes, uint32_t count);
int32_t UsbKitFlush(XcpConnection& connection);
// Collects one response by interrupt reads into buffer; *count the bytes up
// to its last frame's checksum.
int32_t UsbKitRead(XcpConnection& connection, uint8_t* buffer, uint32_t size, uint32_t* count);
int32_t UsbKitCheckState(XcpConnection& connection);
// A string descriptor's characters (single-byte ones, at most 63).
int32_t UsbKitReadString(XcpConnection& connection, uint8_t index, std::string& out);

}  // namespace comm
