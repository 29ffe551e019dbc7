/*
 * Checks the table of embedded page files and the answers built on it. The table's keys must be
 * exactly the pages' files, and each entry must decompress to the same bytes as its file under the
 * source tree's ui directory. Plain lookup matches keys exactly, while answer_page first turns a
 * request path into a key and falls back to /index.html when no file matches. Each answer carries
 * its content type, and only HTML answers carry the content security policy.
 */
#include "app/assets/asset_table.h"
#include "app/assets/page_serving.h"
#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

namespace dorv::app {
namespace {

std::string read_source(std::string const& relative)
{
    // Opened in binary mode so no line-ending translation happens, and the comparison with a
    // decompressed entry is byte for byte.
    std::ifstream in(std::string(DORV_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The eighteen files of the windows, plus the page modules that app.js and seal.js load;
// never the bridge script, which the shell puts into the pages itself.
TEST(AssetTable, HoldsTheFilesOfTheWindows)
{
    // A set makes the check indifferent to the table's order, but any extra or missing key fails
    // it.
    std::set<std::string> keys;
    for (auto const& entry : ui_assets().entries)
        keys.insert(std::string(entry.key));
    std::set<std::string> const expected = {
        "/index.html", "/app.js", "/app.css", "/pages.css", "/style.css", "/seal.html", "/seal.css", "/seal.js", "/timer.html", "/timer.js",
        "/dorv.js", "/eye.png", "/fonts/inter-latin.woff2", "/fonts/jetbrains-mono-latin-700.woff2",
        "/fonts/big-shoulders-display-latin-800.woff2", "/fonts/LICENSE-inter.txt",
        "/fonts/LICENSE-jetbrains-mono.txt", "/fonts/LICENSE-big-shoulders-display.txt",
        "/common.js", "/sentence.js", "/today.js", "/chest.js", "/apps.js", "/picker.js", "/rules.js", "/lock.js",
        "/ranges.js", "/wizard.js", "/title_fit.js",
    };
    EXPECT_EQ(keys, expected);
}

TEST(AssetTable, EveryEntryDecompressesToItsFile)
{
    for (auto const& entry : ui_assets().entries) {
        SCOPED_TRACE(std::string(entry.key));
        // Each entry is looked up by its own key. Its size is checked against the recorded plain
        // size before the bytes are compared.
        auto const plain = lookup_asset(ui_assets(), entry.key);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(plain->size(), entry.plain_size);
        // The key's leading slash joins "ui" to the file's path: "/fonts/inter-latin.woff2" reads
        // "ui/fonts/inter-latin.woff2".
        EXPECT_TRUE(*plain == read_source("ui" + std::string(entry.key)));
    }
}

TEST(AssetTable, LookupIsExact)
{
    EXPECT_TRUE(lookup_asset(ui_assets(), "/index.html").has_value());
    // Lookup does none of answer_page's resolution. A different case, a missing or trailing slash,
    // a missing extension, an empty key or a directory name all miss.
    for (char const* key : { "/Index.html", "index.html", "/index.html/", "/index", "", "/fonts", "/fonts/" })
        EXPECT_FALSE(lookup_asset(ui_assets(), key).has_value()) << key;
}

TEST(AssetTable, EyeIsA128PixelRgbaPng)
{
    auto const eye = lookup_asset(ui_assets(), "/eye.png");
    // A PNG's first 33 bytes are the 8-byte signature, the first chunk's 4-byte length and 4-byte
    // type, its 13 bytes of IHDR data and a 4-byte CRC. The reads below go up to byte 28.
    ASSERT_TRUE(eye && eye->size() > 33);
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>((*eye)[i]); };
    EXPECT_EQ(eye->substr(1, 3), "PNG");
    EXPECT_EQ(eye->substr(12, 4), "IHDR");
    // PNG stores integers big-endian; the width is at byte 16 and the height at byte 20.
    auto be32 = [&](std::size_t i) { return (byte(i) << 24) | (byte(i + 1) << 16) | (byte(i + 2) << 8) | byte(i + 3); };
    EXPECT_EQ(be32(16), 128u);
    EXPECT_EQ(be32(20), 128u);
    EXPECT_EQ(byte(24), 8);  // bits per sample
    EXPECT_EQ(byte(25), 6);  // RGBA
    EXPECT_EQ(byte(28), 0);  // not interlaced
}

struct AddressCase {
    char const* path;
    char const* key;
};

class PageAddresses : public ::testing::TestWithParam<AddressCase> { };

TEST_P(PageAddresses, ResolveToTheirFile)
{
    // The body must be exactly the stored file of the expected key, not just any answer.
    auto const answer = answer_page(ui_assets(), GetParam().path);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->key, GetParam().key);
    EXPECT_EQ(answer->body, *lookup_asset(ui_assets(), GetParam().key));
}

// "/" and "" give the index. ".html" may be left off, with or without a trailing slash. Hex
// escapes decode in either case, and "%5C" becomes a slash. Anything naming no file, including a
// directory, a differently cased name, a bad escape or a cut-off escape, falls back to
// /index.html.
INSTANTIATE_TEST_SUITE_P(Resolution, PageAddresses,
    ::testing::Values(
        AddressCase { "/", "/index.html" },
        AddressCase { "", "/index.html" },
        AddressCase { "/index.html", "/index.html" },
        AddressCase { "/seal.html", "/seal.html" },
        AddressCase { "/seal", "/seal.html" },
        AddressCase { "/seal/", "/seal.html" },
        AddressCase { "/fonts/", "/index.html" },
        AddressCase { "/fonts", "/index.html" },
        AddressCase { "/missing.css", "/index.html" },
        AddressCase { "/Index.html", "/index.html" },
        AddressCase { "/app%2Ejs", "/app.js" },
        AddressCase { "/app%2ejs", "/app.js" },
        AddressCase { "/fonts/inter-latin.woff2", "/fonts/inter-latin.woff2" },
        AddressCase { "/fonts%5Cinter-latin.woff2", "/fonts/inter-latin.woff2" },
        // "." and empty parts are kept as parts and name no file.
        AddressCase { "//fonts//inter-latin.woff2", "/index.html" },
        AddressCase { "/fonts//inter-latin.woff2", "/index.html" },
        AddressCase { "/./dorv.js", "/index.html" },
        AddressCase { "/./seal.html", "/index.html" },
        AddressCase { "/fonts/./inter-latin.woff2", "/index.html" },
        AddressCase { "/../dorv.js", "/index.html" },
        AddressCase { "/%ff", "/index.html" },
        AddressCase { "/app%2", "/index.html" }),
    dorv::test::NamedBy<&AddressCase::path>());

TEST(PageKey, FollowsTheResolutionSteps)
{
    // In the cases below, a trailing slash is dropped and a backslash becomes a slash. A missing
    // leading slash is added, as in "a\\b" giving "/a/b". Doubled slashes and "." stay. "%2F"
    // decodes to a slash that is then trailing and dropped, giving "/a". Decoded bytes that are
    // not valid UTF-8, such as a lone "%FF" or a lead byte "%C3" with nothing after it, become the
    // three bytes EF BF BD.
    EXPECT_EQ(page_key("/"), "/index.html");
    EXPECT_EQ(page_key(""), "/index.html");
    EXPECT_EQ(page_key("/a/b/"), "/a/b");
    EXPECT_EQ(page_key("a\\b"), "/a/b");
    EXPECT_EQ(page_key("/a//b"), "/a//b");
    EXPECT_EQ(page_key("/./a"), "/./a");
    EXPECT_EQ(page_key("/a%2F"), "/a");
    EXPECT_EQ(page_key("/%E2%9C%95"), "/\xE2\x9C\x95");
    EXPECT_EQ(page_key("/%FFx"), "/\xEF\xBF\xBDx");
    EXPECT_EQ(page_key("/%C3"), "/\xEF\xBF\xBD");
}

TEST(PageServing, PagesCarryThePolicyAndEveryFileItsType)
{
    // Only HTML answers carry this policy; every other type has an empty one. "/missing.css"
    // counts as HTML because the index answers it.
    std::string const policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                               "connect-src 'none'; script-src 'self'";
    struct Expect {
        char const* path;
        char const* type;
        bool html;
    };
    for (auto const& e : {
             Expect { "/index.html", "text/html", true },
             Expect { "/seal.html?app=Steam", "text/html", true },
             Expect { "/missing.css", "text/html", true },
             Expect { "/app.js", "text/javascript", false },
             Expect { "/style.css", "text/css", false },
             Expect { "/eye.png", "image/png", false },
             Expect { "/fonts/LICENSE-inter.txt", "text/plain", false },
             Expect { "/fonts/inter-latin.woff2", "font/woff2", false },
         }) {
        SCOPED_TRACE(e.path);
        // The shell hands over the path without the query; a query left on is part of no key.
        std::string path = e.path;
        // With no '?', find gives npos and substr keeps the whole path.
        path = path.substr(0, path.find('?'));
        auto const answer = answer_page(ui_assets(), path);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->content_type, e.type);
        EXPECT_EQ(answer->is_html, e.html);
        EXPECT_EQ(answer->content_security_policy, e.html ? policy : "");
    }
}

}
}
