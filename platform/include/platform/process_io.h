#pragma once

namespace dorv::platform {

// Makes a descriptor (standard input or output, a pipe) carry bytes unchanged, with no
// line-ending translation, as the framed messages of the browser channel need. Nothing to do
// on POSIX.
void make_descriptor_binary(int fd);

// Makes standard output and error carry the program's UTF-8 text and line feeds as written (no
// CR LF), and lets a console show that text. Nothing to do on POSIX.
void prepare_standard_output();

// Blocks the calling thread for good.
[[noreturn]] void wait_forever();

}
