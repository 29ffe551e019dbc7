/*
 * Builds and shortens headlines in which a name sits between the k_name_opens and k_name_closes
 * markers. isolated_name wraps a name in the markers and headline_words strips them back out.
 * fit_headline shortens only the first marked name, keeping its start and end around k_ellipsis,
 * until the caller's fits test accepts the headline.
 */
#include "app/pages/headline_text.h"

#include "core/text/grapheme.h"

#include <cstddef>
#include <vector>

namespace dorv::app {

namespace {

constexpr std::string_view k_ellipsis = "\xE2\x80\xA6";

std::string_view trimmed_end(std::string_view text)
{
    // Only ASCII spaces are trimmed, so k_ellipsis is never joined to a space left by the cut.
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::string_view trimmed_start(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return text;
}

}

std::string isolated_name(std::string_view name)
{
    std::string marked;
    marked.reserve(name.size() + k_name_opens.size() + k_name_closes.size());
    marked += k_name_opens;
    marked += name;
    marked += k_name_closes;
    return marked;
}

std::string headline_words(std::string_view headline)
{
    std::string words;
    words.reserve(headline.size());
    while (!headline.empty()) {
        // Every marker is dropped wherever it appears; all other bytes are copied in order.
        if (headline.starts_with(k_name_opens)) {
            headline.remove_prefix(k_name_opens.size());
        } else if (headline.starts_with(k_name_closes)) {
            headline.remove_prefix(k_name_closes.size());
        } else {
            words += headline.front();
            headline.remove_prefix(1);
        }
    }
    return words;
}

std::string fit_headline(std::string_view headline, std::function<bool(std::string_view)> const& fits)
{
    std::size_t const opens = headline.find(k_name_opens);
    std::size_t const closes = opens == std::string_view::npos ? opens : headline.find(k_name_closes, opens);
    // A headline without a marker pair, or one that already fits, comes back unchanged.
    if (closes == std::string_view::npos || fits(headline))
        return std::string(headline);
    // before ends just after the opening marker and after starts at the closing one, so both
    // markers survive the cut.
    std::string_view const before = headline.substr(0, opens + k_name_opens.size());
    std::string_view const name = headline.substr(before.size(), closes - before.size());
    std::string_view const after = headline.substr(closes);
    // Cut only between user-perceived characters: never an accent from its letter, nor a flag
    // or a joined emoji in two.
    std::vector<std::size_t> const starts = grapheme_starts(name);
    std::size_t const count = starts.size() - 1;
    // A name of two or fewer characters is not shortened, and the headline returns whole even when
    // it does not fit.
    if (count <= 2)
        return std::string(headline);

    // `kept` characters of the name: the first half of them, the ellipsis, the rest from its end.
    auto cut = [&](std::size_t kept) {
        // kept = 5 gives head = 3: the first three characters, the ellipsis, then the last two.
        std::size_t const head = (kept + 1) / 2;
        std::string text(before);
        text += trimmed_end(name.substr(0, starts[head]));
        text += k_ellipsis;
        text += trimmed_start(name.substr(starts[count - (kept - head)]));
        text += after;
        return text;
    };
    // The most characters kept that still fit, found by halving; two when none fits.
    std::string best = cut(2);
    std::size_t low = 3;
    // Up to count - 1, so at least one character is always left out; with count = 10 the first try
    // keeps 6.
    std::size_t high = count - 1;
    while (low <= high) {
        std::size_t const kept = low + (high - low) / 2;
        std::string text = cut(kept);
        if (fits(text)) {
            best = std::move(text);
            low = kept + 1;
        } else {
            high = kept - 1;
        }
    }
    return best;
}

}
