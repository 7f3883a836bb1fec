#pragma once
// The machine's serial ports under stable Windows-style names, so that
// settings and consoles keep speaking of "COM1".
//
// A port is an entry of the tty class folder (normally /sys/class/tty) that
// has a `device` link, named ttyS<k>, ttyUSB<k> or ttyACM<k>:
//   - ttyS<k> is COM<k+1> (ttyS0 is COM1, ttyS3 is COM4);
//   - the USB serial ports (ttyACM* then ttyUSB*, each by number) follow the
//     highest on-board port: with ttyS0..ttyS3 present, ttyACM0 is COM5,
//     ttyUSB0 COM6 and ttyUSB1 COM7. Without on-board ports they start at
//     COM1.
// The device of a port is <device root>/<tty name> (normally /dev/ttyS0).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace comm {

// Where the ports are looked for; tests point both at a folder of their own.
struct SerialPortSource {
    std::string ttyClassRoot = "/sys/class/tty";
    std::string deviceRoot = "/dev";
};

// Names of the variables that move the service's port list to other
// folders, for tests and the simulator demo (a pty then shows as a port).
constexpr const char* kTtyClassFolderVariable = "QV_TTY_CLASS_DIR";
constexpr const char* kTtyDeviceFolderVariable = "QV_TTY_DEVICE_DIR";

// The machine's folders, each replaced by its variable when that is set and
// not empty.
SerialPortSource SerialPortSourceFromEnvironment();

struct SerialPortEntry {
    std::string name;        // "COM1"
    std::string devicePath;  // "/dev/ttyS0"
};

// Every port of the source, ordered by COM number. 0 on success, else the
// negated errno of reading the class folder.
int32_t ListSerialPorts(const SerialPortSource& source, std::vector<SerialPortEntry>& out);

// The device path of a port given by its COM name or by the device path of a
// listed port; empty for any other name (nothing outside the list is opened).
std::string SerialDevicePathOf(const std::string& name, const SerialPortSource& source = {});

// The number a port name ends with: every trailing digit ("COM12" is 12,
// "/dev/ttyUSB3" is 3); 0 without one; UINT32_MAX when it would overflow.
uint32_t PortNumberOfName(const char* name);

}  // namespace comm
