/*
 * Tests how typed site addresses become bare lower-case host names, and how the work and sealed
 * site lists change through add_site, remove_site_rule and cancel_site_remove_rule. normalize_site
 * feeds both lists. A work site is removed at once, while unsealing is queued in site_removals
 * behind the lock, time-range and sentence checks. sites_at is stamped only when a list's contents
 * change, and a refused request leaves Saved as it was.
 */
#include "core/engine/sites.h"

#include "tests/core/engine/fixture.h"

#include <gtest/gtest.h>

namespace dorv::testing {
namespace {

// One typed address and the host normalize_site should give for it.
struct NormalizeCase {
    char const* typed;
    char const* expected; // nullptr: not a site
};

TEST(NormalizeSite, CasesFromTypedAddresses)
{
    // Scheme, user info, port, path, query, fragment and trailing dots are cut away, and the rest
    // is lower-cased. A host needs a dot and may hold only ASCII letters, digits, hyphens and
    // dots, with no empty label.
    NormalizeCase const cases[] = {
        { "https://user:pw@WWW.Example.COM.:8080/path?q=1#frag", "example.com" },
        { "  youtube.com \t\n", "youtube.com" },
        { "http://a.b.c/x", "a.b.c" },
        { "example.com?x", "example.com" },
        { "example.com#top", "example.com" },
        { "a@b@news.site.org", "news.site.org" },
        { "www.www.example.com", "www.example.com" }, // "www." is dropped once only
        { "wwwexample.com", "wwwexample.com" },
        { "www.", nullptr },
        { "localhost", nullptr },
        { ".example.com", nullptr },
        { "exa..mple.com", nullptr },
        { "exa mple.com", nullptr },
        { "exa_mple.com", nullptr },
        { "b\xC3\xBC" "cher.de", nullptr }, // non-ASCII letters stay as they are and fail
        { "\xE2\x84\xAA" "ids.com", "kids.com" }, // the Kelvin sign lower-cases to ASCII k
        { "   ", nullptr },
        { "", nullptr },
        { "\xC2\xA0" "site.net\xE3\x80\x80", "site.net" }, // Unicode white space trimmed
        { "example.com...", "example.com" },
        { "ftp://x-y.example.com:21", "x-y.example.com" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.typed);
        auto got = normalize_site(c.typed);
        if (c.expected)
            EXPECT_EQ(got, std::optional<std::string>(c.expected));
        else
            EXPECT_EQ(got, std::nullopt);
    }
}

// Trailing dots come off before the length check. So 253 bytes followed by ".." is accepted, while
// 254 bytes is refused.
TEST(NormalizeSite, LengthLimitCountsAfterTrailingDots)
{
    std::string host = std::string(249, 'a') + ".com"; // 253 bytes
    EXPECT_EQ(normalize_site(host + ".."), host);
    EXPECT_EQ(normalize_site("a" + host), std::nullopt);
}

TEST(NormalizeSiteList, DropsInvalidAndRepeatsAndKeepsSixty)
{
    EXPECT_EQ(normalize_site_list({ "bad", "B.com", "x.org", "https://b.com/", "www.b.com" }),
        (std::vector<std::string> { "b.com", "x.org" }));

    std::vector<std::string> seventy;
    for (int i = 0; i < 70; ++i)
        seventy.push_back("site" + std::to_string(i) + ".com");
    // Only the first 60 valid sites are kept, in their original order.
    auto got = normalize_site_list(seventy);
    ASSERT_EQ(got.size(), 60u);
    EXPECT_EQ(got.front(), "site0.com");
    EXPECT_EQ(got.back(), "site59.com");
}

// Gives s0.com up to s(n-1).com, all distinct, for filling a list up to its limit.
std::vector<std::string> numbered_sites(int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back("s" + std::to_string(i) + ".com");
    return out;
}

TEST(AddSite, InvalidSiteQuotesTheTrimmedText)
{
    Engine e = fresh_engine();
    // The message quotes the typed text after trimming, in its original case. A text of only white
    // space quotes as empty. Neither refusal touches Saved.
    EXPECT_REFUSED(add_site(e, List::Sealed, "  Not A Site  ", k_now), "Not A Site isn't a site. Type it like youtube.com.");
    EXPECT_REFUSED(add_site(e, List::Work, " \t ", k_now), " isn't a site. Type it like youtube.com.");
    EXPECT_EQ(e.saved, Saved {});
}

TEST(AddSite, WorkList)
{
    Engine e = fresh_engine();
    e.saved.sealed_sites = { "games.com" };
    // The typed address is normalized before being checked against the sealed list, and a refusal
    // leaves sites_at at 0.
    EXPECT_REFUSED(add_site(e, List::Work, "HTTPS://Games.com/", k_now), "games.com is sealed. Unseal it first.");
    EXPECT_EQ(e.saved.sites_at, 0u);

    ASSERT_TRUE(add_site(e, List::Work, "docs.dev", k_now).ok());
    EXPECT_EQ(e.saved.work_sites, std::vector<std::string> { "docs.dev" });
    EXPECT_EQ(e.saved.sites_at, k_now);

    // Already there: success, and sitesAt stays.
    ASSERT_TRUE(add_site(e, List::Work, "www.docs.dev", k_now + 5).ok());
    EXPECT_EQ(e.saved.work_sites.size(), 1u);
    EXPECT_EQ(e.saved.sites_at, k_now);

    e.saved.work_sites = numbered_sites(60);
    // At 60 sites a new site is refused. A site already listed is still accepted, so the repeat
    // check comes before the size check.
    EXPECT_REFUSED(add_site(e, List::Work, "new.com", k_now), "60 work sites is the most.");
    EXPECT_TRUE(add_site(e, List::Work, "s5.com", k_now).ok());
}

TEST(AddSite, SealingMovesFromWorkAndCancelsQueuedUnseal)
{
    Engine e = fresh_engine();
    e.saved.work_sites = { "a.com", "chat.com", "b.com" };
    // Sealing takes the site off the work list and keeps the other work sites in order.
    ASSERT_TRUE(add_site(e, List::Sealed, "chat.com", k_now).ok());
    EXPECT_EQ(e.saved.work_sites, (std::vector<std::string> { "a.com", "b.com" }));
    EXPECT_EQ(e.saved.sealed_sites, std::vector<std::string> { "chat.com" });
    EXPECT_EQ(e.saved.sites_at, k_now);

    e.saved.site_removals = { { "other.com", 1 }, { "chat.com", 2 } };
    // Sealing a site that is already sealed drops only its own queued unseal and leaves the other
    // site's entry. sites_at stays, since neither list changed.
    ASSERT_TRUE(add_site(e, List::Sealed, "chat.com", k_now + 7).ok());
    EXPECT_EQ(e.saved.site_removals, (std::vector<Removal> { { "other.com", 1 } }));
    EXPECT_EQ(e.saved.sites_at, k_now);
}

TEST(AddSite, FullSealedList)
{
    Engine e = fresh_engine();
    e.saved.sealed_sites = numbered_sites(60);
    e.saved.site_removals = { { "new.com", 9 } };
    // The queued unseal goes even though the list is full: sealing is the stricter choice.
    EXPECT_REFUSED(add_site(e, List::Sealed, "new.com", k_now), "60 sealed sites is the most.");
    EXPECT_TRUE(e.saved.site_removals.empty());
    EXPECT_EQ(e.saved.sealed_sites.size(), 60u);
    // A site already sealed is accepted even when the list is full.
    EXPECT_TRUE(add_site(e, List::Sealed, "s59.com", k_now).ok());
}

request::RemoveSite remove_sealed(std::string site, std::optional<std::string> sentence = std::nullopt)
{
    return request::RemoveSite { List::Sealed, std::move(site), std::move(sentence) };
}

// Work sites go at once, even under a lock at the Locked level. Every copy of the site is removed.
// Removing an absent site still succeeds and stamps sites_at.
TEST(RemoveSite, WorkSiteGoesAtOnceEvenWhenAbsent)
{
    Engine e = fresh_engine(Level::Locked);
    lock_for_an_hour(e);
    e.saved.work_sites = { "a.com", "b.com", "a.com" };
    ASSERT_TRUE(remove_site_rule(e, { List::Work, "a.com", std::nullopt }, k_now).ok());
    EXPECT_EQ(e.saved.work_sites, std::vector<std::string> { "b.com" });
    ASSERT_TRUE(remove_site_rule(e, { List::Work, "zzz.com", std::nullopt }, k_now + 1).ok());
    EXPECT_EQ(e.saved.sites_at, k_now + 1);
}

TEST(RemoveSite, SealedRefusalsInOrder)
{
    struct Case {
        char const* name;
        Level level;
        bool lock;
        bool range;
        char const* site;
        std::optional<std::string> sentence;
        char const* refusal;
    };
    // The listed check comes first and is exact: "Games.com" does not match games.com, and an
    // unlisted site is refused before any lock. Next comes a timed lock or a time range in force.
    // Last, the Firm and Locked levels need the sentence.
    Case const cases[] = {
        { "other letter case", Level::Gentle, true, false, "Games.com", k_sentence_text, "Games.com isn't sealed." },
        { "not listed beats locked", Level::Locked, true, true, "x.com", std::nullopt, "x.com isn't sealed." },
        { "timed lock", Level::Gentle, true, false, "games.com", k_sentence_text,
            "Dorv is locked. Nothing can be unsealed until the lock ends." },
        { "range in force", Level::Gentle, false, true, "games.com", std::nullopt,
            "Dorv is locked. Nothing can be unsealed until the lock ends." },
        { "firm without sentence", Level::Firm, false, false, "games.com", std::nullopt,
            "Type the sentence exactly to unseal." },
        { "locked level, wrong sentence", Level::Locked, false, false, "games.com", "n rz",
            "Type the sentence exactly to unseal." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e = fresh_engine(c.level);
        e.saved.sealed_sites = { "games.com" };
        if (c.lock)
            lock_for_an_hour(e);
        if (c.range)
            time_range_in_force(e);
        // Every refusal must leave the whole of Saved unchanged.
        Saved before = e.saved;
        EXPECT_REFUSED(remove_site_rule(e, remove_sealed(c.site, c.sentence), k_now), c.refusal);
        EXPECT_EQ(e.saved, before);
    }
}

TEST(RemoveSite, SealedUnsealIsQueued)
{
    Engine e = fresh_engine(Level::Firm);
    e.saved.prefs.unseal_wait_min = 10;
    e.saved.sealed_sites = { "games.com" };
    e.saved.sites_at = 5;
    // White space around the sentence is ignored. The unseal is queued for now plus
    // unseal_wait_min minutes, while the site stays sealed and sites_at is not touched.
    ASSERT_TRUE(remove_site_rule(e, remove_sealed("games.com", "  " + k_sentence_text + "\n"), k_now).ok());
    EXPECT_EQ(e.saved.site_removals, (std::vector<Removal> { { "games.com", k_now + 10 * k_minute } }));
    EXPECT_EQ(e.saved.sealed_sites, std::vector<std::string> { "games.com" });
    EXPECT_EQ(e.saved.sites_at, 5u);

    // Asking again keeps the first time.
    ASSERT_TRUE(remove_site_rule(e, remove_sealed("games.com", k_sentence_text), k_now + k_minute).ok());
    EXPECT_EQ(e.saved.site_removals.size(), 1u);
    EXPECT_EQ(e.saved.site_removals[0].at, k_now + 10 * k_minute);

    Engine g = fresh_engine(Level::Gentle);
    g.saved.prefs.unseal_wait_min = 30;
    g.saved.sealed_sites = { "games.com" };
    // At the Gentle level no sentence is needed, and the unseal is queued for now even though the
    // wait is set to 30 minutes.
    ASSERT_TRUE(remove_site_rule(g, remove_sealed("games.com"), k_now).ok());
    EXPECT_EQ(g.saved.site_removals, (std::vector<Removal> { { "games.com", k_now } }));
}

TEST(CancelSiteRemove, DropsEveryExactEntry)
{
    Engine e = fresh_engine();
    e.saved.site_removals = { { "a.com", 1 }, { "A.com", 2 }, { "a.com", 3 } };
    e.saved.sites_at = 4;
    // Only exact matches are dropped, so A.com stays. Cancelling a site with nothing queued
    // succeeds, and neither call moves sites_at.
    ASSERT_TRUE(cancel_site_remove_rule(e, { "a.com" }, k_now).ok());
    EXPECT_EQ(e.saved.site_removals, (std::vector<Removal> { { "A.com", 2 } }));
    EXPECT_TRUE(cancel_site_remove_rule(e, { "none.com" }, k_now).ok());
    EXPECT_EQ(e.saved.sites_at, 4u);
}

}
}
