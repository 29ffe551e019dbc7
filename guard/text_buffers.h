#pragma once

// Memory for the large texts the guard makes over and over: the state file's text at every
// save, and the status reply at every poll. With full lists and long names
// each runs to megabytes, and memory of that size that is new to the process costs more in
// page faults than writing the text into it (the allocator hands such blocks back to the
// system when they are freed, and the next one is fresh again). So the last few are kept here
// and handed out again. Thread-safe.

#include <string>

namespace dorv {

// A buffer for a text, its content of no meaning: one kept from earlier when there is one
// (the largest), else an empty string.
std::string take_text_buffer();

// Keeps `buffer`'s memory for a later take_text_buffer() when it is large enough to be worth
// it and not too many are kept already; else lets it go.
void give_back_text_buffer(std::string buffer);

}
