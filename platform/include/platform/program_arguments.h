#pragma once

#include <string>
#include <vector>

namespace dorv::platform {

// The arguments the program was started with, after its own path, as UTF-8 text. Called from
// `main` with its own argc and argv. On POSIX these are the bytes as given; Windows passes the
// narrow ones through the code page, so there they are read again from the wide command line.
std::vector<std::string> program_arguments(int argc, char** argv);

}
