#include "platform/descriptors.h"

#include <limits>
#include <sys/resource.h>

namespace dorv::platform {

namespace {

std::size_t as_size(rlim_t value)
{
    if (value == RLIM_INFINITY || value > std::numeric_limits<std::size_t>::max())
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(value);
}

}

std::size_t descriptor_limit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024; // the usual default; nothing better is known
    return as_size(limit.rlim_cur);
}

std::size_t raise_descriptor_limit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return descriptor_limit();
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // select() cannot look past 1024, but nothing here uses it, so a higher limit is safe.
        (void)::setrlimit(RLIMIT_NOFILE, &raised);
    }
    return descriptor_limit();
}

}
