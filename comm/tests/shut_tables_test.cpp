// The SHUT item table, meter map and alarm map against their reference
// lists: each item's value kind and alternative paths (its first path also
// written out by name), each meter's item and format, each alarm's item,
// code and inversion.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "comm/hid/hid_item_table.h"
#include "comm/hid/hid_usage_paths.h"
#include "comm/shut/shut_item_table.h"
#include "comm/shut/shut_items.h"
#include "comm/shut/shut_maps.h"
#include "usage_path_names.h"

namespace {

// "n: paths a, b (first path by name)" with "; float" on float items.
constexpr const char* kItemList = R"(
1: paths 62, 70 (UPS.Flow.ConfigApparentPower)
2: paths 61, 69 (UPS.Flow.ConfigActivePower)
3: paths 67, 72, 64 (UPS.Flow[1].ConfigFrequency)
4: paths 333, 24 (UPS.PowerSummary.ConfigVoltage); float
5: paths 332 (UPS.PowerSummary.CapacityMode)
6: paths 399 (UPS.PowerSummary.RemainingCapacityLimit)
7: paths 68, 74, 66 (UPS.Flow[1].ConfigVoltage)
8: paths 133, 148, 364 (UPS.PowerConverter.PresentStatus.Boost)
9: paths 134, 149, 365 (UPS.PowerConverter.PresentStatus.Buck)
10: paths 184, 132 (UPS.PowerConverter.Input[2].PresentStatus.Used)
11: paths 352, 409 (UPS.PowerSummary.PresentStatus.Good)
12: paths 380, 11 (UPS.PowerSummary.PresentStatus.ACPresent)
13: paths 51 (UPS.BatterySystem.Charger.FFFF:6B)
14: paths 374 (UPS.PowerSummary.PresentStatus.Charging)
15: paths 53 (UPS.BatterySystem.Charger.PresentStatus.FFFF:79)
16: paths 114 (UPS.PowerConverter.FFFF:41)
17: paths 50 (UPS.BatterySystem.Charger.FFFF:94)
18: paths 350 (UPS.PowerSummary.FFFF:F4)
19: paths 280 (UPS.PowerConverter.Output.FFFF:10[12].Voltage); float
20: paths 287 (UPS.PowerConverter.Output.FFFF:10[23].Voltage); float
21: paths 294 (UPS.PowerConverter.Output.FFFF:10[31].Voltage); float
22: paths 141 (UPS.PowerConverter.Input[1].FFFF:10[12].Voltage); float
23: paths 144 (UPS.PowerConverter.Input[1].FFFF:10[23].Voltage); float
24: paths 147 (UPS.PowerConverter.Input[1].FFFF:10[31].Voltage); float
25: paths 169 (UPS.PowerConverter.Input[2].FFFF:10[12].Voltage); float
26: paths 172 (UPS.PowerConverter.Input[2].FFFF:10[23].Voltage); float
27: paths 175 (UPS.PowerConverter.Input[2].FFFF:10[31].Voltage); float
28: paths 139 (UPS.PowerConverter.Input[1].FFFF:10[1].Current); float
29: paths 142 (UPS.PowerConverter.Input[1].FFFF:10[2].Current); float
30: paths 145 (UPS.PowerConverter.Input[1].FFFF:10[3].Current); float
31: paths 246 (UPS.PowerConverter.Output.ActivePower); float
32: paths 247 (UPS.PowerConverter.Output.ApparentPower); float
33: paths 295 (UPS.PowerConverter.Output.FFFF:69); float
34: paths 252 (UPS.PowerConverter.Output.Frequency); float
35: paths 138, 164, 119 (UPS.PowerConverter.Input[1].Frequency); float
36: paths 206 (UPS.PowerConverter.FFFF:14.Frequency); float
37: paths 164 (UPS.PowerConverter.Input[2].Frequency); float
38: paths 335 (UPS.PowerSummary.Current); float
39: paths 408, 26, 25 (UPS.PowerSummary.Voltage); float
40: paths 398 (UPS.PowerSummary.RemainingCapacity); float
41: paths 402 (UPS.PowerSummary.RunTimeToEmpty); float
42: paths 278, 351 (UPS.PowerConverter.Output.FFFF:10[1].PercentLoad); float
43: paths 285 (UPS.PowerConverter.Output.FFFF:10[2].PercentLoad); float
44: paths 292 (UPS.PowerConverter.Output.FFFF:10[3].PercentLoad); float
45: paths 168, 189 (UPS.PowerConverter.Input[2].FFFF:10[1].Voltage); float
46: paths 171 (UPS.PowerConverter.Input[2].FFFF:10[2].Voltage); float
47: paths 174 (UPS.PowerConverter.Input[2].FFFF:10[3].Voltage); float
48: paths 140, 120, 160 (UPS.PowerConverter.Input[1].FFFF:10[1].Voltage); float
49: paths 143 (UPS.PowerConverter.Input[1].FFFF:10[2].Voltage); float
50: paths 146 (UPS.PowerConverter.Input[1].FFFF:10[3].Voltage); float
51: paths 209, 231 (UPS.PowerConverter.FFFF:14.FFFF:10[1].Voltage); float
52: paths 212 (UPS.PowerConverter.FFFF:14.FFFF:10[2].Voltage); float
53: paths 215 (UPS.PowerConverter.FFFF:14.FFFF:10[3].Voltage); float
54: paths 406 (UPS.PowerSummary.Temperature); float
55: paths 276, 248 (UPS.PowerConverter.Output.FFFF:10[1].Current); float
56: paths 283 (UPS.PowerConverter.Output.FFFF:10[2].Current); float
57: paths 290 (UPS.PowerConverter.Output.FFFF:10[3].Current); float
58: paths 308 (UPS.PowerConverter.FFFF:16.FFFF:10[1].Voltage); float
59: paths 309 (UPS.PowerConverter.FFFF:16.FFFF:10[2].Voltage); float
60: paths 27, 28 (UPS.BatterySystem.Temperature); float
61: paths 279, 307 (UPS.PowerConverter.Output.FFFF:10[1].Voltage); float
62: paths 286 (UPS.PowerConverter.Output.FFFF:10[2].Voltage); float
63: paths 293 (UPS.PowerConverter.Output.FFFF:10[3].Voltage); float
64: paths 274 (UPS.PowerConverter.Output.FFFF:10[1].ActivePower); float
65: paths 281 (UPS.PowerConverter.Output.FFFF:10[2].ActivePower); float
66: paths 288 (UPS.PowerConverter.Output.FFFF:10[3].ActivePower); float
67: paths 277 (UPS.PowerConverter.Output.FFFF:10[1].FFFF:6A); float
68: paths 284 (UPS.PowerConverter.Output.FFFF:10[2].FFFF:6A); float
69: paths 291 (UPS.PowerConverter.Output.FFFF:10[3].FFFF:6A); float
70: paths 167 (UPS.PowerConverter.Input[2].FFFF:10[1].Current); float
71: paths 170 (UPS.PowerConverter.Input[2].FFFF:10[2].Current); float
72: paths 173 (UPS.PowerConverter.Input[2].FFFF:10[3].Current); float
73: paths 435 (UPS.FFFF:04.Output.FFFF:03[4].FFFF:97); float
74: paths 428 (UPS.FFFF:04.Output.FFFF:03[1].FFFF:7C); float
75: paths 433 (UPS.FFFF:04.Output.FFFF:03[3].FFFF:97); float
76: paths 303 (UPS.PowerConverter.Output.FFFF:7B); float
77: paths 431 (UPS.FFFF:04.Output.FFFF:03[2].FFFF:97); float
78: paths 226 (UPS.PowerConverter.FFFF:14.PresentStatus.FFFF:74)
79: paths 227 (UPS.PowerConverter.FFFF:14.PresentStatus.FFFF:75)
80: paths 177 (UPS.PowerConverter.Input[2].PresentStatus.FrequencyOutOfRange)
81: paths 157 (UPS.PowerConverter.Input[1].PresentStatus.FFFF:74)
82: paths 158 (UPS.PowerConverter.Input[1].PresentStatus.FFFF:75)
83: paths 126, 151, 355, 413 (UPS.PowerConverter.PresentStatus.FrequencyOutOfRange)
84: paths 395 (UPS.PowerSummary.PresentStatus.FFFF:68)
85: paths 181 (UPS.PowerConverter.Input[2].PresentStatus.OverTemperature)
86: paths 58 (UPS.BatterySystem.Charger.PresentStatus.OverTemperature)
87: paths 390, 21 (UPS.PowerSummary.PresentStatus.CurrentNotRegulated)
88: paths 222 (UPS.PowerConverter.FFFF:14.PresentStatus.OverTemperature)
89: paths 299, 244, 356 (UPS.PowerConverter.Output.PresentStatus.Overload)
90: paths 317 (UPS.PowerConverter.FFFF:16.PresentStatus.Overload)
91: paths 221 (UPS.PowerConverter.FFFF:14.PresentStatus.Overload)
92: paths 313, 312 (UPS.PowerConverter.FFFF:16.PresentStatus.FFFF:6C)
93: paths 316, 315 (UPS.PowerConverter.FFFF:16.PresentStatus.FFFF:6D)
94: paths 314 (UPS.PowerConverter.FFFF:16.PresentStatus.InternalFailure)
95: paths 220 (UPS.PowerConverter.FFFF:14.PresentStatus.InternalFailure)
96: paths 57, 391, 22 (UPS.BatterySystem.Charger.PresentStatus.InternalFailure)
97: paths 179 (UPS.PowerConverter.Input[2].PresentStatus.InternalFailure)
98: paths 389, 20 (UPS.PowerSummary.PresentStatus.CurrentOutOfRange)
99: paths 393 (UPS.PowerSummary.PresentStatus.FFFF:2D)
100: paths 131, 360, 418 (UPS.PowerConverter.PresentStatus.ShutdownImminent)
101: paths 372 (UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit)
102: paths 156, 125, 354, 412 (UPS.PowerConverter.Input[1].PresentStatus.VoltageOutOfRange)
103: paths 300 (UPS.PowerConverter.Output.PresentStatus.FFFF:4A)
104: paths 156, 382, 13 (UPS.PowerConverter.Input[1].PresentStatus.VoltageOutOfRange)
105: paths 128, 357, 415 (UPS.PowerConverter.PresentStatus.OverCharged)
106: paths 323, 369, 427 (UPS.FFFF:25.PresentStatus.CommunicationLost)
107: paths 43, 388, 19 (UPS.BatterySystem.Battery.PresentStatus.FFFF:74)
108: paths 129, 181, 358 (UPS.PowerConverter.PresentStatus.OverTemperature)
109: paths 188 (UPS.PowerConverter.Input[2].SwitchOnControl)
110: paths 187 (UPS.PowerConverter.Input[2].SwitchOffControl)
111: paths 218 (UPS.PowerConverter.FFFF:14.PresentStatus.FFFF:61)
112: paths 178 (UPS.PowerConverter.Input[2].PresentStatus.Good)
113: paths 223, 217, 219 (UPS.PowerConverter.FFFF:14.PresentStatus.FFFF:4A)
114: paths 224 (UPS.PowerConverter.FFFF:14.PresentStatus.FFFF:62)
115: paths 113 (UPS.PowerConverter.FFFF:12.PresentStatus.InternalFailure)
116: paths 56 (UPS.BatterySystem.Charger.PresentStatus.FFFF:75)
117: paths 377, 8 (UPS.PowerSummary.PresentStatus.FullyDischarged)
118: paths 325 (UPS.FFFF:25.PresentStatus.FFFF:2A)
119: paths 184 (UPS.PowerConverter.Input[2].PresentStatus.Used)
120: paths 379 (UPS.PowerSummary.PresentStatus.NeedReplacement)
121: paths 270 (UPS.PowerConverter.Output.Overload[1].PresentStatus.FFFF:7E)
122: paths 272 (UPS.PowerConverter.Output.Overload[2].PresentStatus.FFFF:7E)
123: paths 356 (UPS.PowerSummary.PresentStatus.Overload)
124: paths 375, 6 (UPS.PowerSummary.PresentStatus.Discharging)
125: paths 382, 13 (UPS.PowerSummary.PresentStatus.PowerFail)
126: paths 135, 368, 426 (UPS.PowerConverter.PresentStatus.AwaitingPower)
127: paths 379, 10 (UPS.PowerSummary.PresentStatus.NeedReplacement)
128: paths 42 (UPS.BatterySystem.Battery.PresentStatus.FFFF:64)
129: paths 396 (UPS.PowerSummary.PresentStatus.FFFF:77)
130: paths 159 (UPS.PowerConverter.Input[1].PresentStatus.FFFF:78)
131: paths 46 (UPS.BatterySystem.Battery.PresentStatus.Present)
132: paths 203 (UPS.PowerConverter.Input[5].PresentStatus.Used)
133: paths 298, 353, 410 (UPS.PowerConverter.Output.PresentStatus.InternalFailure)
134: paths 310 (UPS.PowerConverter.FFFF:16.PresentStatus.FFFF:76)
135: paths 45 (UPS.BatterySystem.Battery.PresentStatus.OverTemperature)
136: paths 180 (UPS.PowerConverter.Input[2].PresentStatus.Overload)
137: paths 182 (UPS.PowerConverter.Input[2].PresentStatus.FFFF:60)
138: paths 185 (UPS.PowerConverter.Input[2].PresentStatus.VoltageOutOfRange)
139: paths 183 (UPS.PowerConverter.Input[2].PresentStatus.FFFF:62)
140: paths 48, 29, 30 (UPS.BatterySystem.Battery.Test)
141: paths 34, 328 (UPS.Battery.RemainingTimeLimit)
142: paths 330, 37 (UPS.PowerSummary.AudibleAlarmControl)
143: paths 265, 239 (UPS.PowerConverter.Output.LowVoltageTransfer)
144: paths 260, 238 (UPS.PowerConverter.Output.HighVoltageTransfer)
145: paths 261 (UPS.PowerConverter.Output.FFFF:50)
146: paths 257 (UPS.PowerConverter.Output.FFFF:53)
147: paths 401 (UPS.PowerSummary.FFFF:5F)
148: paths 38 (UPS.BatterySystem.Battery.FFFF:90)
149: paths 429 (UPS.FFFF:04.Output.FFFF:03[1].FFFF:92)
150: paths 269 (UPS.PowerConverter.Output.Overload[1].FFFF:7D)
151: paths 47 (UPS.BatterySystem.Battery.FFFF:45)
152: paths 400 (UPS.PowerSummary.FFFF:4D)
153: paths 161 (UPS.PowerConverter.Input[1].FFFF:71)
154: paths 116 (UPS.PowerConverter.FFFF:4F)
155: paths 195 (UPS.PowerConverter.Input[3].FFFF:47)
156: paths 163 (UPS.PowerConverter.Input[2].FFFF:56)
157: paths 165 (UPS.PowerConverter.Input[2].FFFF:55)
158: paths 166 (UPS.PowerConverter.Input[2].FFFF:54)
159: paths 186 (UPS.PowerConverter.Input[2].Switchable)
160: paths 191 (UPS.PowerConverter.Input[3].FFFF:46)
161: paths 362 (UPS.PowerSummary.PresentStatus.Switchable)
162: paths 407 (UPS.PowerSummary.FFFF:97); float
163: paths 434 (UPS.FFFF:04.Output.FFFF:03[4].FFFF:7C); float
164: paths 432 (UPS.FFFF:04.Output.FFFF:03[3].ActivePower); float
165: paths 430 (UPS.FFFF:04.Output.FFFF:03[2].FFFF:7B); float
166: paths 204 (UPS.PowerConverter.Input[5].Switchable)
167: paths 336 (UPS.PowerSummary.DelayBeforeShutdown)
168: paths 337 (UPS.PowerSummary.DelayBeforeStartup)
169: paths 327 (UPS.PowerSummary.DelayBeforeReboot)
170: paths 136 (UPS.PowerConverter.Input[1].FFFF:43)
171: paths 195 (UPS.PowerConverter.Input[3].FFFF:47)
172: paths 251 (UPS.PowerConverter.Output.FFFF:44)
173: paths 304, 403 (UPS.PowerConverter.Output.FFFF:48)
174: paths 404 (UPS.PowerSummary.FFFF:5D)
175: paths 405 (UPS.PowerSummary.FFFF:5E)
176: paths 87 (UPS.OutletSystem.Outlet[2].PresentStatus.Switchable)
177: paths 88 (UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff)
178: paths 85 (UPS.OutletSystem.Outlet[2].DelayBeforeShutdown)
179: paths 86 (UPS.OutletSystem.Outlet[2].DelayBeforeStartup)
180: paths 90 (UPS.OutletSystem.Outlet[2].FFFF:5D)
181: paths 91 (UPS.OutletSystem.Outlet[2].FFFF:5E)
182: paths 89 (UPS.OutletSystem.Outlet[2].RemainingCapacityLimit)
183: paths 94 (UPS.OutletSystem.Outlet[3].PresentStatus.Switchable)
184: paths 95 (UPS.OutletSystem.Outlet[3].PresentStatus.SwitchOnOff)
185: paths 92 (UPS.OutletSystem.Outlet[3].DelayBeforeShutdown)
186: paths 93 (UPS.OutletSystem.Outlet[3].DelayBeforeStartup)
187: paths 97 (UPS.OutletSystem.Outlet[3].FFFF:5D)
188: paths 98 (UPS.OutletSystem.Outlet[3].FFFF:5E)
189: paths 96 (UPS.OutletSystem.Outlet[3].RemainingCapacityLimit)
190: paths 101 (UPS.OutletSystem.Outlet[4].PresentStatus.Switchable)
191: paths 102 (UPS.OutletSystem.Outlet[4].PresentStatus.SwitchOnOff)
192: paths 99 (UPS.OutletSystem.Outlet[4].DelayBeforeShutdown)
193: paths 100 (UPS.OutletSystem.Outlet[4].DelayBeforeStartup)
194: paths 104 (UPS.OutletSystem.Outlet[4].FFFF:5D)
195: paths 105 (UPS.OutletSystem.Outlet[4].FFFF:5E)
196: paths 103 (UPS.OutletSystem.Outlet[4].RemainingCapacityLimit)
197: paths 108 (UPS.OutletSystem.Outlet[5].PresentStatus.Switchable)
198: paths 109 (UPS.OutletSystem.Outlet[5].PresentStatus.SwitchOnOff)
199: paths 106 (UPS.OutletSystem.Outlet[5].DelayBeforeShutdown)
200: paths 107 (UPS.OutletSystem.Outlet[5].DelayBeforeStartup)
201: paths 111 (UPS.OutletSystem.Outlet[5].FFFF:5D)
202: paths 112 (UPS.OutletSystem.Outlet[5].FFFF:5E)
203: paths 110 (UPS.OutletSystem.Outlet[5].RemainingCapacityLimit))";

// "meter: item, format" entries.
constexpr const char* kMeterList = R"(
1: 19, 0x62; 2: 20, 0x62; 3: 21, 0x62; 4: 22, 0x62; 5: 23, 0x62; 6: 24, 0x62; 10: 25, 0x62; 11: 26, 0x62;
12: 27, 0x62; 19: 28, 0x62; 20: 29, 0x62; 21: 30, 0x62; 22: 31, 0xF0; 24: 32, 0xF0; 26: 33, 0x62; 28: 34, 0x62;
29: 35, 0x62; 30: 36, 0x62; 31: 37, 0x62; 33: 38, 0x62; 34: 39, 0x62; 35: 40, 0xF0; 36: 41, 0xE2; 48: 42, 0xF0;
49: 43, 0xF0; 50: 44, 0xF0; 54: 45, 0x62; 55: 46, 0x62; 56: 47, 0x62; 57: 48, 0x62; 58: 49, 0x62; 59: 50, 0x62;
60: 51, 0x62; 61: 52, 0x62; 62: 53, 0x62; 63: 54, 0xF0; 66: 55, 0x62; 67: 56, 0x62; 68: 57, 0x62; 74: 162, 0xE2;
75: 58, 0x62; 76: 59, 0x62; 78: 60, 0xF0; 79: 61, 0x62; 80: 62, 0x62; 81: 63, 0x62; 83: 64, 0xF0; 84: 65, 0xF0;
85: 66, 0xF0; 106: 67, 0x62; 107: 68, 0x62; 108: 69, 0x62; 109: 163, 0x62; 130: 70, 0x62; 131: 71, 0x62; 132: 72, 0x62;
133: 73, 0xE2; 136: 74, 0x62; 137: 164, 0x62; 138: 75, 0xE2; 139: 76, 0x62; 140: 165, 0x62; 141: 77, 0xE2.)";

// "alarm: item, code" entries, ", inverted" where the value counts inverted.
constexpr const char* kAlarmList = R"(
0: 78, 8; 1: 79, 8; 5: 80, 8; 6: 81, 8; 7: 82, 8; 8: 83, 8; 12: 84, 8; 20: 85, 8;
21: 86, 8; 23: 87, 12; 24: 88, 12; 25: 89, 16; 26: 90, 16; 27: 91, 16; 28: 92, 8; 29: 93, 8;
30: 94, 8; 31: 95, 16; 34: 96, 8; 36: 97, 8; 47: 98, 8; 53: 99, 8; 55: 100, 8; 56: 101, 8;
57: 102, 12; 58: 103, 8; 59: 104, 12; 60: 105, 8; 63: 106, 8; 68: 107, 4; 73: 108, 8; 94: 109, 4;
95: 110, 4; 102: 111, 12; 105: 112, 8, inverted; 110: 113, 12; 111: 114, 8; 112: 115, 8; 116: 116, 12; 126: 117, 12;
132: 118, 8; 143: 119, 4; 149: 120, 12; 159: 121, 8; 162: 122, 8; 165: 123, 8; 168: 124, 12; 168: 125, 12;
172: 1, 12; 173: 1, 12; 184: 126, 12; 191: 127, 12; 192: 128, 8; 193: 129, 8; 194: 130, 12; 199: 131, 12, inverted;
227: 132, 8; 229: 133, 12; 231: 134, 8; 322: 135, 8; 325: 136, 16; 326: 137, 8; 327: 138, 8; 328: 139, 8.)";

// The "; "-separated entries of a list, line breaks taken as blanks.
std::vector<std::string> entriesOf(const char* list) {
    // Each line break becomes a blank first; the raw text begins with a line break, and that
    // leading blank is removed by the trim below.
    std::string text(list);
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        }
    }
    std::vector<std::string> entries;
    std::istringstream in(text);
    std::string entry;
    // Splits at every ';', so a list needs none after its last entry; a trailing ';' would only
    // give an empty piece, which the check below drops.
    while (std::getline(in, entry, ';')) {
        // Trims blanks and periods from both ends: " 141: 77, 0xE2." becomes "141: 77, 0xE2", so
        // the period that ends each list stays out of its last entry. A piece made only of blanks
        // and periods gives first == npos and is skipped, and last cannot be npos when first is
        // not.
        const size_t first = entry.find_first_not_of(" .");
        const size_t last = entry.find_last_not_of(" .");
        if (first != std::string::npos) {
            // The length last - first + 1 keeps both end characters, so the entry runs from its
            // first to its last kept character.
            entries.push_back(entry.substr(first, last - first + 1));
        }
    }
    return entries;
}

TEST(ShutItemTable, EveryItemHasTheListedKindAndPaths) {
    // Rows are numbered from 1: row 0 and the row just past kShutItemRowCount both give nullptr,
    // which fixes the valid range at 1 to kShutItemRowCount.
    EXPECT_EQ(comm::GetShutItemRow(0), nullptr);
    EXPECT_EQ(comm::GetShutItemRow(comm::kShutItemRowCount + 1), nullptr);
    std::istringstream list(kItemList);
    std::string line;
    uint32_t expected = 0;
    while (std::getline(list, line)) {
        // The raw list starts with a line break, so its first line is empty and skipped; expected
        // counts only the item lines.
        if (line.empty()) {
            continue;
        }
        ++expected;
        unsigned number = 0;
        int consumed = 0;
        // %n does not count toward sscanf's result, so 1 means the number and the literal "paths"
        // matched. consumed is the offset of the first path: for "4: paths 333, 24 (...)" number
        // is 4 and consumed is 9, pointing at the 3 of 333.
        ASSERT_EQ(std::sscanf(line.c_str(), "%u: paths %n", &number, &consumed), 1) << line;
        // Items must appear as 1, 2, 3 with no gap or repeat, so the nth non-empty line is item n.
        ASSERT_EQ(number, expected) << line;
        // open is the first " (" and close the last ')'. Path names hold brackets but no
        // parentheses, so for "4: paths 333, 24 (UPS.PowerSummary.ConfigVoltage); float" close
        // falls just before "; float".
        const size_t open = line.find(" (");
        const size_t close = line.rfind(')');
        // A line missing either mark is malformed; ASSERT stops the test at the first such line,
        // which the message prints.
        ASSERT_NE(open, std::string::npos) << line;
        ASSERT_NE(close, std::string::npos) << line;
        std::vector<uint16_t> paths;
        // The text between consumed and open is the comma list, "333, 24" in the example; stoul
        // skips the blank before 24, so the paths come out as 333 and 24.
        std::istringstream numbers(line.substr(static_cast<size_t>(consumed), open - static_cast<size_t>(consumed)));
        std::string path;
        while (std::getline(numbers, path, ',')) {
            paths.push_back(static_cast<uint16_t>(std::stoul(path)));
        }
        const std::string firstName = line.substr(open + 2, close - open - 2);
        // True only when the line ends in exactly "); float"; a line ending in ")" alone expects
        // an integer item.
        const bool isFloat = line.compare(close, std::string::npos, "); float") == 0;

        // The row is found by the parsed number, which the check above has tied to the line's
        // position.
        const comm::ShutItemRow* row = comm::GetShutItemRow(number);
        ASSERT_NE(row, nullptr) << line;
        EXPECT_EQ(row->isFloat(), isFloat) << line;
        // Both the isFloat() helper and the raw valueKind field are checked, so a row where the
        // two disagree fails.
        EXPECT_EQ(row->valueKind, isFloat ? comm::kShutFloat : comm::kShutInteger) << line;
        // Path order matters: the alternatives are compared position by position, so the same
        // paths in another order fail. Paths may repeat across items; items 102 and 104 both begin
        // with path 156, and items 155 and 171 are identical.
        ASSERT_EQ(row->pathCount, paths.size()) << line;
        for (size_t a = 0; a < paths.size(); ++a) {
            EXPECT_EQ(row->paths[a], paths[a]) << line;
            // Every alternative must resolve in the usage path table, not only the first, so any
            // path number GetUsagePath does not know fails here.
            EXPECT_NE(comm::GetUsagePath(row->paths[a]), nullptr) << line;
        }
        const comm::HidUsagePathRow* first = comm::GetUsagePath(row->paths[0]);
        ASSERT_NE(first, nullptr) << line;
        // Only the first path is checked by name; for item 4 that is path 333, which must render
        // as "UPS.PowerSummary.ConfigVoltage".
        EXPECT_EQ(test_paths::PathName(*first), firstName) << line;
    }
    // Together with the numbering checks above, this makes the list and the table the same length,
    // 203 items.
    EXPECT_EQ(expected, comm::kShutItemRowCount);
}

TEST(ShutMaps, MeterMapHoldsTheListedMetersInOrder) {
    const std::vector<std::string> entries = entriesOf(kMeterList);
    // Equal sizes plus the positional compare below mean the map must hold exactly the listed rows
    // in the listed order, with nothing extra.
    ASSERT_EQ(entries.size(), comm::kShutMeterMap.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        unsigned meter = 0;
        unsigned item = 0;
        unsigned format = 0;
        // %x accepts the 0x prefix, so "36: 41, 0xE2" gives meter 36, item 41 and format 0xE2.
        // Meter numbers have gaps, 6 being followed by 10, and item numbers are not in step with
        // them, as meter 74 uses item 162.
        ASSERT_EQ(std::sscanf(entries[i].c_str(), "%u: %u, %x", &meter, &item, &format), 3) << entries[i];
        const comm::HidMeterMapRow& row = comm::kShutMeterMap[i];
        EXPECT_EQ(row.meter, meter) << entries[i];
        EXPECT_EQ(row.itemRow, item) << entries[i];
        EXPECT_EQ(row.format, format) << entries[i];
        // Every item a meter points at must exist in the item table, so an item row of 0 or past
        // kShutItemRowCount fails here.
        EXPECT_NE(comm::GetShutItemRow(row.itemRow), nullptr) << entries[i];
    }
}

TEST(ShutMaps, AlarmMapHoldsTheListedAlarmsInOrder) {
    const std::vector<std::string> entries = entriesOf(kAlarmList);
    ASSERT_EQ(entries.size(), comm::kShutAlarmMap.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        unsigned alarm = 0;
        unsigned item = 0;
        unsigned code = 0;
        // sscanf stops after the third number, so a trailing ", inverted" leaves the result at 3;
        // "105: 112, 8, inverted" reads alarm 105, item 112 and code 8.
        ASSERT_EQ(std::sscanf(entries[i].c_str(), "%u: %u, %u", &alarm, &item, &code), 3) << entries[i];
        // Inversion comes only from the text, so an entry without the suffix expects invert to be
        // false.
        const bool inverted = entries[i].find(", inverted") != std::string::npos;
        // Rows are matched by position, which lets the map hold the same alarm twice, as alarm 168
        // does with items 124 and 125, and the same item twice, as item 1 serves alarms 172 and
        // 173.
        const comm::HidAlarmMapRow& row = comm::kShutAlarmMap[i];
        EXPECT_EQ(row.alarm, alarm) << entries[i];
        EXPECT_EQ(row.itemRow, item) << entries[i];
        EXPECT_EQ(row.code, code) << entries[i];
        EXPECT_EQ(row.invert, inverted) << entries[i];
        // As with the meters, each alarm's item must exist in the item table.
        EXPECT_NE(comm::GetShutItemRow(row.itemRow), nullptr) << entries[i];
    }
}

// The rows where SHUT differs from the USB HID maps.
TEST(ShutMaps, SeverityAndSourceOfTheSerialOnlyAlarms) {
    // Returns the first row with the given alarm number, or nullptr; for an alarm listed twice,
    // only its first row is seen.
    auto find = [](uint16_t alarm) -> const comm::HidAlarmMapRow* {
        for (const comm::HidAlarmMapRow& row : comm::kShutAlarmMap) {
            if (row.alarm == alarm) {
                return &row;
            }
        }
        return nullptr;
    };
    const comm::HidAlarmMapRow* a325 = find(325);
    ASSERT_NE(a325, nullptr);
    // In the list alarm 325 is "325: 136, 16", item 136 with code 16.
    EXPECT_EQ(a325->code, 16);
    const comm::HidAlarmMapRow* a56 = find(56);
    ASSERT_NE(a56, nullptr);
    // Alarm 56 leads through item 101 to that item's first path, 372.
    const comm::ShutItemRow* item = comm::GetShutItemRow(a56->itemRow);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->paths[0], 372);
    // Path 372 must render as the same name the item list gives item 101.
    EXPECT_EQ(test_paths::PathName(*comm::GetUsagePath(372)), "UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit");
}

// Each SHUT item fills the role of the USB item row that names the same
// quantity: its first path is among that row's, or the row finds it by its
// fallback usage alone.
TEST(ShutItemRoles, EachItemFillsTheRowOfTheSameQuantity) {
    // roles collects every non-zero role row; insert returns false on a repeat, so no two items
    // may fill the same USB row.
    std::set<uint32_t> roles;
    for (uint16_t n = 1; n <= comm::kShutItemRowCount; ++n) {
        // ShutHidRoleRow gives 0 for an item with no USB row; such items are skipped here and
        // counted below.
        const uint32_t role = comm::ShutHidRoleRow(n);
        if (role == 0) {
            continue;
        }
        // The message gives the later item's number and the row it repeats.
        EXPECT_TRUE(roles.insert(role).second) << "item " << n << " shares row " << role;
        const comm::ShutItemRow* item = comm::GetShutItemRow(n);
        const comm::HidItemRow* row = comm::GetHidItemRow(role);
        ASSERT_NE(row, nullptr) << "item " << n;
        // Only an item's first path is compared against the USB row.
        const uint16_t first = item->paths[0];
        bool found = false;
        for (uint8_t b = 0; b < row->pathCount; ++b) {
            // A match anywhere in the row's path list is enough.
            found = found || row->paths[b] == first;
        }
        // The fallback is tried only for rows with no paths at all; a row that lists paths must
        // list this one.
        if (!found && row->pathCount == 0) {
            const comm::HidUsagePathRow* path = comm::GetUsagePath(first);
            // The leaf is the path's last page and usage pair, at index depth - 1; the row matches
            // when it has a fallback whose page and usage both equal the leaf's.
            const comm::HidUsagePair& leaf = path->pairs[path->depth - 1];
            found = row->hasFallback() && leaf.page == row->fallbackPage && leaf.usage == row->fallbackUsage;
        }
        EXPECT_TRUE(found) << "item " << n << " path " << first << " not in row " << role;
    }
    // Only the power summary's remaining-capacity limit has no USB row.
    EXPECT_EQ(roles.size(), comm::kShutItemRowCount - 1u);
    // Item 6 is UPS.PowerSummary.RemainingCapacityLimit, path 399 in the list.
    EXPECT_EQ(comm::ShutHidRoleRow(6), 0u);
    // Out-of-range item numbers, 0 and one past the last, also give 0.
    EXPECT_EQ(comm::ShutHidRoleRow(0), 0u);
    EXPECT_EQ(comm::ShutHidRoleRow(comm::kShutItemRowCount + 1), 0u);
    // Roles the serial rules name by item.
    const struct {
        uint16_t item;
        uint32_t row;
    } named[] = {{101, 108}, {109, 117}, {119, 127}, {140, 148}, {141, 149}, {145, 153}, {147, 155},
                 {149, 157}, {161, 169}, {166, 174}, {167, 175}, {168, 176}, {176, 184}, {18, 24}};
    for (const auto& r : named) {
        // Each pair must match exactly; these checks stand apart from the set checks above.
        EXPECT_EQ(comm::ShutHidRoleRow(r.item), r.row) << "item " << r.item;
    }
}

}  // namespace
