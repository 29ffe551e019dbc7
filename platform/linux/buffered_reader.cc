#include "platform/socket.h"

namespace dorv::platform {

// On POSIX a socket is a descriptor like any other: one reader serves both.
BufferedReader BufferedReader::over_descriptor(int fd, std::size_t capacity)
{
    BufferedReader reader(fd, capacity);
    reader.m_is_socket = false;
    return reader;
}

}
