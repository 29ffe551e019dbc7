#include "core/apps/display_name.h"

#include "core/apps/upper_table.h"

#include <optional>

namespace dorv {

namespace {

using namespace upper_table;

struct Decoded {
    char32_t cp { 0 };
    std::size_t length { 0 };
};

// The first character of `s`, or nothing when `s` does not start with valid UTF-8.
std::optional<Decoded> decode_first(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    auto const b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return Decoded { b0, 1 };
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (len > s.size())
        return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
        auto const b = static_cast<unsigned char>(s[k]);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
        return std::nullopt;
    return Decoded { cp, len };
}

void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void append_upper(std::string& out, char32_t cp)
{
    for (std::size_t i = 0; i < k_expansions_size; ++i) {
        if (k_expansions[i].cp == cp) {
            out += k_expansions[i].upper;
            return;
        }
    }
    // Runs with a stride of 2 interleave with their neighbours, so every run is checked.
    for (std::size_t i = 0; i < k_upper_runs_size; ++i) {
        UpperRun const& run = k_upper_runs[i];
        if (cp >= run.first && cp <= run.last
            && (cp - run.first) % static_cast<char32_t>(run.stride) == 0) {
            append_utf8(out, static_cast<char32_t>(static_cast<std::int32_t>(cp) + run.delta));
            return;
        }
    }
    append_utf8(out, cp);
}

bool ends_with(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}

std::string exe_display_name(std::string_view name)
{
    std::string_view stem = name;
    if (ends_with(name, ".exe") || ends_with(name, ".EXE"))
        stem = name.substr(0, name.size() - 4);
    if (stem.empty())
        return {};
    std::string out;
    out.reserve(stem.size() + 2);
    auto first = decode_first(stem);
    if (!first) {
        // Not text we can case; names reach here already converted, so this is defensive.
        out.append(stem);
        return out;
    }
    append_upper(out, first->cp);
    out.append(stem.substr(first->length));
    return out;
}

}
