#pragma once
// Exports of the detect library (libdetect.so): UPS detection for an
// installer, without the monitoring service running. Thin wrappers over the
// detection of comm/detection; the Simple forms keep their last record for
// the getters. One caller thread at a time.

#include <cstdint>
#include <string>

#include "comm/detection/ups_detection.h"
#include "platform/clock.h"

#define QV_EXPORT __attribute__((visibility("default")))

// The detections return the record by value to the installer's C++ code;
// C names keep them findable with dlsym.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" {

QV_EXPORT const char* ConnectionToString_DLL(int32_t code);
QV_EXPORT const char* ProtocolToString_DLL(int32_t code);

QV_EXPORT int32_t EnumerateSerialPorts_DLL(comm::SerialPortSlot* names, uint32_t maximum, const char* first);
QV_EXPORT int32_t SimpleEnumerateSerialPorts_DLL();
QV_EXPORT const char* GetEnumerateSerialPortList_DLL();

QV_EXPORT comm::DetectedUps DetectSNMPUPS_DLL(const char* address, const char* readCommunity,
                                              const char* writeCommunity);
QV_EXPORT int32_t SimpleDetectSNMPUPS_DLL(const char* address, const char* readCommunity, const char* writeCommunity);
QV_EXPORT comm::DetectedUps DetectNetXCPUPS_DLL(const char* address, const char* code);
QV_EXPORT int32_t SimpleDetectNetXCPUPS_DLL(const char* address, const char* code);
QV_EXPORT comm::DetectedUps DetectSerialUPS_DLL(const char* portName, int32_t flag);
QV_EXPORT int32_t SimpleDetectSerialUPS_DLL(const char* portName, int32_t flag);
QV_EXPORT int32_t SimplerDetectSerialUPS_DLL(int32_t flag);
QV_EXPORT comm::DetectedUps DetectUSBUPS_DLL(const char* address);
QV_EXPORT int32_t SimpleDetectUSBUPS_DLL(const char* address);
QV_EXPORT int32_t SimplerDetectUSBUPS_DLL();
QV_EXPORT uint16_t DiscoverUPS_DLL(comm::XcpDiscoveryRecord* const* results, uint32_t count, int32_t type,
                                   uint32_t port, const char* address, uint32_t maximumPorts, int32_t* error,
                                   comm::DetectedUps* records);

QV_EXPORT int32_t GetConnectionType_DLL();
QV_EXPORT int32_t GetProtocol_DLL();
QV_EXPORT const char* GetAddress_DLL();
QV_EXPORT uint32_t GetPortNumber_DLL();
QV_EXPORT const char* GetUPSModelDescription_DLL();
QV_EXPORT const char* GetUPSDescriptiveMessage_DLL();
QV_EXPORT const char* GetUPSManufacturerName_DLL();
QV_EXPORT const char* GetUPSSerialNumber_DLL();
QV_EXPORT int32_t GetReadCommunityStringValid_DLL();
QV_EXPORT const char* GetReadCommunityString_DLL();
QV_EXPORT int32_t GetWriteCommunityStringValid_DLL();
QV_EXPORT const char* GetWriteCommunityString_DLL();
QV_EXPORT uint32_t GetBaud_DLL();
QV_EXPORT int32_t GetXCPOEMCode_DLL();
QV_EXPORT int32_t GetXCPMachineCode_DLL();
QV_EXPORT int16_t GetNumberOutputs_DLL();

QV_EXPORT void PrintDUT_DLL(comm::DetectedUps record, const char* title);
}

#ifdef __clang__
#pragma clang diagnostic pop
#endif

namespace setup {

// Where the detections look: the install root (for Bin/OEMModel.ini), the
// clock their waits pass on, and the ports. The defaults are the calling
// program's install root (empty when it has none), the real clock and the
// machine's ports; tests point them at their own.
struct DetectEnvironment {
    std::string installRoot;
    platform::Clock* clock = nullptr;
    comm::DetectionHooks hooks;
};
DetectEnvironment& Detect();
// Back to the defaults, with a zeroed last result and an empty port list.
void ResetDetect();

// The text PrintDUT_DLL prints.
std::string FormatDetectedUps(const comm::DetectedUps& record, const char* title);

}  // namespace setup
