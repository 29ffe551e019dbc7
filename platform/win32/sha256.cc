/*
 * Computes a SHA-256 digest with the system's CNG provider. The input is fed in chunks that fit a
 * ULONG, and the process aborts if any step fails.
 */
#include "platform/sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <climits>
#include <cstdlib>

namespace dorv::platform {

std::array<std::uint8_t, 32> sha256(std::string_view bytes)
{
    std::array<std::uint8_t, 32> digest {};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Each later step runs only while ok holds, so a failure skips the remaining work, yet any
    // handles opened so far are still released below.
    bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))
        && BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    auto const* data = reinterpret_cast<UCHAR const*>(bytes.data());
    std::size_t left = bytes.size();
    while (ok && left > 0) {
        ULONG const chunk = static_cast<ULONG>(left > ULONG_MAX ? ULONG_MAX : left);
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<UCHAR*>(data), chunk, 0));
        data += chunk;
        left -= chunk;
    }
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    if (hash != nullptr)
        BCryptDestroyHash(hash);
    if (algorithm != nullptr)
        BCryptCloseAlgorithmProvider(algorithm, 0);
    // No digest is better than a wrong one.
    if (!ok)
        std::abort();
    return digest;
}

}
