#pragma once

// The words of a window's headline (the sentence drawn in place of a page on its way), as both
// window backends lay them out. A program's name in it is marked as a Unicode isolate (FSI …
// PDI): a run of its own whatever its script's direction, in a sentence that reads left to
// right as the pages do, and the one part a window too small for the whole sentence may cut.

#include <functional>
#include <string>
#include <string_view>

namespace dorv::app {

// The isolate marks around a program's name, in UTF-8.
inline constexpr std::string_view k_name_opens = "\xE2\x81\xA8"; // U+2068 FIRST STRONG ISOLATE
inline constexpr std::string_view k_name_closes = "\xE2\x81\xA9"; // U+2069 POP DIRECTIONAL ISOLATE

// `name` marked as a run of its own.
std::string isolated_name(std::string_view name);

// The headline's words without the marks: what a reader of the window's text is told.
std::string headline_words(std::string_view headline);

// The headline as it is to be drawn: whole when `fits` takes it; otherwise its marked name cut
// in the middle around an ellipsis, keeping as many of the name's user-perceived characters
// (grapheme clusters) as `fits` takes (both its start and its end, at least one each), the rest
// of the sentence whole. A headline without a marked name comes back as it is. `fits` is asked
// of texts with the marks kept, and about log2 of the name's length times.
std::string fit_headline(std::string_view headline, std::function<bool(std::string_view)> const& fits);

}
