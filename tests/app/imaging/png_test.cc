/*
 * Tests the pieces that turn RGBA pixels into a PNG data URL: base64 encoding, the PNG CRC, the
 * chunk writer with its Sub filter, and the final URL. The writer takes its compressor as a
 * function, so these tests pass one that echoes its input with a prefix. Helpers then split the
 * output back into chunks and undo the filter, checking the pixels against what went in.
 */
#include "app/imaging/base64.h"
#include "app/imaging/png.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace dorv::app {
namespace {

TEST(Base64, EncodesWithTheStandardAlphabetAndPadding)
{
    struct Case {
        std::string_view in, out;
    };
    // RFC 4648 test vectors, plus bytes that reach the last two letters of the alphabet.
    for (auto const& [in, out] : std::initializer_list<Case> {
             { "", "" },
             { "f", "Zg==" },
             { "fo", "Zm8=" },
             { "foo", "Zm9v" },
             { "foob", "Zm9vYg==" },
             { "fooba", "Zm9vYmE=" },
             { "foobar", "Zm9vYmFy" },
             { std::string_view("\xfb\xff\xbf", 3), "+/+/" },
             { std::string_view("\0\0\0\0", 4), "AAAAAA==" },
             { std::string_view("\x89PNG\r\n\x1a\n", 8), "iVBORw0KGgo=" },
         })
        EXPECT_EQ(base64_encode(in), out) << out;

    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    std::string const encoded = base64_encode(all);
    // 256 bytes are 85 full groups of three plus one leftover byte, so 86 groups of four
    // characters give 344.
    EXPECT_EQ(encoded.size(), 344u);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="), std::string::npos);
    EXPECT_EQ(encoded.substr(encoded.size() - 8), "/P3+/w=="); // FC FD FE, then FF alone
}

TEST(PngCrc, MatchesTheStandardCheckValues)
{
    // An empty input yields 0, so the initial and final inversions of the register cancel.
    EXPECT_EQ(png_crc32(""), 0u);
    EXPECT_EQ(png_crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(png_crc32("IEND"), 0xAE426082u);
}

// Reads four bytes at `at` as a big-endian value, the byte order PNG uses for lengths and CRCs;
// the caller must ensure at + 4 does not pass the end.
std::uint32_t u32_at(std::string const& bytes, std::size_t at)
{
    return std::uint32_t { static_cast<std::uint8_t>(bytes[at]) } << 24 | std::uint32_t { static_cast<std::uint8_t>(bytes[at + 1]) } << 16
        | std::uint32_t { static_cast<std::uint8_t>(bytes[at + 2]) } << 8 | static_cast<std::uint8_t>(bytes[at + 3]);
}

struct Chunk {
    std::string type;
    std::string data;
};

// Splits a PNG into its chunks, checking the signature, every length and every CRC.
std::vector<Chunk> chunks_of(std::string const& png)
{
    std::vector<Chunk> chunks;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::size_t at = 8;
    while (at < png.size()) {
        // Every chunk carries 12 bytes besides its data: a 4-byte length, a 4-byte type and a
        // 4-byte CRC.
        if (at + 12 > png.size()) {
            ADD_FAILURE() << "truncated chunk at " << at;
            break;
        }
        std::uint32_t const length = u32_at(png, at);
        if (at + 12 + length > png.size()) {
            ADD_FAILURE() << "chunk longer than the file at " << at;
            break;
        }
        std::string const type = png.substr(at + 4, 4);
        std::string const data = png.substr(at + 8, length);
        // The CRC covers the type and the data but not the length field.
        EXPECT_EQ(u32_at(png, at + 8 + length), png_crc32(png.substr(at + 4, 4 + length))) << type;
        chunks.push_back({ type, data });
        at += 12 + length;
    }
    return chunks;
}

// Undoes the Sub filter of every row; fails the test on any other filter type.
std::vector<std::uint8_t> unfilter_sub(std::string const& raw, std::size_t width, std::size_t height)
{
    // Each encoded row is one filter-type byte followed by width * 4 channel bytes.
    std::size_t const row_bytes = width * 4;
    std::vector<std::uint8_t> pixels;
    EXPECT_EQ(raw.size(), (row_bytes + 1) * height);
    // The size guard keeps indexing in range even after the size check above has failed.
    for (std::size_t y = 0; y < height && (y + 1) * (row_bytes + 1) <= raw.size(); ++y) {
        std::size_t const start = y * (row_bytes + 1);
        EXPECT_EQ(raw[start], '\x01') << "row " << y;
        for (std::size_t i = 0; i < row_bytes; ++i) {
            // The byte four back in the output is the same channel of the pixel to the left; the
            // first pixel of a row uses 0, and the cast makes the sum wrap modulo 256.
            std::uint8_t const left = i >= 4 ? pixels[pixels.size() - 4] : 0;
            pixels.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(raw[start + 1 + i]) + left));
        }
    }
    return pixels;
}

std::vector<std::uint8_t> test_pixels(std::size_t width, std::size_t height)
{
    std::vector<std::uint8_t> pixels;
    for (std::size_t i = 0; i < width * height * 4; ++i)
        pixels.push_back(static_cast<std::uint8_t>(i * 37 + (i >> 3) * 11));
    return pixels;
}

// Hands back what it was given, so the IDAT shows exactly the bytes handed to compression.
struct RecordingCompress {
    std::string seen;
    int calls { 0 };
    ZlibCompress function()
    {
        return [this](std::string_view raw) -> std::optional<std::string> {
            ++calls;
            seen = std::string(raw);
            // The prefix lets a test check that the IDAT holds exactly the compressor's result.
            return "zlib:" + seen;
        };
    }
};

TEST(PngWriter, WritesSignatureIhdrOneIdatAndIend)
{
    // Covers a single pixel, odd sides and a width greater than the height, so row and channel
    // indexing are both exercised.
    for (auto [width, height] : { std::pair { 32u, 32u }, std::pair { 1u, 1u }, std::pair { 3u, 7u }, std::pair { 48u, 2u } }) {
        auto const pixels = test_pixels(width, height);
        RecordingCompress compress;
        auto const png = encode_png_rgba(width, height, pixels, compress.function());
        ASSERT_TRUE(png);
        auto const chunks = chunks_of(*png);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        EXPECT_EQ(chunks[1].type, "IDAT");
        EXPECT_EQ(chunks[2].type, "IEND");
        ASSERT_EQ(chunks[0].data.size(), 13u);
        EXPECT_EQ(u32_at(chunks[0].data, 0), width);
        EXPECT_EQ(u32_at(chunks[0].data, 4), height);
        EXPECT_EQ(chunks[0].data.substr(8), std::string("\x08\x06\x00\x00\x00", 5)); // depth 8, RGBA, no interlace
        EXPECT_EQ(chunks[1].data, "zlib:" + compress.seen);
        EXPECT_TRUE(chunks[2].data.empty());
        EXPECT_EQ(compress.calls, 1);
        // Undoing the filter must give back the exact input pixels, proving one Sub-filtered row
        // per scanline.
        EXPECT_EQ(unfilter_sub(compress.seen, width, height), pixels) << width << "x" << height;
    }
}

TEST(PngWriter, SubFilterWrapsModulo256AndStartsEachRowFromZero)
{
    // Two rows of two pixels: the second pixel is smaller than the first in every byte, and
    // each row begins again as if the byte to its left were 0.
    std::vector<std::uint8_t> const pixels = { 200, 10, 0, 255, 100, 5, 255, 0, 1, 2, 3, 4, 1, 2, 3, 4 };
    RecordingCompress compress;
    ASSERT_TRUE(encode_png_rgba(2, 2, pixels, compress.function()));
    // For example, the first byte of the second pixel is 100 - 200, which wraps to 156; the whole
    // string is 2 rows of 1 + 8 bytes, hence 18.
    std::string const expected("\x01\xc8\x0a\x00\xff\x9c\xfb\xff\x01"
                               "\x01\x01\x02\x03\x04\x00\x00\x00\x00",
        18);
    EXPECT_EQ(compress.seen, expected);
}

TEST(PngWriter, RefusesWhatItCannotEncode)
{
    RecordingCompress compress;
    auto const pixels = test_pixels(2, 2);
    // A 2 x 2 image needs 16 bytes, so 2 x 3 wants 24 and 1 x 2 wants 8; all size problems are
    // refused before compressing, as the zero call count below confirms.
    EXPECT_FALSE(encode_png_rgba(0, 2, {}, compress.function()));
    EXPECT_FALSE(encode_png_rgba(2, 0, {}, compress.function()));
    EXPECT_FALSE(encode_png_rgba(2, 3, pixels, compress.function()));                                    // too few pixels
    EXPECT_FALSE(encode_png_rgba(1, 2, pixels, compress.function()));                                    // too many
    EXPECT_FALSE(encode_png_rgba(0x80000000u, 1, pixels, compress.function()));                         // side too large
    EXPECT_FALSE(encode_png_rgba(2, 2, pixels, [](std::string_view) -> std::optional<std::string> { return std::nullopt; }));
    // An empty function is refused instead of being called.
    EXPECT_FALSE(encode_png_rgba(2, 2, pixels, ZlibCompress()));
    EXPECT_EQ(compress.calls, 0);
}

TEST(PngDataUrl, BeginsWithTheSignatureAndHeaderInBase64)
{
    RecordingCompress compress;
    auto const png = encode_png_rgba(32, 32, test_pixels(32, 32), compress.function());
    ASSERT_TRUE(png);
    std::string const url = png_data_url(*png);
    EXPECT_EQ(url.rfind("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYA", 0), 0u) << url.substr(0, 80);
    // The base64 part is padded, so its length is always a multiple of four.
    EXPECT_EQ((url.size() - k_png_data_url_prefix.size()) % 4, 0u);
    EXPECT_EQ(url.find('\n'), std::string::npos);
    // The URL is the fixed prefix followed directly by the base64 of the whole file.
    EXPECT_EQ(url.substr(k_png_data_url_prefix.size()), base64_encode(*png));
}

}
}
