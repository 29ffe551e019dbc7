// Program icons on Linux: where the picture comes from, first that gives one:
//  1. an installed application entry (.desktop file in the XDG data folders) whose Exec runs
//     this very file (the same file after links and PATH look-up): its Icon;
//  2. an icon of the icon theme named after the file (its name without a ".exe" ending);
//  3. the icon of the file's type as GIO reports it (the generic executable icon for a
//     program, a folder icon for a folder);
//  4. the generic executable icon.
// A path that names nothing in the file system has no icon. The picture is 32 x 32 pixels from
// the desktop's icon theme. GTK is not thread-safe: the theme is asked on the main thread
// through the runner, and only the reading of GIO's entries and the decoding of picture files
// run on the caller's.

#include "app/system/program_icons.h"

#include "app/imaging/icon_cache.h"
#include "app/imaging/png.h"
#include "app/imaging/zlib_compress.h"
#include "core/text/utf8.h"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <sys/stat.h>
#include <vector>

namespace dorv::app {

namespace {

// The side of every program icon, in pixels.
constexpr int k_program_icon_size = 32;
constexpr char const* k_generic_executable = "application-x-executable";

// Owns one GObject reference.
template<typename T>
struct Ref {
    T* object { nullptr };
    Ref() = default;
    explicit Ref(T* taken)
        : object(taken)
    {
    }
    Ref(Ref const&) = delete;
    Ref& operator=(Ref const&) = delete;
    ~Ref()
    {
        if (object != nullptr)
            g_object_unref(object);
    }
    T* get() const { return object; }
    explicit operator bool() const { return object != nullptr; }
};

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(FileId const&) const = default;
};

std::optional<FileId> file_id(char const* path)
{
    struct stat info;
    if (path == nullptr || ::stat(path, &info) != 0)
        return std::nullopt;
    return FileId { info.st_dev, info.st_ino };
}

// The file an entry's Exec runs: its first argument (quoted as the desktop-entry rules allow),
// looked up on PATH unless it holds a slash.
std::optional<FileId> executable_of(GAppInfo* app)
{
    char const* exec = g_app_info_get_commandline(app);
    int argc = 0;
    char** argv = nullptr;
    if (exec == nullptr || !g_shell_parse_argv(exec, &argc, &argv, nullptr))
        return std::nullopt;
    std::optional<FileId> id;
    if (argc > 0 && argv[0][0] != '\0') {
        if (std::string_view(argv[0]).find('/') != std::string_view::npos) {
            id = file_id(argv[0]);
        } else {
            char* found = g_find_program_in_path(argv[0]);
            id = file_id(found);
            g_free(found);
        }
    }
    g_strfreev(argv);
    return id;
}

// The icon of an installed application entry that runs this file.
GIcon* entry_icon(FileId program)
{
    GList* apps = g_app_info_get_all();
    GIcon* icon = nullptr;
    for (GList* item = apps; item != nullptr && icon == nullptr; item = item->next) {
        auto* app = G_APP_INFO(item->data);
        GIcon* candidate = g_app_info_get_icon(app);
        if (candidate != nullptr && executable_of(app) == program)
            icon = G_ICON(g_object_ref(candidate));
    }
    g_list_free_full(apps, g_object_unref);
    return icon;
}

// The file's name without a trailing ".exe" in any letter case.
std::string program_icon_name(std::string const& path)
{
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (name.size() > 4) {
        std::string tail = name.substr(name.size() - 4);
        for (char& c : tail)
            c = static_cast<char>(g_ascii_tolower(c));
        if (tail == ".exe")
            name.resize(name.size() - 4);
    }
    return name;
}

// Caller is on the GTK thread.
GIcon* named_icon(GtkIconTheme* theme, std::string const& name)
{
    if (name.empty() || !is_valid_utf8(name) || !gtk_icon_theme_has_icon(theme, name.c_str()))
        return nullptr;
    return g_themed_icon_new(name.c_str());
}

GIcon* file_type_icon(std::string const& path)
{
    Ref<GFile> file(g_file_new_for_path(path.c_str()));
    Ref<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (!info)
        return nullptr;
    GIcon* icon = g_file_info_get_icon(info.get());
    return icon != nullptr ? G_ICON(g_object_ref(icon)) : nullptr;
}

// What the icon theme found for one icon: the picture's file, to be decoded off the GTK thread,
// or, for a picture that has no file of its own, the picture GTK drew.
struct Found {
    std::string file;
    GdkPixbuf* drawn { nullptr };
};

// Caller is on the GTK thread.
std::optional<Found> look_up(GtkIconTheme* theme, GIcon* icon)
{
    if (icon == nullptr)
        return std::nullopt;
    auto* info = gtk_icon_theme_lookup_by_gicon(theme, icon, k_program_icon_size, GTK_ICON_LOOKUP_FORCE_SIZE);
    if (info == nullptr)
        return std::nullopt;
    Found found;
    if (char const* file = gtk_icon_info_get_filename(info))
        found.file = file;
    else
        found.drawn = gtk_icon_info_load_icon(info, nullptr);
    g_object_unref(info);
    if (found.file.empty() && found.drawn == nullptr)
        return std::nullopt;
    return found;
}

// The picture at the program-icon size, as straight (not premultiplied) RGBA rows.
std::optional<std::vector<std::uint8_t>> pixels_of(GdkPixbuf* pixbuf)
{
    int const size = k_program_icon_size;
    Ref<GdkPixbuf> scaled;
    if (gdk_pixbuf_get_width(pixbuf) != size || gdk_pixbuf_get_height(pixbuf) != size) {
        scaled.object = gdk_pixbuf_scale_simple(pixbuf, size, size, GDK_INTERP_BILINEAR);
        pixbuf = scaled.get();
    }
    if (pixbuf == nullptr || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB
        || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return std::nullopt;
    int const channels = gdk_pixbuf_get_n_channels(pixbuf);
    bool const alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (channels != (alpha ? 4 : 3))
        return std::nullopt;

    int const stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar const* rows = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<std::uint8_t> rgba;
    rgba.reserve(static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        guchar const* pixel = rows + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < size; ++x, pixel += channels) {
            rgba.insert(rgba.end(), pixel, pixel + 3);
            rgba.push_back(alpha ? pixel[3] : 255);
        }
    }
    make_opaque_without_alpha(rgba);
    return rgba;
}

// Decoding a picture file is GdkPixbuf's work alone, which any thread may do.
std::optional<std::vector<std::uint8_t>> decode(Found const& found)
{
    if (found.drawn != nullptr)
        return pixels_of(found.drawn);
    Ref<GdkPixbuf> loaded(gdk_pixbuf_new_from_file_at_scale(found.file.c_str(), k_program_icon_size, k_program_icon_size, FALSE, nullptr));
    if (!loaded)
        return std::nullopt;
    return pixels_of(loaded.get());
}

std::optional<std::vector<std::uint8_t>> program_icon_pixels(std::string const& path, MainThreadRunner const& on_main)
{
    auto const program = file_id(path.c_str());
    if (path.empty() || !program)
        return std::nullopt;

    // Application entries and file types come from GIO, which any thread may ask.
    Ref<GIcon> const entry(entry_icon(*program));
    Ref<GIcon> const file_type(file_type_icon(path));
    std::string const name = program_icon_name(path);

    // The icon theme is GTK's and belongs to its thread: the desktop's own theme is asked
    // there, in the order of preference, and the files it names are decoded back here.
    std::vector<Found> found;
    on_main([&] {
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        if (theme == nullptr)
            return;
        Ref<GIcon> const named(named_icon(theme, name));
        Ref<GIcon> const generic(g_themed_icon_new(k_generic_executable));
        for (GIcon* icon : { entry.get(), named.get(), file_type.get(), generic.get() }) {
            if (auto one = look_up(theme, icon))
                found.push_back(*one);
        }
    });

    std::optional<std::vector<std::uint8_t>> pixels;
    for (Found const& one : found) {
        if (!pixels)
            pixels = decode(one);
        if (one.drawn != nullptr)
            g_object_unref(one.drawn);
    }
    return pixels;
}

}

std::optional<std::string> extract_icon_data_url(std::string const& path, MainThreadRunner const& on_main)
{
    auto pixels = program_icon_pixels(path, on_main);
    if (!pixels)
        return std::nullopt;
    auto png = encode_png_rgba(k_program_icon_size, k_program_icon_size, *pixels, zlib_compress_fastest);
    if (!png)
        return std::nullopt;
    return png_data_url(*png);
}

}
