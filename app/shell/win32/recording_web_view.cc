/*
 * A web view for tests that records what the app asks of it and lets the test act as the page.
 * Each RecordingWebView shares a RecordedPage with the RecordingWebViews register. Every record
 * sits under the register's one mutex, and record() also bumps a change counter and wakes
 * wait_until. Page-side events go through act(): they run at once on the creating thread, and are
 * otherwise posted to the view's own message loop. The maker builds the page, attaches its events
 * and poster, and publishes it in the register.
 */
#include "app/shell/win32/recording_web_view.h"

#include "app/shell/win32/message_loop.h"

namespace dorv::app::win32 {

namespace {

// Snapshot of a record, taken under the register's lock.
template<typename Field>
Field copied(std::mutex& mutex, Field const& field)
{
    // The lock is held only while the field is copied out by value, so callers can read the copy
    // without holding it.
    std::lock_guard lock(mutex);
    return field;
}

}

class RecordingWebView final : public WebView {
public:
    RecordingWebView(std::shared_ptr<RecordedPage> page, std::unique_ptr<MessageLoop> acts)
        : m_page(std::move(page))
        , m_acts(std::move(acts))
    {
    }

    ~RecordingWebView() override
    {
        // Bodies still held never answer: their page went.
        m_page->m_held.clear();
        // Handlers are dropped so that later page events reach nothing of the app. gone is set
        // under the lock so that waiting tests see it.
        m_page->m_events = {};
        m_page->record([&] {
            m_page->m_gone = true;
            m_page->m_ready = false;
        });
    }

    void navigate(std::string const& address) override
    {
        // Each navigation gets a new number, and a posted load acts only if it still matches.
        // After navigating twice (1, then 2), the first load sees 2 and does nothing.
        std::uint64_t const navigation = ++m_page->m_navigation;
        m_page->record([&] {
            m_page->m_navigations.push_back(address);
            m_page->m_ready = false;
        });
        if (m_page->m_loading == Loading::AtOnce) {
            // Loading takes at least a turn of the loop, as with a real page.
            std::weak_ptr<RecordedPage> const weak = m_page;
            // A weak pointer, so the posted load keeps no page alive and does nothing for a page
            // already freed.
            m_page->m_post([weak, navigation] {
                if (auto page = weak.lock(); page && page->m_navigation == navigation)
                    page->page_loaded();
            });
        }
    }

    void evaluate_script(std::string const& script) override
    {
        m_page->record([&] { m_page->m_scripts.push_back(script); });
    }

    void call_async(std::string const& body, std::function<void(bool)> done) override
    {
        // The answer is read under the lock. Held parks done until release_held or end_process;
        // otherwise done is posted, so it runs on a later turn with true or false.
        AsyncAnswer answer = AsyncAnswer::True;
        m_page->record([&] {
            m_page->m_async_bodies.push_back(body);
            answer = m_page->m_async_answer;
        });
        if (answer == AsyncAnswer::Held) {
            m_page->m_held.push_back(std::move(done));
            return;
        }
        // A page's promise settles on a later turn, never inside the call.
        m_page->m_post([done = std::move(done), answer] { done(answer == AsyncAnswer::True); });
    }

    void fill(RECT) override { }
    void focus() override { }

private:
    std::shared_ptr<RecordedPage> m_page;
    // Owns the message loop whose poster the page's m_post uses.
    std::unique_ptr<MessageLoop> m_acts;
};

// The creating thread is taken as the main thread that act() compares against.
RecordedPage::RecordedPage(RecordingWebViews& register_of, HWND host, std::string label, Loading loading)
    : m_register(register_of)
    , m_host(host)
    , m_label(std::move(label))
    , m_loading(loading)
    , m_main_thread(GetCurrentThreadId())
{
}

std::vector<std::string> RecordedPage::navigations() const { return copied(m_register.m_mutex, m_navigations); }
std::vector<std::string> RecordedPage::scripts() const { return copied(m_register.m_mutex, m_scripts); }
std::vector<std::string> RecordedPage::async_bodies() const { return copied(m_register.m_mutex, m_async_bodies); }
std::vector<std::string> RecordedPage::replies() const { return copied(m_register.m_mutex, m_replies); }
bool RecordedPage::ready() const { return copied(m_register.m_mutex, m_ready); }
bool RecordedPage::gone() const { return copied(m_register.m_mutex, m_gone); }

// The change runs under the register's mutex, and waiters are woken only after it is released.
void RecordedPage::record(std::function<void()> const& change)
{
    {
        std::lock_guard lock(m_register.m_mutex);
        change();
        ++m_register.m_changes;
    }
    m_register.m_changed.notify_all();
}

void RecordedPage::act(std::function<void()> act)
{
    // On the main thread an act runs at once, unless the view is gone. From another thread it is
    // posted, or dropped when no poster is set.
    if (GetCurrentThreadId() == m_main_thread) {
        if (!gone())
            act();
        return;
    }
    if (m_post)
        m_post([act = std::move(act)] { act(); });
}

void RecordedPage::page_loaded()
{
    act([this] {
        // Navigation 0 means nothing was ever asked to load. A page already ready reports no
        // second load.
        if (m_ready || m_navigation == 0)
            return;
        record([&] { m_ready = true; });
        if (m_events.page_ready)
            m_events.page_ready();
    });
}

void RecordedPage::end_process()
{
    act([this] {
        record([&] { m_ready = false; });
        // Bodies still running in the page never answer true.
        auto held = std::move(m_held);
        m_held.clear();
        for (auto& done : held)
            done(false);
        if (m_events.process_ended)
            m_events.process_ended();
    });
}

void RecordedPage::send_from_page(std::string text, bool top_frame)
{
    act([this, text = std::move(text), top_frame]() mutable {
        if (!m_events.message)
            return;
        // navigations() takes the mutex itself, so it is read here, outside record(); std::mutex
        // cannot be locked twice.
        std::vector<std::string> const addresses = navigations();
        // The origin is the last address navigated to, or empty when there was none.
        PageOrigin origin { addresses.empty() ? std::string() : addresses.back(), top_frame };
        std::weak_ptr<RecordedPage> const weak = weak_from_this();
        // The answer may come from any thread, and after the view went.
        m_events.message(std::move(text), std::move(origin), [weak](std::string reply) {
            if (auto page = weak.lock())
                page->record([&] { page->m_replies.push_back(std::move(reply)); });
        });
    });
}

void RecordedPage::answer_async(AsyncAnswer answer)
{
    // Applies to later call_async calls only; bodies already held stay held.
    record([&] { m_async_answer = answer; });
}

void RecordedPage::release_held(bool answer)
{
    act([this, answer] {
        auto held = std::move(m_held);
        m_held.clear();
        for (auto& done : held)
            done(answer);
    });
}

void RecordingWebViews::set_loading(Loading loading)
{
    std::lock_guard lock(m_mutex);
    m_loading = loading;
}

WebViewMaker RecordingWebViews::maker()
{
    // The lambda keeps `this`, so the register must outlive every use of the maker. A loop that
    // can't be made gives no view.
    return [this](HWND host, std::string_view label, WebViewEvents events) -> std::unique_ptr<WebView> {
        auto acts = MessageLoop::create();
        if (!acts)
            return nullptr;
        Loading loading = Loading::AtOnce;
        {
            std::lock_guard lock(m_mutex);
            // The loading mode is read once, so a later set_loading leaves existing pages as they
            // are.
            loading = m_loading;
        }
        // Events and poster are set before the page is published, so a test never finds a
        // half-made page.
        std::shared_ptr<RecordedPage> page(new RecordedPage(*this, host, std::string(label), loading));
        page->m_events = std::move(events);
        page->m_post = (*acts)->poster();
        {
            std::lock_guard lock(m_mutex);
            m_pages.push_back(page);
            ++m_changes;
        }
        m_changed.notify_all();
        return std::make_unique<RecordingWebView>(std::move(page), std::move(*acts));
    };
}

std::vector<std::shared_ptr<RecordedPage>> RecordingWebViews::pages() const { return copied(m_mutex, m_pages); }

std::shared_ptr<RecordedPage> RecordingWebViews::latest(std::string_view label) const
{
    std::lock_guard lock(m_mutex);
    // Searches from the back, so the page most recently made with that label wins.
    for (auto it = m_pages.rbegin(); it != m_pages.rend(); ++it) {
        if ((*it)->label() == label)
            return *it;
    }
    return nullptr;
}

// The counter is read before the condition is tested, so a change between the test and the wait
// ends the wait at once. Otherwise a change could be missed. Returns false at the deadline when
// nothing changed.
bool RecordingWebViews::wait_until(std::function<bool()> const& condition, std::chrono::milliseconds budget) const
{
    auto const deadline = std::chrono::steady_clock::now() + budget;
    for (;;) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(m_mutex);
            seen = m_changes;
        }
        if (condition())
            return true;
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_until(lock, deadline, [&] { return m_changes != seen; }))
            return false;
    }
}

}
