#pragma once
// How the service reaches its UPS: the port settings (saving them makes the
// service reconnect before it answers, so the save waits up to 30 seconds),
// a UPS detection the service runs on a given port, the UPS product the
// operator picked, and the small block of link parameters.

#include <cstdint>
#include <string>

#include "core/client/nidi_records.h"
#include "core/objects/setting_component.h"

namespace core {

class QVCommSetting : public QVSettingComponent {
public:
    static constexpr uint8_t kUsbPort = 4;
    static constexpr int kSaveTimeoutSeconds = 30;
    static constexpr size_t kConvertField = 64;

    explicit QVCommSetting(SafeCommunication* channel);
    ~QVCommSetting() override;

    // Re-reads the port settings (message 119).
    void refresh() override;
    // Opens the transaction and re-reads; a failed read closes it again.
    void beginTransaction() override;
    // End the transaction only: port settings are saved with
    // SaveNewCommPortSetting.
    void commit() override;
    void rollback() override;

    NIDIAdvancedCommPortDataType GetAdvancedCommPortData() const { return portRecord_.GetData(); }
    void SetAdvancedCommPortData(const NIDIAdvancedCommPortDataType& data) { portRecord_.SetData(data); }
    unsigned char IsUSBPortType() const { return portRecord_.GetData().PortType == kUsbPort ? 1 : 0; }
    unsigned char IsLegacyBCMCapable() const { return portRecord_.GetData().legacyProtocol; }
    // Sends data as the new port settings (the held ones stay); waits up to
    // 30 seconds per attempt while the service reconnects. A refusal throws
    // ExceptionRefused.
    void SaveNewCommPortSetting(const NIDIAdvancedCommPortDataType& data);

    // Holds the channel's polling suspended until ResumePolling; neither
    // nests.
    void SuspendPolling();
    void ResumePolling();
    bool HoldsPolling() const { return pollingOn_ == 0; }

    // Starts a detection with data (message 136).
    void PerformAutoDetect(const NIDIAutoDetectedUPSType& data);
    void PerformAutoDetect();
    // Asks for the detection's result (message 147): 17 when answered, else
    // the request's status (12, 30 or 0); throws nothing.
    int GetAutoDetectResult();
    // The result code of the last detection reply: 0 done (or started), 11
    // still running.
    int GetAutoDetectResultErrorCode() const { return autoDetectRecord_.GetResultCode(); }
    unsigned char IsUPSDetected() const { return autoDetectRecord_.IsUPSDetected(); }
    NIDIAutoDetectedUPSType GetUPSAutoDetectData() const { return autoDetectRecord_.GetData(); }
    void SetUPSAutoDetectData(const NIDIAutoDetectedUPSType& data) { autoDetectRecord_.SetData(data); }

    ProductDataType GetUPSProductData() const { return productRecord_.GetData(); }
    void SetUPSProductData(const ProductDataType& data) { productRecord_.SetData(data); }
    void SendUPSProductData();
    void SendUPSProductData(const ProductDataType& data);

    bool IsNewUPSProductInfo() const { return newProductInfo_ != 0; }
    void SetFlagNewUPSProductInfo(bool flag) { newProductInfo_ = flag ? 1 : 0; }

    static std::string ConvertAnsiToUnicode(const char* text);
    // text into a 64-byte field, zero-padded; a full field has no zero.
    static void ConvertUnicodeToAnsi(const char* text, char* field);

private:
    bool SuspendForRequest() const { return pollingOn_ != 0; }

    NIDIAdvancedCommPort portRecord_;
    NIDIUPSAutoDetect autoDetectRecord_;
    NIDIUPSProduct productRecord_;
    uint8_t pollingOn_ = 1;
    uint8_t newProductInfo_ = 0;
};

class QVUPSCommParams : public QVSettingComponent {
public:
    explicit QVUPSCommParams(SafeCommunication* channel);
    ~QVUPSCommParams() override;

    // Reads the parameters (message 103).
    void refresh() override;
    // refresh only: the parameters are not part of the process-wide
    // transaction.
    void beginTransaction() override;
    void commit() override;
    void rollback() override {}

    NIDICommParamsDataType GetUPSCommParamsData() const { return record_.GetData(); }
    void SetUPSCommParamsData(const NIDICommParamsDataType& data) { record_.SetData(data); }
    // Sends the held parameters (message 104); suspendPolling false from
    // inside a suspension of the caller's.
    void SaveNewCommParamsData(bool suspendPolling);
    bool GetUpdated() const { return updated_ != 0; }
    void SetUpdated(bool updated) { updated_ = updated ? 1 : 0; }

private:
    NIDIUPSCommParams record_;
    uint8_t updated_ = 0;
};

}  // namespace core
