#include "platform/process_io.h"

#include <unistd.h>

namespace dorv::platform {

void make_descriptor_binary(int) { }

void use_utf8_console() { }

void wait_forever()
{
    for (;;)
        ::pause();
}

}
