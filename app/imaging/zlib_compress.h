#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorv::app {

// One zlib stream (header, deflate data, Adler-32) at zlib's fastest setting; what the PNG
// writer is given for program icons. None when zlib fails or `raw` is larger than zlib's
// length type holds (32 bits on Windows).
std::optional<std::string> zlib_compress_fastest(std::string_view raw);

}
