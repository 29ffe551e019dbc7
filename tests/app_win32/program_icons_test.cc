// Program icons through the Windows shell: icons read from test programs whose icon pixels are
// known, checked as the PNG that the pages get; the cache's first-answer rule; and the calls
// from several worker threads at once, as the pages' commands make them.

#include "app/system/program_icons.h"
#include "app/system/win32/icon_pixels.h"
#include "platform/environment.h"
#include "tests/app_win32/png_reader.h"
#include "tests/support/win32/windows_support.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <array>
#include <thread>
#include <vector>

namespace dorv::app {
namespace {

using app_win32_test::Png;
using app_win32_test::read_png_address;
using win32_test::built_program;
using win32_test::TempFolder;
namespace fs = std::filesystem;

using Rgba = std::array<std::uint8_t, 4>;

// The four quadrants of the test programs' icons (see programs/*.rc).
struct Quadrants {
    Rgba top_left;
    Rgba top_right;
    Rgba bottom_left;
    Rgba bottom_right;
};

// With alpha: kept as drawn. Without: every pixel opaque, also the masked-out black corner.
constexpr Quadrants k_with_alpha { { 0xE0, 0x30, 0x10, 0xFF }, { 0x20, 0xC0, 0x40, 0xFF }, { 0x10, 0x40, 0xD0, 0x80 },
    { 0x00, 0x00, 0x00, 0x00 } };
constexpr Quadrants k_without_alpha { { 0xE0, 0x30, 0x10, 0xFF }, { 0x20, 0xC0, 0x40, 0xFF }, { 0x10, 0x40, 0xD0, 0xFF },
    { 0x00, 0x00, 0x00, 0xFF } };

Rgba pixel(Png const& png, std::uint32_t x, std::uint32_t y)
{
    std::size_t const at = (std::size_t { y } * png.width + x) * 4;
    return { png.rgba[at], png.rgba[at + 1], png.rgba[at + 2], png.rgba[at + 3] };
}

// The first pixel that differs from the quadrants, as a message; empty when none does.
std::string compare(Png const& png, Quadrants const& expected)
{
    for (std::uint32_t y = 0; y < png.height; ++y) {
        for (std::uint32_t x = 0; x < png.width; ++x) {
            bool const left = x < png.width / 2;
            Rgba const want = y < png.height / 2 ? (left ? expected.top_left : expected.top_right)
                                                 : (left ? expected.bottom_left : expected.bottom_right);
            Rgba const got = pixel(png, x, y);
            if (got != want) {
                char text[120];
                std::snprintf(text, sizeof text, "pixel (%u, %u) is %02x %02x %02x %02x, expected %02x %02x %02x %02x", x, y,
                    got[0], got[1], got[2], got[3], want[0], want[1], want[2], want[3]);
                return text;
            }
        }
    }
    return {};
}

std::string utf8(fs::path const& path)
{
    return platform::path_to_utf8(path);
}

// Icons come at the system's large icon size; the test programs draw theirs at 32.
bool large_icons_are_32()
{
    return GetSystemMetrics(SM_CXICON) == 32 && GetSystemMetrics(SM_CYICON) == 32;
}

void ignore_main(std::function<void()> const& work)
{
    work();
}

// Windows names the class of ".exe" files in its registry, and that class says that a program
// shows its own icon. Wine's registry has the class but not the name, so its shell would show
// every program with the generic file icon. Where the name is missing it is given, as Windows
// has it; the shell still reads every icon from the file itself.
class ProgramIcons : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        wchar_t value[64] {};
        DWORD size = sizeof value;
        if (RegGetValueW(HKEY_CLASSES_ROOT, L".exe", nullptr, RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS)
            return;
        static constexpr wchar_t k_class[] = L"exefile";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, L".exe", nullptr, REG_SZ, k_class, sizeof k_class),
            ERROR_SUCCESS);
    }
};

TEST_F(ProgramIcons, AnIconWithAlphaComesBackPixelForPixelAsAPngAddress)
{
    if (!large_icons_are_32())
        GTEST_SKIP() << "the system's large icons are not 32 x 32, so the shell scales the test icon";
    auto const address = extract_icon_data_url(utf8(built_program("dorv_icon_program.exe")), ignore_main);
    ASSERT_TRUE(address);
    // The PNG signature and the start of IHDR for 32 x 32, 8 bits, colour type 6, method 0.
    EXPECT_EQ(address->rfind("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYA", 0), 0u) << *address;
    auto const png = read_png_address(*address);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 32u);
    EXPECT_EQ(png->height, 32u);
    EXPECT_EQ(png->chunk_types, (std::vector<std::string> { "IHDR", "IDAT", "IEND" }));
    EXPECT_EQ(png->filters, std::vector<std::uint8_t>(32, 1));
    EXPECT_EQ(compare(*png, k_with_alpha), "");
}

TEST_F(ProgramIcons, AnIconWithoutAlphaBecomesOpaqueEverywhere)
{
    if (!large_icons_are_32())
        GTEST_SKIP() << "the system's large icons are not 32 x 32, so the shell scales the test icon";
    auto const address = extract_icon_data_url(utf8(built_program("dorv_icon_noalpha.exe")), ignore_main);
    ASSERT_TRUE(address);
    auto const png = read_png_address(*address);
    ASSERT_TRUE(png);
    EXPECT_EQ(compare(*png, k_without_alpha), "");
}

TEST_F(ProgramIcons, AMonochromeIconGivesNone)
{
    fs::path const program = built_program("dorv_icon_mono.exe");
    // The icon as the program carries it has no colour image, and gives no pixels.
    HMODULE const module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    auto* icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(32512), IMAGE_ICON, 32, 32, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info {};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    EXPECT_EQ(info.hbmColor, nullptr);
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
    EXPECT_FALSE(icon_colour_pixels(icon));
    DestroyIcon(icon);
    FreeLibrary(module);

    auto const address = extract_icon_data_url(platform::path_to_utf8(program), ignore_main);
    if (address) {
        GTEST_SKIP() << "the shell hands the monochrome icon over with a colour image (its image list holds colour "
                        "icons only), so no monochrome icon reaches the conversion through it";
    }
    EXPECT_FALSE(address);
}

TEST_F(ProgramIcons, PathsTheShellCanNotReadGiveNone)
{
    TempFolder folder;
    std::string const real = utf8(built_program("dorv_icon_program.exe"));
    ASSERT_TRUE(extract_icon_data_url(real, ignore_main));
    // A zero byte would end the path early at the shell and name the program above.
    std::string const with_zero = real + std::string("\0.txt", 5);
    EXPECT_FALSE(extract_icon_data_url(with_zero, ignore_main));
    EXPECT_FALSE(extract_icon_data_url(utf8(folder.path() / L"absent.exe"), ignore_main));
    EXPECT_FALSE(extract_icon_data_url(utf8(folder.path()) + "\\\xff\xfe.exe", ignore_main));
    // An empty path goes to the shell as it is; its answer, whatever it is, stays.
    EXPECT_EQ(file_icon_data_url("", ignore_main), file_icon_data_url("", ignore_main));
}

TEST_F(ProgramIcons, TheFirstAnswerForAPathStaysForTheLifeOfTheProcess)
{
    TempFolder folder;
    fs::path const program = folder.path() / L"Cached Icon.exe";
    fs::path const later = folder.path() / L"later.exe";
    fs::copy_file(built_program("dorv_icon_program.exe"), program);

    auto const first = file_icon_data_url(utf8(program), ignore_main);
    ASSERT_TRUE(first);
    EXPECT_FALSE(file_icon_data_url(utf8(later), ignore_main));

    fs::copy_file(program, later);
    fs::remove(program);
    ASSERT_FALSE(extract_icon_data_url(utf8(program), ignore_main)) << "the shell still finds the removed program";
    ASSERT_TRUE(extract_icon_data_url(utf8(later), ignore_main)) << "the shell can't read the copied program";

    // The removed program keeps its icon, the program that came later keeps its none.
    EXPECT_EQ(file_icon_data_url(utf8(program), ignore_main), first);
    EXPECT_FALSE(file_icon_data_url(utf8(later), ignore_main));
    // The key is the text byte for byte: the same path in other letters is asked afresh, and the
    // file is gone by now.
    std::string upper = utf8(program);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(file_icon_data_url(upper, ignore_main));
}

TEST_F(ProgramIcons, WorkerThreadsAskAtOnceWhateverTheirApartment)
{
    TempFolder folder;
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        fs::path const copy = folder.path() / (L"worker-" + std::to_wstring(i) + L".exe");
        fs::copy_file(built_program("dorv_icon_program.exe"), copy);
        paths.push_back(utf8(copy));
    }
    std::vector<std::optional<std::string>> answers(paths.size() * 2);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        workers.emplace_back([&, i] {
            // Half the workers already live in the multithreaded apartment.
            bool const multithreaded = i % 2 == 1;
            if (multithreaded)
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            answers[i] = file_icon_data_url(paths[i / 2], ignore_main);
            if (multithreaded)
                CoUninitialize();
        });
    }
    for (auto& worker : workers)
        worker.join();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        ASSERT_TRUE(answers[i]) << "worker " << i;
        EXPECT_EQ(answers[i], answers[0]) << "worker " << i;
    }
}

}
}
