/*
 * Converts text between UTF-8 and wide form with the Windows converter, called twice: first with
 * no buffer to learn the length, then to fill a string made exactly that long.
 */
#include "platform/win32/text.h"

#include <windows.h>

#include <climits>

namespace dorv::platform::win32 {

std::string to_utf8(std::wstring_view text)
{
    // Empty text, or text too long to count in the int the call takes, gives an empty string, as
    // does a failed length query.
    if (text.empty() || text.size() > INT_MAX)
        return {};
    int const wide_size = static_cast<int>(text.size());
    int const size = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide_size, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide_size, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring to_wide(std::string_view text)
{
    if (text.empty() || text.size() > INT_MAX)
        return {};
    int const narrow_size = static_cast<int>(text.size());
    int const size = MultiByteToWideChar(CP_UTF8, 0, text.data(), narrow_size, nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), narrow_size, out.data(), size);
    return out;
}

}
