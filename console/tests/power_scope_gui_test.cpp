// The power scope offscreen: for each topology kind and battery state the
// diagram's parts, the dots on their path, the meters, the outlet, the
// battery clip and the balloon at their computed points.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <chrono>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/colorref_qt.h"
#include "console/views/main_views_view.h"
#include "console/views/power_scope_view.h"
#include "console/views/topology_pictures_qt.h"
#include "console_test_helpers.h"

namespace {

using namespace console;

using console_test::ChildOf;
using console_test::Meters;
using console_test::HeldExecutor;
using console_test::ScriptedConnector;


// A single-phase UPS, 230 V nominal 200..250, in the given output mode and
// battery state.
MeterReadings Readings(uint32_t outputMode, uint32_t batteryState) {
    MeterReadings r;
    r.input = Meters(34, {{1, 25000}, {2, 20000}, {3, 23000}, {24, 5000}});
    r.output = Meters(40, {{3, 22900}, {28, 5000}, {33, outputMode}, {34, 25000}, {35, 20000}});
    r.battery = Meters(13, {{3, 5400}, {6, 3000}, {9, batteryState}, {12, 2500}});
    r.loadPercent[0] = 45;
    return r;
}

class PowerScopeGuiTest : public console_test::DocumentViewTest {
protected:
    void Connect(int topologyByte, bool dryContact = false) {
        ConnectionInfo info;
        info.topology = topologyByte;
        info.dryContact = dryContact;
        DocumentViewTest::Connect(info);
    }
    std::unique_ptr<PowerScopeView> MakeView(uint32_t outputMode, uint32_t batteryState, bool blocked = false) {
        auto view = std::make_unique<PowerScopeView>(document_, nullptr);
        view->resize(800, 420);
        view->readMeters = [outputMode, batteryState] { return Readings(outputMode, batteryState); };
        view->readStatus = [blocked](bool& out) {
            out = blocked;
            return true;
        };
        view->readExtendedAlarm = [] { return false; };
        Settle();
        document_.UpdateAllViews(hint::kOutputData);
        return view;
    }
    static int Count(const QImage& image, const QRect& area, const QColor& colour) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) n += image.pixelColor(x, y) == colour ? 1 : 0;
        }
        return n;
    }
    static int CountWhite(const QImage& image, const QRect& area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.red() > 200 && c.green() > 200 && c.blue() > 200 ? 1 : 0;
            }
        }
        return n;
    }
    // Every dot of this tick is drawn at (x - 4, y - 4) of its point.
    static void ExpectDots(const QImage& image, const std::vector<FlowPoint>& dots) {
        for (const FlowPoint& dot : dots) {
            EXPECT_EQ(image.pixelColor(dot.x + kDotSize / 2, dot.y + kDotSize / 2), QtColour(picture_colour::kDot))
                << dot.x << "," << dot.y;
        }
    }
    // The dots the next tick will draw, from a copy of the flows.
    static std::vector<FlowPoint> NextDots(PowerScopeView& view) {
        std::vector<Flow> flows = view.scope().flows();
        FlowChain chain;
        for (int i = 0; i < view.scope().phase(); ++i) chain.Tick(flows);
        return chain.Tick(flows);
    }
};

TEST_F(PowerScopeGuiTest, WithoutAControllerTheNotAvailableStateShowsItsCaption) {
    auto view = MakeView(0, 2);
    EXPECT_EQ(view->scope().diagramKind(), 0);
    view->Tick();
    const QImage image = Render(*view);
    EXPECT_GT(CountWhite(image, QRect(200, 209, 400, 40)), 50);
    EXPECT_EQ(CountWhite(image, QRect(0, 60, 800, 140)), 0);
    EXPECT_TRUE(view->scope().flows().empty());
}

// The service goes away and comes back: the message screen keeps nothing
// of the diagram (no battery clip), and the first data core sends after the
// loss brings the readings back without any other hint.
TEST_F(PowerScopeGuiTest, ALostControllerLeavesNothingBehindAndItsDataEndsTheLoss) {
    Connect(3);
    auto view = MakeView(0, 2);
    PowerScope& scope = view->scope();
    ASSERT_TRUE(scope.animationVisible());
    for (unsigned recovery : {hint::kUpsStatus, hint::kInputData, hint::kOutputData, hint::kBatteryData}) {
        SCOPED_TRACE(recovery);
        document_.UpdateAllViews(hint::kControllerLost);
        document_.UpdateAllViews(hint::kLoadPercent);  // says nothing of the loss
        EXPECT_EQ(PowerScope::CaptionId(view->Facts(), scope.diagramKind()), ids::kMsgNoController);
        EXPECT_FALSE(scope.animationVisible());
        view->Tick();
        const QImage lost = Render(*view);
        const FlowRect place = scope.AnimationPlace();
        EXPECT_NE(lost.pixelColor(place.left + 6, place.top + 20), QtColour(colour::kWhite));
        document_.UpdateAllViews(recovery);
        document_.UpdateAllViews(hint::kOutputData);
        EXPECT_EQ(PowerScope::CaptionId(view->Facts(), scope.diagramKind()), 0u);
        EXPECT_EQ(scope.diagramKind(), 3);
        EXPECT_TRUE(scope.animationVisible());
    }
}

TEST_F(PowerScopeGuiTest, EveryKindAndStateDrawsItsPartsDotsMetersAndOutlet) {
    struct Case {
        int topologyByte;
        bool dryContact;
        int kind;
        uint32_t outputMode;
        uint32_t batteryState;
    };
    const Case cases[] = {
        {0, false, 1, 0, 2}, {0, false, 1, 3, 0}, {0, false, 1, 4, 3}, {1, false, 2, 0, 0}, {1, false, 2, 0, 1},
        {2, false, 4, 0, 2}, {3, false, 3, 2, 0}, {3, false, 3, 0, 3}, {3, false, 3, 0, 7}, {5, false, 5, 0, 2},
        {5, false, 5, 0, 1}, {6, false, 6, 0, 2}, {4, true, 6, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "byte " << c.topologyByte << " mode " << c.outputMode << " state "
                                          << c.batteryState);
        Connect(c.topologyByte, c.dryContact);
        auto view = MakeView(c.outputMode, c.batteryState);
        PowerScope& scope = view->scope();
        ASSERT_EQ(scope.diagramKind(), c.kind);
        const TTopology& topology = scope.topology();
        const std::vector<FlowPoint> dots = NextDots(*view);
        view->Tick();
        const QImage image = Render(*view);
        // The parts: each hot spot's area is drawn (the part's colour, or
        // greyed by an overlay while its path is not in use), not left as
        // the background.
        for (const TopologyHotSpot& spot : topology.hotSpots()) {
            const QRect r(QPoint(spot.rect.left, spot.rect.top), QPoint(spot.rect.right - 1, spot.rect.bottom - 1));
            EXPECT_LT(Count(image, r, QtColour(picture_colour::kBackground)), r.width() * r.height() / 4)
                << spot.pictureId;
        }
        EXPECT_FALSE(scope.flows().empty());
        ExpectDots(image, dots);
        // The meters' red top bands, where the diagram has meters.
        const QColor red = QtColour(colour::kRed);
        const bool meters = topology.ShowsVoltMeters();
        EXPECT_EQ(image.pixelColor(PowerScope::kInputMeterAt.x + VoltMeter::kBarDx + 3,
                                   PowerScope::kInputMeterAt.y + 2) == red,
                  meters);
        EXPECT_EQ(image.pixelColor(PowerScope::kOutputMeterAt.x + VoltMeter::kBarDx + 3,
                                   PowerScope::kOutputMeterAt.y + 2) == red,
                  meters);
        // The outlet, drawn in the part's colour.
        const FlowPoint outlet = c.kind == 6 ? PowerScope::kDryContactOutletAt : PowerScope::kOutletAt;
        EXPECT_EQ(image.pixelColor(outlet.x + 16, outlet.y + 31), QtColour(picture_colour::kPart));
        // The battery clip: its white case where the diagram shows one.
        const bool clip = topology.ShowsBatteryAnimation() && c.kind != 5;
        EXPECT_EQ(scope.animationVisible(), clip);
        const FlowRect place = scope.AnimationPlace();
        EXPECT_EQ(image.pixelColor(place.left + 6, place.top + 20) == QtColour(colour::kWhite), clip);
    }
}

TEST_F(PowerScopeGuiTest, AKvrUpsGetsTheDryContactDiagram) {
    ConnectionInfo info;
    info.topology = 3;
    info.model = "KVR 700";
    DocumentViewTest::Connect(info);
    auto view = MakeView(0, 2);
    EXPECT_EQ(view->scope().diagramKind(), 6);
    EXPECT_FALSE(view->scope().animationVisible());
    EXPECT_FALSE(view->scope().topology().ShowsVoltMeters());
}

TEST_F(PowerScopeGuiTest, ADryContactStatusIsLookedAtASecondLaterByTimer) {
    Connect(6);
    auto view = MakeView(0, 2);
    ASSERT_EQ(view->scope().diagramKind(), 6);
    view->readExtendedAlarm = [] { return true; };
    const auto asked = std::chrono::steady_clock::now();
    document_.UpdateAllViews(hint::kUpsStatus);
    // The window thread goes on at once with the resting path...
    EXPECT_EQ(view->scope().flows().size(), 4u);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
    // ...and a second later shows the path of an alarm from the contacts.
    const auto deadline = asked + std::chrono::seconds(5);
    while (view->scope().flows().size() != 3u && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(view->scope().flows().size(), 3u);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(PowerScope::kDryContactCheckMs));
}

TEST_F(PowerScopeGuiTest, DotsAdvanceOneStepPerTickAndStandStillUnderTheGuard) {
    Connect(3);
    auto view = MakeView(0, 2);
    const std::vector<FlowPoint> first = NextDots(*view);
    view->Tick();
    const std::vector<FlowPoint> second = NextDots(*view);
    view->Tick();
    ASSERT_FALSE(first.empty());
    // The input run starts upwards: the first dot moves one pixel up.
    EXPECT_EQ(second[0].x, first[0].x);
    EXPECT_EQ(second[0].y, first[0].y - 1);
    ExpectDots(Render(*view), second);
    const int phase = view->scope().phase();
    view->SetPaintGuard(true);
    view->Tick();
    EXPECT_EQ(view->scope().phase(), phase);
    view->SetPaintGuard(false);
}

TEST_F(PowerScopeGuiTest, AClickTogglesTheBalloonOfTheHotSpot) {
    Connect(3);
    auto view = MakeView(0, 2);
    const TopologyHotSpot spot = view->scope().topology().HitTest({400, 100});
    ASSERT_EQ(spot.pictureId, 541);
    view->scope().Click({400, 100});
    view->Tick();
    QImage image = Render(*view);
    const QPoint inside(spot.balloonPos.x + 3, spot.balloonPos.y + 24);
    EXPECT_EQ(image.pixelColor(inside), QtColour(picture_colour::kBalloon));
    EXPECT_EQ(Count(image, QRect(spot.balloonPos.x, spot.balloonPos.y, 220, 48), QtColour(picture_colour::kBalloonKey)),
              0);
    view->scope().Click({10, 10});
    view->Tick();
    image = Render(*view);
    EXPECT_NE(image.pixelColor(inside), QtColour(picture_colour::kBalloon));
    // A click outside every hot spot turns it on without a balloon; a menu
    // that opens turns it off.
    view->scope().Click({10, 10});
    EXPECT_TRUE(view->scope().balloonVisible());
    EXPECT_EQ(view->scope().Balloon().pictureId, 0);
    QMenu menu;
    menu.addAction(QStringLiteral("item"));
    menu.popup(QPoint(0, 0));
    QApplication::processEvents();
    EXPECT_FALSE(view->scope().balloonVisible());
    menu.close();
}

TEST_F(PowerScopeGuiTest, TheRaisedLayoutMovesTheReadings) {
    Connect(5);
    auto view = MakeView(0, 2);
    view->Tick();
    const QImage image = Render(*view);
    // Battery time centred at 239 + 60, load at 557 - 60, from y = 340 - 8.
    auto dark = [&](const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.red() < 40 && c.green() < 40 && c.blue() < 40 ? 1 : 0;
            }
        }
        return n;
    };
    EXPECT_GT(dark(QRect(289, 332, 20, 12)), 3);
    EXPECT_GT(dark(QRect(487, 332, 20, 12)), 3);
    EXPECT_FALSE(view->scope().animationVisible());
}

TEST_F(PowerScopeGuiTest, ClipsAreStripsOfTheirFrames) {
    const struct {
        int clip;
        int frames;
    } clips[] = {{158, 99}, {159, 99}, {160, 101}, {161, 11}};
    for (const auto& c : clips) {
        const QImage strip = ClipStrip(c.clip);
        EXPECT_EQ(strip.size(), QSize(kClipFrameSize * c.frames, kClipFrameSize)) << c.clip;
    }
    // Charging fills up, discharging empties.
    const QImage charging = ClipStrip(158);
    const QPoint low(20, 32);
    EXPECT_NE(charging.pixelColor(low), QtColour(colour::kGreen));
    EXPECT_EQ(charging.pixelColor(low + QPoint(98 * kClipFrameSize, 0)), QtColour(colour::kGreen));
    const QImage discharging = ClipStrip(159);
    EXPECT_EQ(discharging.pixelColor(low), QtColour(colour::kYellow));
    EXPECT_TRUE(ClipStrip(0).isNull());
    EXPECT_EQ(1000 / PowerScope::kAnimationFps, 33);
}

TEST_F(PowerScopeGuiTest, TheFramesPowerScopeIsThisView) {
    MainViewWidget widget(MainViewKind::PowerScope, document_, nullptr);
    EXPECT_NE(ChildOf<PowerScopeView>(widget), nullptr);
}

}  // namespace
