/*
 * Reads and writes the Run-key value through the registry API alone, so a test can check what the
 * app stored or plant a value before the app reads it.
 */
#pragma once

// The user's start-at-login value `Dorv` in the Run key, read and written directly, as the
// tests look at what the app did through `reg`.

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

namespace dorv::app_win32_test {

inline constexpr wchar_t const* k_run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct RunValue {
    std::wstring text;
    DWORD type { REG_NONE };
};

inline std::optional<RunValue> run_value()
{
    DWORD type = 0;
    DWORD size = 0;
    // The first call passes no buffer and only learns the type and byte size; a missing value ends
    // here in nullopt.
    if (RegGetValueW(HKEY_CURRENT_USER, k_run_key, L"Dorv", RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // One extra character leaves room if the stored data lacks its terminator; 10 bytes, for
    // example, gives 5 + 1 = 6 characters.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, k_run_key, L"Dorv", RRF_RT_ANY | RRF_NOEXPAND, &type, text.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // size now holds the bytes actually written, and the loop then drops every trailing NUL, so an
    // empty value comes back as empty text.
    text.resize(size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return RunValue { text, type };
}

inline void put_run_value(std::wstring const& text)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, k_run_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
    // The length counts the terminating NUL; "ab", for example, is written as 6 bytes.
    LSTATUS const status = RegSetValueExW(key, L"Dorv", 0, REG_SZ, reinterpret_cast<BYTE const*>(text.c_str()),
        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    // The key is closed before the assertion because ASSERT_EQ returns from the function and would
    // skip the close.
    RegCloseKey(key);
    ASSERT_EQ(status, ERROR_SUCCESS);
}

}
