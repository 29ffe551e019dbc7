/*
 * Linux process I/O hooks: two do nothing; wait_forever loops on pause().
 */
#include "platform/process_io.h"

#include <unistd.h>

namespace dorv::platform {

void make_descriptor_binary(int) { }

void prepare_standard_output() { }

void wait_forever()
{
    for (;;)
        ::pause();
}

}
