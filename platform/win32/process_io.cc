#include "platform/process_io.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace dorv::platform {

void make_descriptor_binary(int fd) { _setmode(fd, _O_BINARY); }

void use_utf8_console()
{
    SetConsoleOutputCP(CP_UTF8);
}

void wait_forever()
{
    for (;;)
        Sleep(INFINITE);
}

}
