// The configure library's state and its initial configuration records.

#include "setup/configure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "common/email_text.h"
#include "common/little_endian.h"
#include "common/scramble.h"
#include "platform/atomic_file.h"
#include "setup/configure_state.h"
#include "setup/detect.h"

namespace setup {

namespace {

// SetPath accepts paths, the added slash included, only when they are shorter than this.
constexpr size_t kInstallDirectoryField = 256;
constexpr uint16_t kDefaultIpPort = 3069;
constexpr uint8_t kSerialPort = 0;
constexpr uint8_t kSnmpPort = 3;
constexpr uint8_t kUsbPort = 4;
constexpr uint8_t kUdpTransport = 1;
// In SetUSBFields, classes above this get kUsbPortName and classes up to it get kMakerUsbDevice.
constexpr uint8_t kHighestUsbZeroModel = 4;
constexpr const char* kUsbPortName = "USB0";
constexpr const char* kMakerUsbDevice = "ORVELUSBUPS-0";
constexpr const char* kPortPattern = "COM%d";
// The port range scan starts from these and narrows.
constexpr int kLowestStart = 100;
constexpr int kHighestStart = 0;

// A setter's text: a null pointer counts as empty.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

// Copies up to N bytes of text and zero-fills the rest (a field of N bytes
// that may lose its terminator, as the names of the product file do).
template <size_t N>
void copyField(std::array<char, N>& field, const char* text) {
    common::setText(field, textOf(text), N);
}

// The defaults every load starts from.
void applyDefaults(ConfigureState& s) {
    // Run by the constructor, so each fresh or reset state starts here; ConfigureSystem fills
    // further fields at write time.
    s.settings.networkProtocolFlag = 0;
    s.settings.ipPort = kDefaultIpPort;
    s.email = InitialEmailRecord{};
    s.email.flag = 1;
    s.group.transport = kUdpTransport;
    s.settings.pollingInterval = 15;
    s.settings.timeout = 25;
    s.settings.retries = 3;
    s.settings.segmentControlValid = 0xFF;
    s.settings.segmentControlEnabled = 0xFF;
    s.settings.version = common::ServiceConfigRecord::kCurrentVersion;
    s.settings.length = common::ServiceConfigRecord::kSize;
}

bool writeFile(const std::string& path, const uint8_t* bytes, size_t size, unsigned mode) {
    return platform::writeFileAtomically(path, std::vector<uint8_t>(bytes, bytes + size), static_cast<mode_t>(mode));
}

// The lowest and highest serial port numbers that detect lists; 0, 0 for none.
void serialPortRange(uint16_t& lowest, uint16_t& highest) {
    lowest = 0;
    highest = 0;
    if (SimpleEnumerateSerialPorts_DLL() <= 0) return;
    std::string list = GetEnumerateSerialPortList_DLL();
    for (char& c : list) {
        // Commas become spaces so that the stream below splits the list at either one.
        if (c == ',') c = ' ';
    }
    int low = kLowestStart;
    int high = kHighestStart;
    std::istringstream names(list);
    std::string name;
    while (names >> name) {
        // Names of three characters or fewer carry no number; atoi reads from the fourth
        // character, so "COM12" gives 12.
        if (name.size() <= 3) continue;
        const int number = std::atoi(name.c_str() + 3);
        low = std::min(low, number);
        high = std::max(high, number);
    }
    // Example: the list "COM3,COM12" yields lowest 3 and highest 12.
    lowest = static_cast<uint16_t>(low);
    highest = static_cast<uint16_t>(high);
}

}  // namespace

ConfigureState::ConfigureState() { applyDefaults(*this); }

platform::Clock& ConfigureState::clockRef() { return clock ? *clock : platform::realClock(); }

platform::ServiceControl& ConfigureState::serviceControl() {
    // Created on first use and kept, so every later call reaches the same back end until a reset.
    if (!services) services = platform::machineServiceControl();
    return *services;
}

ConfigureState& Configure() {
    static ConfigureState state;
    return state;
}

// Assigning a new state also drops any clock, service control and serial opener that a test
// installed.
void ResetConfigure() { Configure() = ConfigureState(); }

}  // namespace setup

using setup::Configure;

extern "C" {

void SetPath(const char* directory) {
    auto& s = Configure();
    // A null directory counts as empty; the empty path stays valid, so files go to Config/ under
    // the working directory.
    std::string path = setup::textOf(directory);
    // Example: "/opt/app" becomes "/opt/app/", so path() can append "Config/..." directly.
    if (!path.empty() && path.back() != '/') path += '/';
    // A cut folder would put the files somewhere else, and a line break
    // would add lines to the settings files and the service's unit that
    // carry the folder: refused, and nothing is written with it.
    const bool plain = std::none_of(path.begin(), path.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    // An invalid path also clears installDirectory, and ConfigureSystem returns 0 until a valid
    // SetPath.
    s.installDirectoryValid = plain && path.size() < setup::kInstallDirectoryField;
    s.installDirectory = s.installDirectoryValid ? path : std::string();
}

void SetCommsPort(const char* portName) {
    auto& s = Configure();
    // Chooses a serial port; a later SetSNMP or SetUSBFields changes the port type again.
    s.settings.portType = setup::kSerialPort;
    common::setText(s.settings.deviceName, setup::textOf(portName));
}

// SetSNMP and SetNetworkProtocol reset the port to 3069, so this call has to come after them for
// its value to stick.
void SetIPPort(uint16_t port) { Configure().settings.ipPort = port; }

void SetHardwareAddress(uint8_t first, uint16_t second) {
    auto& s = Configure();
    s.settings.hardwareAddressByte = first;
    s.settings.hardwareAddressWord = second;
}

// Both names are copied into their full fields, then each whole field, zero padding included, is
// scrambled. SetModelName also sets upsClass, and whichever runs later wins.
void SetProductData(const char* productName, const char* modelName, uint8_t modelCode) {
    auto& s = Configure();
    setup::copyField(s.product.productName, productName);
    setup::copyField(s.product.modelName, modelName);
    common::ScrambleBytes(s.product.productName.data(), s.product.productName.size());
    common::ScrambleBytes(s.product.modelName.data(), s.product.modelName.size());
    s.settings.upsClass = modelCode;
}

void SetModelName(const char* modelName, uint8_t modelCode) {
    auto& s = Configure();
    // Kept plain for the contact-line test, which compares it with the fixed model name.
    setup::copyField(s.plainModelName, modelName);
    s.settings.upsClass = modelCode;
}

void SetAccessCode(const char* code) {
    auto& s = Configure();
    auto& field = s.settings.accessCode;
    field.fill(0);
    const std::string text = setup::textOf(code);
    // A longer code is cut at the field size and may then have no terminator; the whole field is
    // scrambled.
    std::memcpy(field.data(), text.data(), std::min(text.size(), field.size()));
    common::ScrambleBytes(field.data(), field.size());
}

void SetTiming(uint16_t first, uint16_t second) {
    auto& s = Configure();
    // The wink time is always 5, whatever the arguments.
    s.settings.winkTime = 5;
    s.settings.countdownTime = first;
    s.settings.downSystemTime = second;
}

void SetSMTP(const char* server, const char* user, const char* password) {
    auto& s = Configure();
    // Stored plain; ConfigureSystem shifts the texts only in the packed copy it writes.
    common::setText(s.email.server, setup::textOf(server));
    common::setText(s.email.user, setup::textOf(user));
    common::setText(s.email.password, setup::textOf(password));
}

void SetSNMP(const char* address, const char* readCommunity, const char* writeCommunity) {
    auto& s = Configure();
    s.settings.portType = setup::kSnmpPort;
    common::setText(s.settings.ipAddress, setup::textOf(address));
    common::setText(s.settings.readCommunity, setup::textOf(readCommunity));
    common::setText(s.settings.writeCommunity, setup::textOf(writeCommunity));
    s.settings.ipPort = setup::kDefaultIpPort;
}

void SetNetworkProtocol(int32_t flag) {
    auto& s = Configure();
    // Any nonzero flag is stored as 1.
    s.settings.networkProtocolFlag = flag != 0 ? 1 : 0;
    s.settings.ipPort = setup::kDefaultIpPort;
}

void SetControllerAddress(const char* text) { setup::copyField(Configure().group.controllerAddress, text); }

void SetGroupDescriptor(const char* text) { setup::copyField(Configure().group.descriptor, text); }

void SetPolling(uint16_t first, uint16_t second, uint16_t third) {
    auto& s = Configure();
    s.settings.retries = first;
    s.settings.timeout = second;
    s.settings.pollingInterval = third;
}

void SetUSBFields() {
    auto& s = Configure();
    // No hardware wizard windows to close here.
    common::setText(s.settings.deviceName,
                    s.settings.upsClass > setup::kHighestUsbZeroModel ? setup::kUsbPortName : setup::kMakerUsbDevice);
    s.settings.portType = setup::kUsbPort;
}

int32_t ConfigureSystem() {
    auto& s = Configure();
    // A refused SetPath stops everything here, before any file is written.
    if (!s.installDirectoryValid) return 0;
    auto& r = s.settings;
    // Both test times start at the moment of configuration.
    const auto now = static_cast<uint32_t>(s.clockRef().wallSeconds());
    r.serviceFlag = 0;
    r.lastBatteryTestTime = now;
    r.lastSystemTestTime = now;
    r.dataLogDays = 30;
    r.dataLogInterval = 1800;
    r.baudRate = 9600;
    r.serialParameters = {140, 8, 8, 12};
    r.pollUnitsMs = 100;
    r.pollStart = 20;
    r.pollStop = 10;
    r.contactLowBatteryLine = 1;
    r.contactShutdownLine = 1;
    common::setText(r.standardDevicesPrintf, setup::kPortPattern);
    // Fills the two device numbers from detect's serial port list.
    setup::serialPortRange(r.firstStandardDeviceNum, r.lastStandardDeviceNum);

    const auto settings = common::packRecord(r);
    // Files are written in order, and each failure returns at once: earlier files stay written,
    // later ones are not. Only a failed product file returns 2; the others return 0.
    if (!setup::writeFile(s.path("Config/Voltsentinel.cfg"), settings.data(), settings.size(), setup::kSettingsFileMode)) {
        return 0;
    }
    const auto product = common::packRecord(s.product);
    if (!setup::writeFile(s.path("Config/Voltsentinel.mfg"), product.data(), product.size(), setup::kSettingsFileMode)) {
        return 2;
    }
    const auto group = common::packRecord(s.group);
    if (!setup::writeFile(s.path("Config/Voltsentinel.grp"), group.data(), group.size(), setup::kSettingsFileMode)) {
        return 0;
    }
    // The product name alone; the installer does not depend on it.
    setup::writeFile(s.path("Config/Quorvex.mfg"), reinterpret_cast<const uint8_t*>(s.product.productName.data()),
                     s.product.productName.size(), setup::kSettingsFileMode);
    // The packed copy's three texts are shifted in place while s.email keeps them plain, so a
    // second ConfigureSystem shifts from plain text again.
    auto email = common::packRecord(s.email);
    using Email = setup::InitialEmailRecord;
    common::ShiftEmailText(email.data() + Email::kServerOffset, s.email.server.size());
    common::ShiftEmailText(email.data() + Email::kUserOffset, s.email.user.size());
    common::ShiftEmailText(email.data() + Email::kPasswordOffset, s.email.password.size());
    // Written with mode 0600, since it holds the SMTP password.
    if (!setup::writeFile(s.path("Config/VoltsentinelEmail.cfg"), email.data(), email.size(), setup::kSecretFileMode)) {
        return 0;
    }
    return 1;
}
}
