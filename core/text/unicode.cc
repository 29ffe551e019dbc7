#include "core/text/unicode.h"

#include "core/text/unicode_tables.h"
#include "core/text/utf8.h"

#include <algorithm>

namespace dorv {

namespace {

using namespace unicode_tables;

constexpr char32_t k_capital_sigma = 0x3A3;
constexpr char32_t k_small_sigma = 0x3C3;
constexpr char32_t k_final_sigma = 0x3C2;
constexpr char32_t k_capital_i_dot = 0x130;

bool in_ranges(Range const* table, std::size_t size, char32_t cp)
{
    auto const* end = table + size;
    auto const* it = std::upper_bound(table, end, cp, [](char32_t c, Range const& r) { return c < r.first; });
    return it != table && cp <= (it - 1)->last;
}

bool case_ignorable(char32_t cp) { return in_ranges(k_case_ignorable, k_case_ignorable_size, cp); }
bool cased(char32_t cp) { return in_ranges(k_cased, k_cased_size, cp); }

// What `cp` maps to by a table of runs: itself when no run holds it.
char32_t map_by_runs(CaseRun const* runs, std::size_t size, char32_t cp)
{
    auto const* end = runs + size;
    auto const* it = std::upper_bound(runs, end, cp, [](char32_t c, CaseRun const& r) { return c < r.first; });
    if (it == runs)
        return cp;
    CaseRun const& run = *(it - 1);
    // A run maps only every stride-th code point from its first. With first 0x100 and stride 2,
    // 0x102 is mapped and 0x101 is returned as it is. The signed delta is added in 64-bit
    // arithmetic so that a negative delta cannot wrap.
    if (cp > run.last || (cp - run.first) % static_cast<char32_t>(run.stride) != 0)
        return cp;
    return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
}

char32_t simple_lower(char32_t cp) { return map_by_runs(k_lower_runs, k_lower_runs_size, cp); }

void append_upper(std::string& out, char32_t cp)
{
    auto const* end = k_upper_expansions + k_upper_expansions_size;
    // Expansions are searched first so that a character whose capital form is several characters
    // gets that whole form rather than the run's single mapping.
    auto const* it = std::lower_bound(k_upper_expansions, end, cp, [](Expansion const& e, char32_t c) { return e.cp < c; });
    if (it != end && it->cp == cp) {
        out += it->upper;
        return;
    }
    append_utf8(out, map_by_runs(k_upper_runs, k_upper_runs_size, cp));
}

// A capital sigma becomes the final form when a cased letter comes before it and none after
// it, looking past case-ignorable characters on both sides.
bool final_sigma_at(std::string_view s, std::size_t at, std::size_t length)
{
    // The backward scan skips case-ignorable characters. An undecodable byte stops the scan with
    // no cased letter found, which makes the result the ordinary sigma. In the forward scan, an
    // undecodable byte counts as the end of the word.
    std::size_t i = at;
    bool cased_before = false;
    while (i > 0) {
        DecodedChar d = decode_utf8_before(s, i);
        if (!d.cp)
            break;
        i -= d.length;
        if (case_ignorable(*d.cp))
            continue;
        cased_before = cased(*d.cp);
        break;
    }
    if (!cased_before)
        return false;
    std::size_t j = at + length;
    while (j < s.size()) {
        DecodedChar d = decode_utf8_at(s, j);
        if (!d.cp)
            return true;
        j += d.length;
        if (case_ignorable(*d.cp))
            continue;
        return !cased(*d.cp);
    }
    return true;
}

}

std::string to_lower_full(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto const b = static_cast<unsigned char>(text[i]);
        // ASCII is lowered by adding 32 to A–Z, without decoding or any table lookup.
        if (b < 0x80) {
            out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b);
            ++i;
            continue;
        }
        DecodedChar d = decode_utf8_at(text, i);
        if (!d.cp) {
            // An invalid byte is copied as it is, so invalid input gives equally invalid output.
            out += text[i];
            ++i;
            continue;
        }
        char32_t cp = *d.cp;
        if (cp == k_capital_i_dot) {
            out += 'i';
            append_utf8(out, 0x307);
        } else if (cp == k_capital_sigma) {
            // The test reads the input text, not the output. In "ΟΔΟΣ" the last Σ has a cased
            // letter before it and none after, so it becomes ς. A lone "Σ" has nothing cased
            // before it, so it becomes σ.
            append_utf8(out, final_sigma_at(text, i, d.length) ? k_final_sigma : k_small_sigma);
        } else {
            append_utf8(out, simple_lower(cp));
        }
        i += d.length;
    }
    return out;
}

std::string to_upper_full(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        DecodedChar d = decode_utf8_at(text, i);
        if (d.cp)
            append_upper(out, *d.cp);
        else
            out += text[i];
        i += d.length;
    }
    return out;
}

std::string to_valid_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Process names, read again at every pass, are nearly always ASCII: copy a run at once.
        std::size_t ascii_end = i;
        while (ascii_end < bytes.size() && static_cast<unsigned char>(bytes[ascii_end]) < 0x80)
            ++ascii_end;
        if (ascii_end > i) {
            out.append(bytes.substr(i, ascii_end - i));
            i = ascii_end;
            continue;
        }
        DecodedChar d = decode_utf8_at(bytes, i);
        if (d.cp) {
            out.append(bytes.substr(i, d.length));
            i += d.length;
            continue;
        }
        // Skip the lead byte and as many following bytes as could still have continued a
        // well-formed sequence; they all become one replacement character.
        auto const b0 = static_cast<unsigned char>(bytes[i]);
        // The permitted range for the second byte is narrowed after E0, ED, F0 and F4 leads; every
        // later byte may be 80–BF. For example, E2 82 followed by 'A' fails to decode, but 82 is
        // in range, so E2 82 become one U+FFFD and 'A' is read next. A lead such as C0 or a lone
        // 80 expects nothing further, so only that one byte is replaced.
        std::size_t expected = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            expected = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            expected = 2;
            lo = b0 == 0xE0 ? 0xA0 : 0x80;
            hi = b0 == 0xED ? 0x9F : 0xBF;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            expected = 3;
            lo = b0 == 0xF0 ? 0x90 : 0x80;
            hi = b0 == 0xF4 ? 0x8F : 0xBF;
        }
        std::size_t j = i + 1;
        for (std::size_t k = 0; k < expected && j < bytes.size(); ++k, ++j) {
            auto const b = static_cast<unsigned char>(bytes[j]);
            if (b < lo || b > hi)
                break;
            // After the second byte, the range widens back to the plain continuation bytes.
            lo = 0x80, hi = 0xBF;
        }
        out += "\xEF\xBF\xBD";
        i = j;
    }
    return out;
}

bool is_white_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space_start(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        DecodedChar d = decode_utf8_at(text, start);
        // Trimming stops at the first byte that does not decode, so invalid bytes are never
        // trimmed away.
        if (!d.cp || !is_white_space(*d.cp))
            break;
        start += d.length;
    }
    return text.substr(start);
}

std::string_view trim_white_space_end(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0) {
        DecodedChar d = decode_utf8_before(text, end);
        if (!d.cp || !is_white_space(*d.cp))
            break;
        end -= d.length;
    }
    return text.substr(0, end);
}

// The start is trimmed before the end. Text made only of white space therefore becomes empty after
// the first step, and the second step has nothing left to do.
std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

}
