#include "app/assets/asset_table.h"

#include <algorithm>
#include <brotli/decode.h>

namespace dorv::app {

AssetEntry const* find_asset(AssetTable const& table, std::string_view key)
{
    auto const it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
        [](AssetEntry const& entry, std::string_view k) { return entry.key < k; });
    if (it == table.entries.end() || it->key != key)
        return nullptr;
    return &*it;
}

std::optional<std::string> lookup_asset(AssetTable const& table, std::string_view key)
{
    AssetEntry const* entry = find_asset(table, key);
    if (entry == nullptr)
        return std::nullopt;
    std::string plain(entry->plain_size, '\0');
    // The decoder wants a writable pointer even for an empty file.
    char empty = 0;
    std::size_t size = plain.size();
    auto* out = reinterpret_cast<std::uint8_t*>(plain.empty() ? &empty : plain.data());
    auto const result = BrotliDecoderDecompress(entry->stored_size, entry->stored, &size, out);
    // The table is made by our own build step; a stream that does not decode to its recorded
    // size means a broken build, and serving a truncated file would hide that.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry->plain_size)
        return std::nullopt;
    return plain;
}

}
