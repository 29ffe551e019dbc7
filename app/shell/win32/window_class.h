#pragma once

// The window classes of the Windows shell's own windows.

#include <windows.h>

namespace dorv::app::win32 {

// Registers a class of this program's module. A class registered already is left as it is, so
// every window's maker may call this before making one.
inline void register_window_class(wchar_t const* name, WNDPROC procedure, UINT style = 0, HCURSOR cursor = nullptr)
{
    WNDCLASSEXW window_class {};
    window_class.cbSize = sizeof window_class;
    window_class.style = style;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = cursor;
    window_class.lpszClassName = name;
    RegisterClassExW(&window_class);
}

}
