#pragma once
// The power scope's vertical voltage gauge: five coloured bands between
// four thresholds, a scale with ticks and numbers on its left, a black
// column up to the reading and the reading under the bar. This part works
// out every band, tick and text; volt_meter_qt.cpp paints them.

#include <cstdint>
#include <string>
#include <vector>

#include "console/views/flow_arrows.h"

namespace console {

struct VoltMeterBand {
    int top = 0;
    int bottom = 0;
    uint32_t colour = 0;  // 0x00BBGGRR
};

struct VoltMeterTick {
    int y = 0;
    int length = 0;     // 6 with a label, 3 without
    std::string label;  // empty: no label
};

struct VoltMeterPicture {
    bool visible = false;
    FlowRect bar;
    std::vector<VoltMeterBand> bands;
    std::vector<VoltMeterTick> ticks;
    int labelRight = 0;  // labels end here, their top 6 above the tick
    FlowRect level;      // the black column; empty when no reading
    int valueCentreX = 0;
    int valueTop = 0;
    int32_t value = 0;
};

class VoltMeter {
public:
    static constexpr int32_t kNeverSet = -100;
    static constexpr int kBarDx = 30;
    static constexpr int kBarWidth = 26;
    static constexpr int kBarHeight = 160;
    static constexpr int kLevelInset = 7;
    static constexpr int kLabelGap = 8;

    explicit VoltMeter(bool yellowWarnings) : yellowWarnings_(yellowWarnings) {}
    virtual ~VoltMeter() = default;

    void SetValue(int32_t v) { value_ = v; }
    void SetScaleMax(int32_t v) { scaleMax_ = v; }
    void SetHigh(int32_t v) { high_ = v; }
    void SetWarnHigh(int32_t v) { warnHigh_ = v; }
    void SetWarnLow(int32_t v) { warnLow_ = v; }
    void SetLow(int32_t v) { low_ = v; }
    static bool IsSet(int32_t v) { return v != INT32_MIN && v != 0; }

    // The gauge with its origin at (left, top), for labels of the given
    // height. A scale top not set becomes twice the reading (kept).
    VoltMeterPicture Layout(int left, int top, int labelHeight);

    int32_t value() const { return value_; }
    int32_t scaleMax() const { return scaleMax_; }
    uint32_t warningColour() const;

private:
    int32_t value_ = kNeverSet;
    int32_t scaleMax_ = 1000;
    int32_t high_ = 140;
    int32_t warnHigh_ = 120;
    int32_t warnLow_ = 75;
    int32_t low_ = 50;
    bool yellowWarnings_;
};

}  // namespace console
