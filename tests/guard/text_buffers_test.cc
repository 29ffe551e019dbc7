#include "guard/text_buffers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace dorv {
namespace {

// A text's memory given back is handed out again, empty, the largest first. (Other tests'
// servers may use the same store meanwhile, so this looks only for a buffer larger than any of
// theirs.)
TEST(TextBuffers, LargeMemoryIsHandedOutAgain)
{
    std::size_t const large = 8 * 1024 * 1024;
    std::string buffer(large, 'x');
    char const* memory = buffer.data();
    give_back_text_buffer(std::move(buffer));
    give_back_text_buffer(std::string(100, 'y'));

    std::string again = take_text_buffer();
    EXPECT_TRUE(again.empty());
    EXPECT_GE(again.capacity(), large);
    EXPECT_EQ(again.data(), memory);
}

}
}
