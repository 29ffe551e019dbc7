/*
 * Sets descriptors and the standard streams to binary mode with UTF-8 console output, and blocks
 * forever.
 */
#include "platform/process_io.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace dorv::platform {

void make_descriptor_binary(int fd) { _setmode(fd, _O_BINARY); }

void prepare_standard_output()
{
    SetConsoleOutputCP(CP_UTF8);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
}

void wait_forever()
{
    for (;;)
        Sleep(INFINITE);
}

}
