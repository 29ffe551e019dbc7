#include "app/system/spare_memory.h"

#include <malloc.h>

namespace dorv::app {

// Every arena's free pages, not only those at the top of the main heap.
void release_spare_memory() { (void)malloc_trim(0); }

}
