/*
 * Tests the lock rules. random_text and hash_password build the pieces, build_lock_key turns a
 * LockAsk into a LockKey, lock_rule sets or lengthens a lock on an Engine, and unlock_rule ends
 * one. FakeCrypto hands out counting bytes so random texts and salts come out fixed, while
 * real_crypto uses the platform source. Each refusal case checks the exact message and that the
 * saved lock is left as it was. Times are milliseconds counted from the fixture's k_now, as the
 * 15-minute bound of 900000 shows.
 */
#include "core/engine/locks.h"

#include "core/model/saved.h"
#include "platform/random.h"
#include "platform/sha256.h"
#include "tests/core/engine/fixture.h"

#include <gtest/gtest.h>

namespace dorv::testing {
namespace {

// Random bytes 0, 1, 2, … so texts are predictable; the real SHA-256.
struct FakeCrypto {
    // The byte the next random request starts at. As a u8 it wraps from 255 back to 0.
    u8 next { 0 };
    // When set, every random request reports failure, so refusal paths can be reached without a
    // broken system source.
    bool fail { false };
    // Counts random requests, including failed ones, so a test can show that a call asked for no
    // bytes.
    int calls { 0 };
    LockCrypto crypto()
    {
        return LockCrypto {
            [this](std::uint8_t* out, std::size_t n) {
                ++calls;
                if (fail)
                    return false;
                // Fills the buffer with consecutive values from next. For example, next = 55 and n
                // = 4 give 55, 56, 57, 58, and next is left at 59.
                for (std::size_t i = 0; i < n; ++i)
                    out[i] = next++;
                return true;
            },
            [](std::string_view bytes) { return platform::sha256(bytes); },
        };
    }
};

// Uses the system random source, for tests that must not depend on the counting bytes.
LockCrypto real_crypto() { return LockCrypto { platform::random_bytes, platform::sha256 }; }

// Builds a text-kind key with only kind and text set. The other fields keep their defaults, so
// equality checks compare against a clean key.
LockKey text_key(std::string text)
{
    LockKey k;
    k.kind = LockKind::Text;
    k.text = std::move(text);
    return k;
}

// Builds a key of the given kind with every other field left default.
LockKey kind_key(LockKind kind)
{
    LockKey k;
    k.kind = kind;
    return k;
}

// Each byte picks alphabet[byte % 57]. So 55 and 56 land on the alphabet's last two characters,
// and 57 and 58 wrap to its first two, giving "89ab".
TEST(RandomText, MapsEachByteIntoTheAlphabet)
{
    FakeCrypto fake;
    fake.next = 55;
    auto text = random_text(fake.crypto(), 4); // bytes 55, 56, 57, 58
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "89ab");

    // Bytes 0 to 255 cover the 57-character alphabet in order first, and byte 255 lands on index
    // 255 % 57 = 27.
    fake.next = 0;
    auto all = random_text(fake.crypto(), 256);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->substr(0, 57), k_text_alphabet);
    EXPECT_EQ((*all)[255], k_text_alphabet[255 % 57]);

    // Asking for zero characters must return an empty text without calling the random source at
    // all.
    int calls = fake.calls;
    EXPECT_EQ(*random_text(fake.crypto(), 0), "");
    EXPECT_EQ(fake.calls, calls);
}

TEST(RandomText, RealSourceNeverGivesLookAlikes)
{
    auto text = random_text(real_crypto(), 400);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->size(), 400u);
    // None of the characters l, I, O, 0 or 1 may appear in 400 real random characters, and nothing
    // outside k_text_alphabet may appear either.
    EXPECT_EQ(text->find_first_of("lIO01"), std::string::npos);
    EXPECT_EQ(text->find_first_not_of(k_text_alphabet), std::string::npos);
}

// Pins the exact salted digest for a fixed salt and password. Any change to how hash_password
// mixes them would stop existing stored hashes from matching.
TEST(HashPassword, SaltZeroBytePassword)
{
    auto crypto = real_crypto();
    EXPECT_EQ(hash_password(crypto, "abcdefghijkmnopq", "secret"),
        "f19a364d1aa58f97002e0cba3e49340f8cc9c8b21b6b0891f38290a953edd1d9");
    // Not the hash of the two simply joined.
    EXPECT_NE(hash_password(crypto, "abcdefghijkmnopq", "secret"),
        "e91f1b0ae865e8e77446e060767b746cd28d72f4e050f11b9818f1bb42a394d7");
}

TEST(BuildLockKey, Kinds)
{
    FakeCrypto fake;
    auto crypto = fake.crypto();
    LockKey stored = text_key("stored text");
    int copies = 0;
    // Stands in for reading the stored key, counting how often build_lock_key asks for it.
    auto copy = [&] {
        ++copies;
        return stored;
    };

    // An empty ask and a "time" ask both give the default key, which is time only. A length or
    // password sent with "time" is ignored.
    EXPECT_EQ(*build_lock_key(LockAsk {}, crypto, copy), LockKey {});
    EXPECT_EQ(*build_lock_key(LockAsk { "time", 400, "ignored" }, crypto, copy), LockKey {});

    // With no length given, a text lock gets 200 characters.
    auto text = build_lock_key(LockAsk { "text", std::nullopt, std::nullopt }, crypto, copy);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->kind, LockKind::Text);
    EXPECT_EQ(text->text.size(), 200u);
    // Each allowed length gives a text of exactly that many characters.
    for (u64 n : { 50, 100, 400 })
        EXPECT_EQ(build_lock_key(LockAsk { "text", n, std::nullopt }, crypto, copy)->text.size(), n);

    // "keep" returns the stored key unchanged and reads it exactly once. The other kinds above did
    // not read it, so the count is still 1.
    EXPECT_EQ(*build_lock_key(LockAsk { "keep", std::nullopt, std::nullopt }, crypto, copy), stored);
    EXPECT_EQ(copies, 1);

    auto restart = build_lock_key(LockAsk { "restart", std::nullopt, std::nullopt }, crypto, copy);
    EXPECT_EQ(*restart, kind_key(LockKind::Restart));

    // Six characters of two bytes each are enough.
    std::string six = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    // Starting the counter at 0 makes the 16-character salt take bytes 0 to 15, which are the
    // first 16 alphabet characters.
    fake.next = 0;
    auto pw = build_lock_key(LockAsk { "password", std::nullopt, six }, crypto, copy);
    ASSERT_TRUE(pw.ok());
    EXPECT_EQ(pw->kind, LockKind::Password);
    EXPECT_EQ(pw->salt, "abcdefghijkmnopq");
    // The stored hash must equal hash_password over the salt and the password, and the password
    // itself is not kept in the text field.
    EXPECT_EQ(pw->hash, hash_password(crypto, "abcdefghijkmnopq", six));
    EXPECT_EQ(pw->text, "");
}

// Only 50, 100, 200 and 400 are shown as accepted lengths, so 75 and 0 are refused. Kind names
// must match exactly, as "Time" shows. A missing password is refused the same way as a short one.
TEST(BuildLockKey, Refusals)
{
    FakeCrypto fake;
    auto crypto = fake.crypto();
    auto copy = [] { return LockKey {}; };
    struct Case {
        LockAsk ask;
        char const* refusal;
    };
    Case const cases[] = {
        { { "text", 75, std::nullopt }, "Pick one of the text lengths." },
        { { "text", 0, std::nullopt }, "Pick one of the text lengths." },
        { { "password", std::nullopt, "12345" }, "The password needs at least 6 characters." },
        { { "password", std::nullopt, std::nullopt }, "The password needs at least 6 characters." },
        { { "Time", std::nullopt, std::nullopt }, "Unknown lock type." },
        { { "forever", std::nullopt, std::nullopt }, "Unknown lock type." },
    };
    // The trace prints the kind, so a failing case can be told apart in the output.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.ask.kind);
        auto got = build_lock_key(c.ask, crypto, copy);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.refusal);
    }
}

// The password "long enough" passes the length check, so the only reason left for refusing is the
// failed random source. The text lock refuses for the same reason.
TEST(BuildLockKey, FailedRandomSourceRefusesTheLock)
{
    FakeCrypto fake;
    fake.fail = true;
    auto copy = [] { return LockKey {}; };
    for (auto kind : { "text", "password" }) {
        auto got = build_lock_key(LockAsk { kind, std::nullopt, "long enough" }, fake.crypto(), copy);
        ASSERT_FALSE(got.ok()) << kind;
        EXPECT_EQ(got.error(), "Dorv couldn't get random numbers from the system, so the lock wasn't set. Try again.");
    }
}

// After a password lock is set, the written state must not contain the password anywhere. It holds
// a 64-character hash, which is SHA-256 as hex.
TEST(BuildLockKey, PasswordNeverReachesTheStateInClear)
{
    Engine e = fresh_engine();
    std::string const password = "friend-chose-this";
    auto key = build_lock_key(LockAsk { "password", std::nullopt, password }, real_crypto(), [] { return LockKey {}; });
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(lock_rule(e, k_now + 60 * k_minute, *key, k_now).ok());
    EXPECT_EQ(write_saved(e.saved).find(password), std::string::npos);
    EXPECT_EQ(e.saved.lock_key.hash.size(), 64u);
}

// The requested end is first cut down to a whole minute, and only then checked against 15 minutes
// and 30 days. So 900000 + 59999 becomes exactly 15 minutes and is accepted, 899999 is refused,
// and 30 days + 59999 still fits.
TEST(LockRule, TimeLimits)
{
    struct Case {
        u64 until;
        char const* refusal; // nullptr: accepted
        u64 lock_until;
    };
    Case const cases[] = {
        { k_now + 900000 + 59999, nullptr, k_now + 900000 },
        { k_now + 899999, "Pick a time at least 15 minutes from now.", 0 },
        { 0, "Pick a time at least 15 minutes from now.", 0 },
        { k_now + 2592000000, nullptr, k_now + 2592000000 },
        { k_now + 2592000000 + 59999, nullptr, k_now + 2592000000 },
        { k_now + 2592000000 + 60000, "A lock can last up to 30 days.", 0 },
        { ~u64 { 0 }, "A lock can last up to 30 days.", 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.until);
        Engine e = fresh_engine();
        Status s = lock_rule(e, c.until, LockKey {}, k_now);
        if (c.refusal) {
            EXPECT_REFUSED(s, c.refusal);
            // A refused lock leaves no end time behind.
            EXPECT_EQ(e.saved.lock_until, std::nullopt);
        } else {
            EXPECT_TRUE(s.ok());
            EXPECT_EQ(e.saved.lock_until, c.lock_until);
        }
    }
}

// t is two hours ahead, and the lock on it holds a text key.
TEST(LockRule, LockThatIsOnCanOnlyGrowAndKeepsItsWayOut)
{
    u64 const t = k_now + 120 * k_minute;
    auto text_locked = [&] {
        Engine e = fresh_engine();
        e.saved.lock_until = t;
        e.saved.lock_key = text_key("the text");
        return e;
    };
    LockKey password = kind_key(LockKind::Password);
    password.salt = "s";
    password.hash = "h";

    struct Case {
        char const* name;
        u64 until;
        LockKey key;
        char const* refusal;
        LockKey after;
    };
    // An end of t + 59999 rounds back to t, which counts as not shorter. The "longer only" check
    // runs before the 15-minute check, as the third case shows. A time-only key may replace the
    // text key, but a new text is ignored and the old one stays.
    Case const cases[] = {
        { "same time, keep", t + 59999, text_key("the text"), nullptr, text_key("the text") },
        { "earlier, any kind", t - k_minute, LockKey {}, "A lock that's on can only be made longer.", {} },
        { "earlier and within 15 minutes", k_now + k_minute, LockKey {}, "A lock that's on can only be made longer.", {} },
        { "other way out", t + k_minute, password,
            "A lock that's on keeps its way out. You can make it longer, or make it end only by time.", {} },
        { "give up the text", t + k_minute, LockKey {}, nullptr, LockKey {} },
        { "new text is dropped", t + k_minute, text_key("new text"), nullptr, text_key("the text") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e = text_locked();
        Status s = lock_rule(e, c.until, c.key, k_now);
        if (c.refusal) {
            EXPECT_REFUSED(s, c.refusal);
            // A refused change leaves both the end time and the key exactly as they were.
            EXPECT_EQ(e.saved.lock_until, t);
            EXPECT_EQ(e.saved.lock_key, text_key("the text"));
        } else {
            EXPECT_TRUE(s.ok());
            // When accepted, the end is the request cut to a whole minute.
            EXPECT_EQ(e.saved.lock_until, c.until / k_minute * k_minute);
            EXPECT_EQ(e.saved.lock_key, c.after);
        }
    }
}

TEST(LockRule, PasswordKeyWithoutHashAndRestartBoot)
{
    Engine e = fresh_engine();
    LockKey empty_password = kind_key(LockKind::Password);
    empty_password.salt = "salt";
    // A password key with a salt but an empty hash is refused.
    EXPECT_REFUSED(lock_rule(e, k_now + 60 * k_minute, empty_password, k_now), "Set a password first.");

    e.boot_secs = 1700000000;
    // A restart key records the engine's boot_secs at the moment it is set.
    ASSERT_TRUE(lock_rule(e, k_now + 60 * k_minute, kind_key(LockKind::Restart), k_now).ok());
    EXPECT_EQ(e.saved.lock_key.kind, LockKind::Restart);
    EXPECT_EQ(e.saved.lock_key.boot, 1700000000u);
}

TEST(LockRule, RunOutLockStartsAgainWithTheKeptKey)
{
    Engine e = fresh_engine();
    e.saved.lock_until = k_now - k_minute;
    LockKey restart = kind_key(LockKind::Restart);
    restart.boot = 1000;
    e.saved.lock_key = restart;
    e.boot_secs = 2000;
    // What "keep" copies is the run-out key; the restart key takes the current boot time.
    ASSERT_TRUE(lock_rule(e, k_now + 30 * k_minute, e.saved.lock_key, k_now).ok());
    EXPECT_EQ(e.saved.lock_key.boot, 2000u);
    EXPECT_EQ(e.saved.lock_until, k_now + 30 * k_minute);

    // A running lock of another kind may be replaced only once it has run out.
    Engine f = fresh_engine();
    // An end equal to now already counts as run out, so the text lock may be replaced by a restart
    // key.
    f.saved.lock_until = k_now;
    f.saved.lock_key = text_key("old");
    ASSERT_TRUE(lock_rule(f, k_now + 30 * k_minute, kind_key(LockKind::Restart), k_now).ok());
    EXPECT_EQ(f.saved.lock_key.kind, LockKind::Restart);
}

TEST(UnlockRule, TextAndOtherKinds)
{
    auto crypto = real_crypto();
    Engine e = fresh_engine();
    e.saved.lock_until = k_now + 60 * k_minute;
    e.saved.lock_key = text_key("AbC");
    // The text must match exactly. A trailing space, a difference in letter case, or no text at
    // all is refused with the same message.
    EXPECT_REFUSED(unlock_rule(e, { "AbC ", std::nullopt }, k_now, crypto), "Not quite. Every character has to match.");
    EXPECT_REFUSED(unlock_rule(e, { "abc", std::nullopt }, k_now, crypto), "Not quite. Every character has to match.");
    EXPECT_REFUSED(unlock_rule(e, {}, k_now, crypto), "Not quite. Every character has to match.");
    // A match clears both the end time and the key, so a second try finds no lock.
    ASSERT_TRUE(unlock_rule(e, { "AbC", std::nullopt }, k_now, crypto).ok());
    EXPECT_EQ(e.saved.lock_until, std::nullopt);
    EXPECT_EQ(e.saved.lock_key, LockKey {});
    EXPECT_REFUSED(unlock_rule(e, { "AbC", std::nullopt }, k_now, crypto), "No lock is on.");

    Engine r = fresh_engine();
    r.saved.lock_until = k_now + 60 * k_minute;
    r.saved.lock_key = kind_key(LockKind::Restart);
    // Restart and time-only locks cannot be ended by unlock, and the refusal leaves the end time
    // in place.
    EXPECT_REFUSED(unlock_rule(r, {}, k_now, crypto), "This lock ends when you restart the PC.");
    r.saved.lock_key = LockKey {};
    EXPECT_REFUSED(unlock_rule(r, {}, k_now, crypto), "This lock ends only at its time.");
    EXPECT_EQ(r.saved.lock_until, k_now + 60 * k_minute);

    // A time range in force or the level are no lock that unlock could end.
    Engine w = fresh_engine(Level::Locked);
    time_range_in_force(w);
    EXPECT_REFUSED(unlock_rule(w, { "x", "y" }, k_now, crypto), "No lock is on.");
    // A lock whose time has come is not on.
    w.saved.lock_until = k_now;
    w.saved.lock_key = text_key("x");
    EXPECT_REFUSED(unlock_rule(w, { "x", std::nullopt }, k_now, crypto), "No lock is on.");
}

// A try is blocked once five wrong tries lie less than 600000 ms back. At k_now + 599999 the first
// try, at k_now, is still inside the window, so the sixth try is blocked. At k_now + 600000 it
// falls out, four remain, and the right password is checked.
TEST(UnlockRule, FiveWrongPasswordsInTenMinutes)
{
    auto crypto = real_crypto();
    Engine e = fresh_engine();
    e.saved.lock_until = k_now + 120 * k_minute;
    e.saved.lock_key = kind_key(LockKind::Password);
    e.saved.lock_key.salt = "abcdefghijkmnopq";
    e.saved.lock_key.hash = hash_password(crypto, "abcdefghijkmnopq", "right one");

    // The wrong tries are one second apart, at k_now to k_now + 4000.
    for (u64 i = 0; i < 5; ++i)
        EXPECT_REFUSED(unlock_rule(e, { std::nullopt, "wrong" }, k_now + i * 1000, crypto), "That's not the password.");
    EXPECT_EQ(e.wrong_password_at.size(), 5u);
    // The sixth try is not tested, even when right, and adds no time.
    EXPECT_REFUSED(unlock_rule(e, { std::nullopt, "right one" }, k_now + 599999, crypto),
        "Too many wrong passwords. Try again in 10 minutes.");
    EXPECT_EQ(e.wrong_password_at.size(), 5u);
    ASSERT_TRUE(e.saved.lock_until.has_value());

    // Once the first wrong try is 10 minutes old, the right password unlocks and the count clears.
    ASSERT_TRUE(unlock_rule(e, { std::nullopt, "right one" }, k_now + 600000, crypto).ok());
    EXPECT_TRUE(e.wrong_password_at.empty());
    EXPECT_EQ(e.saved.lock_until, std::nullopt);
    EXPECT_EQ(e.saved.lock_key, LockKey {});
}

// Entries in the future are kept as if they were recent. The entry at k_now - 10 minutes is
// exactly 600000 ms old, so it is pruned.
TEST(UnlockRule, WrongPasswordTimesFromTheFutureStay)
{
    auto crypto = real_crypto();
    Engine e = fresh_engine();
    e.saved.lock_until = k_now + 120 * k_minute;
    e.saved.lock_key = kind_key(LockKind::Password);
    e.saved.lock_key.salt = "s";
    e.saved.lock_key.hash = hash_password(crypto, "s", "pw");
    // The clock went back: these count as just now.
    e.wrong_password_at = { k_now + 50 * k_minute, k_now + 50 * k_minute, k_now + 50 * k_minute,
        k_now + 50 * k_minute, k_now - 10 * k_minute };
    // After the prune, four future entries plus this wrong try make five again. So the next try is
    // blocked even with the right password.
    EXPECT_REFUSED(unlock_rule(e, { std::nullopt, "nope" }, k_now, crypto), "That's not the password.");
    EXPECT_EQ(e.wrong_password_at.size(), 5u); // the old one pruned, this wrong one added
    EXPECT_REFUSED(unlock_rule(e, { std::nullopt, "pw" }, k_now, crypto),
        "Too many wrong passwords. Try again in 10 minutes.");
}

}
}
