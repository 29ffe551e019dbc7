#include "app/desktop/notifications.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace dorv::app {

namespace {

// Notifications waiting beyond this many are dropped: they would only come late.
constexpr std::size_t k_most_waiting = 8;

// The notifications still to show, and the thread that shows them. It starts with the first
// notification and runs until the process ends.
class Notifier {
public:
    void post(std::string text)
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting.size() >= k_most_waiting)
            return;
        m_waiting.push_back(std::move(text));
        if (!m_started) {
            try {
                std::thread([this] { run(); }).detach();
                m_started = true;
            } catch (std::system_error const&) {
                m_waiting.clear(); // no thread, no notification: the caller never waits
                return;
            }
        }
        m_posted.notify_one();
    }

private:
    [[noreturn]] void run()
    {
        for (;;) {
            std::string text;
            {
                std::unique_lock lock(m_mutex);
                m_posted.wait(lock, [this] { return !m_waiting.empty(); });
                text = std::move(m_waiting.front());
                m_waiting.pop_front();
            }
            show_notification_now(text);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::string> m_waiting;
    bool m_started { false };
};

}

std::string notification_body(std::string_view text, BodyMarkup markup)
{
    if (markup == BodyMarkup::Plain)
        return std::string(text);
    std::string body;
    body.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': body += "&amp;"; break;
        case '<': body += "&lt;"; break;
        case '>': body += "&gt;"; break;
        default: body += c; break;
        }
    }
    return body;
}

void send_notification(std::string const& text)
{
    // Never destroyed: its thread runs until the process ends.
    static Notifier* notifier = new Notifier();
    notifier->post(text);
}

}
