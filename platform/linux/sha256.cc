#include "platform/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace dorv::platform {

std::array<std::uint8_t, 32> sha256(std::string_view bytes)
{
    std::array<std::uint8_t, 32> digest {};
    unsigned int length = 0;
    // Fails only when the library cannot allocate; no digest is better than a wrong one.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != digest.size())
        std::abort();
    return digest;
}

}
