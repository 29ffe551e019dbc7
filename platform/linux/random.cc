#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>

namespace dorv::platform {

bool random_bytes(std::uint8_t* out, std::size_t n)
{
    std::size_t filled = 0;
    while (filled < n) {
        // Reads of more than 256 bytes may come back short or be interrupted; keep going.
        ssize_t got = getrandom(out + filled, n - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return false;
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

}
