#pragma once
// Numbers of the program's own resources, shared by its resource script and its code.

// The icon group Windows shows the program file with, and the default window icon.
#define DORV_PROGRAM_ICON 32512
