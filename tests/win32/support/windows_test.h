#pragma once

// The tray app's Windows tests include the shared Windows test support by this older path.
#include "tests/support/win32/windows_support.h"
