#pragma once

// Memory for the texts the guard makes over and over: the state file's text at every save,
// and the reply at every request. With full lists and long names the state file and the status
// reply run to megabytes, and memory of that size that is new to the process costs more in
// page faults than writing the text into it (the allocator hands such blocks back to the system
// when they are freed, and the next one is fresh again). So the largest few are kept here and
// handed out again. Thread-safe.

#include <string>

namespace dorv {

// A buffer for a text, its content of no meaning: one kept from earlier when there is one
// (the largest), else an empty string.
std::string take_text_buffer();

// Keeps `buffer`'s memory for a later take_text_buffer(), unless as many larger ones are kept
// already; else lets it go. (A text written into memory kept from an earlier one needs no pass
// to size it first, see json::write_text.)
void give_back_text_buffer(std::string buffer);

}
