// The program's resources, read back from this test program, which links them as the app does:
// the icon group and its PNG images, the manifest, the version block, and the default window
// icon made from the group.

#include "app/system/win32/resources/resource_ids.h"
#include "app/system/win32/window_icon.h"
#include "platform/environment.h"
#include "tests/support/win32/windows_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace dorv::win32_test {
namespace {

using app::win32::RgbaIcon;

// Puts "Z:" before a path rooted at / and turns its separators into backslashes, so a path given
// in the Linux form opens under Windows.
fs::path linux_path(std::string_view path) { return platform::path_from_utf8(std::string("Z:") + std::string(path)).make_preferred(); }

// An empty view means the resource is not in this program; otherwise the view points into the
// loaded module's resource data.
std::string_view resource(WORD id, LPCWSTR type)
{
    HMODULE const self = GetModuleHandleW(nullptr);
    HRSRC const found = FindResourceW(self, MAKEINTRESOURCEW(id), type);
    if (found == nullptr)
        return {};
    HGLOBAL const loaded = LoadResource(self, found);
    return { static_cast<char const*>(LockResource(loaded)), SizeofResource(self, found) };
}

// Little-endian 16-bit read: bytes 0x10 0x00 give 16.
unsigned read16(std::string_view bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

// Big-endian 32-bit read, as PNG stores sizes: bytes 00 00 00 80 give 128.
unsigned read32be(std::string_view bytes, std::size_t at)
{
    unsigned value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

TEST(ProgramResources, IconGroupHoldsSixPngImagesAndTheLargestIsTheEyeByteForByte)
{
    // An icon group is a 6-byte header (reserved 0, type 1 for icons, entry count) followed by one
    // 14-byte entry per image.
    std::string_view const group = resource(DORV_PROGRAM_ICON, RT_GROUP_ICON);
    ASSERT_GE(group.size(), 6u);
    EXPECT_EQ(read16(group, 0), 0u);
    EXPECT_EQ(read16(group, 2), 1u); // icons, not cursors
    unsigned const count = read16(group, 4);
    ASSERT_EQ(count, 6u);
    // Six entries make the group 6 + 14 × 6 = 90 bytes exactly.
    ASSERT_EQ(group.size(), 6u + 14u * count);

    std::string const eye = read_whole_file(linux_path(DORV_SOURCE_DIR "/ui/eye.png"));
    ASSERT_FALSE(eye.empty());
    std::vector<unsigned> sizes;
    for (unsigned i = 0; i < count; ++i) {
        // Entry bytes: width, height, colour count, reserved, planes, bits a pixel, 32-bit byte
        // count at 8, resource id at 12.
        std::size_t const entry = 6 + 14 * i;
        unsigned const size = static_cast<unsigned char>(group[entry]);
        SCOPED_TRACE("image of " + std::to_string(size) + " pixels");
        sizes.push_back(size);
        EXPECT_EQ(static_cast<unsigned char>(group[entry + 1]), size); // square
        EXPECT_EQ(read16(group, entry + 4), 1u);                        // planes
        EXPECT_EQ(read16(group, entry + 6), 32u);                       // bits a pixel
        std::string_view const image = resource(static_cast<WORD>(read16(group, entry + 12)), RT_ICON);
        // 33 bytes is the 8-byte PNG signature plus the whole IHDR chunk (4 length, 4 type, 13
        // data, 4 check).
        ASSERT_GE(image.size(), 33u);
        // The entry's byte count is one 32-bit value, read as two 16-bit halves, and must match
        // the image resource's size.
        EXPECT_EQ(read16(group, entry + 8) | read16(group, entry + 10) << 16, image.size());
        EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(image.substr(12, 4), "IHDR");
        // IHDR data starts at byte 16: width there, height at 20, both big-endian.
        EXPECT_EQ(read32be(image, 16), size);
        EXPECT_EQ(read32be(image, 20), size);
        EXPECT_EQ(image[24], 8); // bit depth
        EXPECT_EQ(image[25], 6); // red, green, blue, alpha
        EXPECT_EQ(image[28], 0); // not interlaced
        if (size == 128) {
            EXPECT_TRUE(image == eye) << "the 128-pixel image is not eye.png";
        }
    }
    // Entries must be in this order, smallest first.
    EXPECT_EQ(sizes, (std::vector<unsigned> { 16, 24, 32, 48, 64, 128 }));
}

TEST(ProgramResources, ManifestAsksForTheCommonControlsSixAndNothingElse)
{
    // The manifest is looked up as resource 1.
    std::string_view const manifest = resource(1, RT_MANIFEST);
    ASSERT_FALSE(manifest.empty());
    std::string const text(manifest);
    for (std::string_view const wanted : { "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
             "processorArchitecture=\"*\"", "language=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "type=\"win32\"" })
        EXPECT_NE(text.find(wanted), std::string::npos) << wanted;
    for (std::string_view const unwanted : { "dpiAware", "dpiAwareness", "requestedExecutionLevel", "trustInfo", "compatibility" })
        EXPECT_EQ(text.find(unwanted), std::string::npos) << unwanted;
    // find and rfind land on the same place only when the tag appears once or not at all; the
    // check above rules out none.
    EXPECT_EQ(text.find("<assemblyIdentity"), text.rfind("<assemblyIdentity")) << "only one assembly named";
}

std::wstring version_string(std::vector<unsigned char>& block, wchar_t const* name)
{
    wchar_t* value = nullptr;
    UINT length = 0;
    std::wstring const query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr)
        return L"<none>";
    std::wstring text(value, length);
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

TEST(ProgramResources, VersionBlockNamesDorvZeroThreeThree)
{
    wchar_t self[MAX_PATH * 4];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH * 4), 0u);
    DWORD ignored = 0;
    DWORD const size = GetFileVersionInfoSizeW(self, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(self, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_NE(fixed, nullptr);
    // Every fixed version block starts with this signature.
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000003u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030000u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00000003u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00030000u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT));
    // No flag is set among those the mask marks as valid.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    // One translation is two WORDs, language then code page, so exactly four bytes.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 0x04B0);

    EXPECT_EQ(version_string(block, L"FileDescription"), L"Dorv");
    EXPECT_EQ(version_string(block, L"ProductName"), L"Dorv");
    EXPECT_EQ(version_string(block, L"FileVersion"), L"0.3.3");
    EXPECT_EQ(version_string(block, L"ProductVersion"), L"0.3.3");
    std::wstring const company = version_string(block, L"CompanyName");
    EXPECT_NE(company, L"<none>");
    EXPECT_FALSE(company.empty());
}

std::vector<std::uint8_t> pixels_made_for(int size)
{
    // The expected pixels are the raw RGBA file eye-<size>.rgba in the DORV_ICON_PIXELS folder.
    std::string const bytes = read_whole_file(linux_path(DORV_ICON_PIXELS) / ("eye-" + std::to_string(size) + ".rgba"));
    return { bytes.begin(), bytes.end() };
}

TEST(DefaultWindowIcon, IsTheIconGroupAtTheSystemsLargeIconSizeAsRgba)
{
    int const width = GetSystemMetrics(SM_CXICON);
    int const height = GetSystemMetrics(SM_CYICON);
    auto const icon = app::win32::default_window_icon();
    ASSERT_TRUE(icon);
    // A metric of zero or less makes the expected size fall back to 32.
    EXPECT_EQ(icon->width, width > 0 ? width : 32);
    EXPECT_EQ(icon->height, height > 0 ? height : 32);
    ASSERT_EQ(icon->pixels.size(), static_cast<std::size_t>(icon->width * icon->height * 4));
    // The pixels are compared only when the system's icon size is 32, the only one checked against
    // a file here.
    if (icon->width == 32 && icon->height == 32) {
        EXPECT_TRUE(icon->pixels == pixels_made_for(32)) << "not the 32-pixel image, red first";
    }
}

TEST(DefaultWindowIcon, EachSizeOfTheGroupComesBackAsItsOwnPixels)
{
    for (int const size : { 16, 24, 32, 48, 64, 128 }) {
        SCOPED_TRACE(size);
        auto const icon = app::win32::load_icon_rgba(GetModuleHandleW(nullptr), DORV_PROGRAM_ICON, size, size);
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->width, size);
        EXPECT_EQ(icon->height, size);
        EXPECT_TRUE(icon->pixels == pixels_made_for(size));
    }
    // A group id that the program does not carry gives an empty result, not an error icon.
    EXPECT_FALSE(app::win32::load_icon_rgba(GetModuleHandleW(nullptr), 4242, 32, 32)) << "no such group";
}

// An icon made here from a colour image (blue, green, red, alpha as given) and a mask (0 opaque).
struct MadeIcon {
    HICON icon { nullptr };
    ~MadeIcon() { DestroyIcon(icon); }
};

MadeIcon make_icon(int size, std::array<std::uint8_t, 4> const& colour, bool monochrome)
{
    // Rows of a monochrome bitmap are whole 16-bit words.
    std::size_t const row_bytes = static_cast<std::size_t>((size + 15) / 16 * 2);
    // A monochrome icon's mask is twice as tall, the AND mask above the XOR image, so 16 pixels
    // need 2 × 32 = 64 bytes.
    std::vector<std::uint8_t> mask_bits(row_bytes * static_cast<std::size_t>(size * (monochrome ? 2 : 1)), 0);
    // Row 0 of the mask is transparent (1 bits).
    std::fill(mask_bits.begin(), mask_bits.begin() + static_cast<std::ptrdiff_t>(row_bytes), 0xFF);
    HBITMAP const mask = CreateBitmap(size, monochrome ? size * 2 : size, 1, 1, mask_bits.data());
    HBITMAP colour_bitmap = nullptr;
    if (!monochrome) {
        BITMAPINFO info {};
        // The negative height makes the image top-down, so row 0 is the first row in memory, four
        // bytes a pixel.
        info.bmiHeader = { sizeof(BITMAPINFOHEADER), size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
        void* bits = nullptr;
        colour_bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        for (int i = 0; i < size * size; ++i)
            std::memcpy(static_cast<std::uint8_t*>(bits) + i * 4, colour.data(), 4);
    }
    // TRUE marks an icon rather than a cursor; a monochrome icon passes no colour image.
    ICONINFO info { TRUE, 0, 0, mask, colour_bitmap };
    MadeIcon made;
    made.icon = CreateIconIndirect(&info);
    // CreateIconIndirect keeps its own copies of the bitmaps, so both are deleted right away.
    DeleteObject(mask);
    if (colour_bitmap != nullptr)
        DeleteObject(colour_bitmap);
    return made;
}

TEST(DefaultWindowIcon, ColourWithoutAlphaTakesItsTransparencyFromTheMask)
{
    // Blue 10, green 20, red 30, alpha 0 everywhere; the mask's first row is transparent.
    MadeIcon const made = make_icon(16, { 10, 20, 30, 0 }, false);
    ASSERT_NE(made.icon, nullptr);
    auto const icon = app::win32::icon_rgba(made.icon, 16, 16);
    ASSERT_TRUE(icon);
    for (int y : { 0, 1, 15 }) {
        for (int x : { 0, 7, 15 }) {
            std::size_t const at = static_cast<std::size_t>(y * 16 + x) * 4;
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            // icon_rgba gives red first, so the blue, green, red bytes 10, 20, 30 come back as 30,
            // 20, 10.
            EXPECT_EQ(icon->pixels[at], 30);
            EXPECT_EQ(icon->pixels[at + 1], 20);
            EXPECT_EQ(icon->pixels[at + 2], 10);
            // With no alpha in the colour image, row 0 takes alpha 0 from the mask and every other
            // row is opaque.
            EXPECT_EQ(icon->pixels[at + 3], y == 0 ? 0 : 255);
        }
    }
}

TEST(DefaultWindowIcon, AlphaThatIsThereIsKeptAndAMonochromeIconGivesNone)
{
    MadeIcon const translucent = make_icon(16, { 10, 20, 30, 128 }, false);
    ASSERT_NE(translucent.icon, nullptr);
    auto const icon = app::win32::icon_rgba(translucent.icon, 16, 16);
    ASSERT_TRUE(icon);
    // The mask says row 0 is transparent, but the colour image has its own alpha.
    EXPECT_EQ(icon->pixels[3], 128);
    // Byte 16 × 8 × 4 + 3 is the alpha of the first pixel in row 8, outside the mask's transparent
    // row.
    EXPECT_EQ(icon->pixels[16 * 8 * 4 + 3], 128);

    MadeIcon const monochrome = make_icon(16, {}, true);
    ASSERT_NE(monochrome.icon, nullptr);
    // A monochrome icon has no colour image, so no pixels come back.
    EXPECT_FALSE(app::win32::icon_rgba(monochrome.icon, 16, 16));
}

}
}
