/*
 * Asks the C runtime heap to return unused memory to the system.
 */
#include "app/system/spare_memory.h"

#include <malloc.h>

namespace dorv::app {

void release_spare_memory() { (void)_heapmin(); }

}
