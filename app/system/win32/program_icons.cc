#include "app/system/program_icons.h"

#include "app/imaging/icon_cache.h"
#include "app/imaging/png.h"
#include "app/imaging/zlib_compress.h"
#include "app/system/win32/gdi_handles.h"
#include "app/system/win32/icon_pixels.h"
#include "core/text/utf8.h"
#include "platform/win32/text.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

namespace dorv::app {

namespace {

// The shell's icon handlers are COM objects and want an apartment on the calling thread. The
// calls come from worker threads, so each call brings its own and leaves the thread as it was;
// a thread already in another apartment is used as it is.
class ComApartment {
public:
    ComApartment()
        : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))
    {
    }
    ~ComApartment()
    {
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }
    ComApartment(ComApartment const&) = delete;
    ComApartment& operator=(ComApartment const&) = delete;

private:
    HRESULT m_result;
};

// The path as the shell takes it. None for bytes that are not UTF-8 and for a path with a zero
// byte inside, which the shell would read as a shorter path naming another file.
std::optional<std::wstring> shell_path(std::string const& path)
{
    if (!is_valid_utf8(path) || path.find('\0') != std::string::npos)
        return std::nullopt;
    return platform::win32::to_wide(path);
}

}

std::optional<std::string> extract_icon_data_url(std::string const& path, MainThreadRunner const&)
{
    // The shell and GDI calls below may run on any thread: the main thread is not needed.
    std::optional<std::wstring> const wide = shell_path(path);
    if (!wide)
        return std::nullopt;
    ComApartment const apartment;
    SHFILEINFOW file {};
    if (SHGetFileInfoW(wide->c_str(), 0, &file, sizeof file, SHGFI_ICON) == 0 || file.hIcon == nullptr)
        return std::nullopt;
    std::optional<IconPixels> pixels;
    {
        win32::UniqueIcon const icon(file.hIcon);
        pixels = icon_colour_pixels(icon.get());
    }
    if (!pixels)
        return std::nullopt;
    make_opaque_without_alpha(pixels->rgba);
    std::optional<std::string> const png = encode_png_rgba(pixels->width, pixels->height, pixels->rgba, zlib_compress_fastest);
    if (!png)
        return std::nullopt;
    return png_data_url(*png);
}

}
