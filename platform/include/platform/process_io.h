#pragma once

namespace dorv::platform {

// Makes a descriptor (standard input or output, a pipe) carry bytes unchanged, with no
// line-ending translation, as the framed messages of the browser channel need. Nothing to do
// on POSIX.
void make_descriptor_binary(int fd);

// Lets a console show the UTF-8 text the program writes. Nothing to do on POSIX.
void use_utf8_console();

// Blocks the calling thread for good.
[[noreturn]] void wait_forever();

}
