// The audible-alarm and immediate shutdown dialogs' rules with scripted
// calls: what OK sends for each state and box, every failure shown; the
// segments offered, the delay's range per controller, typing a delay, and a
// shutdown that is sent only after the confirmation.

#include <gtest/gtest.h>

#include <tuple>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/failure_text.h"
#include "console/dialogs/immediate_shutdown.h"
#include "console/dialogs/silence_alarm.h"
#include "console_test_helpers.h"
#include "core/client/exceptions.h"

namespace {

using namespace console;

class AlarmShutdownTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { console_test::InstallStrings(); }
    // One runner serves every test in the fixture. The string table is installed once for the
    // whole suite, so LoadResString and FormatResString return the same texts the dialogs use.
    RequestRunner runner_;  // inline
};

TEST_F(AlarmShutdownTest, OkSendsOnlyAChangeOfTheBox) {
    struct Case {
        int state;
        bool checked;  // as the operator leaves the box
        int sent;      // -1: nothing
    };
    // The box starts checked only for kHornEnabled. OK sends a state only when the box was
    // changed: a checked box sends kHornEnabled and an unchecked one sends kHornDisabled. For
    // example, silenced with the box left unchecked sends nothing, because the box already started
    // unchecked.
    const Case cases[] = {
        {kHornEnabled, true, -1},          {kHornEnabled, false, kHornDisabled}, {kHornDisabled, true, kHornEnabled},
        {kHornDisabled, false, -1},        {kHornSilenced, true, kHornEnabled},  {kHornSilenced, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " checked " << c.checked);
        std::vector<int> sent;
        // The reader returns the case's state, and the writer records each state the dialog asks
        // to set. Capturing c by reference holds only because the dialog lives inside this
        // iteration.
        SilenceAlarm alarm(runner_, {[&c] { return c.state; }, [&sent](int state) { sent.push_back(state); }});
        std::vector<bool> ended;
        alarm.end = [&ended](bool accepted) { ended.push_back(accepted); };
        // No call fails in this test, so any message at all counts as a failure.
        alarm.showMessage = [](const std::string& text) { ADD_FAILURE() << text; };
        alarm.Open();
        ASSERT_TRUE(alarm.ready());
        EXPECT_EQ(alarm.checked(), c.state == kHornEnabled) << "the box shows the state read";
        alarm.Ok(c.checked);
        EXPECT_EQ(sent, c.sent < 0 ? std::vector<int>{} : std::vector<int>{c.sent});
        // OK ends the dialog accepted exactly once, whether or not a state was sent.
        EXPECT_EQ(ended, std::vector<bool>{true});
    }
}

TEST_F(AlarmShutdownTest, AlarmFailuresAreShownNeverTakenForAState) {
    // Result 0 throws a communications error. Every other result throws a refusal carrying that
    // code and 157.
    for (const int result : {0, 1, 3, 7, 8, 11}) {
        SCOPED_TRACE(result);
        // 0 stands for no answer at all.
        auto fail = [result] {
            if (result == 0) throw core::ExceptionCommunicationsError();
            throw core::ExceptionRefused(result, 157);
        };
        // The expected text is the warning-box string for the communications error. For a refusal
        // it is FailureText of an equal refusal, so the test follows whatever FailureText gives
        // each code.
        const std::string expected =
            result == 0 ? LoadResString(ids::kWarningBox) : FailureText(core::ExceptionRefused(result, 157));
        std::vector<std::string> shown;
        std::vector<bool> ended;
        // The read fails: shown, the dialog ends cancelled.
        SilenceAlarm reading(runner_, {[fail]() -> int { fail(); return 0; }, [](int) {}});
        reading.showMessage = [&shown](const std::string& text) { shown.push_back(text); };
        reading.end = [&ended](bool accepted) { ended.push_back(accepted); };
        reading.Open();
        EXPECT_FALSE(reading.ready());
        EXPECT_EQ(shown, std::vector<std::string>{expected});
        EXPECT_EQ(ended, std::vector<bool>{false});
        reading.Ok(true);
        // After a failed read, OK adds a second end call without sending anything; only the count
        // is checked, not the second call's argument.
        EXPECT_EQ(ended.size(), 2u) << "OK after a failed read only closes";

        // The silence and the OK fail: each shown; silence leaves it open.
        shown.clear();
        ended.clear();
        // The read succeeds with kHornEnabled, so the box starts checked, and every write throws.
        SilenceAlarm setting(runner_, {[] { return kHornEnabled; }, [fail](int) { fail(); }});
        setting.showMessage = [&shown](const std::string& text) { shown.push_back(text); };
        setting.end = [&ended](bool accepted) { ended.push_back(accepted); };
        setting.Open();
        // Silence goes through the failing writer: its failure is shown, but end is not called.
        setting.Silence();
        EXPECT_EQ(shown, std::vector<std::string>{expected});
        EXPECT_TRUE(ended.empty());
        // Unchecking a box read as enabled sends kHornDisabled, which fails too. That failure is
        // shown a second time and the dialog ends cancelled.
        setting.Ok(false);
        EXPECT_EQ(shown, (std::vector<std::string>{expected, expected}));
        EXPECT_EQ(ended, std::vector<bool>{false});
    }
}

// Collects every callback an ImmediateShutdown makes; answer is what confirm returns to it.
struct ShutdownRecord {
    std::vector<std::string> messages;
    std::vector<std::string> ranges;
    std::vector<std::string> questions;
    std::vector<std::tuple<ShutdownKind, int, int>> sent;
    std::vector<bool> ended;
    bool answer = true;
};

// The callbacks capture record by reference, so record must outlive the returned dialog. The
// sender stores each request as a kind, segment and delay tuple.
ImmediateShutdown MakeShutdown(RequestRunner& runner, ShutdownRecord& record, ShutdownTarget target) {
    ImmediateShutdown dialog(runner, {[target] { return target; },
                                      [&record](ShutdownKind kind, int segment, int delay) {
                                          record.sent.emplace_back(kind, segment, delay);
                                      }});
    dialog.showMessage = [&record](const std::string& text) { record.messages.push_back(text); };
    dialog.showRangeMessage = [&record](const std::string& text) { record.ranges.push_back(text); };
    // The second string passed to confirm is ignored.
    dialog.confirm = [&record](const std::string& text, const std::string&) {
        record.questions.push_back(text);
        return record.answer;
    };
    dialog.end = [&record](bool accepted) { record.ended.push_back(accepted); };
    return dialog;
}

TEST_F(AlarmShutdownTest, TheSegmentsOfferedAndTheKindsAllowed) {
    struct Case {
        const char* name;
        ShutdownTarget target;
        size_t entries;
        bool delayed;
        bool permanent;
    };
    // Each target is a default ShutdownTarget with one or two fields changed.
    ShutdownTarget three;
    three.segments = 3;
    ShutdownTarget one;
    one.segments = 1;
    ShutdownTarget unassigned = three;
    unassigned.unassignedMember = true;
    ShutdownTarget dry = three;
    dry.dryContact = true;
    ShutdownTarget otherUsb = three;
    otherUsb.otherMaker = true;
    otherUsb.usb = true;
    ShutdownTarget otherSerial = otherUsb;
    otherSerial.usb = false;
    // With several segments the list has one entry per segment after the whole-UPS entry, so three
    // segments give 4 entries. A single segment, or a member in no segment, gives only the
    // whole-UPS entry. Dry contact and another maker by USB allow neither the delayed nor the
    // permanent kind. Another maker by serial allows the delayed kind only.
    const Case cases[] = {
        {"three segments", three, 4, true, true},
        {"one segment", one, 1, true, true},
        {"a member in no segment", unassigned, 1, true, true},
        {"dry contact", dry, 4, false, false},
        {"other maker by USB", otherUsb, 4, false, false},
        {"other maker by serial", otherSerial, 4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShutdownRecord record;
        ImmediateShutdown dialog = MakeShutdown(runner_, record, c.target);
        dialog.Open();
        ASSERT_TRUE(dialog.ready());
        const std::vector<std::string> entries = dialog.SegmentEntries();
        ASSERT_EQ(entries.size(), c.entries);
        EXPECT_EQ(entries[0], LoadResString(ids::kAllSegments));
        if (c.entries > 1) {
            // Entry 0 is the whole-UPS entry, so entries[i] names segment i; here entry 2 is
            // segment 2.
            EXPECT_EQ(entries[2], LoadResString(ids::kSegmentName) + " 2");
        }
        EXPECT_EQ(dialog.delayedAllowed(), c.delayed);
        EXPECT_EQ(dialog.permanentAllowed(), c.permanent);
    }
}

TEST_F(AlarmShutdownTest, TheDelayIsCheckedAgainstThisControllersLimit) {
    ShutdownTarget limited;
    limited.shortDelays = true;
    ShutdownTarget ownLine;
    ownLine.ownProductLine = true;
    struct Case {
        const char* name;
        ShutdownTarget target;
        int limit;
    };
    // A limited controller first: the next one keeps its own limit.
    const Case cases[] = {{"limited", limited, 17}, {"plain", ShutdownTarget{}, 65535}, {"own line", ownLine, 10000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShutdownRecord record;
        ImmediateShutdown dialog = MakeShutdown(runner_, record, c.target);
        dialog.Open();
        EXPECT_EQ(dialog.DelayLimit(), c.limit);
        // The range message is formatted with 1 and the limit, so the delays accepted run from 1
        // to the limit inclusive.
        const std::string range = FormatResString(ids::kDelayRange, {1, c.limit});
        dialog.SetKind(ShutdownKind::Delayed);
        // An empty delay, 0 and limit plus one are each rejected before any question. Each one
        // shows the range message, and nothing is sent.
        for (const std::string& delay : {std::string(), std::string("0"), std::to_string(c.limit + 1)}) {
            dialog.Shutdown(delay, 0);
        }
        EXPECT_EQ(record.ranges, std::vector<std::string>(3, range));
        EXPECT_TRUE(record.questions.empty());
        // The limit itself passes. The default answer confirms it, so for the limited controller
        // "17" is sent with a delay of 17.
        dialog.Shutdown(std::to_string(c.limit), 0);
        ASSERT_EQ(record.sent.size(), 1u);
        EXPECT_EQ(std::get<2>(record.sent[0]), c.limit);
    }
}

TEST_F(AlarmShutdownTest, AShutdownIsSentOnlyAfterTheConfirmation) {
    ShutdownTarget two;
    two.segments = 2;
    ShutdownRecord record;
    ImmediateShutdown dialog = MakeShutdown(runner_, record, two);
    // Before Open the edit is ignored, and the kind stays at its starting value, Short.
    dialog.DelayEdited();
    EXPECT_EQ(dialog.kind(), ShutdownKind::Short) << "the first value is no edit";
    dialog.Open();
    dialog.SetKind(ShutdownKind::Permanent);
    dialog.DelayEdited();
    EXPECT_EQ(dialog.kind(), ShutdownKind::Delayed) << "typing a delay chooses the delayed kind";

    // A declined confirmation asks about segment 1 by number and sends nothing.
    record.answer = false;
    dialog.Shutdown("2", 1);
    EXPECT_EQ(record.questions, std::vector<std::string>{FormatResString(ids::kConfirmShutdownSegment, {1})});
    EXPECT_TRUE(record.sent.empty());
    EXPECT_TRUE(record.ended.empty()) << "the dialog stays open";

    record.answer = true;
    // After the confirmation, segment 1 and delay "2" go out as (Delayed, 1, 2), and the dialog
    // ends accepted.
    dialog.Shutdown("2", 1);
    ASSERT_EQ(record.sent.size(), 1u);
    EXPECT_EQ(record.sent[0], std::make_tuple(ShutdownKind::Delayed, 1, 2));
    EXPECT_EQ(record.ended, std::vector<bool>{true});

    // The short and the permanent kinds on the whole UPS; the delay ignored.
    for (const ShutdownKind kind : {ShutdownKind::Short, ShutdownKind::Permanent}) {
        ShutdownRecord other;
        ImmediateShutdown whole = MakeShutdown(runner_, other, two);
        whole.Open();
        whole.SetKind(kind);
        // Segment 0 asks the whole-UPS question. A delay of "0", out of range for the delayed
        // kind, does not stop these two kinds.
        whole.Shutdown("0", 0);
        EXPECT_EQ(other.questions, std::vector<std::string>{LoadResString(ids::kConfirmShutdownAll)});
        ASSERT_EQ(other.sent.size(), 1u);
        EXPECT_EQ(std::get<0>(other.sent[0]), kind);
        EXPECT_EQ(std::get<1>(other.sent[0]), 0);
    }
}

TEST_F(AlarmShutdownTest, AFailedShutdownIsShownAndTheDialogCloses) {
    ShutdownRecord record;
    ImmediateShutdown dialog(runner_, {[] { return ShutdownTarget{}; },
                                       [](ShutdownKind, int, int) { throw core::ExceptionRefused(8, 30); }});
    dialog.showMessage = [&record](const std::string& text) { record.messages.push_back(text); };
    dialog.confirm = [](const std::string&, const std::string&) { return true; };
    dialog.end = [&record](bool accepted) { record.ended.push_back(accepted); };
    dialog.Open();
    dialog.Shutdown("5", 0);
    // The refusal is shown as the wrong-code text, yet the dialog still ends accepted.
    EXPECT_EQ(record.messages, std::vector<std::string>{LoadResString(ids::kResultWrongCode)});
    EXPECT_EQ(record.ended, std::vector<bool>{true});

    // A failed read closes the dialog cancelled.
    ShutdownRecord unread;
    // The reader throws, so the sender is never reached.
    ImmediateShutdown closed(runner_, {[]() -> ShutdownTarget { throw core::ExceptionCommunicationsError(); },
                                       [](ShutdownKind, int, int) {}});
    closed.showMessage = [&unread](const std::string& text) { unread.messages.push_back(text); };
    closed.end = [&unread](bool accepted) { unread.ended.push_back(accepted); };
    closed.Open();
    EXPECT_FALSE(closed.ready());
    EXPECT_EQ(unread.messages, std::vector<std::string>{LoadResString(ids::kWarningBox)});
    EXPECT_EQ(unread.ended, std::vector<bool>{false});
}

}  // namespace
