#include "platform/win32/short_names.h"

#include <windows.h>

#include <algorithm>

namespace dorv::platform::win32 {

namespace {

// Characters no short name holds besides the dot that parts it: control characters, the space
// and the punctuation the system replaces when it makes one.
bool short_name_character(wchar_t c)
{
    return c >= 0x20 && c != 0x7F && std::wstring_view(L" \"*+,./:;<=>?[\\]|").find(c) == std::wstring_view::npos;
}

// The wildcards of a directory search, the system's own (<, > and ") included.
bool holds_wildcard(std::wstring_view name) { return name.find_first_of(L"*?<>\"") != std::wstring_view::npos; }

}

bool can_be_short_name(std::wstring_view name)
{
    auto const dot = name.find(L'.');
    std::wstring_view const base = name.substr(0, dot);
    std::wstring_view const extension = dot == std::wstring_view::npos ? std::wstring_view() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3)
        return false;
    if (dot != std::wstring_view::npos && extension.empty())
        return false;
    if (!std::all_of(base.begin(), base.end(), short_name_character)
        || !std::all_of(extension.begin(), extension.end(), short_name_character))
        return false;
    return name.find(L'~') != std::wstring_view::npos;
}

std::optional<std::wstring> long_file_name(std::wstring_view path)
{
    auto const slash = path.find_last_of(L"\\/");
    std::wstring_view const name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || holds_wildcard(name))
        return std::nullopt;
    // A path past MAX_PATH is read only in its literal form; the image paths the system gives
    // are already whole and normalised.
    std::wstring query;
    if (path.size() >= MAX_PATH) {
        if (path[1] == L':') {
            query = L"\\\\?\\";
        } else if (path.starts_with(L"\\\\") && !path.starts_with(L"\\\\?\\") && !path.starts_with(L"\\\\.\\")) {
            query = L"\\\\?\\UNC";
            path.remove_prefix(1);
        }
    }
    query += path;
    WIN32_FIND_DATAW found {};
    HANDLE const search = FindFirstFileExW(query.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return std::nullopt;
    FindClose(search);
    std::wstring long_name(found.cFileName);
    if (long_name.empty())
        return std::nullopt;
    return long_name;
}

}
