/*
 * Lists the machine's serial ports and gives them COM names. ListSerialPorts reads the tty class
 * folder and keeps the entries that parseTtyName accepts and that have a device link. It sorts
 * them by kind and then by number, and numbers them so that on-board ports keep their own numbers
 * and USB ports follow. SerialDevicePathOf lists the ports again on each call and looks the name
 * up in that list. PortNumberOfName only parses text. The roots come from SerialPortSource, which
 * the environment can override.
 */
#include "comm/detection/serial_port_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace comm {

namespace {

// Higher tty numbers are not real ports; they would also overflow COM numbers.
constexpr uint32_t kTtyNumberMax = 9999;

// The order of the enumerators is the sort order: on-board ports, then ACM, then USB serial.
enum class TtyKind { OnBoard, UsbAcm, UsbSerial };

struct TtyPort {
    TtyKind kind;
    uint32_t number;
    std::string name;
};

// The digits must follow the prefix directly. "ttyS", "ttyS01", "ttyS12345" and "ttyUSBx" are all
// rejected, so "." and ".." are rejected too.
bool parseTtyName(const std::string& name, TtyPort& out) {
    static const struct {
        const char* prefix;
        TtyKind kind;
    } kKinds[] = {{"ttyS", TtyKind::OnBoard}, {"ttyACM", TtyKind::UsbAcm}, {"ttyUSB", TtyKind::UsbSerial}};
    for (const auto& k : kKinds) {
        const size_t length = std::strlen(k.prefix);
        if (name.compare(0, length, k.prefix) != 0) {
            continue;
        }
        const std::string digits = name.substr(length);
        if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos ||
            (digits.size() > 1 && digits[0] == '0')) {
            return false;
        }
        // stoul sees at most four plain digits here, so it cannot throw.
        const uint32_t number = static_cast<uint32_t>(std::stoul(digits));
        if (number > kTtyNumberMax) {
            return false;
        }
        out = TtyPort{k.kind, number, name};
        return true;
    }
    return false;
}

// lstat checks the link itself, so a dangling device link still counts.
bool hasDeviceLink(const std::string& root, const std::string& name) {
    struct stat info {};
    return ::lstat((root + "/" + name + "/device").c_str(), &info) == 0;
}

}  // namespace

int32_t ListSerialPorts(const SerialPortSource& source, std::vector<SerialPortEntry>& out) {
    out.clear();
    // The deleter closes the folder on every return path.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(source.ttyClassRoot.c_str()), ::closedir);
    if (!dir) {
        // errno still holds the failure of opendir.
        return -errno;
    }
    std::vector<TtyPort> ports;
    while (const dirent* entry = ::readdir(dir.get())) {
        TtyPort port{};
        if (parseTtyName(entry->d_name, port) && hasDeviceLink(source.ttyClassRoot, port.name)) {
            ports.push_back(port);
        }
    }
    std::sort(ports.begin(), ports.end(), [](const TtyPort& a, const TtyPort& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.number < b.number;
    });
    // Starting at 1 makes the USB ports begin at COM1 when there is no on-board port. The sort
    // puts on-board ports first, so nextUsb ends one past the highest of them. For example, ttyS0
    // and ttyS4 give COM1 and COM5, and the first USB port becomes COM6.
    uint32_t nextUsb = 1;
    for (const TtyPort& port : ports) {
        uint32_t com = 0;
        if (port.kind == TtyKind::OnBoard) {
            com = port.number + 1;
            nextUsb = com + 1;
        } else {
            com = nextUsb++;
        }
        // The device path is built from deviceRoot, not from the class folder.
        out.push_back(SerialPortEntry{"COM" + std::to_string(com), source.deviceRoot + "/" + port.name});
    }
    return 0;
}

SerialPortSource SerialPortSourceFromEnvironment() {
    SerialPortSource source;
    const char* classRoot = std::getenv(kTtyClassFolderVariable);
    const char* deviceRoot = std::getenv(kTtyDeviceFolderVariable);
    // An empty variable counts as unset.
    if (classRoot != nullptr && *classRoot != '\0') source.ttyClassRoot = classRoot;
    if (deviceRoot != nullptr && *deviceRoot != '\0') source.deviceRoot = deviceRoot;
    return source;
}

// The ports are listed again on every call. A name matches either by its COM name or by the exact
// device path.
std::string SerialDevicePathOf(const std::string& name, const SerialPortSource& source) {
    if (name.empty()) {
        return {};
    }
    std::vector<SerialPortEntry> ports;
    // A failed listing is reported as an unknown name.
    if (ListSerialPorts(source, ports) != 0) {
        return {};
    }
    for (const SerialPortEntry& port : ports) {
        if (port.name == name || port.devicePath == name) {
            return port.devicePath;
        }
    }
    return {};
}

// The scan goes backward from the end. "COM" gives 0, "COM007" gives 7, and "a1b2" gives 2.
uint32_t PortNumberOfName(const char* name) {
    if (name == nullptr) {
        return 0;
    }
    size_t end = std::strlen(name);
    size_t start = end;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') {
        --start;
    }
    uint64_t value = 0;
    for (size_t i = start; i < end; ++i) {
        value = value * 10 + static_cast<uint64_t>(name[i] - '0');
        // Checked after each digit, so any longer digit run still stops at UINT32_MAX without
        // wrapping.
        if (value > UINT32_MAX) {
            return UINT32_MAX;
        }
    }
    return static_cast<uint32_t>(value);
}

}  // namespace comm
