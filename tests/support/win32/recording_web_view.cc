/*
 * Carries out the recording web view: `RecordingWebViews::maker` builds one `RecordedPage` per
 * view under the register's lock and gives the shell a `RecordingWebView` that passes navigations,
 * scripts and async calls into that page's record. Every record goes through `record`, which
 * counts the change and wakes `wait_until`. Every act of the page goes through `act`, which posts
 * it to the main thread with the setup's `post_to_main` and drops it once the view is gone.
 * Destroying the view marks the page gone and answers its held bodies false.
 */
#include "tests/support/win32/recording_web_view.h"

#include <utility>

namespace dorv::app::win32 {

namespace {

// A copy of a record, taken under the register's lock.
template<typename Field>
Field copied(std::mutex& mutex, Field const& field)
{
    // The value is copied into the return before the guard releases the lock.
    std::lock_guard lock(mutex);
    return field;
}

}

class RecordingWebView final : public WebView {
public:
    explicit RecordingWebView(std::shared_ptr<RecordedPage> page)
        : m_page(std::move(page))
    {
    }

    ~RecordingWebView() override
    {
        RecordedPage& page = *m_page;
        // Emptied so that no callback of the shell runs after its view is destroyed.
        page.m_events = {};
        page.record([&] {
            page.m_gone = true;
            page.m_ready = false;
        });
        // Held callbacks are taken out of `m_held` and each is answered false on a later turn, not
        // inside the destructor.
        for (auto& done : std::exchange(page.m_held, {}))
            page.m_post([done = std::move(done)] { done(false); });
    }

    void navigate(std::string const& address) override
    {
        RecordedPage& page = *m_page;
        // Two navigations before the loop turns get numbers 1 and 2: the first finish act then
        // sees 2, not 1, and does nothing, so only the second load finishes.
        std::uint64_t const navigation = ++page.m_navigation;
        page.record([&] {
            page.m_navigations.push_back(address);
            page.m_ready = false;
        });
        // Loading takes at least a turn of the loop, as with a real page.
        page.act([&page] {
            if (page.m_events.load_started)
                page.m_events.load_started();
        });
        // With `WhenTold` only `load_started` is posted, and readiness waits for `page_loaded`.
        if (page.m_loading == Loading::AtOnce) {
            page.act([&page, navigation] {
                if (page.m_navigation == navigation)
                    page.finish_load();
            });
        }
    }

    void evaluate_script(std::string const& script) override
    {
        m_page->record([&] { m_page->m_scripts.push_back(script); });
    }

    void call_async(std::string const& body, std::function<void(bool)> done) override
    {
        RecordedPage& page = *m_page;
        // Read under the lock, so a concurrent `answer_async` is seen whole.
        AsyncAnswer answer = AsyncAnswer::True;
        page.record([&] {
            page.m_async_bodies.push_back(body);
            answer = page.m_async_answer;
        });
        // Not posted at all: the callback waits in `m_held` for `release_held`, `end_process` or
        // the view's destruction.
        if (answer == AsyncAnswer::Held) {
            page.m_held.push_back(std::move(done));
            return;
        }
        // A page's promise settles on a later turn, never inside the call.
        page.m_post([done = std::move(done), answer] { done(answer == AsyncAnswer::True); });
    }

    void fill(RECT) override { }
    void focus() override { }

private:
    std::shared_ptr<RecordedPage> m_page;
};

RecordedPage::RecordedPage(RecordingWebViews& register_of, HWND host, WebViewSetup setup, WebViewEvents events, Loading loading)
    : m_register(register_of)
    , m_host(host)
    , m_label(std::move(setup.label))
    , m_bridge(std::move(setup.bridge))
    , m_loading(loading)
    , m_post(std::move(setup.post_to_main))
    , m_events(std::move(events))
{
}

std::vector<std::string> RecordedPage::navigations() const { return copied(m_register.m_mutex, m_navigations); }
std::vector<std::string> RecordedPage::scripts() const { return copied(m_register.m_mutex, m_scripts); }
std::vector<std::string> RecordedPage::async_bodies() const { return copied(m_register.m_mutex, m_async_bodies); }
std::vector<std::string> RecordedPage::replies() const { return copied(m_register.m_mutex, m_replies); }
bool RecordedPage::ready() const { return copied(m_register.m_mutex, m_ready); }
bool RecordedPage::gone() const { return copied(m_register.m_mutex, m_gone); }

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
    m_post([page = shared_from_this(), act = std::move(act)] {
        if (!page->gone())
            act();
    });
}

void RecordedPage::finish_load()
{
    // Nothing before the first navigation, and a second report of the same load does not fire
    // `load_finished` twice.
    if (m_navigation == 0 || ready())
        return;
    record([&] { m_ready = true; });
    if (m_events.load_finished)
        m_events.load_finished();
}

void RecordedPage::page_loaded()
{
    // `this` stays valid: the closure built by `act` holds a shared pointer to the page.
    act([this] { finish_load(); });
}

void RecordedPage::end_process()
{
    act([this] {
        // Already on the main thread, so the held bodies are answered here directly, without
        // another post.
        record([&] { m_ready = false; });
        // What ran in the page never answers now.
        for (auto& done : std::exchange(m_held, {}))
            done(false);
        if (m_events.process_ended)
            m_events.process_ended();
    });
}

void RecordedPage::send_from_page(std::string text)
{
    act([this, text = std::move(text)]() mutable {
        if (!m_events.message)
            return;
        // The message carries the latest navigation's address, or "" when there was none.
        std::vector<std::string> const addresses = navigations();
        std::weak_ptr<RecordedPage> const weak = weak_from_this();
        // The reply callback holds only a weak pointer, so a reply that arrives after the page is
        // released is dropped.
        m_events.message(std::move(text), addresses.empty() ? std::string() : addresses.back(), [weak](std::string reply) {
            if (auto page = weak.lock())
                page->record([&] { page->m_replies.push_back(std::move(reply)); });
        });
    });
}

void RecordedPage::send_through_bridge(std::string text)
{
    // For a bridge holding `var token = 'abc';`, `from` is 13 past the mark's start, `end` is the
    // closing quote, and the page sends "abc" followed by `text`.
    constexpr std::string_view k_mark = "var token = '";
    std::size_t const start = m_bridge.find(k_mark);
    std::size_t const end = start == std::string::npos ? std::string::npos : m_bridge.find('\'', start + k_mark.size());
    if (end == std::string::npos) {
        send_from_page(std::move(text));
        return;
    }
    std::size_t const from = start + k_mark.size();
    send_from_page(m_bridge.substr(from, end - from) + text);
}

void RecordedPage::answer_async(AsyncAnswer answer)
{
    record([&] { m_async_answer = answer; });
}

void RecordedPage::release_held(bool answer)
{
    act([this, answer] {
        for (auto& done : std::exchange(m_held, {}))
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
    return [this](HWND host, WebViewSetup setup, WebViewEvents events) -> std::unique_ptr<WebView> {
        // A setup that cannot post to the main thread gets no view.
        if (!setup.post_to_main)
            return nullptr;
        std::shared_ptr<RecordedPage> page;
        {
            std::lock_guard lock(m_mutex);
            // Plain `new`, since the constructor is private and open to this class alone; the
            // loading mode is read under the same lock that `set_loading` takes.
            page.reset(new RecordedPage(*this, host, std::move(setup), std::move(events), m_loading));
            m_pages.push_back(page);
            ++m_changes;
        }
        m_changed.notify_all();
        return std::make_unique<RecordingWebView>(std::move(page));
    };
}

std::vector<std::shared_ptr<RecordedPage>> RecordingWebViews::pages() const { return copied(m_mutex, m_pages); }

std::shared_ptr<RecordedPage> RecordingWebViews::latest(std::string_view label) const
{
    std::lock_guard lock(m_mutex);
    // Searched from the back, so the most recently made view with the label wins.
    for (auto it = m_pages.rbegin(); it != m_pages.rend(); ++it) {
        if ((*it)->label() == label)
            return *it;
    }
    return nullptr;
}

bool RecordingWebViews::wait_until(std::function<bool()> const& condition, std::chrono::milliseconds budget) const
{
    auto const deadline = std::chrono::steady_clock::now() + budget;
    for (;;) {
        // The count is taken before the condition is checked, so a change made between the check
        // and the wait still ends the wait.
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
