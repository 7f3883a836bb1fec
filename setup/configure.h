#pragma once
// Exports of the configure library (libconfigure.so), which an installer
// loads: the monitoring service's first settings files, the service's
// registration, the updaters an upgrade runs, the contact-closure line test
// and the plug-and-play clean-up. One caller thread at a time.

#include <cstdint>

#define QV_EXPORT __attribute__((visibility("default")))

extern "C" {

// Initial configuration records.
QV_EXPORT void SetPath(const char* directory);
QV_EXPORT void SetCommsPort(const char* portName);
QV_EXPORT void SetIPPort(uint16_t port);
QV_EXPORT void SetHardwareAddress(uint8_t first, uint16_t second);
QV_EXPORT void SetProductData(const char* productName, const char* modelName, uint8_t modelCode);
QV_EXPORT void SetModelName(const char* modelName, uint8_t modelCode);
QV_EXPORT void SetAccessCode(const char* code);
QV_EXPORT void SetTiming(uint16_t first, uint16_t second);
QV_EXPORT void SetSMTP(const char* server, const char* user, const char* password);
QV_EXPORT void SetSNMP(const char* address, const char* readCommunity, const char* writeCommunity);
QV_EXPORT void SetNetworkProtocol(int32_t flag);
QV_EXPORT void SetControllerAddress(const char* text);
QV_EXPORT void SetGroupDescriptor(const char* text);
QV_EXPORT void SetPolling(uint16_t first, uint16_t second, uint16_t third);
QV_EXPORT void SetUSBFields();
QV_EXPORT int32_t ConfigureSystem();

// Service installation.
// argv: the program and its arguments, ending with a null pointer.
QV_EXPORT int32_t RunHidden(const char* const* argv, int32_t wait, int32_t minimized);
QV_EXPORT int32_t AddThisService(int32_t uninstall, int32_t start);
QV_EXPORT int32_t StopAllQVServices();
QV_EXPORT int32_t InstallPOP3();
QV_EXPORT int32_t UnInstallPOP3();
QV_EXPORT int32_t StartSNMPIfNecessary(int32_t start);

// Updaters and the contact-line test.
QV_EXPORT int32_t UpdateVoltsentinelCfgFile(const char* directory);
QV_EXPORT int32_t WriteVoltsentinelCfgFile(const char* directory);
QV_EXPORT int32_t UpdateVoltsentinelEventsCfgFile(const char* directory);
QV_EXPORT int32_t UpdateVoltsentinelDatFile(const char* directory);
QV_EXPORT int32_t UpdateQuorvexDatFile(const char* directory);
QV_EXPORT const char* RegGetComputerName_DLL();
QV_EXPORT int32_t DryContactAcceptable_DLL();

// Plug-and-play clean-up.
QV_EXPORT int32_t SetPnPFields();
QV_EXPORT int32_t UninstallPnP();
QV_EXPORT int32_t UninstallUSB();
}
