/*
 * Fills a buffer with random bytes from the system's preferred generator, at most ULONG_MAX per
 * call, and reports false at the first failed call.
 */
#include "platform/random.h"

#include <windows.h>

#include <bcrypt.h>

#include <climits>

namespace dorv::platform {

bool random_bytes(std::uint8_t* out, std::size_t n)
{
    while (n > 0) {
        ULONG const chunk = static_cast<ULONG>(n > ULONG_MAX ? ULONG_MAX : n);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        out += chunk;
        n -= chunk;
    }
    return true;
}

}
