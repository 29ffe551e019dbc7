#include "core/text/grapheme.h"

#include "core/text/grapheme_tables.h"
#include "core/text/utf8.h"

#include <algorithm>

namespace dorv {

namespace {

using grapheme_tables::Kind;

constexpr char32_t k_hangul_first = 0xAC00;
constexpr char32_t k_hangul_last = 0xD7A3;
// Each leading jamo starts a run of 28 syllables: the first without a trailing jamo (LV), the
// others with one (LVT).
constexpr char32_t k_hangul_per_lead_and_vowel = 28;

Kind kind_of(char32_t cp)
{
    if (cp >= k_hangul_first && cp <= k_hangul_last)
        return (cp - k_hangul_first) % k_hangul_per_lead_and_vowel == 0 ? Kind::Lv : Kind::Lvt;
    using grapheme_tables::k_kinds;
    using grapheme_tables::k_kinds_size;
    auto const* end = k_kinds + k_kinds_size;
    auto const* it = std::upper_bound(k_kinds, end, cp, [](char32_t c, grapheme_tables::KindRange const& r) { return c < r.first; });
    return it != k_kinds && cp <= (it - 1)->last ? (it - 1)->kind : Kind::Other;
}

bool is_control(Kind kind) { return kind == Kind::Control || kind == Kind::Cr || kind == Kind::Lf; }

// What the rules must remember of the characters before a boundary.
struct Before {
    Kind kind { Kind::Other };
    // Regional indicators in a row, up to and including the last character.
    std::size_t indicators { 0 };
    // The last character ends an emoji with its extending marks (Extended_Pictographic Extend*).
    bool emoji { false };
    // The last character is a zero-width joiner after such an emoji.
    bool emoji_joiner { false };
};

// Whether a cluster ends between what came before and a character of kind `next`.
bool breaks(Before const& before, Kind next)
{
    Kind const last = before.kind;
    if (last == Kind::Cr && next == Kind::Lf)
        return false;
    if (is_control(last) || is_control(next))
        return true;
    // Hangul syllables from their jamo.
    if (last == Kind::L && (next == Kind::L || next == Kind::V || next == Kind::Lv || next == Kind::Lvt))
        return false;
    if ((last == Kind::Lv || last == Kind::V) && (next == Kind::V || next == Kind::T))
        return false;
    if ((last == Kind::Lvt || last == Kind::T) && next == Kind::T)
        return false;
    if (next == Kind::Extend || next == Kind::Zwj || next == Kind::SpacingMark || last == Kind::Prepend)
        return false;
    if (before.emoji_joiner && next == Kind::Pictographic)
        return false;
    // Flags: regional indicators pair off from the first of a row.
    if (last == Kind::RegionalIndicator && next == Kind::RegionalIndicator)
        return before.indicators % 2 == 0;
    return true;
}

Before after(Before const& before, Kind next)
{
    Before now;
    now.kind = next;
    now.indicators = next == Kind::RegionalIndicator ? before.indicators + 1 : 0;
    now.emoji = next == Kind::Pictographic || (next == Kind::Extend && before.emoji);
    now.emoji_joiner = next == Kind::Zwj && before.emoji;
    return now;
}

}

std::vector<std::size_t> grapheme_starts(std::string_view text)
{
    std::vector<std::size_t> starts;
    Before before;
    std::size_t i = 0;
    while (i < text.size()) {
        DecodedChar const d = decode_utf8_at(text, i);
        // A byte that starts no character stands alone.
        Kind const kind = d.cp ? kind_of(*d.cp) : Kind::Control;
        if (i == 0 || breaks(before, kind))
            starts.push_back(i);
        before = after(before, kind);
        i += d.length;
    }
    starts.push_back(text.size());
    return starts;
}

}
