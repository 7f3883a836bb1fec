// The control room offscreen: the message picture while there is nothing to
// read, the four tables with their status icons at the computed points for
// a single- and a three-phase UPS, and the message again when the service
// goes away.

#include <gtest/gtest.h>

#include <QApplication>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/colorref_qt.h"
#include "console/views/control_room_view.h"
#include "console/views/main_views_view.h"
#include "console/views/overlay_list_qt.h"
#include "console_test_helpers.h"

namespace {

using namespace console;

using console_test::ChildOf;
using console_test::Meters;
using console_test::HeldExecutor;
using console_test::ScriptedConnector;


MeterReadings Readings(bool threePhase) {
    MeterReadings r;
    if (threePhase) {
        r.input = Meters(34, {{1, 25300}, {2, 20700}, {3, 23000}, {4, 23100}, {5, 23200}, {11, 800}, {12, 810},
                              {13, 820}, {16, 4000}, {21, 9500}, {24, 5000}});
        r.output = Meters(40, {{3, 23000}, {4, 23000}, {5, 23000}, {11, 700}, {12, 700}, {13, 700}, {18, 150},
                               {19, 110}, {20, 110}, {21, 110}, {22, 100}, {23, 40}, {24, 40}, {25, 40}, {28, 5000},
                               {34, 25300}, {35, 20700}});
        for (int i = 0; i < 3; ++i) r.loadPercent[i] = 40;
    } else {
        r.input = Meters(34, {{1, 25000}, {2, 20000}, {3, 23000}, {11, 512}, {16, 4000}, {21, 9500}, {24, 5000}});
        // Tens of watts in 18 (rating) and 19, tens of volt-amperes in 22
        // (rating) and 23: 800 VA of 1000 and 420 W of 700.
        r.output = Meters(40, {{3, 22900}, {11, 480}, {18, 70}, {19, 42}, {22, 100}, {23, 80}, {28, 5000},
                               {34, 25000}, {35, 20000}});
        r.loadPercent[0] = 45;
    }
    // Run time as minutes x 100 + seconds: 30 minutes.
    r.battery = Meters(13, {{3, 5400}, {6, 3000}, {9, 2}, {12, 2500}});
    return r;
}

class ControlRoomGuiTest : public console_test::DocumentViewTest {
protected:
    static int Count(const QImage& image, const QRect& area, const std::function<bool(QColor)>& test) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) n += test(image.pixelColor(x, y)) ? 1 : 0;
        }
        return n;
    }
    static bool White(QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; }
    static bool Dark(QColor c) { return c.red() < 60 && c.green() < 60 && c.blue() < 60; }
    // White text whose top is at y = 209 or a little below (the font's
    // internal leading), centred on the view's centre, nothing white above.
    static void ExpectCentredMessage(const QImage& image) {
        int left = image.width(), right = -1, top = image.height();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (!White(image.pixelColor(x, y))) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
            }
        }
        ASSERT_GE(right, 0) << "no message";
        EXPECT_GE(top, ControlRoom::kMessageY);
        EXPECT_LE(top, ControlRoom::kMessageY + 15);
        EXPECT_NEAR((left + right) / 2, image.width() / 2, 4);
    }
    // The centre of a row's icon.
    static QPoint IconCentre(const OverlayList& list, size_t row) {
        const OverlayLayout layout = LayoutOf(list);
        const int y = layout.RowYs(list.items())[row];
        return QPoint(layout.iconX + kOverlayIconSize / 2, y + OverlayLayout::kIconDy + kOverlayIconSize / 2);
    }
    static size_t RowOf(const OverlayList& list, unsigned label) {
        for (size_t i = 0; i < list.items().size(); ++i) {
            if (list.items()[i].label == LoadResString(label)) return i;
        }
        ADD_FAILURE() << "no row " << label;
        return 0;
    }
    void ExpectIcon(const QImage& image, const OverlayList& list, unsigned label, uint32_t colorref) {
        const QPoint at = IconCentre(list, RowOf(list, label));
        EXPECT_EQ(image.pixelColor(at), QtColour(colorref)) << label << " at " << at.x() << "," << at.y();
    }
    std::unique_ptr<ControlRoomView> MakeView(bool threePhase) {
        auto view = std::make_unique<ControlRoomView>(document_, nullptr);
        view->resize(800, 420);
        view->readMeters = [threePhase] { return Readings(threePhase); };
        return view;
    }

};

TEST_F(ControlRoomGuiTest, WithoutAControllerTheMessagePictureSaysSo) {
    auto view = MakeView(false);
    Settle();
    EXPECT_EQ(view->MessageId(), ids::kMsgNoController);
    const QImage image = Render(*view);
    // The white message sits centred under y = 209, nothing white above it.
    ExpectCentredMessage(image);
}

TEST_F(ControlRoomGuiTest, SinglePhaseTablesWithTheirIcons) {
    Connect();
    auto view = MakeView(false);
    Settle();
    ASSERT_TRUE(view->ShowsReadings());
    ASSERT_TRUE(view->room().listsBuilt());
    const QImage image = Render(*view);
    const ControlRoom& room = view->room();
    ExpectIcon(image, room.AllLists()[0][0], ids::kRowInVoltage, colour::kGreen);
    ExpectIcon(image, room.AllLists()[0][0], ids::kRowInValue21, colour::kRed);
    // Each power under its own unit: 80 % of the VA rating warns, 60 % of
    // the watt rating does not.
    const OverlayList& output = *room.AllLists()[1];
    EXPECT_EQ(output.items()[RowOf(output, ids::kRowOutVa)].values[0], "800");
    EXPECT_EQ(output.items()[RowOf(output, ids::kRowOutWatts)].values[0], "420");
    ExpectIcon(image, output, ids::kRowOutVa, colour::kYellow);
    ExpectIcon(image, output, ids::kRowOutWatts, colour::kGreen);
    // Thirty minutes of run time is no alarm.
    const OverlayList& battery = *room.AllLists()[2];
    EXPECT_EQ(battery.items()[RowOf(battery, ids::kRowBatteryTime)].values[0], "30 min 00 s");
    ExpectIcon(image, battery, ids::kRowBatteryTime, colour::kGreen);
    ExpectIcon(image, room.AllLists()[2][0], ids::kRowBatteryState, colour::kGreen);
    ExpectIcon(image, room.AllLists()[3][0], ids::kRowTemperature, colour::kGreen);
    // One voltage: column C only (dark text at the right edge, none in A).
    const OverlayList& input = *room.AllLists()[0];
    const OverlayLayout layout = LayoutOf(input);
    const int y = layout.RowYs(input.items())[RowOf(input, ids::kRowInVoltage)];
    EXPECT_GT(Count(image, QRect(layout.right - 30, y, 30, 12), Dark), 5);
    EXPECT_EQ(Count(image, QRect(layout.columnA() - 40, y, 40, 12), Dark), 0);
    EXPECT_EQ(Count(image, QRect(0, 0, 800, 420), [](QColor c) { return c == QColor(Qt::magenta); }), 0);
}

TEST_F(ControlRoomGuiTest, ThreePhaseFillsAllThreeColumns) {
    Connect();
    auto view = MakeView(true);
    Settle();
    ASSERT_TRUE(view->ShowsReadings());
    const QImage image = Render(*view);
    const OverlayList& input = *view->room().AllLists()[0];
    const OverlayLayout layout = LayoutOf(input);
    const int y = layout.RowYs(input.items())[RowOf(input, ids::kRowInVoltage)];
    for (int end : {layout.columnA(), layout.columnB(), layout.right}) {
        EXPECT_GT(Count(image, QRect(end - 30, y, 30, 12), Dark), 5) << end;
    }
    EXPECT_EQ(input.items()[RowOf(input, ids::kRowInVoltage)].values[2], "230[L1]");
}

TEST_F(ControlRoomGuiTest, AStoppedServiceGivesTheMessagePicture) {
    Connect();
    auto view = MakeView(false);
    Settle();
    ASSERT_TRUE(view->ShowsReadings());
    document_.UpdateAllViews(hint::kControllerLost);
    EXPECT_EQ(view->MessageId(), ids::kMsgNoController);
    const QImage image = Render(*view);
    ExpectCentredMessage(image);
    // A load percent says nothing of the loss; the first other data core
    // sends once the service answers again brings the tables back.
    document_.UpdateAllViews(hint::kLoadPercent);
    EXPECT_EQ(view->MessageId(), ids::kMsgNoController);
    document_.UpdateAllViews(hint::kUpsStatus);
    EXPECT_TRUE(view->ShowsReadings());
    // The UPS lost instead: its own message.
    document_.UpdateAllViews(hint::kConnected);
    document_.UpdateAllViews(hint::kCommLost);
    EXPECT_EQ(view->MessageId(), ids::kMsgUpsLost);
}

// The run-time meter holds minutes x 100 + seconds; the row reads it so,
// and a meter the UPS does not report gives no row.
TEST_F(ControlRoomGuiTest, TheRunTimeRowReadsMinutesAndSeconds) {
    Connect();
    auto view = MakeView(false);
    Settle();
    const struct {
        bool reported;
        uint32_t value;
        const char* text;
    } cases[] = {{true, 3000, "30 min 00 s"}, {true, 1234, "12 min 34 s"}, {false, 0, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        view->readMeters = [c] {
            MeterReadings r = Readings(false);
            r.battery[6] = c.reported ? core::QVMeter(6, 1, c.value) : core::QVMeter();
            return r;
        };
        document_.UpdateAllViews(hint::kBatteryData);
        const OverlayList& battery = *view->room().AllLists()[2];
        const OverlayItem* row = nullptr;
        for (const OverlayItem& item : battery.items()) {
            if (item.label == LoadResString(ids::kRowBatteryTime)) row = &item;
        }
        if (c.text == nullptr) {
            EXPECT_EQ(row, nullptr);
        } else {
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->values[0], c.text);
        }
    }
}

// The two counters come from the controller on the worker, never while the
// window refreshes; their rows show what was read.
TEST_F(ControlRoomGuiTest, TimeOnBatteryAndTransfersAreReadOnTheWorker) {
    Connect();
    auto view = MakeView(false);
    int reads = 0;
    view->readCounters = [&reads](core::QVController*, int32_t& time, int32_t& count) {
        ++reads;
        time = 125;  // minutes
        count = 3;
        return true;
    };
    QApplication::processEvents();  // the view's first refresh
    EXPECT_EQ(reads, 0) << "read on the window thread";
    ASSERT_FALSE(executor_.jobs.empty());
    Settle();
    Settle();
    EXPECT_EQ(reads, 1);
    const OverlayList& battery = *view->room().AllLists()[2];
    EXPECT_EQ(battery.items()[RowOf(battery, ids::kRowOnBatteryCount)].values[0], "3");
    EXPECT_EQ(battery.items()[RowOf(battery, ids::kRowTimeOnBattery)].values[0],
              FormatResString(ids::kTimeOnBatteryText, {2, 5}));
    // Unanswered: the rows keep what they showed.
    view->readCounters = [](core::QVController*, int32_t&, int32_t&) { return false; };
    document_.UpdateAllViews(hint::kBatteryData);
    Settle();
    EXPECT_EQ(battery.items()[RowOf(battery, ids::kRowOnBatteryCount)].values[0], "3");
}

TEST_F(ControlRoomGuiTest, UpssThatReportNoReadingsAreLeftToThePowerScope) {
    for (const auto& [model, dryContact] : {std::pair<std::string, bool>{"KVR 1000", false}, {"Sim 1500", true}}) {
        ConnectionInfo info;
        info.model = model;
        info.dryContact = dryContact;
        Connect(info);
        auto view = MakeView(false);
        Settle();
        EXPECT_EQ(view->MessageId(), ids::kMsgUnsupported) << model;
        EXPECT_FALSE(view->room().listsBuilt());
        ExpectCentredMessage(Render(*view));
    }
}

TEST_F(ControlRoomGuiTest, TheFramesControlRoomIsThisView) {
    MainViewWidget widget(MainViewKind::ControlRoom, document_, nullptr);
    EXPECT_NE(ChildOf<ControlRoomView>(widget), nullptr);
    MainViewWidget other(MainViewKind::PowerScope, document_, nullptr);
    EXPECT_EQ(ChildOf<ControlRoomView>(other), nullptr);
}

}  // namespace
