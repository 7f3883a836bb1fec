#pragma once
// The UPS detection walk behind the communication wait: the service detects
// on one port at a time; the console starts it on the configured port, then
// on the following ports in turn (wrapping), each once, until the service
// reports a UPS or no port is left. Polled every half second by the view.

#include <functional>
#include <string>
#include <vector>

#include "core/client/nidi_records.h"

namespace core {
class QVCommSetting;
}

namespace console {

// The detection calls of the communication settings.
class DetectionService {
public:
    virtual ~DetectionService();
    virtual core::NIDIAdvancedCommPortDataType PortData() = 0;
    virtual core::NIDIAutoDetectedUPSType DetectData() = 0;
    virtual void SetDetectData(const core::NIDIAutoDetectedUPSType& data) = 0;
    // Starts a detection with the held record; throws core's exceptions.
    virtual void PerformAutoDetect() = 0;
    // 17 when answered.
    virtual int GetAutoDetectResult() = 0;
    virtual int ResultCode() = 0;
    virtual bool IsUpsDetected() = 0;
};

class CommSettingDetection : public DetectionService {
public:
    explicit CommSettingDetection(core::QVCommSetting& settings) : settings_(settings) {}
    core::NIDIAdvancedCommPortDataType PortData() override;
    core::NIDIAutoDetectedUPSType DetectData() override;
    void SetDetectData(const core::NIDIAutoDetectedUPSType& data) override;
    void PerformAutoDetect() override;
    int GetAutoDetectResult() override;
    int ResultCode() override;
    bool IsUpsDetected() override;

private:
    core::QVCommSetting& settings_;
};

// A port name from the service's port-name format. The format comes from
// the network: it is used only when it holds exactly one integer conversion
// (%d, %i or %u, with flags and a width of at most two digits) besides
// literal "%%"; any other format is taken as plain text followed by the
// number. Returns false when the name does not fit fieldSize bytes with its
// terminator.
bool FormatPortName(const std::string& format, int port, size_t fieldSize, std::string* name);

class DetectionWalk {
public:
    static constexpr int kAnswered = 17;
    static constexpr int kTickMs = 500;
    // The result of a detection the service still runs.
    static constexpr int kStillRunning = 11;
    enum class Tick { Again, Done, Busy };

    // portCount: ports from the first to the last of the port data when
    // the serial ports are searched, else 0. The first detection starts
    // here, with the record as the caller left it.
    DetectionWalk(DetectionService& service, int portCount, int currentPort, std::function<void()> warn);

    // One timer tick: Done ends the dialog with OK (a UPS was found or no
    // port is left); Busy when a tick arrived while another waits.
    // A refused detection ends the walk too (the caller shows the service's
    // result).
    Tick OnTick();
    const std::string& message() const { return message_; }
    // Port numbers in the order the detections started on them.
    const std::vector<int>& walked() const { return walked_; }

private:
    struct Entry {
        int port = 0;
        bool tried = false;
    };
    void StartDetection();
    bool SelectNextPort();
    bool IsDetectionFinished();

    DetectionService& service_;
    std::function<void()> warn_;
    std::vector<Entry> table_;
    int portsLeft_ = 0;
    int currentIndex_ = -1;
    std::string format_;
    std::string message_;
    std::vector<int> walked_;
    bool busy_ = false;
    bool refused_ = false;
};

}  // namespace console
