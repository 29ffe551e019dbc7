#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dorv::app {

// One embedded file: its path below the pages' root ("/fonts/inter-latin.woff2") and its
// content as one brotli stream. The streams live in the program's read-only data.
struct AssetEntry {
    std::string_view key;
    unsigned char const* stored;
    std::size_t stored_size;
    std::size_t plain_size;
};

// Hashes of inline scripts and styles that one page admits under its content security policy.
struct PageHashes {
    std::string_view page;
    std::span<std::string_view const> hashes;
};

// Every file of the app's windows, compiled into the program by the build step that reads
// ui/. Entries are sorted by key so a lookup is a binary search on exact keys.
//
// `global_script_hashes` would list scripts that the shell itself writes into the pages; ours
// injects its bridge as a user script, which no page policy governs, so the list is empty.
struct AssetTable {
    std::span<AssetEntry const> entries;
    std::span<std::string_view const> global_script_hashes;
    std::span<PageHashes const> page_hashes;
};

// The table of ui/, generated at build time.
AssetTable const& ui_assets();

// The entry for an exact key (case included), or null.
AssetEntry const* find_asset(AssetTable const& table, std::string_view key);

// The file's plain bytes for an exact key, decompressed anew into a fresh buffer, or none.
std::optional<std::string> lookup_asset(AssetTable const& table, std::string_view key);

}
