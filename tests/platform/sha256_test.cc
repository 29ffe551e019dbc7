/*
 * Checks platform::sha256 against fixed known digests, which a local helper prints as lowercase
 * hex. The inputs are an empty input, short texts, a million-byte input spanning many blocks, and
 * a single zero byte passed as a string_view with an explicit length so it is not cut short at the
 * terminator.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace dorv::test {
namespace {

std::string hex(std::array<std::uint8_t, 32> const& digest)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (auto byte : digest) {
        // High nibble first, so 0xab gives 'a' then 'b'.
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

TEST(Sha256, KnownVectors)
{
    EXPECT_EQ(hex(platform::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(platform::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(platform::sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hex(platform::sha256(std::string(1000000, 'a'))),
        "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(hex(platform::sha256(std::string_view("\0", 1))),
        "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

}
}
