#include "app/imaging/zlib_compress.h"

#include <zlib.h>

#include <limits>

namespace dorv::app {

std::optional<std::string> zlib_compress_fastest(std::string_view raw)
{
    // uLong is 32 bits wide on Windows: a longer input would be cut short without a word.
    if (raw.size() > std::numeric_limits<uLong>::max() / 2)
        return std::nullopt;
    uLong const bound = compressBound(static_cast<uLong>(raw.size()));
    std::string out(bound, '\0');
    uLongf size = bound;
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<Bytef const*>(raw.data()),
            static_cast<uLong>(raw.size()), Z_BEST_SPEED)
        != Z_OK)
        return std::nullopt;
    out.resize(size);
    return out;
}

}
