// A child program for the tests: runs until it is killed. The tests copy it under the names
// they need (game.exe, …) so the real process list and the real kill path are exercised.

#include <windows.h>

int main()
{
    for (;;)
        Sleep(INFINITE);
}
