// Program icons from the desktop: application entries, the icon theme and the fallbacks, each
// answer decoded back to pixels (Base64, PNG chunks, zlib, Sub filter) and checked; and, since
// the pages ask for icons on worker threads, that GTK's icon theme is used on its own thread only.

#include "app/pages/commands.h"
#include "app/desktop/main_thread.h"
#include "app/imaging/png.h"
#include "tests/support/desktop/window_harness.h"
#include "tests/support/files.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <mutex>
#include <set>
#include <utility>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>
#include <vector>

// The threads that used GTK's icon theme. These definitions stand in front of GTK's own for the
// code of this program, record the calling thread and pass the call on.
namespace theme_calls {

std::mutex g_mutex;
std::set<std::thread::id> g_threads;

void record()
{
    std::lock_guard lock(g_mutex);
    g_threads.insert(std::this_thread::get_id());
}

std::set<std::thread::id> take()
{
    std::lock_guard lock(g_mutex);
    return std::exchange(g_threads, {});
}

template<typename Function>
Function* real(char const* name)
{
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}

GtkIconTheme* gtk_icon_theme_get_default()
{
    theme_calls::record();
    static auto* real = theme_calls::real<GtkIconTheme*()>("gtk_icon_theme_get_default");
    return real();
}

GtkIconTheme* gtk_icon_theme_new()
{
    theme_calls::record();
    static auto* real = theme_calls::real<GtkIconTheme*()>("gtk_icon_theme_new");
    return real();
}

gboolean gtk_icon_theme_has_icon(GtkIconTheme* theme, gchar const* name)
{
    theme_calls::record();
    static auto* real = theme_calls::real<gboolean(GtkIconTheme*, gchar const*)>("gtk_icon_theme_has_icon");
    return real(theme, name);
}

GtkIconInfo* gtk_icon_theme_lookup_by_gicon(GtkIconTheme* theme, GIcon* icon, gint size, GtkIconLookupFlags flags)
{
    theme_calls::record();
    static auto* real = theme_calls::real<GtkIconInfo*(GtkIconTheme*, GIcon*, gint, GtkIconLookupFlags)>("gtk_icon_theme_lookup_by_gicon");
    return real(theme, icon, size, flags);
}

GdkPixbuf* gtk_icon_info_load_icon(GtkIconInfo* info, GError** error)
{
    theme_calls::record();
    static auto* real = theme_calls::real<GdkPixbuf*(GtkIconInfo*, GError**)>("gtk_icon_info_load_icon");
    return real(info, error);
}

namespace dorv::app {
namespace {

namespace fs = std::filesystem;

// The app's GTK thread is this test's main thread, with the shell's event loop on it.
MainThreadRunner gtk_thread() { return main_thread_of(AppHandle(wintest::shared_shell())); }

std::optional<std::string> icon_for(std::string const& path) { return file_icon_data_url(path, gtk_thread()); }
using namespace std::chrono_literals;

using Colour = std::array<std::uint8_t, 4>;
constexpr Colour k_entry_colour { 10, 200, 30, 255 };
constexpr Colour k_by_name_entry_colour { 20, 40, 220, 255 };
constexpr Colour k_themed_colour { 200, 10, 30, 255 };
constexpr Colour k_named_colour { 120, 60, 180, 128 };

// Folders and files that must exist before GIO reads the data folders for the first time.
struct Fixture {
    std::optional<test::TempDir> temp;
    fs::path root;
    fs::path bin() const { return root / "bin"; }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void write_icon(fs::path const& where, int size, Colour colour)
{
    fs::create_directories(where.parent_path());
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    gdk_pixbuf_fill(pixbuf, std::uint32_t { colour[0] } << 24 | std::uint32_t { colour[1] } << 16 | std::uint32_t { colour[2] } << 8 | colour[3]);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, where.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

void write_program(fs::path const& where)
{
    fs::create_directories(where.parent_path());
    std::ofstream(where) << "#!/bin/sh\nexit 0\n";
    fs::permissions(where, fs::perms::owner_all);
}

void write_entry(std::string const& id, std::string const& exec, std::string const& icon)
{
    fs::path const where = fixture().root / "data" / "applications" / (id + ".desktop");
    fs::create_directories(where.parent_path());
    std::ofstream(where) << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << exec << " %U\nIcon=" << icon << "\n";
}

class IconEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Fixture& f = fixture();
        f.root = f.temp.emplace("icons").path();

        // An entry that names its program by path and its icon by file.
        write_program(f.bin() / "Entry Program");
        write_icon(f.root / "pictures" / "entry.png", 48, k_entry_colour);
        write_entry("dorvtest-entry", "\"" + (f.bin() / "Entry Program").string() + "\" --start", (f.root / "pictures" / "entry.png").string());
        // An entry that names its program by name (found on PATH) and its icon by theme name.
        write_program(f.bin() / "dorvtest-by-name");
        write_icon(f.root / "data" / "icons" / "hicolor" / "32x32" / "apps" / "dorvtest-themed.png", 32, k_by_name_entry_colour);
        write_entry("dorvtest-by-name", "dorvtest-by-name", "dorvtest-themed");
        // A themed icon named after a program that has no entry.
        write_icon(f.root / "data" / "icons" / "hicolor" / "32x32" / "apps" / "dorvtest-named.png", 32, k_named_colour);
        write_icon(f.root / "data" / "icons" / "hicolor" / "32x32" / "apps" / "dorvtest-plain.png", 32, k_themed_colour);

        std::string const path = f.bin().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", ((f.root / "data").string() + ":/usr/local/share:/usr/share").c_str(), 1);
    }
    void TearDown() override { fixture().temp.reset(); }
};

[[maybe_unused]] auto* const k_environment = ::testing::AddGlobalTestEnvironment(new IconEnvironment);

std::string base64_decode(std::string_view text)
{
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            break;
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return out;
}

std::uint32_t u32_at(std::string const& s, std::size_t at)
{
    return std::uint32_t { static_cast<std::uint8_t>(s[at]) } << 24 | std::uint32_t { static_cast<std::uint8_t>(s[at + 1]) } << 16
        | std::uint32_t { static_cast<std::uint8_t>(s[at + 2]) } << 8 | static_cast<std::uint8_t>(s[at + 3]);
}

struct Decoded {
    std::uint32_t width { 0 }, height { 0 };
    std::vector<std::uint8_t> rgba;
    Colour at(std::size_t x, std::size_t y) const
    {
        std::size_t const i = (y * width + x) * 4;
        return { rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3] };
    }
};

// Reads an answer back to pixels, checking every step of the format on the way.
std::optional<Decoded> decode(std::string const& url)
{
    if (!url.starts_with(k_png_data_url_prefix)) {
        ADD_FAILURE() << "not a PNG address: " << url.substr(0, 40);
        return std::nullopt;
    }
    std::string const png = base64_decode(url.substr(k_png_data_url_prefix.size()));
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    Decoded image;
    std::string idat;
    std::vector<std::string> types;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        std::uint32_t const length = u32_at(png, at);
        if (at + 12 + length > png.size())
            break;
        std::string const type = png.substr(at + 4, 4);
        types.push_back(type);
        EXPECT_EQ(u32_at(png, at + 8 + length), png_crc32(png.substr(at + 4, 4 + length))) << type;
        if (type == "IHDR") {
            image.width = u32_at(png, at + 8);
            image.height = u32_at(png, at + 12);
            EXPECT_EQ(png.substr(at + 16, 5), std::string("\x08\x06\x00\x00\x00", 5));
        } else if (type == "IDAT") {
            idat = png.substr(at + 8, length);
        }
        at += 12 + length;
    }
    EXPECT_EQ(types, (std::vector<std::string> { "IHDR", "IDAT", "IEND" }));

    std::size_t const row_bytes = std::size_t { image.width } * 4;
    std::string raw((row_bytes + 1) * image.height, '\0');
    uLongf size = raw.size();
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<Bytef const*>(idat.data()), idat.size()) != Z_OK
        || size != raw.size()) {
        ADD_FAILURE() << "IDAT does not inflate to the filtered rows";
        return std::nullopt;
    }
    for (std::size_t y = 0; y < image.height; ++y) {
        EXPECT_EQ(raw[y * (row_bytes + 1)], '\x01');
        for (std::size_t i = 0; i < row_bytes; ++i) {
            std::uint8_t const left = i >= 4 ? image.rgba[image.rgba.size() - 4] : 0;
            image.rgba.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(raw[y * (row_bytes + 1) + 1 + i]) + left));
        }
    }
    return image;
}

// The icon for `path`, decoded; every pixel must be `colour`.
void expect_solid_icon(std::string const& path, Colour colour)
{
    auto const url = icon_for(path);
    ASSERT_TRUE(url) << path;
    EXPECT_EQ(url->rfind("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYA", 0), 0u);
    auto const image = decode(*url);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 32u);
    ASSERT_EQ(image->height, 32u);
    for (std::size_t y = 0; y < 32; ++y) {
        for (std::size_t x = 0; x < 32; ++x)
            ASSERT_EQ(image->at(x, y), colour) << path << " at " << x << "," << y;
    }
}

TEST(ProgramIcons, AnApplicationEntryThatRunsTheFileGivesItsIcon)
{
    // Exec names the file by path (with a space in it) or by a name found on PATH.
    expect_solid_icon((fixture().bin() / "Entry Program").string(), k_entry_colour);
    expect_solid_icon((fixture().bin() / "dorvtest-by-name").string(), k_by_name_entry_colour);
}

TEST(ProgramIcons, ALinkToTheProgramFindsTheSameEntry)
{
    fs::path const link = fixture().root / "link-to-entry";
    fs::create_symlink(fixture().bin() / "Entry Program", link);
    expect_solid_icon(link.string(), k_entry_colour);
}

TEST(ProgramIcons, WithoutAnEntryAThemedIconNamedAfterTheProgram)
{
    // The ".exe" ending is not part of the icon's name; alpha stays as the picture has it.
    write_program(fixture().root / "other" / "dorvtest-named.EXE");
    expect_solid_icon((fixture().root / "other" / "dorvtest-named.EXE").string(), k_named_colour);
    write_program(fixture().root / "other" / "dorvtest-plain");
    expect_solid_icon((fixture().root / "other" / "dorvtest-plain").string(), k_themed_colour);
}

TEST(ProgramIcons, AnyOtherFileGetsAGenericIcon)
{
    write_program(fixture().root / "other" / "no-icon-of-its-own");
    auto const url = icon_for((fixture().root / "other" / "no-icon-of-its-own").string());
    ASSERT_TRUE(url);
    auto const image = decode(*url);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->height, 32u);
    // Something is drawn: not every pixel is transparent.
    bool drawn = false;
    for (std::size_t i = 3; i < image->rgba.size(); i += 4)
        drawn = drawn || image->rgba[i] != 0;
    EXPECT_TRUE(drawn);
}

TEST(ProgramIcons, NothingThereIsNoneAndStaysNone)
{
    fs::path const later = fixture().root / "other" / "Installed Later";
    EXPECT_EQ(icon_for(later.string()), std::nullopt);
    EXPECT_EQ(icon_for(""), std::nullopt);
    write_program(later);
    // The first answer holds for the life of the process; the uncached look sees the file.
    EXPECT_EQ(icon_for(later.string()), std::nullopt);
    EXPECT_TRUE(extract_icon_data_url(later.string(), gtk_thread()));
    // Another letter case is another path.
    EXPECT_EQ(icon_for((fixture().root / "other" / "installed later").string()), std::nullopt);
}

TEST(ProgramIcons, ManyWorkersAskingAtOnceGetOneAnswerAndLeaveTheThemeToTheGtkThread)
{
    // Spellings of the paths that no other test asks for, so these are first extractions: an
    // entry's icon, a themed icon named after the program, the generic icon.
    std::vector<std::string> const paths = { fixture().bin().string() + "/./dorvtest-by-name",
        (fixture().root / "other" / "." / "dorvtest-named.EXE").string(),
        (fixture().root / "other" / "." / "no-icon-of-its-own").string() };
    write_program(fixture().root / "other" / "dorvtest-named.EXE");
    write_program(fixture().root / "other" / "no-icon-of-its-own");
    theme_calls::take();
    std::vector<std::future<std::optional<std::string>>> answers;
    wintest::run_beside_loop([&] {
        for (int i = 0; i < 9; ++i)
            answers.push_back(std::async(std::launch::async, [&, i] { return icon_for(paths[i % 3]); }));
        for (auto& answer : answers)
            answer.wait();
    });
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // Every answer is a picture; all for one path are the one stored text.
        auto got = answers[i].get();
        ASSERT_TRUE(got) << paths[i % 3];
        EXPECT_EQ(got, icon_for(paths[i % 3]));
    }
    auto const threads = theme_calls::take();
    EXPECT_EQ(threads, std::set<std::thread::id> { std::this_thread::get_id() });
}

TEST(ProgramIcons, TheCommandAnswersTheAddressOrNull)
{
    WorkerPool pool;
    CommandServices services;
    services.file_icon_data_url = icon_for;
    Commands commands(pool, services);
    auto ask = [&](std::string const& path) {
        auto call = std::make_shared<CommandCall>();
        std::promise<Result<json::Value>> promise;
        auto future = promise.get_future();
        call->name = "app_icon";
        call->args = json::Value::object();
        call->args.set("path", path);
        call->answer = [&](Result<json::Value> r) { promise.set_value(std::move(r)); };
        EXPECT_TRUE(commands.invoke_handler(call));
        EXPECT_TRUE(wintest::spin_until([&] { return future.wait_for(0s) == std::future_status::ready; }, 60s));
        return future.get();
    };
    auto const found = ask((fixture().bin() / "Entry Program").string());
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(found->is_string());
    EXPECT_EQ(found->as_string().rfind("data:image/png;base64,", 0), 0u);
    auto const none = ask("/nonexistent/dorv/program.exe");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->is_null());
}

}
}
