// PNG decoding for the app (app_context.h) through GdkPixbuf.

#include "app/desktop/app_context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace dorv::app {

// Decodes PNG bytes through a GdkPixbuf loader into tightly packed RGBA rows, and answers none for
// empty input, a failed write or close, or any image that is not 8 bits per sample with four
// channels including alpha; an opaque three-channel PNG is therefore refused.
std::optional<RgbaImage> decode_png(std::string_view bytes)
{
    if (bytes.empty())
        return std::nullopt;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr)
        return std::nullopt;
    bool const written = gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(bytes.data()), bytes.size(), nullptr);
    bool const closed = gdk_pixbuf_loader_close(loader, nullptr);
    std::optional<RgbaImage> image;
    // The loader owns this pixbuf, so it is read before the loader is let go below.
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && gdk_pixbuf_get_n_channels(pixbuf) == 4
        && gdk_pixbuf_get_has_alpha(pixbuf)) {
        RgbaImage out;
        out.width = gdk_pixbuf_get_width(pixbuf);
        out.height = gdk_pixbuf_get_height(pixbuf);
        int const stride = gdk_pixbuf_get_rowstride(pixbuf);
        guchar const* rows = gdk_pixbuf_read_pixels(pixbuf);
        out.pixels.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
        for (int y = 0; y < out.height; ++y) {
            // Rows may be padded to the stride, so only width times four bytes are copied: a width
            // of 3 takes 12 bytes per row.
            guchar const* row = rows + static_cast<std::ptrdiff_t>(y) * stride;
            out.pixels.insert(out.pixels.end(), row, row + static_cast<std::ptrdiff_t>(out.width) * 4);
        }
        image = std::move(out);
    }
    g_object_unref(loader);
    return image;
}

}
