#pragma once

// User-perceived characters: the extended grapheme clusters of Unicode's text segmentation
// (a letter with its combining marks, a flag of two regional indicators, an emoji joined by
// zero-width joiners, a Hangul syllable of jamo), so that text cut between two of them never
// leaves a mark or half a flag on its own. Bytes that are not valid UTF-8 are one each.

#include <cstddef>
#include <string_view>
#include <vector>

namespace dorv {

// Where each user-perceived character of `text` begins, in order, followed by text.size().
std::vector<std::size_t> grapheme_starts(std::string_view text);

}
