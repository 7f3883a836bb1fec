/*
 * Implements HidDeviceIo over Linux hidraw. enumerate lists the hidrawN names in classDir_ in
 * numeric order and maps each one to a path in devDir_. open opens the node and pairs it with the
 * sysfs folder of its USB parent, found through the class entry's device link. HidrawDevice serves
 * the descriptor, the ids and feature reports through hidraw ioctls, input through pollFd and
 * read, and strings through that USB folder's attributes or a string descriptor read by bus and
 * address; each string passes through hidCleanString.
 */
#include "platform/hid_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/error_text.h"
#include "platform/file_descriptor.h"
#include "platform/usb_device.h"

namespace platform {

namespace {

// Reads the first line of a small sysfs attribute; false when absent.
bool readAttribute(const std::string& path, std::string& out) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    std::getline(in, line);
    // An empty file sets eof along with fail and yields an empty string; only a failure without
    // eof is refused.
    if (!in && !in.eof()) {
        return false;
    }
    out = hidCleanString(line);
    return true;
}

bool readNumberAttribute(const std::string& path, int base, unsigned long& out) {
    std::string text;
    if (!readAttribute(path, text) || text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    // Leading blanks are skipped and trailing text is ignored, so "12abc" in base 10 gives 12;
    // only text with no digits at all fails.
    const unsigned long value = std::strtoul(text.c_str(), &end, base);
    if (errno != 0 || end == text.c_str()) {
        return false;
    }
    out = value;
    return true;
}

std::string parentDir(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // "/a/b" gives "/a", while "/a" and a path with no slash give "/".
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The sysfs folder of the USB device a hidraw node belongs to: the nearest
// ancestor of its device folder that carries idVendor. Empty when the device
// is not on USB.
std::string usbDeviceDir(const std::string& classDir, const std::string& name) {
    char resolved[PATH_MAX];
    const std::string link = classDir + "/" + name + "/device";
    if (realpath(link.c_str(), resolved) == nullptr) {
        return {};
    }
    std::string dir = resolved;
    // sysfs nests a handful of levels; the bound keeps a strange tree finite.
    for (int level = 0; level < 16 && dir.size() > 1; ++level) {
        if (access((dir + "/idVendor").c_str(), R_OK) == 0) {
            return dir;
        }
        dir = parentDir(dir);
    }
    return {};
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class HidrawDevice : public HidDevice {
public:
    HidrawDevice(UniqueFd fd, std::string usbDir) : fd_(std::move(fd)), usbDir_(std::move(usbDir)) {}

    bool reportDescriptor(std::vector<uint8_t>& out) override {
        int size = 0;
        // The size is bounded first because the value array of hidraw_report_descriptor holds at
        // most HID_MAX_DESCRIPTOR_SIZE bytes.
        if (ioctl(fd_.get(), HIDIOCGRDESCSIZE, &size) < 0 || size < 0 ||
            static_cast<size_t>(size) > kHidMaxDescriptorSize) {
            return false;
        }
        hidraw_report_descriptor descriptor{};
        descriptor.size = static_cast<uint32_t>(size);
        if (ioctl(fd_.get(), HIDIOCGRDESC, &descriptor) < 0) {
            return false;
        }
        out.assign(descriptor.value, descriptor.value + size);
        return true;
    }

    bool info(HidDeviceInfo& out) override {
        hidraw_devinfo raw{};
        if (ioctl(fd_.get(), HIDIOCGRAWINFO, &raw) < 0) {
            return false;
        }
        out.busType = raw.bustype;
        out.vendorId = static_cast<uint16_t>(raw.vendor);
        out.productId = static_cast<uint16_t>(raw.product);
        unsigned long version = 0;
        // bcdDevice is hex, so "0110" reads as 0x110. A device that is not on USB, or a missing
        // attribute, gives 0.
        out.version = !usbDir_.empty() && readNumberAttribute(usbDir_ + "/bcdDevice", 16, version)
                          ? static_cast<uint16_t>(version)
                          : 0;
        return true;
    }

    long getFeature(uint8_t* buffer, size_t length) override {
        if (buffer == nullptr || length == 0 || length > kMaxReport) {
            return -1;
        }
        // The length is encoded into the ioctl request itself. A positive result is the byte
        // count, capped at length.
        const int result = ioctl(fd_.get(), HIDIOCGFEATURE(length), buffer);
        return result < 0 ? -1 : std::min<long>(result, static_cast<long>(length));
    }

    long setFeature(const uint8_t* buffer, size_t length) override {
        if (buffer == nullptr || length == 0 || length > kMaxReport) {
            return -1;
        }
        // The ioctl takes a writable buffer; the report is copied for it.
        std::vector<uint8_t> copy(buffer, buffer + length);
        const int result = ioctl(fd_.get(), HIDIOCSFEATURE(length), copy.data());
        return result < 0 ? -1 : result;
    }

    long readInput(uint8_t* buffer, size_t length, int64_t timeoutMs) override {
        if (buffer == nullptr || length == 0) {
            return -1;
        }
        const int events = pollFd(fd_.get(), POLLIN, timeoutMs);
        // Error flags are checked before POLLIN, so a hangup fails the read even when data is
        // flagged.
        if (events < 0 || (events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return -1;
        }
        if ((events & POLLIN) == 0) {
            return 0;
        }
        const ssize_t n = ::read(fd_.get(), buffer, length);
        if (n < 0) {
            // The node is non-blocking, so a report taken between poll and read gives EAGAIN,
            // reported as "nothing in time".
            return errno == EAGAIN || errno == EINTR ? 0 : -1;
        }
        return n;
    }

    bool flushInput() override {
        uint8_t scratch[kMaxReport];
        // A device that reports faster than we drain must not hold us here.
        for (int i = 0; i < 256; ++i) {
            const ssize_t n = ::read(fd_.get(), scratch, sizeof scratch);
            if (n < 0) {
                return errno == EAGAIN;
            }
            if (n == 0) {
                return true;
            }
        }
        return true;
    }

    bool manufacturer(std::string& out) override { return usbString("manufacturer", out); }
    bool product(std::string& out) override { return usbString("product", out); }
    bool serialNumber(std::string& out) override { return usbString("serial", out); }

    bool indexedString(unsigned index, std::string& out) override {
        unsigned long bus = 0;
        unsigned long address = 0;
        // An index from 1 to 255, bus and address are narrowed to 8 bits for
        // readUsbStringDescriptor.
        if (index == 0 || index > 255 || usbDir_.empty() || !readNumberAttribute(usbDir_ + "/busnum", 10, bus) ||
            !readNumberAttribute(usbDir_ + "/devnum", 10, address)) {
            return false;
        }
        std::string text;
        if (!readUsbStringDescriptor(static_cast<uint8_t>(bus), static_cast<uint8_t>(address),
                                     static_cast<uint8_t>(index), text)) {
            return false;
        }
        out = hidCleanString(text);
        return true;
    }

private:
    // Longest report this layer moves; the ioctl number carries the length
    // in 14 bits.
    static constexpr size_t kMaxReport = 8192;

    bool usbString(const char* attribute, std::string& out) {
        return !usbDir_.empty() && readAttribute(usbDir_ + "/" + attribute, out);
    }

    UniqueFd fd_;
    std::string usbDir_;
};

// hidraw2 before hidraw10.
bool byNodeNumber(const std::string& a, const std::string& b) {
    // Names are "hidraw" plus digits only, so a longer name has the larger number: hidraw9 (7
    // chars) sorts before hidraw10 (8).
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    return a < b;
}

}  // namespace

std::string hidCleanString(const std::string& text) {
    // Cut to kHidMaxStringLength bytes first; bytes below 0x20 and 0x7F then become blanks, and
    // bytes from 0x80 up stay.
    std::string out = text.substr(0, std::min(text.size(), kHidMaxStringLength));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return out;
}

HidrawDeviceIo::HidrawDeviceIo(std::string classDir, std::string devDir)
    : classDir_(std::move(classDir)), devDir_(std::move(devDir)) {}

std::vector<std::string> HidrawDeviceIo::enumerate() {
    std::vector<std::string> names;
    DIR* dir = opendir(classDir_.c_str());
    if (dir == nullptr) {
        return {};
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Only "hidraw" followed by one or more digits, and nothing else, is taken; "hidraw" alone
        // is skipped.
        if (name.rfind("hidraw", 0) == 0 && name.size() > 6 &&
            name.find_first_not_of("0123456789", 6) == std::string::npos) {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), byNodeNumber);
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string& name : names) {
        paths.push_back(devDir_ + "/" + name);
    }
    return paths;
}

std::unique_ptr<HidDevice> HidrawDeviceIo::open(const std::string& path, std::string* error) {
    // O_NONBLOCK is what lets flushInput stop on EAGAIN and keeps readInput's read from blocking
    // after poll.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        setErrnoError(error, "cannot open " + path);
        return nullptr;
    }
    // The USB folder is found by the path's base name, so the name must match a class entry; an
    // empty folder leaves the strings false and the version 0.
    return std::make_unique<HidrawDevice>(std::move(fd), usbDeviceDir(classDir_, baseName(path)));
}

HidDeviceIo& hidrawDevices() {
    // Built on first call with the default folders; C++ makes this initialization thread-safe.
    static HidrawDeviceIo devices;
    return devices;
}

}  // namespace platform
