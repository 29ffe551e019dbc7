#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace dorv::test {
namespace {

TEST(RandomBytes, FillsEveryByte)
{
    EXPECT_TRUE(platform::random_bytes(nullptr, 0));

    std::vector<std::uint8_t> a(64), b(64);
    ASSERT_TRUE(platform::random_bytes(a.data(), a.size()));
    ASSERT_TRUE(platform::random_bytes(b.data(), b.size()));
    EXPECT_NE(a, b);

    // Large requests come back in pieces; every byte must still be written. Start from a
    // pattern that random output is astronomically unlikely to leave in place at the end.
    std::vector<std::uint8_t> big(1 << 20, 0);
    ASSERT_TRUE(platform::random_bytes(big.data(), big.size()));
    auto zeros_at_end = std::find_if(big.rbegin(), big.rend(), [](auto v) { return v != 0; }) - big.rbegin();
    EXPECT_LT(zeros_at_end, 16);
}

}
}
