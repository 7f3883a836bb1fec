// The power scope's parts without a window: flow segments and the chain
// animation, the topology states (pictures, hot spots, labels, flows) and
// the volt meter's bands and scale, and what the scope paints over its
// diagram.

#include <gtest/gtest.h>

#include <cmath>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/colorref.h"
#include "console/views/flow_arrows.h"
#include "console/views/power_scope.h"
#include "console/views/topology.h"
#include "console/views/volt_meter.h"
#include "console_test_helpers.h"

namespace {

using namespace console;
using K = FlowKind;

// Advances a copy of the flow the given number of steps and returns where its dot then stands. The
// copy leaves the caller's flow untouched, so one flow can be sampled at several step counts.
FlowPoint After(Flow flow, int steps) {
    for (int i = 0; i < steps; ++i) flow.Advance();
    return flow.CurrentPoint();
}

TEST(FlowArrows, StraightAndCornerSegments) {
    // An upward flow of 20 steps at (83, 328) starts at its bottom, y 328 + 20 = 348, and climbs
    // one pixel a step on x 83 + 4 = 87. After 19 steps it is at 329, and the 20th step finishes
    // it.
    const Flow up(K::FlowUp, 83, 328, 20);
    EXPECT_EQ(After(up, 0), (FlowPoint{87, 348}));
    EXPECT_EQ(After(up, 19), (FlowPoint{87, 329}));
    Flow done = up;
    for (int i = 0; i < 20; ++i) done.Advance();
    EXPECT_TRUE(done.IsDone());
    // The box runs from the origin along the run's length and 8 pixels across it: (83, 328) to (83
    // + 8, 328 + 20).
    EXPECT_EQ(up.Bounds(), (FlowRect{83, 328, 91, 348}));
    // Consecutive segments share no step.
    EXPECT_EQ(After(Flow(K::FlowDown, 248, 173, 31), 30), (FlowPoint{252, 203}));
    // The corner run picks up at y 204, one past the down run's last step at 173 + 30 = 203.
    EXPECT_EQ(After(Flow(K::FlowDownRight, 248, 204), 0), (FlowPoint{252, 204}));
    // A corner takes no length argument; the checks show it has 7 steps and a 12 by 12 box.
    Flow corner(K::FlowRightUp, 532, 203);
    EXPECT_EQ(corner.length(), 7);
    EXPECT_EQ(corner.Bounds(), (FlowRect{532, 203, 544, 215}));
    // After six of its seven steps the dot stands at (539, 203) and the flow is not done. IsDone
    // turns true only once the seventh step is taken.
    for (int i = 0; i < 6; ++i) corner.Advance();
    EXPECT_FALSE(corner.IsDone());
    EXPECT_EQ(corner.CurrentPoint(), (FlowPoint{539, 203}));
    corner.Advance();
    EXPECT_TRUE(corner.IsDone());
    // A left flow moves toward its origin. One step in, the dot stands at 705, just left of the
    // box's right edge at 685 + 21 = 706, on y 373 + 4 = 377.
    EXPECT_EQ(After(Flow(K::FlowLeft, 685, 373, 21), 1), (FlowPoint{705, 377}));
    EXPECT_EQ(Flow(K::FlowLeft, 685, 373, 21).Bounds(), (FlowRect{685, 373, 706, 381}));
}

TEST(FlowArrows, DotsStandNineStepsApartAndMoveOneStepPerTick) {
    // The chain joins a 12-step right run and a 7-step corner into 19 steps, numbered 0 to 18
    // across both flows.
    std::vector<Flow> flows = {Flow(K::FlowRight, 100, 50, 12), Flow(K::FlowRightDown, 112, 50)};
    FlowChain chain;
    // Steps 0 and 9 of the first flow, then step 6 of the corner (18 in all);
    // a tick later steps 1 and 10, and 19 is past the end.
    EXPECT_EQ(chain.Tick(flows), (std::vector<FlowPoint>{{96, 50}, {105, 50}, {115, 57}}));
    // Tick picks the dots for the current phase and only then advances it, so the first call
    // returns phase 0's dots and leaves phase 1.
    EXPECT_EQ(chain.phase(), 1);
    EXPECT_EQ(chain.Tick(flows), (std::vector<FlowPoint>{{97, 50}, {106, 50}}));
    // Seven more ticks make nine in all, which wraps the phase from 8 back to 0.
    for (int i = 0; i < 7; ++i) chain.Tick(flows);
    EXPECT_EQ(chain.phase(), 0);  // the cycle is nine ticks
    std::vector<Flow> none;
    // An empty flow list gives no dots, and Tick still runs on it.
    EXPECT_TRUE(chain.Tick(none).empty());
    // Phase 8 on a chain of five steps skips past its end: no dot.
    std::vector<Flow> shortChain = {Flow(K::FlowRight, 0, 0, 5)};
    FlowChain late;
    // Eight ticks take the phase from 0 to 8 with no wrap, because the wrap comes at nine.
    for (int i = 0; i < 8; ++i) late.Tick(shortChain);
    EXPECT_EQ(late.phase(), 8);
    // Step 8 lies beyond steps 0 to 4, and the next dot would be further still, so the list is
    // empty.
    EXPECT_TRUE(late.Tick(shortChain).empty());
}

TEST(Topology, KindsStatesAndPictures) {
    struct Case {
        unsigned byte;
        bool dry, kvr;
        int kind;
    };
    // Bytes 0 to 6 map to fixed kinds and byte 9 gives kind 0. Either flag moves the result to
    // kind 6, as byte 4 with the first flag and byte 3 with the second show.
    for (const Case& c : {Case{0, false, false, 1}, Case{1, false, false, 2}, Case{2, false, false, 4},
                          Case{3, false, false, 3}, Case{4, false, false, 0}, Case{4, true, false, 6},
                          Case{5, false, false, 5}, Case{6, false, false, 6}, Case{9, false, false, 0},
                          Case{3, false, true, 6}}) {
        EXPECT_EQ(TTopology::KindOfTopologyByte(c.byte, c.dry, c.kvr), c.kind) << c.byte;
    }
    // Indexed by kind. Kinds 3 and 4 share a state, and kinds 0 and 7 both report no status.
    const TopologyState states[] = {TopologyState::StatusNotAvailable, TopologyState::LineInteractive,
                                    TopologyState::Offline,            TopologyState::OnlineWithBypass,
                                    TopologyState::OnlineWithBypass,   TopologyState::Snmp,
                                    TopologyState::DryContact,         TopologyState::StatusNotAvailable};
    // ForKind also builds kind 7, which none of the byte cases above produced.
    for (int kind = 0; kind < 8; ++kind) EXPECT_EQ(TTopology::ForKind(kind)->state(), states[kind]) << kind;

    struct Picture {
        int kind;
        int32_t mode;
        int id;
    };
    // The picture depends on kind and output mode together. Kind 3 changes with the mode, kinds 1
    // and 2 share the pictures for modes 3 and 4, and kind 1 with an unknown mode has its own.
    for (const Picture& p : {Picture{0, 0, 154}, Picture{3, 2, 145}, Picture{3, 1, 137}, Picture{6, 0, 155},
                             Picture{2, 3, 164}, Picture{2, 4, 165}, Picture{1, kUnknownOutputMode, 156},
                             Picture{1, 3, 164}, Picture{1, 4, 165}, Picture{5, 0, 157}}) {
        auto t = TTopology::ForKind(p.kind);
        // outputMode is a public field that GetPictureId reads, so it must be set before the call.
        t->outputMode = p.mode;
        EXPECT_EQ(t->GetPictureId(), p.id) << p.kind << " " << p.mode;
    }
    // Kind 5 lays its pictures out raised, with its own input position and output picture.
    auto snmp = TTopology::ForKind(5);
    EXPECT_TRUE(snmp->UsesRaisedLayout());
    EXPECT_EQ(snmp->InputPicture().x, 242);
    EXPECT_EQ(snmp->OutputPicture().id, 481);
    // Kind 6 shows readings but no volt meters and has no input picture (id 0). Kind 0 shows no
    // readings at all.
    auto dry = TTopology::ForKind(6);
    EXPECT_FALSE(dry->ShowsVoltMeters());
    EXPECT_TRUE(dry->ShowsReadings());
    EXPECT_EQ(dry->InputPicture().id, 0);
    EXPECT_FALSE(TTopology::ForKind(0)->ShowsReadings());
}

TEST(Topology, HitTestEdgesAndOrder) {
    auto online = TTopology::ForKind(3);
    // Kind 3 carries 12 hot spots, counted here group by group.
    EXPECT_EQ(online->hotSpots().size(), 3u + 4u + 1u + 2u + 2u);
    // A hit returns the picture to show and where its balloon goes. The balloon position is not
    // near the clicked point.
    EXPECT_EQ(online->HitTest({191, 333}).pictureId, 537);
    EXPECT_EQ(online->HitTest({191, 333}).balloonPos, (FlowPoint{186, 66}));
    // A spot's rectangle includes its left and top edges and excludes its right and bottom ones,
    // so (289, 350) and (200, 398) miss while (191, 333) hits.
    EXPECT_EQ(online->HitTest({289, 350}).pictureId, 0);  // right edge: outside
    EXPECT_EQ(online->HitTest({200, 398}).pictureId, 0);  // bottom edge: outside
    // A miss returns picture id 0. The kind 0 check below relies on this, since that kind hits
    // nowhere.
    EXPECT_EQ(online->HitTest({400, 100}).pictureId, 541);
    auto line = TTopology::ForKind(1);
    // hotSpots keeps its order, so the last entry of kind 1 is always the same spot.
    EXPECT_EQ(line->hotSpots().back().pictureId, 539);
    EXPECT_EQ(TTopology::ForKind(0)->HitTest({100, 100}).pictureId, 0);
    EXPECT_EQ(TTopology::ForKind(5)->HitTest({700, 100}).pictureId, 554);
}

TEST(Topology, Labels) {
    // AddLabels appends to the vector it is given, so the first entry survives and the count grows
    // across calls.
    std::vector<TopologyLabel> labels = {{139, 86, 37, colour::kWhite}};
    TTopology::ForKind(3)->AddLabels(labels);
    // Kind 3 adds four labels to the one already there.
    ASSERT_EQ(labels.size(), 5u);
    EXPECT_EQ(labels[3].textId, 143u);
    EXPECT_EQ(labels[3].x, 326);
    TTopology::ForKind(2)->AddLabels(labels);
    EXPECT_EQ(labels.back().y, 228);
    // Kinds 2 and 5 together add four more, which makes nine.
    TTopology::ForKind(5)->AddLabels(labels);
    EXPECT_EQ(labels.size(), 9u);
}

TEST(Topology, FlowsByBatteryStateModeAndBlock) {
    struct Case {
        int kind;
        int state;
        int32_t mode;
        bool blocked;
        size_t count;
        FlowPoint firstOrigin;  // of the first flow when any
    };
    // Counts are sums of the runs BuildFlows appends, so a dropped run shows as a missing term. A
    // block drops the last runs unless mode 2 or 3 keeps them. State 3 with mode 0 starts at (391,
    // 219) instead of the input's origin, and kind 0 draws nothing.
    const Case cases[] = {
        {3, 1, 0, false, 2 + 6 + 3 + 4, {83, 328}},  // input, rectifier/charger, inverter, output
        {3, 1, 0, true, 2 + 6, {83, 328}},
        {3, 3, 2, false, 0, {}},
        {3, 1, 2, true, 2 + 6 + 4 + 6, {83, 328}},  // the bypass run even while blocked
        {3, 4, 2, true, 2 + 6 + 4, {83, 328}},
        {3, 3, 0, false, 6 + 4, {391, 219}},
        {3, 4, 0, false, 2 + 7 + 4, {83, 328}},
        {2, 1, 3, true, 2 + 6 + 10 + 4, {84, 328}},  // regulation: the output whatever the block
        {1, 4, 4, false, 2 + 10 + 4, {84, 328}},
        {2, 2, 0, false, 2 + 6 + 1 + 4, {84, 328}},
        {2, 3, 0, true, 0, {}},
        {5, 3, 0, false, 1 + 3, {497, 182}},
        {5, 1, 0, false, 2 + 1 + 3, {83, 328}},
        {6, 4, 0, false, 4, {110, 222}},
        {6, 3, 0, false, 3, {497, 222}},
        {6, 1, 0, true, 0, {}},
        {0, 1, 0, false, 0, {}},
    };
    for (const Case& c : cases) {
        auto t = TTopology::ForKind(c.kind);
        // Both fields steer which runs are built, and each case sets them on a fresh topology.
        t->outputMode = c.mode;
        t->outputBlocked = c.blocked;
        std::vector<Flow> flows;
        // BuildFlows appends, so starting from an empty vector makes its size the flow count.
        t->BuildFlows(flows, c.state);
        // ASSERT ends the case here, so flows[0] is never read from an empty vector.
        ASSERT_EQ(flows.size(), c.count) << c.kind << "/" << c.state << "/" << c.mode << "/" << c.blocked;
        if (c.count > 0) {
            EXPECT_EQ(flows[0].origin(), c.firstOrigin) << c.kind << "/" << c.state;
        }
    }
    // The shortened rectifier run while blocked.
    auto online = TTopology::ForKind(3);
    online->outputBlocked = true;
    std::vector<Flow> flows;
    online->BuildFlows(flows, 1);
    // Blocked in state 1, flows[5], which lies in the second run of six, is 26 steps long.
    EXPECT_EQ(flows[5].length(), 26);
    // No state outside 1..4 adds anything.
    for (int state : {0, 5}) {
        // The flow already in the vector shows that BuildFlows keeps existing entries and adds
        // nothing for these states.
        std::vector<Flow> kept = {Flow(K::FlowRight, 0, 0, 3)};
        online->BuildFlows(kept, state);
        EXPECT_EQ(kept.size(), 1u);
    }
}

TEST(VoltMeterLayout, FreshMeterDrawsNothing) {
    // The constructor flag picks the warning colour of the bands: true gives yellow, false gives
    // green.
    VoltMeter meter(true);
    // A meter with no value set lays out invisible.
    EXPECT_FALSE(meter.Layout(0, 0, 12).visible);
    // INT32_MIN is treated as no value, the same as never setting one.
    meter.SetValue(INT32_MIN);
    EXPECT_FALSE(meter.Layout(0, 0, 12).visible);
}

TEST(VoltMeterLayout, AMissingScaleTopBecomesTwiceTheReading) {
    VoltMeter meter(true);
    // A scale top of 0 counts as missing.
    meter.SetScaleMax(0);
    meter.SetValue(230);
    const VoltMeterPicture p = meter.Layout(50, 115, 12);
    // Layout replaces the missing top with twice the reading, 2 × 230 = 460, and keeps it.
    EXPECT_EQ(meter.scaleMax(), 460);
    // One tick per 10 volts plus the zero tick: 460 / 10 + 1 = 47.
    ASSERT_EQ(p.ticks.size(), 47u);
    EXPECT_EQ(p.ticks.front().label, "0");
    // The bar sits 30 pixels right of the given x, is 26 pixels wide, and runs 160 pixels down
    // from the given y: 50 + 30 = 80 and 115 + 160 = 275.
    EXPECT_EQ(p.bar, (FlowRect{80, 115, 106, 275}));
    // 0 pixels: a scale of no steps draws no level.
    EXPECT_EQ(p.level.top, p.level.bottom);
}

TEST(VoltMeterLayout, BandsAtTheirThresholds) {
    VoltMeter meter(false);
    meter.SetScaleMax(325);
    meter.SetHigh(250);
    meter.SetWarnHigh(245);
    meter.SetWarnLow(205);
    meter.SetLow(200);
    meter.SetValue(230);
    const VoltMeterPicture p = meter.Layout(0, 0, 12);
    // Layout was given y 0, so the bar's bottom is 0 + 160.
    const int bottom = 160;
    // A top of 325 keeps only whole 10-volt steps, 32 of them, so the scale ends at 320. The
    // lambda rounds volts onto 160 pixels: y(245) = 160 − lround(122.5) = 37 and y(205) = 160 −
    // 103 = 57.
    auto y = [&](int t) { return bottom - static_cast<int>(std::lround(160.0 * t / 320)); };
    // Bands from top to bottom: above high, high to warn-high, warn-high to warn-low, warn-low to
    // low, and below low.
    ASSERT_EQ(p.bands.size(), 5u);
    EXPECT_EQ(p.bands[0].top, 0);
    EXPECT_EQ(p.bands[0].colour, colour::kRed);
    EXPECT_EQ(p.bands[2].top, y(245));
    EXPECT_EQ(p.bands[2].bottom, y(205));
    EXPECT_EQ(p.bands[2].colour, colour::kGreen);
    EXPECT_EQ(p.bands[1].colour, colour::kGreen);  // no yellow on this meter
    EXPECT_EQ(p.bands[4].bottom, bottom);
    // The column's top is 160 − 160 × 230 / 320 = 45.
    EXPECT_EQ(p.level.top, bottom - 160 * 230 / 320);
    // Labels closer than their height are left out, with short ticks.
    int labelled = 0;
    for (const auto& tick : p.ticks) {
        // Labelled ticks are 6 pixels long and unlabelled ones 3.
        EXPECT_EQ(tick.length, tick.label.empty() ? 3 : 6);
        labelled += tick.label.empty() ? 0 : 1;
    }
    // The 33 ticks stand 160 / 32 = 5 pixels apart, so only some of them carry a label.
    EXPECT_EQ(p.ticks.size(), 33u);
    EXPECT_GT(labelled, 5);
    EXPECT_LT(labelled, 33);
}

TEST(VoltMeterLayout, AMissingThresholdIsNotDrawn) {
    VoltMeter meter(true);
    meter.SetScaleMax(300);
    // Each threshold set to INT32_MIN counts as missing.
    meter.SetHigh(INT32_MIN);
    meter.SetWarnHigh(INT32_MIN);
    meter.SetWarnLow(INT32_MIN);
    meter.SetLow(INT32_MIN);
    meter.SetValue(230);
    EXPECT_TRUE(meter.Layout(0, 0, 12).bands.empty());
    // With only the low threshold there are two bands: the warning colour above it and red below.
    meter.SetLow(200);
    const auto p = meter.Layout(0, 0, 12);
    ASSERT_EQ(p.bands.size(), 2u);
    EXPECT_EQ(p.bands[0].top, 0);  // from the bar's top, never from y = 0 of the window
    EXPECT_EQ(p.bands[0].colour, colour::kYellow);
    EXPECT_EQ(p.bands[1].colour, colour::kRed);
}

// Scale tops whose step count does not divide the bar's 160 pixels: the
// column, the bands and the ticks stay on one scale, so a reading sits at
// its own label and the top label at the bar's top.
TEST(VoltMeterLayout, ReadingsSitAtTheirLabelsOnAnyScale) {
    // steps = scaleMax / 10 drops the remainder. The cases give 34, 25, 99, 17 and 7 steps, and
    // none of these divides 160 evenly.
    const struct {
        int32_t scaleMax;
        int32_t value;
    } cases[] = {{343, 230}, {253, 120}, {999, 480}, {170, 100}, {71, 30}};
    for (const auto& c : cases) {
        VoltMeter meter(true);
        meter.SetScaleMax(c.scaleMax);
        // Every reading here is a multiple of 10, so each threshold 10 or 20 volts away also falls
        // on a tick.
        meter.SetHigh(c.value + 20);
        meter.SetWarnHigh(c.value + 10);
        meter.SetWarnLow(c.value - 10);
        meter.SetLow(c.value - 20);
        meter.SetValue(c.value);
        const VoltMeterPicture p = meter.Layout(0, 0, 12);
        const int steps = c.scaleMax / 10;
        ASSERT_EQ(p.ticks.size(), static_cast<size_t>(steps + 1)) << c.scaleMax;
        EXPECT_EQ(p.ticks.back().y, p.bar.top) << c.scaleMax;
        EXPECT_EQ(p.ticks.front().y, p.bar.bottom) << c.scaleMax;
        // Every tick within half a pixel of its exact place.
        for (int i = 0; i <= steps; ++i) {
            // For a top of 343 and tick 23: 160 − 160 × 23 / 34 ≈ 51.76, so the only allowed pixel
            // is 52.
            const double exact = p.bar.bottom - 160.0 * i / steps;
            EXPECT_LE(std::abs(p.ticks[static_cast<size_t>(i)].y - exact), 0.5) << c.scaleMax << " tick " << i;
        }
        // Maps a voltage that is a multiple of 10 to its tick's y.
        const auto tickOf = [&](int32_t volts) { return p.ticks[static_cast<size_t>(volts / 10)].y; };
        // The column's top and each band's top must land on the same pixel as their tick, so one
        // rounding serves all three.
        EXPECT_EQ(p.level.top, tickOf(c.value)) << c.scaleMax;
        ASSERT_EQ(p.bands.size(), 5u) << c.scaleMax;
        EXPECT_EQ(p.bands[1].top, tickOf(c.value + 20)) << c.scaleMax;
        EXPECT_EQ(p.bands[2].top, tickOf(c.value + 10)) << c.scaleMax;
        EXPECT_EQ(p.bands[3].top, tickOf(c.value - 10)) << c.scaleMax;
        EXPECT_EQ(p.bands[4].top, tickOf(c.value - 20)) << c.scaleMax;
    }
}

// What the view paints over the diagram, decided without a window: the
// message and nothing of the UPS without a controller; the readings, the
// bypass path as the output mode says, and the meters with one.
TEST(PowerScopeDrawing, MessageReadingsAndBypassFromTheFacts) {
    // Loads the string table so LoadResString and FormatResString return text.
    console_test::InstallStrings();
    PowerScopeFacts f;
    f.canUseController = true;
    f.upsCommOk = true;
    // By the byte table above, byte 3 gives diagram kind 3.
    f.topologyByte = 3;  // on line with a bypass
    f.batteryState = 2;
    f.batteryMajor = 30;
    f.batteryMinor = 0;
    f.cache.loadPercent[0] = 45;
    f.cache.inVoltage = 230;
    f.cache.inVoltageLow = 200;
    f.cache.inVoltageHigh = 250;
    // An item carries either a string id or literal text. The lambda resolves the id first, so
    // both forms compare against the formatted text.
    const auto hasText = [](const ScopeDrawing& d, const std::string& text) {
        for (const ScopeItem& item : d.items) {
            if ((item.textId != 0 ? LoadResString(item.textId) : item.text) == text) return true;
        }
        return false;
    };
    // Reports whether picture 146 is among the items and the colour of the bypass label. colour is
    // left as it was when no such label exists.
    const auto bypass = [](const ScopeDrawing& d, uint32_t& colour, bool& greyed) {
        greyed = false;
        for (const ScopeItem& item : d.items) {
            if (item.pictureId == 146) greyed = true;
            if (item.textId == ids::kScopeBypass) colour = item.colour;
        }
    };
    // Output mode 0 keeps the bypass off and mode 2 puts it on.
    for (const auto& [mode, onBypass] : {std::pair<int32_t, bool>{0, false}, {2, true}}) {
        SCOPED_TRACE(mode);
        f.cache.outputMode = mode;
        PowerScope scope;
        // OnUpdate takes the facts and settles diagramKind from topologyByte before Drawing is
        // asked.
        scope.OnUpdate(4, f);
        ASSERT_EQ(scope.diagramKind(), 3);
        const ScopeDrawing d = scope.Drawing(f, 0);
        EXPECT_EQ(d.message, 0u);
        EXPECT_TRUE(d.voltMeters);
        EXPECT_TRUE(hasText(d, FormatResString(ids::kScopeBatteryTime, {30, 0})));
        EXPECT_TRUE(hasText(d, FormatResString(ids::kScopeLoadPercent, {45})));
        // This value stays if no bypass label is found, and the colour check then fails.
        uint32_t colour = 0xFFFFFFFF;
        bool greyed = false;
        bypass(d, colour, greyed);
        // Off the bypass, picture 146 greys the path and the label is dim. On it, there is no grey
        // picture and the label is black.
        EXPECT_EQ(greyed, !onBypass);
        EXPECT_EQ(colour, onBypass ? colour::kBlack : colour::kDimText);
    }
    // The controller lost: its message, and no picture, reading or meter.
    f.canUseController = false;
    PowerScope scope;
    scope.OnUpdate(1, f);
    const ScopeDrawing lost = scope.Drawing(f, 0);
    EXPECT_EQ(lost.message, ids::kMsgNoController);
    EXPECT_TRUE(lost.items.empty());
    EXPECT_FALSE(lost.voltMeters);
    EXPECT_FALSE(scope.animationVisible());
}

}  // namespace
