/*
 * Turns typed sites into bare host names and keeps the sealed and work site lists in engine.saved.
 * normalize_site is the one gate: add_site and normalize_site_list pass every text through it, and
 * the lists then compare names exactly. add_site keeps a site off the work list once it is sealed
 * and stamps sites_at only when a list changes. remove_site_rule drops a work site at once but
 * hands a sealed one to queue_unseal. cancel_site_remove_rule and a fresh seal both erase that
 * site's queued Removal entries.
 */
#include "core/engine/sites.h"

#include "core/apps/rules.h"
#include "core/engine/lists.h"
#include "core/text/unicode.h"

#include <algorithm>

namespace dorv {

namespace {

// Fragments joined with the typed text into a refusal sentence.
constexpr char const* k_not_a_site = " isn't a site. Type it like ";
constexpr char const* k_not_sealed = " isn't sealed.";

bool is_host_char(char c)
{
    // ASCII only: a host with any other character is refused, not converted.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool valid_host(std::string_view host)
{
    if (host.empty() || host.size() > k_max_site_bytes)
        return false;
    // At least one dot is required, so "localhost" is refused; a leading dot or ".." would leave
    // an empty label.
    if (host.find('.') == std::string_view::npos || host.front() == '.')
        return false;
    if (host.find("..") != std::string_view::npos)
        return false;
    return std::all_of(host.begin(), host.end(), is_host_char);
}

bool contains(std::vector<std::string> const& list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

}

std::optional<std::string> normalize_site(std::string_view text)
{
    std::string s = to_lower_full(trim_white_space(text));
    std::string_view v = s;

    if (auto scheme = v.find("://"); scheme != std::string_view::npos)
        v.remove_prefix(scheme + 3);
    // The path and query go before the '@' search, so an '@' inside them is never taken for a user
    // part.
    if (auto cut = v.find_first_of("/?#"); cut != std::string_view::npos)
        v = v.substr(0, cut);
    if (auto at = v.rfind('@'); at != std::string_view::npos)
        v.remove_prefix(at + 1);
    if (auto port = v.find(':'); port != std::string_view::npos)
        v = v.substr(0, port);
    if (v.size() >= 4 && v.substr(0, 4) == "www.")
        v.remove_prefix(4);
    // "example.com." and "example.com" are the same site.
    while (!v.empty() && v.back() == '.')
        v.remove_suffix(1);

    if (!valid_host(v))
        return std::nullopt;
    return std::string(v);
}

std::vector<std::string> normalize_site_list(std::vector<std::string> const& texts)
{
    std::vector<std::string> out;
    for (auto const& text : texts) {
        auto site = normalize_site(text);
        if (site && !contains(out, *site))
            out.push_back(std::move(*site));
    }
    if (out.size() > k_max_sites)
        out.resize(k_max_sites);
    return out;
}

Status add_site(Engine& engine, List list, std::string_view text, u64 now)
{
    auto& saved = engine.saved;
    auto site = normalize_site(text);
    // The refusal shows the trimmed typed text, since no normal form exists.
    if (!site)
        return Status::failure(std::string(trim_white_space(text)) + k_not_a_site + k_example_site + ".");
    std::string const& name = *site;

    if (list == List::Work) {
        if (contains(saved.sealed_sites, name))
            return Status::failure(name + k_is_sealed_suffix);
        // A site already on the list succeeds without touching sites_at.
        if (contains(saved.work_sites, name))
            return {};
        if (saved.work_sites.size() >= k_max_sites)
            return Status::failure(std::to_string(k_max_sites) + " work sites is the most.");
        saved.work_sites.push_back(name);
        saved.sites_at = now;
        return {};
    }

    // Sealing again cancels a pending unseal, even when the list turns out to be full: the
    // user asked for the stricter rule.
    std::erase_if(saved.site_removals, [&](Removal const& r) { return r.app == name; });
    if (contains(saved.sealed_sites, name))
        return {};
    if (saved.sealed_sites.size() >= k_max_sites)
        return Status::failure(std::to_string(k_max_sites) + " sealed sites is the most.");
    // Sealing moves a site off the work list so the two lists never share a name.
    std::erase_if(saved.work_sites, [&](std::string const& s) { return s == name; });
    saved.sealed_sites.push_back(name);
    saved.sites_at = now;
    return {};
}

Status remove_site_rule(Engine& engine, request::RemoveSite const& req, u64 now)
{
    auto& saved = engine.saved;
    if (req.list == List::Work) {
        // req.site is not normalized, and sites_at is stamped even when nothing matched.
        std::erase_if(saved.work_sites, [&](std::string const& s) { return s == req.site; });
        saved.sites_at = now;
        return {};
    }

    if (!contains(saved.sealed_sites, req.site))
        return Status::failure(req.site + k_not_sealed);
    return queue_unseal(engine, saved.site_removals, req.site, req.sentence, now);
}

Status cancel_site_remove_rule(Engine& engine, request::CancelSiteRemove const& req, u64)
{
    // The time is not used; a site with nothing queued is no error.
    std::erase_if(engine.saved.site_removals, [&](Removal const& r) { return r.app == req.site; });
    return {};
}

}
