/*
 * Holds fixed geometry tables for every diagram: clickable hot spots with their balloon pictures,
 * and runs of flow segments that trace each power path. Each TTopology is built for one state,
 * fixed for its lifetime, and builds its hot spots once in the constructor. The picture id and the
 * flows are computed on each call from the public outputMode and outputBlocked, so callers set
 * those first. KindOfTopologyByte maps the controller's byte to a diagram kind, and ForKind maps
 * that kind to a state.
 */
#include "console/views/topology.h"

#include "console/controls/colorref.h"

namespace console {

namespace {

using K = FlowKind;

// One flow segment: its direction kind, its starting point and its length in pixels, passed as
// they are to the Flow constructor.
struct Segment {
    K kind;
    int x, y, length;
};
using Run = std::vector<Segment>;

// Appends the run's segments in their listed order.
void Append(std::vector<Flow>& flows, const Run& run) {
    for (const Segment& s : run) flows.emplace_back(s.kind, s.x, s.y, s.length);
}

// A hot spot: its balloon picture id, the clickable rectangle (left, top, right, bottom) and the
// balloon's top-left corner.
struct Spot {
    int id;
    FlowRect rect;
    FlowPoint balloon;
};
using Spots = std::vector<Spot>;

// The middle row is shared by the on-line and off-line layouts; the side lists are shared by those
// and the line-interactive layout.
const Spots kMiddleRow = {{537, {191, 333, 289, 398}, {186, 66}},
                          {547, {508, 334, 605, 397}, {338, 154}},
                          {534, {293, 268, 502, 395}, {345, 95}}};
const Spots kInputSide = {{544, {38, 68, 139, 332}, {139, 131}}, {549, {74, 350, 104, 400}, {35, 115}}};
const Spots kOutputSide = {{548, {655, 68, 759, 332}, {351, 131}}, {546, {642, 338, 763, 408}, {488, 128}}};

// The off-line layout lists ids 542 and 543 before the middle row; HitTest takes the first match,
// so order sets priority.
Spots OfflineLayout() {
    Spots s = {{542, {197, 105, 279, 153}, {280, 66}}, {543, {517, 105, 598, 151}, {210, 66}}};
    s.insert(s.end(), kMiddleRow.begin(), kMiddleRow.end());
    s.push_back({550, {255, 207, 336, 247}, {340, 168}});
    s.push_back({545, {456, 205, 534, 247}, {150, 168}});
    return s;
}

// The on-line layout uses the same ids as the off-line one at other places, and puts the middle
// row first.
Spots OnlineLayout() {
    Spots s = kMiddleRow;
    s.push_back({542, {197, 131, 281, 171}, {280, 86}});
    s.push_back({543, {517, 130, 599, 172}, {210, 86}});
    s.push_back({550, {288, 192, 370, 233}, {367, 151}});
    s.push_back({545, {428, 191, 508, 231}, {120, 151}});
    return s;
}

// Runs of the on-line diagram.
const Run kOnlineInput = {{K::FlowUp, 83, 328, 20}, {K::FlowRight, 136, 147, 62}};
const Run kOnlineBypass = {{K::FlowUp, 248, 109, 21},   {K::FlowUpRight, 248, 97, 7}, {K::FlowRight, 260, 97, 96},
                           {K::FlowRight, 437, 97, 95}, {K::FlowRightDown, 532, 97, 7}, {K::FlowDown, 535, 109, 21}};
const Run kOnlineOutput = {{K::FlowRight, 595, 147, 64},
                           {K::FlowDown, 703, 330, 47},
                           {K::FlowRight, 710, 373, 26},
                           {K::FlowLeft, 685, 373, 21}};
const Run kChargerOnBypass = {{K::FlowDown, 248, 173, 31},  {K::FlowDownRight, 248, 204, 7},
                              {K::FlowRight, 260, 207, 25}, {K::FlowRight, 366, 207, 22},
                              {K::FlowRightDown, 388, 207, 7}, {K::FlowDown, 391, 219, 46}};
// With blocked output the fourth segment is 26 px, ending at 391 (365+26), next to the turn down
// at 388; otherwise it is 61 px and reaches 426.
Run RectifierAndCharger(bool blocked) {
    return {{K::FlowDown, 247, 172, 31},         {K::FlowDownRight, 247, 203, 7},
            {K::FlowRight, 259, 206, 28},        {K::FlowRight, 365, 206, blocked ? 26 : 61},
            {K::FlowRightDown, 388, 206, 7},     {K::FlowDown, 391, 218, 46}};
}
// Continues from x 505, where the rectifier runs end, up to the output side.
const Run kInverter = {{K::FlowRight, 505, 207, 27}, {K::FlowRightUp, 532, 203, 7}, {K::FlowUp, 535, 170, 33}};
const Run kOnlineFromBattery = {{K::FlowUp, 391, 219, 45},     {K::FlowUpRight, 391, 207, 7},
                                {K::FlowRight, 403, 207, 24},  {K::FlowRight, 505, 207, 27},
                                {K::FlowRightUp, 532, 204, 7}, {K::FlowUp, 535, 170, 34}};
const Run kRectifierAndInverter = {{K::FlowDown, 248, 172, 32},   {K::FlowDownRight, 248, 204, 7},
                                   {K::FlowRight, 260, 207, 27},  {K::FlowRight, 365, 207, 61},
                                   {K::FlowRight, 505, 207, 27},  {K::FlowRightUp, 532, 204, 7},
                                   {K::FlowUp, 535, 171, 33}};

// Runs of the off-line and line-interactive diagrams.
const Run kOfflineInput = {{K::FlowUp, 84, 328, 20}, {K::FlowRight, 138, 127, 60}};
const Run kCharger = {{K::FlowDown, 231, 150, 71},  {K::FlowDownRight, 231, 221, 7}, {K::FlowRight, 243, 224, 14},
                      {K::FlowRight, 336, 224, 25}, {K::FlowRightDown, 361, 224, 7}, {K::FlowDown, 364, 236, 30}};
const Run kLowerPath = {{K::FlowRight, 273, 142, 24}, {K::FlowRightDown, 296, 142, 7}, {K::FlowDown, 300, 153, 11},
                        {K::FlowDownRight, 300, 164, 7}, {K::FlowRight, 312, 167, 44}, {K::FlowRight, 437, 167, 45},
                        {K::FlowRightUp, 482, 164, 7}, {K::FlowUp, 485, 153, 11},     {K::FlowUpRight, 485, 142, 7},
                        {K::FlowRight, 497, 142, 24}};
const Run kUpperPath = {{K::FlowRight, 273, 112, 24}, {K::FlowRightUp, 297, 109, 7},  {K::FlowUp, 301, 98, 11},
                        {K::FlowUpRight, 302, 87, 7}, {K::FlowRight, 314, 87, 44},    {K::FlowRight, 437, 87, 44},
                        {K::FlowRightDown, 481, 87, 7}, {K::FlowDown, 485, 98, 11},   {K::FlowDownRight, 485, 109, 7},
                        {K::FlowRight, 497, 112, 24}};
// A single straight run from x 277 to 517 (277+240) when the line passes through unregulated.
const Run kDirect = {{K::FlowRight, 277, 127, 240}};
const Run kOfflineOutput = {{K::FlowRight, 595, 127, 60},
                            {K::FlowDown, 703, 330, 47},
                            {K::FlowRight, 710, 373, 26},
                            {K::FlowLeft, 685, 373, 21}};
const Run kOfflineFromBattery = {{K::FlowUp, 421, 236, 30},     {K::FlowUpRight, 421, 224, 7},
                                 {K::FlowRight, 433, 224, 25},  {K::FlowRight, 537, 224, 14},
                                 {K::FlowRightUp, 551, 221, 7}, {K::FlowUp, 554, 150, 71}};

// The SNMP and dry-contact diagrams.
const Run kSnmpInput = {{K::FlowUp, 83, 328, 20}, {K::FlowRight, 137, 182, 159}};
const Run kSnmpThrough = {{K::FlowRight, 497, 182, 161}};
const Run kSnmpOutput = {{K::FlowDown, 703, 330, 47}, {K::FlowRight, 710, 373, 26}, {K::FlowLeft, 685, 373, 21}};
const Run kDryFirst = {{K::FlowRight, 110, 222, 186}};
const Run kDryRest = {{K::FlowRight, 497, 222, 211}, {K::FlowUp, 703, 199, 25}, {K::FlowDown, 703, 227, 35}};

}  // namespace

// Kinds 3 and 4 both give the on-line diagram; kind 0 and any unknown kind give the not-available
// state.
std::unique_ptr<TTopology> TTopology::ForKind(int kind) {
    switch (kind) {
    case 1: return std::make_unique<TTopology>(TopologyState::LineInteractive);
    case 2: return std::make_unique<TTopology>(TopologyState::Offline);
    case 3:
    case 4: return std::make_unique<TTopology>(TopologyState::OnlineWithBypass);
    case 5: return std::make_unique<TTopology>(TopologyState::Snmp);
    case 6: return std::make_unique<TTopology>(TopologyState::DryContact);
    default: return std::make_unique<TTopology>(TopologyState::StatusNotAvailable);
    }
}

// The kvr flag overrides the byte. Byte 4 gives a diagram only for dry-contact UPSs. For example,
// byte 2 gives kind 4 and byte 3 gives kind 3, so both map to on-line through ForKind; byte 7
// gives 0.
int TTopology::KindOfTopologyByte(unsigned byte, bool dryContact, bool kvr) {
    if (kvr) return 6;
    switch (byte) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    case 3: return 3;
    case 4: return dryContact ? 6 : 0;
    case 5: return 5;
    case 6: return 6;
    default: return 0;
    }
}

// Hot spots depend only on the state, so later changes to outputMode or outputBlocked leave them
// unchanged.
TTopology::TTopology(TopologyState state) : state_(state) { BuildHotSpots(); }

// The on-line picture changes when outputMode is 2; the off-line and line-interactive pictures
// change for modes 3 and 4. The unknown mode INT32_MIN gives each state's default picture.
int TTopology::GetPictureId() const {
    switch (state_) {
    case TopologyState::OnlineWithBypass: return outputMode == 2 ? 145 : 137;
    case TopologyState::DryContact: return 155;
    case TopologyState::Offline:
    case TopologyState::LineInteractive: return outputMode == 3 ? 164 : outputMode == 4 ? 165 : 156;
    case TopologyState::Snmp: return 157;
    default: return 154;
    }
}

// Only the not-available and dry-contact states hide the meters, and with them the battery clip.
bool TTopology::ShowsVoltMeters() const {
    return state_ != TopologyState::StatusNotAvailable && state_ != TopologyState::DryContact;
}

// SNMP places its own picture; the other meter-showing states use the shared place; id 0 means
// nothing to draw.
PlacedPicture TTopology::InputPicture() const {
    if (state_ == TopologyState::Snmp) return {479, 242, 316};
    return ShowsVoltMeters() ? PlacedPicture{480, 178, 321} : PlacedPicture{};
}

PlacedPicture TTopology::OutputPicture() const {
    if (state_ == TopologyState::Snmp) return {481, 439, 316};
    return ShowsVoltMeters() ? PlacedPicture{482, 496, 321} : PlacedPicture{};
}

// Hot spots are listed in a fixed order per state: on-line adds 541 between its layout and the
// sides, and line-interactive adds 540 and 539 after the sides. The not-available state has none.
void TTopology::BuildHotSpots() {
    Spots spots;
    auto add = [&spots](const Spots& more) { spots.insert(spots.end(), more.begin(), more.end()); };
    switch (state_) {
    case TopologyState::OnlineWithBypass:
        add(OnlineLayout());
        spots.push_back({541, {356, 81, 440, 123}, {440, 26}});
        add(kInputSide);
        add(kOutputSide);
        break;
    case TopologyState::DryContact:
        spots = Spots{{536, {295, 163, 499, 295}, {11, 123}},
                 {530, {64, 189, 110, 263}, {115, 115}},
                 {524, {672, 76, 761, 348}, {398, 128}}};
        break;
    case TopologyState::Offline:
    case TopologyState::LineInteractive:
        add(OfflineLayout());
        add(kInputSide);
        add(kOutputSide);
        if (state_ == TopologyState::LineInteractive) {
            spots.push_back({540, {357, 149, 434, 191}, {443, 86}});
            spots.push_back({539, {357, 71, 434, 108}, {443, 26}});
        }
        break;
    case TopologyState::Snmp:
        spots = Spots{{536, {295, 163, 499, 295}, {11, 123}}, {551, {253, 323, 348, 387}, {75, 66}},
                 {553, {449, 323, 546, 388}, {450, 156}}, {552, {38, 68, 139, 332}, {139, 131}},
                 {549, {74, 350, 104, 400}, {35, 115}},   {554, {655, 68, 759, 332}, {446, 116}},
                 {546, {642, 338, 763, 408}, {488, 128}}};
        break;
    default: break;
    }
    // Converted in listing order, which is the order HitTest searches.
    for (const Spot& s : spots) hotSpots_.push_back({s.rect, s.id, s.balloon});
}

TopologyHotSpot TTopology::HitTest(FlowPoint p) const {
    for (const TopologyHotSpot& spot : hotSpots_) {
        const FlowRect& r = spot.rect;
        // The rectangle is half-open: in {38, 68, 139, 332}, the point (138, 100) hits and (139,
        // 100) misses.
        if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return spot;
    }
    return TopologyHotSpot();
}

// Appends without clearing; only the on-line, off-line and line-interactive states add captions.
void TTopology::AddLabels(std::vector<TopologyLabel>& labels) const {
    const uint32_t black = colour::kBlack;
    if (state_ == TopologyState::OnlineWithBypass) {
        labels.push_back({142, 234, 150, black});
        labels.push_back({142, 556, 150, black});
        labels.push_back({143, 326, 210, black});
        labels.push_back({144, 466, 210, black});
    } else if (state_ == TopologyState::Offline || state_ == TopologyState::LineInteractive) {
        labels.push_back({142, 238, 130, black});
        labels.push_back({142, 556, 130, black});
        labels.push_back({143, 295, 228, black});
        labels.push_back({144, 497, 228, black});
    }
}

void TTopology::BuildFlows(std::vector<Flow>& flows, int s) const {
    // Any state outside 1 to 4 adds no flows; the list is appended to and never cleared here.
    if (s < battery_flow::kCharging || s > battery_flow::kResting) return;
    const bool bypass = outputMode == 2;
    const bool regulating = outputMode == 3 || outputMode == 4;
    switch (state_) {
    case TopologyState::OnlineWithBypass:
        // On battery only the path from the battery to the output is shown, and only when the
        // output is neither blocked nor on bypass.
        if (s == battery_flow::kDischarging) {
            if (!outputBlocked && !bypass) {
                Append(flows, kOnlineFromBattery);
                Append(flows, kOnlineOutput);
            }
            return;
        }
        Append(flows, kOnlineInput);
        // On bypass the input goes around through the bypass to the output; the charger branch is
        // added only while charging.
        if (bypass) {
            Append(flows, kOnlineBypass);
            Append(flows, kOnlineOutput);
            if (s == battery_flow::kCharging) Append(flows, kChargerOnBypass);
        } else if (s == battery_flow::kResting) {
            if (!outputBlocked) {
                Append(flows, kRectifierAndInverter);
                Append(flows, kOnlineOutput);
            }
        } else {
            // Charging or floating always shows the charger branch; the inverter and output are
            // added only when the output is not blocked.
            Append(flows, RectifierAndCharger(outputBlocked));
            if (!outputBlocked) {
                Append(flows, kInverter);
                Append(flows, kOnlineOutput);
            }
        }
        return;
    case TopologyState::Offline:
    case TopologyState::LineInteractive:
        if (s == battery_flow::kDischarging) {
            if (!outputBlocked) {
                Append(flows, kOfflineFromBattery);
                Append(flows, kOfflineOutput);
            }
            return;
        }
        Append(flows, kOfflineInput);
        // The charger run is added for every state but resting.
        if (s != battery_flow::kResting) Append(flows, kCharger);
        // Modes 4 and 3 choose the lower or upper regulation path; this branch adds it together
        // with the output without checking outputBlocked.
        if (regulating) {
            Append(flows, outputMode == 4 ? kLowerPath : kUpperPath);
            Append(flows, kOfflineOutput);
        } else if (!outputBlocked) {
            Append(flows, kDirect);
            Append(flows, kOfflineOutput);
        }
        return;
    case TopologyState::Snmp:
        // SNMP drops its input run while discharging and its through and output runs while
        // blocked.
        if (s != battery_flow::kDischarging) Append(flows, kSnmpInput);
        if (!outputBlocked) {
            Append(flows, kSnmpThrough);
            Append(flows, kSnmpOutput);
        }
        return;
    case TopologyState::DryContact:
        // A blocked dry-contact output shows nothing; discharging keeps only the run after the
        // UPS.
        if (outputBlocked) return;
        if (s != battery_flow::kDischarging) Append(flows, kDryFirst);
        Append(flows, kDryRest);
        return;
    default: return;
    }
}

}  // namespace console
