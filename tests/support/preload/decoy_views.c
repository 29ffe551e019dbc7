/* A library the tests preload into wine's loader (LD_PRELOAD), as a determined user could, to
   try to rename the Windows program wine runs: before wine has loaded the program, it maps
   DORV_DECOY_COUNT one-page private, readable views of the file DORV_DECOY_FILE, each from the
   file's start, below the image bases programs are built for (from 0x110000000, 64 KiB apart).
   Without those variables it does nothing. */

#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

__attribute__((constructor)) static void map_decoys(void)
{
    char const* file = getenv("DORV_DECOY_FILE");
    char const* count = getenv("DORV_DECOY_COUNT");
    if (file == NULL || count == NULL)
        return;
    int const fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    long const views = atol(count);
    for (long i = 0; i < views; ++i) {
        void* const at = (void*)(uintptr_t)(0x110000000ull + (unsigned long long)i * 0x10000);
        (void)mmap(at, 4096, PROT_READ, MAP_PRIVATE | MAP_FIXED_NOREPLACE, fd, 0);
    }
    close(fd);
}
