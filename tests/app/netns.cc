/*
 * Unshares the network namespace, then sets IFF_UP on the loopback interface through a short-lived
 * UDP socket, and returns true only if the unshare, the socket, the flag read and the flag write
 * all succeeded.
 */
#include "tests/app/netns.h"

#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dorv::app::test {

bool enter_private_network()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first, so the write below adds IFF_UP and keeps every other bit
    // as it was.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

}
