/*
 * Turns a request path into an embedded file, its media type and, for pages, its security policy.
 * answer_page makes a key with page_key, which percent-decodes, repairs UTF-8 and normalises
 * slashes. It then tries four candidate keys in order through lookup_asset. The first one that
 * decodes is tagged with content_type_for, and content_security_policy is added when it is HTML.
 */
#include "app/assets/page_serving.h"

#include "app/pages/app_config.h"
#include "core/text/hex.h"
#include "core/text/utf8.h"

#include <vector>

namespace dorv::app {

namespace {

bool ends_with(std::string_view s, std::string_view end)
{
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

std::string percent_decode(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A '%' takes the two characters after it only when both are hex digits. "%41" becomes
        // "A", while "%zz" or a '%' near the end stays literal.
        if (s[i] == '%' && i + 2 < s.size()) {
            int const hi = hex_digit_value(s[i + 1]);
            int const lo = hex_digit_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Replaces every byte that does not start a well-formed sequence with U+FFFD.
std::string lossy_utf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        DecodedChar const one = decode_utf8_at(s, i);
        if (one.cp)
            out.append(s.substr(i, one.length));
        else
            out += "\xEF\xBF\xBD";
        i += one.length;
    }
    return out;
}

}

std::string page_key(std::string_view path)
{
    // Only one slash is dropped, and only before decoding, so "/a/" becomes "/a". An encoded "%2F"
    // at the end is handled by the pop below.
    if (ends_with(path, "/"))
        path.remove_suffix(1);
    std::string decoded = lossy_utf8(percent_decode(path));
    // Both "" and "/" come out as "/index.html".
    if (decoded.empty())
        decoded = "index.html";
    else if (decoded.front() == '/')
        decoded.erase(0, 1);

    // The key is the path as it stands: "." and empty parts are parts like any other and match
    // no key, so such an address gets the main window's page rather than a file.
    std::string key = "/";
    // Backslashes, including decoded "%5C", become slashes. For example, "/a%5Cb" gives the key
    // "/a/b".
    for (char c : decoded)
        key += c == '\\' ? '/' : c;
    if (key.ends_with('/'))
        key.pop_back();
    return key;
}

std::string_view content_type_for(std::string_view key)
{
    // Extensions are compared case by case, so ".HTML" goes out as application/octet-stream.
    if (ends_with(key, ".html"))
        return "text/html";
    if (ends_with(key, ".js"))
        return "text/javascript";
    if (ends_with(key, ".css"))
        return "text/css";
    if (ends_with(key, ".png"))
        return "image/png";
    if (ends_with(key, ".txt"))
        return "text/plain";
    if (ends_with(key, ".woff2"))
        return "font/woff2";
    return "application/octet-stream";
}

std::string content_security_policy(AssetTable const& table, std::string_view key)
{
    std::string policy(k_content_security_policy);
    policy += "; script-src 'self'";
    for (auto hash : table.global_script_hashes) {
        policy += ' ';
        policy += hash;
    }
    for (auto const& page : table.page_hashes) {
        // The page's name is matched exactly against the key, leading slash included, such as
        // "/index.html". Every matching entry adds all of its hashes.
        if (page.page != key)
            continue;
        for (auto hash : page.hashes) {
            policy += ' ';
            policy += hash;
        }
    }
    return policy;
}

std::optional<PageAnswer> answer_page(AssetTable const& table, std::string_view path)
{
    std::string const key = page_key(path);
    // For "/about" the tries are "/about", "/about.html", "/about/index.html", then "/index.html".
    // A candidate whose stream fails to decode is passed over like a missing one.
    std::string const tries[] = { key, key + ".html", key + "/index.html", "/index.html" };
    for (auto const& candidate : tries) {
        auto body = lookup_asset(table, candidate);
        if (!body)
            continue;
        PageAnswer answer;
        answer.key = candidate;
        answer.body = std::move(*body);
        answer.content_type = content_type_for(candidate);
        answer.is_html = ends_with(candidate, ".html");
        if (answer.is_html)
            answer.content_security_policy = content_security_policy(table, candidate);
        return answer;
    }
    return std::nullopt;
}

}
