/*
 * Keeps one icon answer per path under a single mutex and runs the caller's extraction only the
 * first time a path is asked for. After any extraction throws, every call answers none. Also makes
 * alpha-less icons opaque.
 */
#include "app/imaging/icon_cache.h"

namespace dorv::app {

std::optional<std::string> IconCache::answer(std::string const& path, Extract const& extract)
{
    std::lock_guard lock(m_mutex);
    if (m_broken)
        return std::nullopt;
    if (auto it = m_answers.find(path); it != m_answers.end())
        return it->second;
    std::optional<std::string> result;
    try {
        if (extract)
            result = extract(path);
    } catch (...) {
        // What a half-done extraction left behind (a theme, a loader) cannot be trusted.
        m_broken = true;
        return std::nullopt;
    }
    // A none answer, including one from an empty extract, is stored too, so that path is never
    // extracted again.
    m_answers.emplace(path, result);
    return result;
}

std::size_t IconCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_answers.size();
}

void make_opaque_without_alpha(std::span<std::uint8_t> rgba)
{
    std::size_t const pixels = rgba.size() / 4;
    for (std::size_t i = 0; i < pixels; ++i) {
        // Any non-zero alpha returns before a byte is written; bytes past the last whole pixel are
        // ignored.
        if (rgba[i * 4 + 3] != 0)
            return;
    }
    for (std::size_t i = 0; i < pixels; ++i)
        rgba[i * 4 + 3] = 255;
}

}
