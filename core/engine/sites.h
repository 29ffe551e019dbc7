#pragma once

// The sealed and work site lists: one normal form for every typed or synced site, the add
// operation with its limits, and the two rule handlers that unseal a site slowly.
// Caller holds the state lock; nothing here saves.

#include "core/engine/engine.h"
#include "core/model/request.h"
#include "core/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv {

// Each site list holds at most this many names.
inline constexpr std::size_t k_max_sites = 60;
// A host name longer than this is not a site.
inline constexpr std::size_t k_max_site_bytes = 253;
// The site that the refusal of an invalid site shows as an example.
inline constexpr char const* k_example_site = "youtube.com";

// The bare lower-case host name of a typed site (no scheme, user part, port, path, leading
// "www." or trailing dot), or none when what is left is not a plain ASCII host name.
std::optional<std::string> normalize_site(std::string_view text);

// The normal forms of a list of typed sites: invalid entries and repeats dropped (the first
// occurrence keeps its place), at most k_max_sites.
std::vector<std::string> normalize_site_list(std::vector<std::string> const& texts);

// Puts one typed site on a list. Sealing a site cancels its queued unseal and takes it off
// the work list; a sealed site cannot go on the work list. Sets sitesAt only when a list
// changed. Used by the addSite request, the first-run setup and the extension's sync.
Status add_site(Engine& engine, List list, std::string_view text, u64 now);
inline Status add_site(Engine& engine, request::AddSite const& req, u64 now)
{
    return add_site(engine, req.list, req.site, now);
}

// removeSite: a work site goes at once; a sealed site's unseal is queued (never while locked,
// with the sentence on firm and locked, after unsealWaitMin there). Names compare exactly.
Status remove_site_rule(Engine& engine, request::RemoveSite const& req, u64 now);

// cancelSiteRemove: drops every queued unseal of the site. Never refuses.
Status cancel_site_remove_rule(Engine& engine, request::CancelSiteRemove const& req, u64 now);

}
