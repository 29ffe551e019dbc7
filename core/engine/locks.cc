/*
 * Builds a lock's way out from a request, sets or lengthens a lock, and ends one early.
 * build_lock_key runs first, outside the state lock, and draws any random text or salt through the
 * injected LockCrypto. lock_rule then checks the minute-cut end time and the key against the
 * running lock and stores both in engine.saved. unlock_rule compares what was typed with the
 * stored key and clears both on a match. A password key holds only a salt and the hex SHA-256 of
 * salt and password, and recent wrong guesses are timed in engine.wrong_password_at.
 */
#include "core/engine/locks.h"

#include "core/engine/clock_reading.h"
#include "core/engine/saturating.h"

#include <algorithm>
#include <vector>

namespace dorv {

namespace {

// These sentences are the refusals the rules below return as failures.
constexpr char const* k_pick_text_length = "Pick one of the text lengths.";
constexpr char const* k_unknown_lock_type = "Unknown lock type.";
constexpr char const* k_random_failed = "Dorv couldn't get random numbers from the system, so the lock wasn't set. Try again.";
constexpr char const* k_only_longer = "A lock that's on can only be made longer.";
constexpr char const* k_at_least_15 = "Pick a time at least 15 minutes from now.";
constexpr char const* k_up_to_30_days = "A lock can last up to 30 days.";
constexpr char const* k_keeps_way_out
    = "A lock that's on keeps its way out. You can make it longer, or make it end only by time.";
constexpr char const* k_set_password_first = "Set a password first.";
constexpr char const* k_no_lock = "No lock is on.";
constexpr char const* k_text_mismatch = "Not quite. Every character has to match.";
constexpr char const* k_too_many_wrong = "Too many wrong passwords. Try again in 10 minutes.";
constexpr char const* k_wrong_password = "That's not the password.";
constexpr char const* k_ends_on_restart = "This lock ends when you restart the PC.";
constexpr char const* k_ends_at_time = "This lock ends only at its time.";

// Used to cut a lock's end time down to a whole minute.
constexpr u64 k_ms_per_minute = 60000;

// Only these four lengths are accepted; any other, 0 included, is refused before random_text runs.
bool allowed_text_length(u64 n) { return n == 50 || n == 100 || n == 200 || n == 400; }

// Unicode scalar values in UTF-8 text: every byte that does not continue a sequence.
std::size_t count_chars(std::string_view text)
{
    // Example: "é" is the bytes C3 A9; C3 masks to C0 and counts, A9 masks to 80 and does not, so
    // it counts as one character.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(),
        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Overwrites a buffer that held a password so the clear text does not linger in freed memory.
void wipe(std::string& s)
{
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as stores to
    // memory that is about to be cleared.
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

// Every byte pair is XORed into diff, so the loop runs the full length whatever byte differs
// first; only a length mismatch returns early.
bool constant_time_equal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}

Result<std::string> random_text(LockCrypto const& crypto, std::size_t n)
{
    // An empty text needs no random bytes, so the random source is not asked.
    if (n == 0)
        return std::string();
    std::vector<std::uint8_t> bytes(n);
    // A missing random_bytes function counts as a failed random source.
    if (!crypto.random_bytes || !crypto.random_bytes(bytes.data(), n))
        return Result<std::string>::failure(k_random_failed);
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        text[i] = k_text_alphabet[bytes[i] % k_text_alphabet.size()];
    std::fill(bytes.begin(), bytes.end(), std::uint8_t { 0 });
    return text;
}

// The zero byte between salt and password keeps ("ab", "c") and ("a", "bc") from hashing the same
// input.
std::string hash_password(LockCrypto const& crypto, std::string_view salt, std::string_view password)
{
    std::string input;
    input.reserve(salt.size() + 1 + password.size());
    input.append(salt);
    input.push_back('\0');
    input.append(password);
    auto digest = crypto.sha256(input);
    wipe(input);

    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    // High nibble first: the byte 0xA5 becomes "a5", so 32 digest bytes give 64 digits.
    for (auto b : digest) {
        out.push_back(k_hex[b >> 4]);
        out.push_back(k_hex[b & 0x0F]);
    }
    return out;
}

Result<LockKey> build_lock_key(LockAsk const& ask, LockCrypto const& crypto,
    std::function<LockKey()> const& copy_current_key)
{
    using R = Result<LockKey>;
    // A plain time lock has no way out, so the default key is returned.
    if (ask.kind.empty() || ask.kind == "time")
        return LockKey {};

    if (ask.kind == "text") {
        // No length asked means 200 characters.
        u64 length = ask.length.value_or(k_default_text_length);
        if (!allowed_text_length(length))
            return R::failure(k_pick_text_length);
        auto text = random_text(crypto, static_cast<std::size_t>(length));
        if (!text)
            return R::failure(text.error());
        LockKey key;
        key.kind = LockKind::Text;
        key.text = std::move(*text);
        return key;
    }

    // The copied key is not checked here; lock_rule refuses it if its kind differs from the
    // running lock's.
    if (ask.kind == "keep")
        return copy_current_key();

    if (ask.kind == "password") {
        // A missing password counts as empty and fails the length check.
        std::string_view password = ask.password ? std::string_view(*ask.password) : std::string_view();
        if (count_chars(password) < k_min_password_chars)
            return R::failure("The password needs at least " + std::to_string(k_min_password_chars) + " characters.");
        auto salt = random_text(crypto, k_salt_chars);
        if (!salt)
            return R::failure(salt.error());
        LockKey key;
        key.kind = LockKind::Password;
        // The hash reads the salt, so it must be computed before the salt is moved into the key.
        key.hash = hash_password(crypto, *salt, password);
        key.salt = std::move(*salt);
        return key;
    }

    if (ask.kind == "restart") {
        LockKey key;
        key.kind = LockKind::Restart;
        return key;
    }

    return R::failure(k_unknown_lock_type);
}

Status lock_rule(Engine& engine, u64 until, LockKey key, u64 now)
{
    auto& saved = engine.saved;
    bool on = lock_on(engine, now);
    // Every check below uses the cut time. Example: until 1,000,059,999 gives f = 16,667 × 60,000
    // = 1,000,020,000.
    u64 f = until / k_ms_per_minute * k_ms_per_minute;

    // Keeping the same end time passes; only a shorter one is refused.
    if (on && f < *saved.lock_until)
        return Status::failure(k_only_longer);
    // sat_add keeps a now near the top of u64 from wrapping into a small bound.
    if (f < sat_add(now, k_lock_min_ms))
        return Status::failure(k_at_least_15);
    // The check above already made f at least now, so this difference cannot wrap.
    if (f - now > k_lock_max_ms)
        return Status::failure(k_up_to_30_days);
    // A Time key always passes; any other key must match the running lock's kind, which a "keep"
    // key does.
    if (on && key.kind != LockKind::Time && key.kind != saved.lock_key.kind)
        return Status::failure(k_keeps_way_out);
    if (key.kind == LockKind::Password && key.hash.empty())
        return Status::failure(k_set_password_first);

    // While a lock runs, a matching key's contents are ignored: the old text, salt and hash stay
    // in force.
    if (on) {
        // A running lock may give up its way out, but never swaps it for another.
        if (key.kind == LockKind::Time)
            saved.lock_key = LockKey {};
    } else {
        // The boot stamp is set only when a lock starts, so lengthening a restart lock keeps its
        // first stamp.
        if (key.kind == LockKind::Restart)
            key.boot = engine.boot_secs;
        saved.lock_key = std::move(key);
    }
    saved.lock_until = f;
    return {};
}

// Ends a lock early when the typed text or password matches the stored key.
Status unlock_rule(Engine& engine, request::Unlock const& req, u64 now, LockCrypto const& crypto)
{
    auto& saved = engine.saved;
    if (!lock_on(engine, now))
        return Status::failure(k_no_lock);

    auto end_lock = [&] {
        saved.lock_until.reset();
        saved.lock_key = LockKey {};
    };

    switch (saved.lock_key.kind) {
    case LockKind::Text: {
        // The text must match byte for byte; a missing text counts as empty.
        std::string_view typed = req.text ? std::string_view(*req.text) : std::string_view();
        if (typed != saved.lock_key.text)
            return Status::failure(k_text_mismatch);
        end_lock();
        return {};
    }
    case LockKind::Password: {
        auto& wrong = engine.wrong_password_at;
        // A time stamp later than now (the clock went back) counts as just now.
        std::erase_if(wrong, [&](u64 t) { return t <= now && now - t >= k_wrong_password_window_ms; });
        // The refusal adds no stamp and skips hashing, so it holds only until the oldest stamp
        // leaves the window.
        if (wrong.size() >= k_max_wrong_passwords)
            return Status::failure(k_too_many_wrong);
        std::string_view typed = req.password ? std::string_view(*req.password) : std::string_view();
        if (!constant_time_equal(hash_password(crypto, saved.lock_key.salt, typed), saved.lock_key.hash)) {
            wrong.push_back(now);
            return Status::failure(k_wrong_password);
        }
        // A right password forgets every earlier wrong one.
        wrong.clear();
        end_lock();
        return {};
    }
    // Restart and Time locks cannot be ended early here; only their refusal sentences differ.
    case LockKind::Restart:
        return Status::failure(k_ends_on_restart);
    case LockKind::Time:
        break;
    }
    return Status::failure(k_ends_at_time);
}

}
