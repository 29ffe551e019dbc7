/*
 * Shortens a text to a UTF-16 unit limit by keeping its head, an ellipsis and its last units.
 */
#include "app/system/notification_text.h"

#include <algorithm>

namespace dorv::app {

namespace {

constexpr char16_t k_ellipsis = u'\u2026';

bool high_half(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_half(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}

std::u16string shorten_notification(std::u16string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return std::u16string(text);
    if (limit == 0)
        return {};
    // With limit 255: ending 40, head 214, and 214 + 1 + 40 = 255 units; with limit 10 the ending
    // takes all 9 units after the ellipsis and head is 0.
    std::size_t const ending = std::min(k_notification_ending_units, limit - 1);
    std::size_t head = limit - 1 - ending;
    std::size_t ending_from = text.size() - ending;
    // A character made of two units is left out whole, on either side of the ellipsis.
    if (head > 0 && high_half(text[head - 1]))
        --head;
    // Each adjustment drops one unit, so the result may fall a unit or two under the limit.
    if (ending_from < text.size() && low_half(text[ending_from]))
        ++ending_from;
    std::u16string shortened(text.substr(0, head));
    shortened += k_ellipsis;
    shortened += text.substr(ending_from);
    return shortened;
}

}
