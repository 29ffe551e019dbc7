/*
 * These tests place the countdown box on a monitor for each corner name. The expected points fit a
 * 216 by 96 box kept 16 pixels from the monitor's edges, with both sizes times the monitor's
 * scale. Any name other than the four exact corner names lands top right. Points past the int
 * range stop at its limit instead of wrapping.
 */
#include "app/guard_link/countdown_corner.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dorv::app {
namespace {

TEST(CountdownCorner, FourCornersAtScales)
{
    struct Case {
        MonitorArea monitor;
        char const* corner;
        PhysicalPoint place;
    } const cases[] = {
        { { 0, 0, 1920, 1080, 1.0 }, "topRight", { 1688, 16 } },
        { { 0, 0, 1920, 1080, 1.0 }, "topLeft", { 16, 16 } },
        { { 0, 0, 1920, 1080, 1.0 }, "bottomLeft", { 16, 968 } },
        { { 0, 0, 1920, 1080, 1.0 }, "bottomRight", { 1688, 968 } },
        { { 0, 0, 1920, 1080, 1.25 }, "topRight", { 1630, 20 } },
        { { 0, 0, 1920, 1080, 1.25 }, "bottomRight", { 1630, 940 } },
        { { 0, 0, 1920, 1080, 1.5 }, "bottomLeft", { 24, 912 } },
        { { 1920, 0, 2560, 1440, 1.0 }, "topRight", { 4248, 16 } },
        { { -1280, -200, 1280, 1024, 1.0 }, "bottomLeft", { -1264, 712 } },
    };
    for (Case const& c : cases)
        EXPECT_EQ(timer_position(c.monitor, c.corner), c.place) << c.corner << " at " << c.monitor.scale;
}

// Matching is exact: a change of case, a trailing space or an empty name all fall back to top
// right.
TEST(CountdownCorner, AnyOtherTextIsTopRight)
{
    MonitorArea const monitor { 0, 0, 1920, 1080, 1.0 };
    for (char const* corner : { "TopLeft", "", "bottomleft", "middle", "topLeft " })
        EXPECT_EQ(timer_position(monitor, corner), (PhysicalPoint { 1688, 16 })) << corner;
}

// With a NaN scale, bottom right is expected at the monitor's far corner, as if box and margin had
// no size. A huge scale, or a monitor near the int limit, saturates at 2147483647 instead of
// wrapping negative.
TEST(CountdownCorner, OddScalesNeverWrap)
{
    EXPECT_EQ(timer_position({ 0, 0, 1920, 1080, std::nan("") }, "bottomRight"), (PhysicalPoint { 1920, 1080 }));
    EXPECT_EQ(timer_position({ 0, 0, 1920, 1080, 1e12 }, "topLeft"), (PhysicalPoint { 2147483647, 2147483647 }));
    EXPECT_EQ(timer_position({ 2147483000, 0, 5000, 1080, 1.0 }, "topRight"), (PhysicalPoint { 2147483647 - 232, 16 }));
}

}
}
