#pragma once

#include "app/assets/asset_table.h"

#include <optional>
#include <string>
#include <string_view>

namespace dorv::app {

// One answer of the app's origin: the key that answered, its bytes, how it goes out.
struct PageAnswer {
    std::string key;
    std::string body;
    std::string content_type;
    bool is_html { false };
    // The Content-Security-Policy header; empty for anything but a page.
    std::string content_security_policy;
};

// The key that a request path names (query and fragment already removed): one trailing "/"
// dropped, percent-decoded (bytes that are not UTF-8 become U+FFFD), the empty path read as
// "index.html", parts split on "/" and "\" and joined with "/" under a leading "/".
std::string page_key(std::string_view path);

// Answers a request path from the table: the key itself, then key + ".html", then
// key + "/index.html", then "/index.html". Since the main page is always in the table, every
// address of the origin gets some file; none only for a table without "/index.html".
std::optional<PageAnswer> answer_page(AssetTable const& table, std::string_view path);

// The media type a file goes out with, by the extension of its key.
std::string_view content_type_for(std::string_view key);

// The policy that one page goes out with: the app's policy, then script-src with 'self', the
// table's global script hashes and the page's own hashes.
std::string content_security_policy(AssetTable const& table, std::string_view key);

}
