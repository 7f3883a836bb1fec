#pragma once
// A tty class folder and device folder of a test's own, so that the serial
// port list can be pointed at chosen ports (and their devices at ptys).

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "comm/detection/serial_port_list.h"
#include "platform/temp_dir.h"

namespace commtest {

class FakeTtyClass {
public:
    FakeTtyClass() {
        ::mkdir(classRoot().c_str(), 0700);
        ::mkdir(deviceRoot().c_str(), 0700);
    }

    // A tty entry; with a device link it is a port. target: what its device
    // file points at (empty: no device file).
    void add(const std::string& name, bool withDevice = true, const std::string& target = "") {
        ::mkdir((classRoot() + "/" + name).c_str(), 0700);
        if (withDevice) {
            ::symlink("../../devices/fake", (classRoot() + "/" + name + "/device").c_str());
        }
        if (!target.empty()) {
            ::symlink(target.c_str(), (deviceRoot() + "/" + name).c_str());
        }
    }

    comm::SerialPortSource source() const { return {classRoot(), deviceRoot()}; }
    std::string classRoot() const { return dir_.file("class_tty"); }
    std::string deviceRoot() const { return dir_.file("dev"); }

private:
    platform::TempDir dir_;
};

}  // namespace commtest
