/*
 * Checks probe_points, which lays a five-by-five grid over a rectangle at its first, third, fifth,
 * seventh and ninth tenths along each side. The points are listed column by column. Each
 * coordinate must be the whole part of the exact tenth for real screen sizes, and coordinates that
 * would pass the int32 range are clamped to its edge.
 */
#include "app/system/probe_points.h"

#include <gtest/gtest.h>

namespace dorv::app {
namespace {

TEST(ProbePoints, GridGoesDownTheLeftColumnFirst)
{
    // Each x is 10 plus 1, 3, 5, 7 or 9 tenths of 1000, so 110 to 910 in steps of 200. Each y is
    // 20 plus the same tenths of 500, so 70 to 470 in steps of 100. Indices 0 to 4 fill the left
    // column.
    auto const points = probe_points({ 10, 20, 1000, 500 });
    EXPECT_EQ(points[0], (PhysicalPoint { 110, 70 }));
    EXPECT_EQ(points[1], (PhysicalPoint { 110, 170 }));
    EXPECT_EQ(points[4], (PhysicalPoint { 110, 470 }));
    EXPECT_EQ(points[5], (PhysicalPoint { 310, 70 }));
    EXPECT_EQ(points[24], (PhysicalPoint { 910, 470 }));
    int const xs[] = { 110, 310, 510, 710, 910 };
    for (std::size_t i = 0; i < points.size(); ++i)
        EXPECT_EQ(points[i].x, xs[i / 5]);
}

TEST(ProbePoints, SinglePrecisionGivesTheDecimalWholePartForRealSizes)
{
    int const tenths[] = { 1, 3, 5, 7, 9 };
    for (std::int32_t size = 0; size < 70000; ++size) {
        auto const points = probe_points({ 0, 0, size, size });
        for (std::size_t i = 0; i < 5; ++i) {
            // The exact value in 64 bits, truncated. For size 15 at three tenths this is 45 / 10 =
            // 4.
            std::int32_t const expected = static_cast<std::int32_t>(static_cast<std::int64_t>(size) * tenths[i] / 10);
            ASSERT_EQ(points[i * 5].x, expected) << "size " << size << " fraction " << tenths[i];
            ASSERT_EQ(points[i].y, expected) << "size " << size << " fraction " << tenths[i];
        }
    }
}

TEST(ProbePoints, HugeRectanglesSaturate)
{
    // The right column would land near 2147483000 + 1932735282, far past INT32_MAX, so it is
    // clamped there. The top row stays in range and is not clamped.
    auto const points = probe_points({ 2147483000, -2147483000, 2147483647, 2147483647 });
    EXPECT_EQ(points[24].x, 2147483647);
    EXPECT_EQ(points[0].y, -2147483000 + 214748368);
}

}
}
