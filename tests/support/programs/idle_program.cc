// A program that does nothing until it is killed, whatever its arguments: the tests copy it
// under the names they need (wine's loader's, say) and give it the arguments they need.

#include <unistd.h>

int main()
{
    for (;;)
        pause();
}
