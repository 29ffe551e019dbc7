// A program that maps files as the tests of how the guard names wine's processes need, then does
// nothing until it is killed. Copied under wine's loader's names (`wine`, `wine64`), it runs as:
//
//   mapping_program --views=N FILE   keeps N one-page views of FILE shared (as data, which names
//                                    no program)
//   mapping_program FILE [--then=MS:NEXT]   maps FILE privately from its start, as wine maps a
//                                    program's image, so that its arguments and its image name
//                                    the same program; with --then, MS milliseconds later it
//                                    says "exec" and runs its own program file again in the same
//                                    process as `mapping_program NEXT`
//
// Standard output says "ready" once the files are mapped.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void say(char const* line) { (void)!write(1, line, std::strlen(line)); }

bool map_views(char const* file, long count, int flags)
{
    int const fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    for (long i = 0; i < count; ++i) {
        if (mmap(nullptr, 4096, PROT_READ, flags, fd, 0) == MAP_FAILED)
            return false;
    }
    close(fd);
    return true;
}

}

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strncmp(argv[1], "--views=", 8) == 0) {
        if (!map_views(argv[2], std::atol(argv[1] + 8), MAP_SHARED))
            return 3;
        say("ready\n");
    } else if (argc >= 2) {
        if (!map_views(argv[1], 1, MAP_PRIVATE))
            return 3;
        say("ready\n");
        if (argc >= 3 && std::strncmp(argv[2], "--then=", 7) == 0) {
            char* next = nullptr;
            long const ms = std::strtol(argv[2] + 7, &next, 10);
            if (next == nullptr || *next != ':')
                return 2;
            timespec wait { ms / 1000, (ms % 1000) * 1000000 };
            while (nanosleep(&wait, &wait) != 0 && errno == EINTR) { }
            say("exec\n");
            char* again[] = { argv[0], next + 1, nullptr };
            execv("/proc/self/exe", again);
            return 127;
        }
    } else {
        return 2;
    }
    for (;;)
        pause();
}
