#pragma once
// Memory the process has freed, given back to the system. The allocator keeps pages freed among
// pages still in use for later allocations, so a burst of large allocations (answers of the
// guard of many megabytes) would leave the process at its peak; this hands those pages back.
// Any thread; it walks the allocator's free lists, so call it after such a burst, not on every
// pass.

namespace dorv::app {

void release_spare_memory();

}
