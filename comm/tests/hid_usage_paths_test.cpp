// The usage path table and the item, meter and alarm tables that refer to it.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "comm/hid/hid_item_table.h"
#include "comm/hid/hid_usage_paths.h"
#include "usage_path_names.h"

namespace {

using comm::HidUsagePath;

// Copies the pairs in order and raises depth once per pair, so pathOf({a, b, c}) has depth 3 with
// a first. Callers must pass no more pairs than path.pairs holds, since the loop writes one slot
// per pair.
HidUsagePath pathOf(std::initializer_list<comm::HidUsagePair> pairs) {
    HidUsagePath path;
    for (const comm::HidUsagePair& pair : pairs) {
        path.pairs[path.depth++] = pair;
    }
    return path;
}

// Row 160 shows how these pairs print: {kUps, kConverter, kInput, {0xFF, 1}, kVoltage} is listed
// as UPS.PowerConverter.Input[1].Voltage.
constexpr comm::HidUsagePair kUps{0x84, 0x04};
constexpr comm::HidUsagePair kConverter{0x84, 0x16};
constexpr comm::HidUsagePair kInput{0x84, 0x1A};
constexpr comm::HidUsagePair kVoltage{0x84, 0x30};

// Checks the bounds of GetUsagePath and the shape of every row. 0 and 443 yield nullptr and 442
// does not, so valid rows run from 1 to 442.
TEST(HidUsagePaths, RowsAreNumberedFromOneTo442) {
    // Numbering starts at 1, so index 0 finds no row rather than the first one.
    EXPECT_EQ(comm::GetUsagePath(0), nullptr);
    EXPECT_EQ(comm::GetUsagePath(443), nullptr);
    // ASSERT stops the test here, because both the loop below and the path list assume that the
    // last row is 442.
    ASSERT_NE(comm::GetUsagePath(442), nullptr);
    // Every row starts at the UPS collection, is 2 to 7 pairs deep, and is
    // found as itself or as an earlier identical row.
    for (uint16_t row = 1; row <= comm::kHidUsagePathRowCount; ++row) {
        const comm::HidUsagePathRow* r = comm::GetUsagePath(row);
        // ASSERT ends the test on the first missing row, because the checks below dereference r.
        ASSERT_NE(r, nullptr);
        // Depth counts every pair, instance pairs included. If each bracketed index in the list is
        // one such pair, as row 160 shows, then row 141
        // (UPS.PowerConverter.Input[1].FFFF:10[12].Voltage) reaches the limit of 7, and row 121
        // (UPS.Input) sits at the floor of 2.
        EXPECT_GE(r->depth, 2) << row;
        EXPECT_LE(r->depth, 7) << row;
        EXPECT_EQ(r->pairs[0], kUps) << row;
        // The row is turned back into a HidUsagePath by copying its depth and pairs, so the lookup
        // sees exactly the pairs stored in the table.
        HidUsagePath path;
        path.depth = r->depth;
        path.pairs = r->pairs;
        // The match carries the matched row and its kind. Row 0 marks a miss, as
        // DepthOutsideOneToEightFindsNothing also shows.
        const comm::HidPathMatch match = comm::FindUsagePath(path);
        // EXPECT_LE rather than EXPECT_EQ is what admits an earlier identical row as the answer. A
        // match on any later row would fail.
        ASSERT_NE(match.row, 0) << row;
        EXPECT_LE(match.row, row);
    }
}

// Every row as the path list writes it: number, kind and dotted path.
constexpr const char* kPathList = R"(
1, kind 8: UPS.PresentStatus.TerminateCharge
2, kind 6: UPS.PresentStatus.TerminateDischarge
3, kind 6: UPS.PresentStatus.BelowRemainingCapacityLimit
4, kind 6: UPS.PresentStatus.RemainingTimeLimitExpired
5, kind 8: UPS.PresentStatus.Charging
6, kind 4: UPS.PresentStatus.Discharging
7, kind 8: UPS.PresentStatus.FullyCharged
8, kind 6: UPS.PresentStatus.FullyDischarged
9, kind 8: UPS.PresentStatus.ConditioningFlag
10, kind 8: UPS.PresentStatus.NeedReplacement
11, kind 6: UPS.PresentStatus.ACPresent
12, kind 8: UPS.PresentStatus.BatteryPresent
13, kind 4: UPS.PresentStatus.PowerFail
14, kind 8: UPS.PresentStatus.AlarmInhibited
15, kind 6: UPS.PresentStatus.ThermistorUnderRange
16, kind 6: UPS.PresentStatus.ThermistorHot
17, kind 6: UPS.PresentStatus.ThermistorCold
18, kind 6: UPS.PresentStatus.ThermistorOverRange
19, kind 4: UPS.PresentStatus.VoltageOutOfRange(85)
20, kind 4: UPS.PresentStatus.CurrentOutOfRange
21, kind 6: UPS.PresentStatus.CurrentNotRegulated
22, kind 6: UPS.PresentStatus.VoltageNotRegulated
23, kind 2: UPS.BatterySystem.Battery.ConfigVoltage
24, kind 2: UPS.Battery.ConfigVoltage
25, kind 6: UPS.BatterySystem.Battery.Voltage
26, kind 6: UPS.Battery.Voltage
27, kind 8: UPS.BatterySystem.Temperature
28, kind 8: UPS.Battery.Temperature
29, kind 5: UPS.BatterySystem.Test
30, kind 5: UPS.Battery.Test
31, kind 8: UPS.BatterySystem.Battery.DesignCapacity
32, kind 6: UPS.BatterySystem.Battery.RemainingCapacity
33, kind 6: UPS.Battery.RemainingCapacity
34, kind 6: UPS.Battery.RemainingTimeLimit
35, kind 4: UPS.BatterySystem.Battery.RunTimeToEmpty
36, kind 4: UPS.Battery.RunTimeToEmpty
37, kind 7: UPS.BatterySystem.Battery.AudibleAlarmControl
38, kind 7: UPS.BatterySystem.Battery.FFFF:90
39, kind 7: UPS.BatterySystem.Battery.FFFF:49
40, kind 8: UPS.BatterySystem.Battery.PresentStatus.FFFF:67
41, kind 6: UPS.BatterySystem.Battery.PresentStatus.FFFF:61
42, kind 6: UPS.BatterySystem.Battery.PresentStatus.FFFF:64
43, kind 6: UPS.BatterySystem.Battery.PresentStatus.FFFF:74
44, kind 6: UPS.BatterySystem.Battery.PresentStatus.Good
45, kind 6: UPS.BatterySystem.Battery.PresentStatus.OverTemperature
46, kind 6: UPS.BatterySystem.Battery.PresentStatus.Present
47, kind 7: UPS.BatterySystem.Battery.FFFF:45
48, kind 5: UPS.BatterySystem.Battery.Test
49, kind 8: UPS.BatterySystem.Battery.AverageTimeToFull
50, kind 6: UPS.BatterySystem.Charger.FFFF:94
51, kind 2: UPS.BatterySystem.Charger.FFFF:6B
52, kind 6: UPS.BatterySystem.Charger.PresentStatus.FFFF:61
53, kind 8: UPS.BatterySystem.Charger.PresentStatus.FFFF:79
54, kind 6: UPS.BatterySystem.Charger.PresentStatus.FFFF:62
55, kind 6: UPS.BatterySystem.Charger.PresentStatus.FFFF:74
56, kind 6: UPS.BatterySystem.Charger.PresentStatus.FFFF:75
57, kind 8: UPS.BatterySystem.Charger.PresentStatus.InternalFailure
58, kind 6: UPS.BatterySystem.Charger.PresentStatus.OverTemperature
59, kind 6: UPS.BatterySystem.Charger.PresentStatus.Used
60, kind 6: UPS.BatterySystem.Input.PresentStatus.FFFF:20
61, kind 1: UPS.Flow.ConfigActivePower
62, kind 1: UPS.Flow.ConfigApparentPower
63, kind 1: UPS.Flow.ConfigCurrent
64, kind 1: UPS.Flow.ConfigFrequency
65, kind 8: UPS.Flow.ConfigPercentLoad
66, kind 1: UPS.Flow.ConfigVoltage
67, kind 7: UPS.Flow[1].ConfigFrequency
68, kind 7: UPS.Flow[1].ConfigVoltage
69, kind 1: UPS.Flow[4].ConfigActivePower
70, kind 1: UPS.Flow[4].ConfigApparentPower
71, kind 1: UPS.Flow[4].ConfigCurrent
72, kind 1: UPS.Flow[4].ConfigFrequency
73, kind 7: UPS.Flow[4].ConfigPercentLoad
74, kind 1: UPS.Flow[4].ConfigVoltage
75, kind 4: UPS.OutletSystem.Outlet.ActivePower
76, kind 5: UPS.OutletSystem.Outlet.DelayBeforeShutdown
77, kind 5: UPS.OutletSystem.Outlet.DelayBeforeStartup
78, kind 5: UPS.OutletSystem.Outlet.DelayBeforeReboot
79, kind 4: UPS.OutletSystem.Outlet.PercentLoad
80, kind 8: UPS.OutletSystem.Outlet.PresentStatus.Switchable
81, kind 8: UPS.OutletSystem.Outlet.PresentStatus.SwitchOnOff
82, kind 6: UPS.OutletSystem.Outlet.84:5E
83, kind 6: UPS.OutletSystem.Outlet.84:5D
84, kind 2: UPS.OutletSystem.Outlet[1].PresentStatus.Switchable
85, kind 5: UPS.OutletSystem.Outlet[2].DelayBeforeShutdown
86, kind 5: UPS.OutletSystem.Outlet[2].DelayBeforeStartup
87, kind 8: UPS.OutletSystem.Outlet[2].PresentStatus.Switchable
88, kind 8: UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff
89, kind 5: UPS.OutletSystem.Outlet[2].RemainingCapacityLimit
90, kind 6: UPS.OutletSystem.Outlet[2].FFFF:5D
91, kind 6: UPS.OutletSystem.Outlet[2].FFFF:5E
92, kind 5: UPS.OutletSystem.Outlet[3].DelayBeforeShutdown
93, kind 5: UPS.OutletSystem.Outlet[3].DelayBeforeStartup
94, kind 8: UPS.OutletSystem.Outlet[3].PresentStatus.Switchable
95, kind 8: UPS.OutletSystem.Outlet[3].PresentStatus.SwitchOnOff
96, kind 5: UPS.OutletSystem.Outlet[3].RemainingCapacityLimit
97, kind 6: UPS.OutletSystem.Outlet[3].FFFF:5D
98, kind 6: UPS.OutletSystem.Outlet[3].FFFF:5E
99, kind 5: UPS.OutletSystem.Outlet[4].DelayBeforeShutdown
100, kind 5: UPS.OutletSystem.Outlet[4].DelayBeforeStartup
101, kind 8: UPS.OutletSystem.Outlet[4].PresentStatus.Switchable
102, kind 8: UPS.OutletSystem.Outlet[4].PresentStatus.SwitchOnOff
103, kind 5: UPS.OutletSystem.Outlet[4].RemainingCapacityLimit
104, kind 6: UPS.OutletSystem.Outlet[4].FFFF:5D
105, kind 6: UPS.OutletSystem.Outlet[4].FFFF:5E
106, kind 5: UPS.OutletSystem.Outlet[5].DelayBeforeShutdown
107, kind 5: UPS.OutletSystem.Outlet[5].DelayBeforeStartup
108, kind 8: UPS.OutletSystem.Outlet[5].PresentStatus.Switchable
109, kind 8: UPS.OutletSystem.Outlet[5].PresentStatus.SwitchOnOff
110, kind 5: UPS.OutletSystem.Outlet[5].RemainingCapacityLimit
111, kind 6: UPS.OutletSystem.Outlet[5].FFFF:5D
112, kind 6: UPS.OutletSystem.Outlet[5].FFFF:5E
113, kind 6: UPS.PowerConverter.FFFF:12.PresentStatus.InternalFailure
114, kind 2: UPS.PowerConverter.FFFF:41
115, kind 8: UPS.PowerConverter.FFFF:42
116, kind 8: UPS.PowerConverter.FFFF:4F
117, kind 7: UPS.PowerSummary.Input.ConfigVoltage
118, kind 4: UPS.PowerSummary.Input.Voltage
119, kind 4: UPS.PowerConverter.Input.Frequency
120, kind 4: UPS.PowerConverter.Input.Voltage
121, kind 4: UPS.Input
122, kind 6: UPS.PowerConverter.PresentStatus.Present
123, kind 6: UPS.PowerConverter.PresentStatus.Good
124, kind 4: UPS.PowerConverter.PresentStatus.InternalFailure
125, kind 4: UPS.PowerConverter.PresentStatus.VoltageOutOfRange
126, kind 4: UPS.PowerConverter.PresentStatus.FrequencyOutOfRange
127, kind 4: UPS.PowerConverter.PresentStatus.Overload
128, kind 6: UPS.PowerConverter.PresentStatus.OverCharged
129, kind 6: UPS.PowerConverter.PresentStatus.OverTemperature
130, kind 4: UPS.PowerConverter.PresentStatus.ShutdownRequested
131, kind 4: UPS.PowerConverter.PresentStatus.ShutdownImminent
132, kind 4: UPS.PowerConverter.PresentStatus.Used
133, kind 4: UPS.PowerConverter.PresentStatus.Boost
134, kind 4: UPS.PowerConverter.PresentStatus.Buck
135, kind 6: UPS.PowerConverter.PresentStatus.AwaitingPower
136, kind 7: UPS.PowerConverter.Input[1].FFFF:43
137, kind 4: UPS.PowerConverter.Input[1].Current
138, kind 4: UPS.PowerConverter.Input[1].Frequency
139, kind 4: UPS.PowerConverter.Input[1].FFFF:10[1].Current
140, kind 4: UPS.PowerConverter.Input[1].FFFF:10[1].Voltage
141, kind 4: UPS.PowerConverter.Input[1].FFFF:10[12].Voltage
142, kind 4: UPS.PowerConverter.Input[1].FFFF:10[2].Current
143, kind 4: UPS.PowerConverter.Input[1].FFFF:10[2].Voltage
144, kind 4: UPS.PowerConverter.Input[1].FFFF:10[23].Voltage
145, kind 4: UPS.PowerConverter.Input[1].FFFF:10[3].Current
146, kind 4: UPS.PowerConverter.Input[1].FFFF:10[3].Voltage
147, kind 4: UPS.PowerConverter.Input[1].FFFF:10[31].Voltage
148, kind 6: UPS.PowerConverter.Input[1].PresentStatus.Boost
149, kind 6: UPS.PowerConverter.Input[1].PresentStatus.Buck
150, kind 6: UPS.PowerConverter.Input[1].PresentStatus.FFFF:20
151, kind 4: UPS.PowerConverter.Input[1].PresentStatus.FrequencyOutOfRange
152, kind 6: UPS.PowerConverter.Input[1].PresentStatus.FFFF:64
153, kind 6: UPS.PowerConverter.Input[1].PresentStatus.InternalFailure
154, kind 4: UPS.Input[1].PresentStatus.Good
155, kind 4: UPS.PowerConverter.Input[1].PresentStatus.Used
156, kind 4: UPS.PowerConverter.Input[1].PresentStatus.VoltageOutOfRange
157, kind 4: UPS.PowerConverter.Input[1].PresentStatus.FFFF:74
158, kind 4: UPS.PowerConverter.Input[1].PresentStatus.FFFF:75
159, kind 6: UPS.PowerConverter.Input[1].PresentStatus.FFFF:78
160, kind 4: UPS.PowerConverter.Input[1].Voltage
161, kind 5: UPS.PowerConverter.Input[1].FFFF:71
162, kind 5: UPS.PowerConverter.Input[2].Current
163, kind 7: UPS.PowerConverter.Input[2].FFFF:56
164, kind 4: UPS.PowerConverter.Input[2].Frequency
165, kind 7: UPS.PowerConverter.Input[2].FFFF:55
166, kind 5: UPS.PowerConverter.Input[2].FFFF:54
167, kind 4: UPS.PowerConverter.Input[2].FFFF:10[1].Current
168, kind 4: UPS.PowerConverter.Input[2].FFFF:10[1].Voltage
169, kind 4: UPS.PowerConverter.Input[2].FFFF:10[12].Voltage
170, kind 4: UPS.PowerConverter.Input[2].FFFF:10[2].Current
171, kind 4: UPS.PowerConverter.Input[2].FFFF:10[2].Voltage
172, kind 4: UPS.PowerConverter.Input[2].FFFF:10[23].Voltage
173, kind 4: UPS.PowerConverter.Input[2].FFFF:10[3].Current
174, kind 4: UPS.PowerConverter.Input[2].FFFF:10[3].Voltage
175, kind 4: UPS.PowerConverter.Input[2].FFFF:10[31].Voltage
176, kind 6: UPS.PowerConverter.Input[2].PresentStatus.FFFF:20
177, kind 4: UPS.PowerConverter.Input[2].PresentStatus.FrequencyOutOfRange
178, kind 4: UPS.PowerConverter.Input[2].PresentStatus.Good
179, kind 6: UPS.PowerConverter.Input[2].PresentStatus.InternalFailure
180, kind 4: UPS.PowerConverter.Input[2].PresentStatus.Overload
181, kind 4: UPS.PowerConverter.Input[2].PresentStatus.OverTemperature
182, kind 4: UPS.PowerConverter.Input[2].PresentStatus.FFFF:60
183, kind 6: UPS.PowerConverter.Input[2].PresentStatus.FFFF:62
184, kind 4: UPS.PowerConverter.Input[2].PresentStatus.Used
185, kind 4: UPS.PowerConverter.Input[2].PresentStatus.VoltageOutOfRange
186, kind 6: UPS.PowerConverter.Input[2].Switchable
187, kind 5: UPS.PowerConverter.Input[2].SwitchOffControl
188, kind 5: UPS.PowerConverter.Input[2].SwitchOnControl
189, kind 4: UPS.PowerConverter.Input[2].Voltage
190, kind 7: UPS.PowerConverter.Input[3].FFFF:72
191, kind 7: UPS.PowerConverter.Input[3].FFFF:46
192, kind 6: UPS.PowerConverter.Input[3].PresentStatus.FFFF:20
193, kind 6: UPS.PowerConverter.Input[3].PresentStatus.Good
194, kind 6: UPS.PowerConverter.Input[3].PresentStatus.Used
195, kind 5: UPS.PowerConverter.Input[3].FFFF:47
196, kind 6: UPS.PowerConverter.Input[4].PresentStatus.FFFF:20
197, kind 4: UPS.PowerConverter.Input[4].PresentStatus.FrequencyOutOfRange
198, kind 4: UPS.PowerConverter.Input[4].PresentStatus.Good
199, kind 4: UPS.PowerConverter.Input[4].PresentStatus.FFFF:60
200, kind 4: UPS.PowerConverter.Input[4].PresentStatus.Used
201, kind 4: UPS.PowerConverter.Input[4].PresentStatus.VoltageOutOfRange
202, kind 2: UPS.PowerConverter.Input[4].FFFF:40
203, kind 4: UPS.PowerConverter.Input[5].PresentStatus.Used
204, kind 8: UPS.PowerConverter.Input[5].Switchable
205, kind 4: UPS.PowerConverter.FFFF:14.Current
206, kind 4: UPS.PowerConverter.FFFF:14.Frequency
207, kind 2: UPS.PowerConverter.FFFF:14.FFFF:15
208, kind 4: UPS.PowerConverter.FFFF:14.FFFF:10[1].Current
209, kind 4: UPS.PowerConverter.FFFF:14.FFFF:10[1].Voltage
210, kind 4: UPS.PowerConverter.FFFF:14.FFFF:10[12].Voltage
211, kind 4: UPS.PowerConverter.FFFF:14.FFFF:10[2].Current
212, kind 4: UPS.PowerConverter.FFFF:14.FFFF:10[2].Voltage
213, kind 4: UPS.PowerConverter.FFFF:14.FFFF:10[23].Voltage
214, kind 4: UPS.PowerConverter.FFFF:14.FFFF:10[3].Current
215, kind 4: UPS.PowerConverter.FFFF:14.FFFF:10[3].Voltage
216, kind 4: UPS.PowerConverter.FFFF:14.FFFF:10[31].Voltage
217, kind 6: UPS.PowerConverter.FFFF:14.PresentStatus.FFFF:20
218, kind 4: UPS.PowerConverter.FFFF:14.PresentStatus.FFFF:61
219, kind 4: UPS.PowerConverter.FFFF:14.PresentStatus.FFFF:64
220, kind 4: UPS.PowerConverter.FFFF:14.PresentStatus.InternalFailure
221, kind 4: UPS.PowerConverter.FFFF:14.PresentStatus.Overload
222, kind 6: UPS.PowerConverter.FFFF:14.PresentStatus.OverTemperature
223, kind 4: UPS.PowerConverter.FFFF:14.PresentStatus.FFFF:4A
224, kind 6: UPS.PowerConverter.FFFF:14.PresentStatus.FFFF:62
225, kind 4: UPS.PowerConverter.FFFF:14.PresentStatus.Used
226, kind 4: UPS.PowerConverter.FFFF:14.PresentStatus.FFFF:74
227, kind 4: UPS.PowerConverter.FFFF:14.PresentStatus.FFFF:75
228, kind 7: UPS.PowerConverter.FFFF:14.SwitchOffControl
229, kind 7: UPS.PowerConverter.FFFF:14.SwitchOnControl
230, kind 6: UPS.PowerConverter.FFFF:14.FFFF:63
231, kind 4: UPS.PowerConverter.FFFF:14.Voltage
232, kind 4: UPS.Output.ActivePower
233, kind 4: UPS.Output.ApparentPower
234, kind 5: UPS.Output.DelayBeforeShutdown
235, kind 5: UPS.Output.DelayBeforeStartup
236, kind 5: UPS.Output.DelayBeforeReboot
237, kind 4: UPS.Output.Frequency
238, kind 5: UPS.Output.HighVoltageTransfer
239, kind 5: UPS.Output.LowVoltageTransfer
240, kind 4: UPS.Output.PercentLoad
241, kind 4: UPS.Output.Voltage
242, kind 4: UPS.Output.PresentStatus.Good
243, kind 6: UPS.Output.PresentStatus.InternalFailure
244, kind 4: UPS.Output.PresentStatus.Overload
245, kind 4: UPS.Output.PresentStatus.Used
246, kind 4: UPS.PowerConverter.Output.ActivePower
247, kind 4: UPS.PowerConverter.Output.ApparentPower
248, kind 4: UPS.PowerConverter.Output.Current
249, kind 7: UPS.PowerConverter.Output.FFFF:4E
250, kind 7: UPS.PowerConverter.Output.FFFF:4B
251, kind 5: UPS.PowerConverter.Output.FFFF:44
252, kind 4: UPS.PowerConverter.Output.Frequency
253, kind 7: UPS.PowerConverter.Output.FFFF:59
254, kind 7: UPS.PowerConverter.Output.FFFF:5C
255, kind 7: UPS.PowerConverter.Output.FFFF:70
256, kind 7: UPS.PowerConverter.Output.FFFF:51
257, kind 7: UPS.PowerConverter.Output.FFFF:53
258, kind 7: UPS.PowerConverter.Output.FFFF:58
259, kind 7: UPS.PowerConverter.Output.FFFF:5B
260, kind 7: UPS.PowerConverter.Output.HighVoltageTransfer
261, kind 7: UPS.PowerConverter.Output.FFFF:50
262, kind 7: UPS.PowerConverter.Output.FFFF:52
263, kind 7: UPS.PowerConverter.Output.FFFF:57
264, kind 7: UPS.PowerConverter.Output.FFFF:5A
265, kind 7: UPS.PowerConverter.Output.LowVoltageTransfer
266, kind 7: UPS.PowerConverter.Output.FFFF:94
267, kind 6: UPS.PowerConverter.Output.FFFF:7A[1].FFFF:7D
268, kind 6: UPS.PowerConverter.Output.FFFF:7A[1].PresentStatus.FFFF:7E
269, kind 5: UPS.PowerConverter.Output.Overload[1].FFFF:7D
270, kind 6: UPS.PowerConverter.Output.Overload[1].PresentStatus.FFFF:7E
271, kind 6: UPS.PowerConverter.Output.Overload[2].FFFF:7D
272, kind 6: UPS.PowerConverter.Output.Overload[2].PresentStatus.FFFF:7E
273, kind 6: UPS.PowerConverter.Output.FFFF:6A
274, kind 4: UPS.PowerConverter.Output.FFFF:10[1].ActivePower
275, kind 4: UPS.PowerConverter.Output.FFFF:10[1].ApparentPower
276, kind 4: UPS.PowerConverter.Output.FFFF:10[1].Current
277, kind 6: UPS.PowerConverter.Output.FFFF:10[1].FFFF:6A
278, kind 4: UPS.PowerConverter.Output.FFFF:10[1].PercentLoad
279, kind 4: UPS.PowerConverter.Output.FFFF:10[1].Voltage
280, kind 4: UPS.PowerConverter.Output.FFFF:10[12].Voltage
281, kind 4: UPS.PowerConverter.Output.FFFF:10[2].ActivePower
282, kind 4: UPS.PowerConverter.Output.FFFF:10[2].ApparentPower
283, kind 4: UPS.PowerConverter.Output.FFFF:10[2].Current
284, kind 6: UPS.PowerConverter.Output.FFFF:10[2].FFFF:6A
285, kind 4: UPS.PowerConverter.Output.FFFF:10[2].PercentLoad
286, kind 4: UPS.PowerConverter.Output.FFFF:10[2].Voltage
287, kind 4: UPS.PowerConverter.Output.FFFF:10[23].Voltage
288, kind 4: UPS.PowerConverter.Output.FFFF:10[3].ActivePower
289, kind 4: UPS.PowerConverter.Output.FFFF:10[3].ApparentPower
290, kind 4: UPS.PowerConverter.Output.FFFF:10[3].Current
291, kind 6: UPS.PowerConverter.Output.FFFF:10[3].FFFF:6A
292, kind 4: UPS.PowerConverter.Output.FFFF:10[3].PercentLoad
293, kind 4: UPS.PowerConverter.Output.FFFF:10[3].Voltage
294, kind 4: UPS.PowerConverter.Output.FFFF:10[31].Voltage
295, kind 6: UPS.PowerConverter.Output.FFFF:69
296, kind 6: UPS.PowerConverter.Output.PresentStatus.FFFF:20
297, kind 4: UPS.PowerConverter.Output.PresentStatus.Good
298, kind 6: UPS.PowerConverter.Output.PresentStatus.InternalFailure
299, kind 4: UPS.PowerConverter.Output.PresentStatus.Overload
300, kind 4: UPS.PowerConverter.Output.PresentStatus.FFFF:4A
301, kind 6: UPS.PowerConverter.Output.PresentStatus.FFFF:62
302, kind 4: UPS.PowerConverter.Output.PresentStatus
303, kind 5: UPS.PowerConverter.Output.FFFF:7B
304, kind 8: UPS.PowerConverter.Output.FFFF:48
305, kind 7: UPS.PowerConverter.Output.FFFF:4C
306, kind 7: UPS.PowerConverter.Output.FFFF:73
307, kind 4: UPS.PowerConverter.Output.Voltage
308, kind 4: UPS.PowerConverter.FFFF:16.FFFF:10[1].Voltage
309, kind 4: UPS.PowerConverter.FFFF:16.FFFF:10[2].Voltage
310, kind 6: UPS.PowerConverter.FFFF:16.PresentStatus.FFFF:76
311, kind 6: UPS.PowerConverter.FFFF:16.PresentStatus.FFFF:64
312, kind 6: UPS.PowerConverter.FFFF:16.PresentStatus.FFFF:6E
313, kind 6: UPS.PowerConverter.FFFF:16.PresentStatus.FFFF:6C
314, kind 6: UPS.PowerConverter.FFFF:16.PresentStatus.InternalFailure
315, kind 6: UPS.PowerConverter.FFFF:16.PresentStatus.FFFF:6F
316, kind 6: UPS.PowerConverter.FFFF:16.PresentStatus.FFFF:6D
317, kind 4: UPS.PowerConverter.FFFF:16.PresentStatus.Overload
318, kind 2: UPS.PowerConverter.FFFF:16.FFFF:17
319, kind 6: UPS.FFFF:25.FFFF:2B
320, kind 6: UPS.FFFF:25.FFFF:28
321, kind 6: UPS.FFFF:25.FFFF:26
322, kind 6: UPS.FFFF:25.FFFF:27
323, kind 6: UPS.FFFF:25.PresentStatus.CommunicationLost
324, kind 6: UPS.FFFF:25.PresentStatus.FFFF:2C
325, kind 6: UPS.FFFF:25.PresentStatus.FFFF:2A
326, kind 5: UPS.FFFF:25.FFFF:29
327, kind 5: UPS.PowerSummary.DelayBeforeReboot
328, kind 5: UPS.PowerSummary.RemainingTimeLimit
329, kind 5: UPS.PowerSummary.WarningCapacityLimit
330, kind 7: UPS.PowerSummary.AudibleAlarmControl
331, kind 7: UPS.PowerSummary.CapacityGranularity1
332, kind 7: UPS.PowerSummary.CapacityMode
333, kind 7: UPS.PowerSummary.ConfigVoltage
334, kind 2: UPS.PowerSummary.FFFF:95
335, kind 2: UPS.PowerSummary.Current
336, kind 5: UPS.PowerSummary.DelayBeforeShutdown
337, kind 5: UPS.PowerSummary.DelayBeforeStartup
338, kind 5: UPS.PowerSummary.DesignCapacity
339, kind 5: UPS.PowerSummary.FullChargeCapacity
340, kind 2: UPS.PowerSummary.iDeviceChemistry
341, kind 2: UPS.PowerSummary.iManufacturer
342, kind 2: UPS.PowerSummary.FFFF:F0
343, kind 2: UPS.PowerSummary.iName
344, kind 2: UPS.PowerSummary.iOEMInformation
345, kind 2: UPS.PowerSummary.iProduct
346, kind 2: UPS.PowerSummary.iSerialNumber
347, kind 2: UPS.PowerSummary.FFFF:F1
348, kind 2: UPS.PowerSummary.FFFF:F2
349, kind 2: UPS.PowerSummary.FFFF:F3
350, kind 2: UPS.PowerSummary.FFFF:F4
351, kind 4: UPS.PowerSummary.PercentLoad
352, kind 4: UPS.PowerSummary.PresentStatus.Good
353, kind 6: UPS.PowerSummary.PresentStatus.InternalFailure
354, kind 4: UPS.PowerSummary.PresentStatus.VoltageOutOfRange
355, kind 4: UPS.PowerSummary.PresentStatus.FrequencyOutOfRange
356, kind 4: UPS.PowerSummary.PresentStatus.Overload
357, kind 6: UPS.PowerSummary.PresentStatus.OverCharged
358, kind 6: UPS.PowerSummary.PresentStatus.OverTemperature
359, kind 4: UPS.PowerSummary.PresentStatus.ShutdownRequested
360, kind 4: UPS.PowerSummary.PresentStatus.ShutdownImminent
361, kind 6: UPS.PowerSummary.PresentStatus.SwitchOnOff
362, kind 6: UPS.PowerSummary.PresentStatus.Switchable
363, kind 6: UPS.PowerSummary.PresentStatus.Used
364, kind 6: UPS.PowerSummary.PresentStatus.Boost
365, kind 6: UPS.PowerSummary.PresentStatus.Buck
366, kind 6: UPS.PowerSummary.PresentStatus.Initialized
367, kind 6: UPS.PowerSummary.PresentStatus.Tested
368, kind 6: UPS.PowerSummary.PresentStatus.AwaitingPower
369, kind 6: UPS.PowerSummary.PresentStatus.CommunicationLost
370, kind 6: UPS.PowerSummary.PresentStatus.TerminateCharge
371, kind 6: UPS.PowerSummary.PresentStatus.TerminateDischarge
372, kind 6: UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit
373, kind 6: UPS.PowerSummary.PresentStatus.RemainingTimeLimitExpired
374, kind 6: UPS.PowerSummary.PresentStatus.Charging
375, kind 6: UPS.PowerSummary.PresentStatus.Discharging
376, kind 6: UPS.PowerSummary.PresentStatus.FullyCharged
377, kind 6: UPS.PowerSummary.PresentStatus.FullyDischarged
378, kind 6: UPS.PowerSummary.PresentStatus.ConditioningFlag
379, kind 6: UPS.PowerSummary.PresentStatus.NeedReplacement
380, kind 4: UPS.PowerSummary.PresentStatus.ACPresent
381, kind 6: UPS.PowerSummary.PresentStatus.BatteryPresent
382, kind 4: UPS.PowerSummary.PresentStatus.PowerFail
383, kind 6: UPS.PowerSummary.PresentStatus.AlarmInhibited
384, kind 6: UPS.PowerSummary.PresentStatus.ThermistorUnderRange
385, kind 6: UPS.PowerSummary.PresentStatus.ThermistorHot
386, kind 6: UPS.PowerSummary.PresentStatus.ThermistorCold
387, kind 6: UPS.PowerSummary.PresentStatus.ThermistorOverRange
388, kind 6: UPS.PowerSummary.PresentStatus.VoltageOutOfRange(85)
389, kind 6: UPS.PowerSummary.PresentStatus.CurrentOutOfRange
390, kind 6: UPS.PowerSummary.PresentStatus.CurrentNotRegulated
391, kind 6: UPS.PowerSummary.PresentStatus.VoltageNotRegulated
392, kind 6: UPS.PowerSummary.PresentStatus.Rechargeable
393, kind 6: UPS.PowerSummary.PresentStatus.FFFF:2D
394, kind 6: UPS.PowerSummary.PresentStatus.FFFF:99
395, kind 6: UPS.PowerSummary.PresentStatus.FFFF:68
396, kind 6: UPS.PowerSummary.PresentStatus.FFFF:77
397, kind 5: UPS.PowerSummary.Rechargeable
398, kind 6: UPS.PowerSummary.RemainingCapacity
399, kind 7: UPS.PowerSummary.RemainingCapacityLimit
400, kind 7: UPS.PowerSummary.FFFF:4D
401, kind 5: UPS.PowerSummary.FFFF:5F
402, kind 4: UPS.PowerSummary.RunTimeToEmpty
403, kind 7: UPS.PowerSummary.FFFF:48
404, kind 8: UPS.PowerSummary.FFFF:5D
405, kind 6: UPS.PowerSummary.FFFF:5E
406, kind 6: UPS.PowerSummary.Temperature
407, kind 4: UPS.PowerSummary.FFFF:97
408, kind 4: UPS.PowerSummary.Voltage
409, kind 4: UPS.PresentStatus.Good
410, kind 6: UPS.PresentStatus.InternalFailure
411, kind 6: UPS.PresentStatus.NeedReplacement
412, kind 4: UPS.PresentStatus.VoltageOutOfRange
413, kind 4: UPS.PresentStatus.FrequencyOutOfRange
414, kind 4: UPS.PresentStatus.Overload
415, kind 6: UPS.PresentStatus.OverCharged
416, kind 6: UPS.PresentStatus.OverTemperature
417, kind 6: UPS.PresentStatus.ShutdownRequested
418, kind 4: UPS.PresentStatus.ShutdownImminent
419, kind 6: UPS.PresentStatus.SwitchOnOff
420, kind 6: UPS.PresentStatus.Switchable
421, kind 4: UPS.PresentStatus.Used
422, kind 6: UPS.PresentStatus.Boost
423, kind 6: UPS.PresentStatus.Buck
424, kind 6: UPS.PresentStatus.Initialized
425, kind 6: UPS.PresentStatus.Tested
426, kind 6: UPS.PresentStatus.AwaitingPower
427, kind 6: UPS.PresentStatus.CommunicationLost
428, kind 8: UPS.FFFF:04.Output.FFFF:03[1].FFFF:7C
429, kind 8: UPS.FFFF:04.Output.FFFF:03[1].FFFF:92
430, kind 8: UPS.FFFF:04.Output.FFFF:03[2].FFFF:7B
431, kind 8: UPS.FFFF:04.Output.FFFF:03[2].FFFF:97
432, kind 8: UPS.FFFF:04.Output.FFFF:03[3].ActivePower
433, kind 8: UPS.FFFF:04.Output.FFFF:03[3].FFFF:97
434, kind 8: UPS.FFFF:04.Output.FFFF:03[4].FFFF:7C
435, kind 8: UPS.FFFF:04.Output.FFFF:03[4].FFFF:97
436, kind 5: UPS.Battery.FF86:19
437, kind 5: UPS.Output.FF86:76
438, kind 5: UPS.Output.FF86:7C
439, kind 5: UPS.Output.FF86:7D
440, kind 5: UPS.Output.FF86:7E
441, kind 2: UPS.FFFF:10.FFFF:F0
442, kind 2: UPS.FFFF:E0)";

// Reads kPathList line by line and, for each line, checks the row's number, its kind and the
// dotted path that test_paths::PathName renders from its pairs. Any edit to the usage path table
// must therefore be mirrored in the list, and the list in the table.
TEST(HidUsagePaths, EveryRowHasTheListedKindAndPath) {
    std::istringstream list(kPathList);
    std::string line;
    // Starts at 0 and is raised before each compare, so the first listed line must be row 1.
    uint16_t expectedRow = 0;
    while (std::getline(list, line)) {
        // The raw string starts with a newline right after its opening, so the first getline
        // returns an empty line. Skipping it keeps sscanf from failing on it. The string closes
        // straight after row 442, so no empty line trails.
        if (line.empty()) {
            continue;
        }
        unsigned number = 0;
        unsigned kind = 0;
        int consumed = 0;
        // %n stores how many characters were read and is not counted in the return value, so 2
        // means both numbers parsed. The space before %n absorbs the blank after the colon. For
        // "1, kind 8: UPS.PresentStatus.TerminateCharge", number is 1, kind is 8 and consumed is
        // 11, which leaves just the path text.
        ASSERT_EQ(std::sscanf(line.c_str(), "%u, kind %u: %n", &number, &kind, &consumed), 2) << line;
        // expectedRow advances once per non-empty line, so the list must number its rows 1, 2, 3
        // and onward with no gaps, repeats or reordering.
        ++expectedRow;
        ASSERT_EQ(number, expectedRow) << line;
        // number already equals expectedRow, which is a uint16_t, so the cast keeps its value.
        const comm::HidUsagePathRow* row = comm::GetUsagePath(static_cast<uint16_t>(number));
        // Stops on a missing row, because row is dereferenced just below.
        ASSERT_NE(row, nullptr) << line;
        // Kinds in the list range from 1 to 8. Each row's stored kind must equal the number
        // written after "kind".
        EXPECT_EQ(row->kind, kind) << line;
        // The text after the prefix must equal the rendered name exactly, including bracketed
        // indexes such as Input[1] and entries such as FFFF:90 as written.
        EXPECT_EQ(test_paths::PathName(*row), line.substr(static_cast<size_t>(consumed))) << line;
    }
    // Each line checks only the row it names, so a table with extra rows past the last line would
    // otherwise pass. This ties the count constant to the 442 lines.
    EXPECT_EQ(expectedRow, comm::kHidUsagePathRowCount);
}

// Instance pairs sit inside the path like any other pair, so they change both the depth and the
// match. With {0xFF, 1} after kInput, the five pairs find row 160,
// UPS.PowerConverter.Input[1].Voltage. With {0xFF, 2} they find row 189,
// UPS.PowerConverter.Input[2].Voltage.
TEST(HidUsagePaths, InstancePairsCountLikeAnyOtherPair) {
    // These pairs carry 0xFF first and the instance number second. The list prints them as [1] and
    // [2] on the pair they follow.
    const comm::HidUsagePair one{0xFF, 1};
    const comm::HidUsagePair two{0xFF, 2};
    const comm::HidPathMatch input1 = comm::FindUsagePath(pathOf({kUps, kConverter, kInput, one, kVoltage}));
    EXPECT_EQ(input1.row, 160);
    // The kind comes back with the match, and 4 is the kind the list gives row 160.
    EXPECT_EQ(input1.kind, 4);
    EXPECT_EQ(comm::FindUsagePath(pathOf({kUps, kConverter, kInput, two, kVoltage})).row, 189);
    // The list has Input[3] rows, 190 to 195, but none of them ends in Voltage, so instance 3
    // finds nothing and row is 0.
    EXPECT_EQ(comm::FindUsagePath(pathOf({kUps, kConverter, kInput, {0xFF, 3}, kVoltage})).row, 0);
}

TEST(HidUsagePaths, DepthOutsideOneToEightFindsNothing) {
    // At depth 4 these pairs spell UPS.PowerConverter.Input.Voltage, listed as row 120, so any 0
    // below comes from the depth value alone.
    HidUsagePath path = pathOf({kUps, kConverter, kInput, kVoltage});
    // Depth 0 leaves no pairs to compare, and the lookup must report row 0.
    path.depth = 0;
    EXPECT_EQ(comm::FindUsagePath(path).row, 0);
    // Depth 9 is past the range in the test's name. The miss shows in both row and kind, which are
    // 0, so callers can test either one.
    path.depth = 9;
    EXPECT_EQ(comm::FindUsagePath(path).row, 0);
    EXPECT_EQ(comm::FindUsagePath(path).kind, 0);
}

// Asserts that the item, meter and alarm tables refer only to entries that exist.
TEST(HidItemTable, RowsReferToExistingPathsAndRows) {
    // Item rows are numbered from 1 like usage path rows, and both index 0 and index 217 must find
    // nothing.
    EXPECT_EQ(comm::GetHidItemRow(0), nullptr);
    EXPECT_EQ(comm::GetHidItemRow(217), nullptr);
    for (uint32_t row = 1; row <= comm::kHidItemRowCount; ++row) {
        // ASSERT stops on a missing row, because r is read just below.
        const comm::HidItemRow* r = comm::GetHidItemRow(row);
        ASSERT_NE(r, nullptr);
        // A row must either list at least one usage path or carry a fallback. A row with pathCount
        // 0 and no fallback fails here.
        EXPECT_TRUE(r->pathCount > 0 || r->hasFallback()) << "row " << row << " names nothing";
        // pathCount limits how many entries of paths are read. Each entry must be a row that
        // GetUsagePath accepts, which by the first test means 1 to 442.
        for (uint8_t a = 0; a < r->pathCount; ++a) {
            EXPECT_NE(comm::GetUsagePath(r->paths[a]), nullptr) << "row " << row;
        }
    }
    // Each meter mapping must name an existing item row and a meter number no greater than
    // kHidMaxMeterNumber.
    for (const comm::HidMeterMapRow& m : comm::kHidMeterMap) {
        EXPECT_NE(comm::GetHidItemRow(m.itemRow), nullptr) << "meter " << m.meter;
        EXPECT_LE(m.meter, comm::kHidMaxMeterNumber);
    }
    // Each alarm mapping must name an existing item row.
    for (const comm::HidAlarmMapRow& a : comm::kHidAlarmMap) {
        EXPECT_NE(comm::GetHidItemRow(a.itemRow), nullptr) << "alarm " << a.alarm;
        // Alarms are grouped by eight, and alarm / 8 + 1 must stay below 43, which allows at most
        // 42 groups. Alarm 335 gives 41 + 1 = 42 and passes. Alarm 336 gives 42 + 1 = 43 and
        // fails, so 335 is the highest alarm allowed.
        EXPECT_LT(a.alarm / 8u + 1, 43u);
    }
}

}  // namespace
