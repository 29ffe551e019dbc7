#pragma once

// Timed locks and their ways out: building the key a lock request asks for, setting or
// lengthening a lock, and ending one early with the random text or the friend's password.

#include "core/engine/engine.h"
#include "core/model/request.h"
#include "core/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace dorv {

inline constexpr u64 k_lock_min_ms = 900000;      // 15 minutes
inline constexpr u64 k_lock_max_ms = 2592000000;  // 30 days
inline constexpr u64 k_default_text_length = 200;
inline constexpr std::size_t k_min_password_chars = 6;
inline constexpr std::size_t k_salt_chars = 16;
inline constexpr std::size_t k_max_wrong_passwords = 5;
inline constexpr u64 k_wrong_password_window_ms = 600000; // 10 minutes
// The characters of a random text: no l, I, O, 0 or 1, which read alike.
inline constexpr std::string_view k_text_alphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// The two system facilities a lock needs. Core code never calls the system itself: the guard
// passes the real functions (platform/random.h, platform/sha256.h), tests pass fakes.
struct LockCrypto {
    // Fills n bytes; false when the system's random source failed.
    std::function<bool(std::uint8_t* out, std::size_t n)> random_bytes;
    std::function<std::array<std::uint8_t, 32>(std::string_view bytes)> sha256;
};

// n characters of k_text_alphabet, one per random byte (byte mod 57). Fails when the random
// source fails, so a lock is never set with a text or salt that isn't random.
Result<std::string> random_text(LockCrypto const& crypto, std::size_t n);

// 64 lower-case hex digits of SHA-256 over the salt, one zero byte, then the password.
std::string hash_password(LockCrypto const& crypto, std::string_view salt, std::string_view password);

// Turns a lock request's `key` into the way out, before any rule runs and before the state
// lock is taken (the text and the salt are drawn here). For the kind "keep" it calls
// `copy_current_key`, which takes the state lock, copies the current key and releases it.
// A refusal is the answer's sentence; nothing has changed.
Result<LockKey> build_lock_key(LockAsk const& ask, LockCrypto const& crypto,
    std::function<LockKey()> const& copy_current_key);

// lock: starts a lock that ends at `until` (cut to a whole minute), or lengthens the running
// one. A running lock keeps its way out unless the new key is Time. A Restart key gets the
// engine's boot time. Caller holds the state lock.
Status lock_rule(Engine& engine, u64 until, LockKey key, u64 now);

// unlock: ends a text or password lock early. A wrong password is remembered in memory (at
// most 5 within 10 minutes are tried); that is the one refusal that changes the engine.
// Caller holds the state lock.
Status unlock_rule(Engine& engine, request::Unlock const& req, u64 now, LockCrypto const& crypto);

}
