/*
 * Closes one process by id and start time through the system closer.
 */
#include "platform/process_closer.h"

namespace dorv::platform {

CloseResult close_process(std::uint32_t pid, std::uint64_t start_time)
{
    return system_process_closer().close(pid, start_time);
}

}
