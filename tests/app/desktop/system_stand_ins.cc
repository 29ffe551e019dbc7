// What each system's backend provides beside the backend itself, as the recording backend's
// tests have it: a "decoded" picture carries the bytes it came from, and a notification is only
// written down.

#include "tests/app/desktop/system_stand_ins.h"

#include "app/desktop/app_context.h"
#include "app/desktop/notifications.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dorv::app {

namespace {

std::mutex g_mutex;
std::condition_variable g_shown_changed;
std::vector<std::string> g_shown;

}

std::vector<std::uint8_t> bytes_of_picture(std::string_view png) { return { png.begin(), png.end() }; }

std::optional<RgbaImage> decode_png(std::string_view bytes)
{
    if (bytes.empty())
        return std::nullopt;
    return RgbaImage { static_cast<int>(bytes.size()), 1, bytes_of_picture(bytes) };
}

void show_notification_now(std::string const& text)
{
    {
        std::lock_guard lock(g_mutex);
        g_shown.push_back(text);
    }
    g_shown_changed.notify_all();
}

bool notification_shown(std::string_view text)
{
    std::unique_lock lock(g_mutex);
    return g_shown_changed.wait_for(lock, std::chrono::seconds(30),
        [&] { return std::find(g_shown.begin(), g_shown.end(), text) != g_shown.end(); });
}

std::vector<std::string> shown_notifications()
{
    std::lock_guard lock(g_mutex);
    return g_shown;
}

}
