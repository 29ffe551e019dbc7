#pragma once

// Owners for the icon and bitmap handles that the icon code makes: each handle is given back
// to the system with its owner, on every path.

#include <windows.h>

#include <utility>

namespace dorv::app::win32 {

template<typename Handle, auto release>
class UniqueGdiHandle {
public:
    UniqueGdiHandle() = default;
    explicit UniqueGdiHandle(Handle handle)
        : m_handle(handle)
    {
    }
    ~UniqueGdiHandle() { reset(); }
    UniqueGdiHandle(UniqueGdiHandle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr))
    {
    }
    UniqueGdiHandle& operator=(UniqueGdiHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    Handle get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    void reset()
    {
        if (m_handle != nullptr)
            release(std::exchange(m_handle, nullptr));
    }

private:
    Handle m_handle { nullptr };
};

inline void destroy_icon(HICON icon)
{
    DestroyIcon(icon);
}

inline void delete_bitmap(HBITMAP bitmap)
{
    DeleteObject(bitmap);
}

using UniqueIcon = UniqueGdiHandle<HICON, destroy_icon>;
using UniqueBitmap = UniqueGdiHandle<HBITMAP, delete_bitmap>;

}
