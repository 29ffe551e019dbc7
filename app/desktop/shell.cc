#include "app/desktop/shell.h"

#include "app/desktop/shell_window.h"

#include <algorithm>

namespace dorv::app {

namespace {

std::uint64_t g_next_load_id = 1;
std::uint64_t g_next_window_id = 1;

// The end of a load comes while the page's module scripts may still be waiting to run, so the
// page is asked to answer once its own load event has passed.
constexpr char const* k_await_page_load
    = "if (document.readyState !== 'complete')\n"
      "    await new Promise(function (done) { window.addEventListener('load', done, { once: true }); });\n"
      "return true;";

// A window shown once its page has drawn is shown after this time whatever its page did.
constexpr std::chrono::seconds k_first_draw_limit { 3 };

// Answers once the page has its fonts and has painted what it drew.
constexpr char const* k_await_paint
    = "await document.fonts.ready;\n"
      "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));\n"
      "return true;";

}

std::uint64_t next_load_id() { return g_next_load_id++; }

Shell::Window::Window(Shell& owner, WindowSpec const& window_spec, std::string_view page)
    : shell(owner)
    , id(g_next_window_id++)
    , label(window_spec.label)
    , spec(window_spec)
    , address(app_address(page))
{
}

void Shell::Window::load_started()
{
    page_ready = false;
    load_id = next_load_id();
}

void Shell::Window::load_finished()
{
    Shell* const owner = &shell;
    std::uint64_t const load = load_id;
    native->call_async(k_await_page_load, [owner, load](bool) { owner->on_page_ready(load); });
}

void Shell::Window::web_process_ended() { shell.on_web_process_ended(*this); }

bool Shell::Window::close_requested() { return shell.m_close_handler && shell.m_close_handler(label); }

void Shell::Window::shown()
{
    // A window whose page waits for its first showing.
    if (!load_asked)
        shell.load_page(*this);
}

void Shell::Window::activated() { shell.bring_front_window_back(*this); }

void Shell::Window::escape_pressed() { escape_armed = headline && headline_escape_closes; }

void Shell::Window::escape_released()
{
    if (!escape_armed)
        return;
    escape_armed = false;
    // Not from within the window's own key handler: the window goes. Its page may have come
    // up since the key went down; it would have closed on the same key.
    Shell* const owner = &shell;
    owner->when_idle([owner, window_id = id] {
        if (Window* window = owner->find_id(window_id))
            owner->close_window(window->label);
    });
}

void Shell::Window::bridge_message(std::string text, std::string page_address, BridgeAnswer answer)
{
    shell.on_bridge_message(*this, text, page_address, std::move(answer));
}

void Shell::Window::destroyed() { shell.on_destroyed(*this); }

Shell::~Shell()
{
    {
        std::lock_guard lock(m_reach->mutex);
        m_reach->shell = nullptr;
    }
    // Taken out of the map first, so that no report of a window going reaches the app now.
    while (!m_windows.empty()) {
        auto node = m_windows.extract(m_windows.begin());
        node.mapped()->gone = nullptr;
        node.mapped()->asks->watched = false; // an answer still on its way tells no one
        node.mapped()->native->destroy();
    }
}

bool Shell::create_window(WindowSpec const& spec, std::string_view page)
{
    if (Window* old = find(spec.label))
        old->native->destroy(); // erases it through its report
    auto owned = std::make_unique<Window>(*this, spec, page);
    owned->native = m_backend->make_window(spec, m_bridge, *owned);
    if (!owned->native)
        return false;
    Window& window = *owned;
    m_windows.emplace(window.label, std::move(owned));
    if (!spec.load_when_shown || spec.visible_at_start)
        load_page(window);
    if (spec.visible_at_start) {
        if (spec.focus_on_show)
            window.native->focus();
        else
            window.native->show(ShowMode::Unfocused);
    }
    return true;
}

bool Shell::has_window(std::string_view label) const { return find(label) != nullptr; }

NativeWindow* Shell::native_window(std::string_view label) const
{
    Window* window = find(label);
    return window == nullptr ? nullptr : window->native.get();
}

Shell::Window* Shell::find(std::string_view label) const
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

Shell::Window* Shell::find_load(std::uint64_t load_id) const
{
    if (load_id == 0)
        return nullptr;
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](auto const& entry) { return entry.second->load_id == load_id; });
    return it == m_windows.end() ? nullptr : it->second.get();
}

void Shell::load_page(Window& window)
{
    window.load_asked = true;
    window.page_lost = false;
    window.native->load(window.address);
}

void Shell::on_page_ready(std::uint64_t load_id)
{
    // The window may be gone, or showing another load, by the time the page answers.
    Window* window = find_load(load_id);
    if (window == nullptr)
        return;
    window->page_ready = true;
    // Taken out first: a script may start another load of this view.
    std::vector<PageCall> calls = std::move(window->waiting);
    window->waiting.clear();
    for (PageCall& call : calls)
        run_when_ready(*window, std::move(call));
    if (Window* still = find_load(load_id); still != nullptr && still->waiting_to_show)
        wait_for_first_draw(still->id);
}

void Shell::run_when_ready(Window& window, PageCall call)
{
    if (!window.page_ready) {
        window.waiting.push_back(std::move(call));
        return;
    }
    if (!call.done) {
        window.native->run_script(call.source);
        return;
    }
    std::uint64_t const load = window.load_id;
    window.native->call_async(call.source, [this, load, done = std::move(call.done)](bool answered_true) {
        if (find_load(load) != nullptr)
            done(answered_true);
    });
}

void Shell::on_web_process_ended(Window& window)
{
    window.lost_page_was_ready = window.page_ready;
    window.page_lost = true;
    window.page_ready = false;
    // Whatever the dead page was still to answer or run belongs to it.
    window.load_id = next_load_id();
    window.waiting.clear();
    // The views sharing the process hear of it one after another: the app is told once all of
    // them know, so that nothing it does next leans on a page that is gone too.
    m_backend->when_idle([this, id = window.id] { tell_page_lost(id); });
}

void Shell::tell_page_lost(std::uint64_t window_id)
{
    Window* lost = find_id(window_id);
    if (lost == nullptr || !lost->page_lost)
        return;
    Window& window = *lost;
    bool const was_ready = window.lost_page_was_ready;
    if (!m_page_lost_handler) {
        if (was_ready)
            load_page(window);
        return;
    }
    std::string const label = window.label; // the handler may close the window
    m_page_lost_handler(label, was_ready);
}

void Shell::bring_front_window_back(Window const& other)
{
    for (auto const& [label, w] : m_windows) {
        if (w.get() == &other || !w->spec.keeps_front || w->unseen || !w->native->is_shown())
            continue;
        // Once the other window's own requests (raise, focus) have gone out: the desktop
        // handles them in order, so this window ends up in front.
        m_backend->when_idle([this, id = w->id] {
            for (auto const& [name, front] : m_windows) {
                if (front->id == id && !front->unseen && front->native->is_shown())
                    front->native->focus();
            }
        });
        return;
    }
}

void Shell::on_destroyed(Window& window)
{
    if (window.gone)
        m_backend->when_idle(std::move(window.gone));
    auto it = m_windows.find(window.label);
    if (it != m_windows.end() && it->second.get() == &window)
        m_windows.erase(it); // and with it the window's record
}

void Shell::bring_into_sight(Window& window)
{
    if (!window.unseen)
        return;
    window.unseen = false;
    window.native->reveal();
}

Shell::Window* Shell::find_id(std::uint64_t window_id) const
{
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](auto const& entry) { return entry.second->id == window_id; });
    return it == m_windows.end() ? nullptr : it->second.get();
}

bool Shell::show_once_drawn(Window& window, ShowMode mode, bool focus)
{
    if (window.waiting_to_show) {
        // The latest request decides how it shows; the keyboard, once asked for, stays asked.
        window.show_mode = mode;
        window.focus_asked = window.focus_asked || focus;
        return true;
    }
    if (window.drawn_once || !window.spec.load_when_shown || window.page_ready || window.native->is_shown())
        return false;
    window.waiting_to_show = true;
    window.show_mode = mode;
    window.focus_asked = focus;
    // Its page loads as it goes up unseen.
    window.unseen = true;
    window.native->show(ShowMode::Unseen);
    if (!window.load_asked)
        load_page(window);
    window.asks->watched = true;
    std::uint64_t const id = window.id;
    m_backend->after(k_first_draw_limit, [this, id] { show_drawn(id); });
    return true;
}

// Called again once the page is ready, and once its last answer owed has gone out.
void Shell::wait_for_first_draw(std::uint64_t window_id)
{
    Window* window = find_id(window_id);
    if (window == nullptr || !window->waiting_to_show || window->painting_asked || !window->page_ready
        || window->asks->unanswered > 0)
        return;
    window->painting_asked = true;
    call_when_ready(window->label, k_await_paint, [this, window_id](bool) { show_drawn(window_id); });
}

void Shell::show_drawn(std::uint64_t window_id)
{
    Window* window = find_id(window_id);
    if (window == nullptr || !window->waiting_to_show)
        return;
    window->waiting_to_show = false;
    window->asks->watched = false;
    window->drawn_once = true;
    bring_up(*window, window->show_mode, window->focus_asked);
}

void Shell::bring_up(Window& window, ShowMode mode, bool focus)
{
    bring_into_sight(window);
    if (window.headline) {
        window.headline = false;
        window.native->hide_headline();
    }
    if (focus)
        window.native->focus();
    else
        window.native->show(mode);
}

void Shell::show(std::string_view label, ShowMode mode, bool focus)
{
    Window* window = find(label);
    if (window != nullptr && !show_once_drawn(*window, mode, focus))
        bring_up(*window, mode, focus);
}

void Shell::show_window(std::string_view label) { show(label, ShowMode::Focused, false); }

void Shell::show_headline(std::string_view label, std::string const& headline, bool escape_closes)
{
    Window* window = find(label);
    if (window == nullptr || (window->native->is_shown() && !window->unseen && !window->headline))
        return;
    window->headline = true;
    window->headline_escape_closes = escape_closes;
    window->native->show_headline(headline);
    bring_into_sight(*window);
    window->native->show(ShowMode::Focused);
    if (!window->load_asked)
        load_page(*window);
}

bool Shell::headline_shown(std::string_view label) const
{
    Window const* window = find(label);
    return window != nullptr && window->headline;
}

void Shell::show_window_unfocused(std::string_view label) { show(label, ShowMode::Unfocused, false); }

void Shell::show_window_unseen(std::string_view label)
{
    Window* window = find(label);
    if (window == nullptr || window->native->is_shown())
        return;
    window->unseen = true;
    window->native->show(ShowMode::Unseen);
}

void Shell::hide_window(std::string_view label)
{
    if (Window* window = find(label))
        window->native->hide();
}

void Shell::focus_window(std::string_view label) { show(label, ShowMode::Focused, true); }

bool Shell::rename_window(std::string_view label, std::string_view new_label, std::string_view page)
{
    auto it = m_windows.find(label);
    if (it == m_windows.end() || m_windows.contains(new_label))
        return false;
    std::unique_ptr<Window> window = std::move(it->second);
    m_windows.erase(it);
    window->label = std::string(new_label);
    window->address = app_address(page);
    std::string key = window->label;
    m_windows.emplace(std::move(key), std::move(window));
    return true;
}

bool Shell::visible(std::string_view label) const
{
    Window const* window = find(label);
    return window != nullptr && !window->unseen && window->native->is_shown();
}

void Shell::set_gone_handler(std::string_view label, std::function<void()> work)
{
    if (Window* window = find(label))
        window->gone = std::move(work);
}

void Shell::close_window(std::string_view label)
{
    Window* window = find(label);
    if (window == nullptr)
        return;
    std::string const name = window->label;
    if (m_close_handler && m_close_handler(name))
        return;
    // The handler may have closed it already.
    if (Window* still = find(name))
        still->native->destroy();
}

void Shell::move_window(std::string_view label, PhysicalPoint place)
{
    if (Window* window = find(label))
        window->native->move(place);
}

std::optional<MonitorArea> Shell::current_monitor(std::string_view label) const
{
    Window const* window = find(label);
    return window == nullptr ? std::nullopt : window->native->monitor();
}

std::vector<MonitorArea> Shell::monitors() const { return m_backend->monitors(); }

void Shell::evaluate_script(std::string_view label, std::string const& script)
{
    if (Window* window = find(label))
        window->native->run_script(script);
}

bool Shell::page_ready(std::string_view label) const
{
    Window const* window = find(label);
    return window != nullptr && window->page_ready;
}

void Shell::evaluate_script_when_ready(std::string_view label, std::string script)
{
    if (Window* window = find(label))
        run_when_ready(*window, PageCall { std::move(script), {} });
}

void Shell::call_when_ready(std::string_view label, std::string body, ScriptDone done)
{
    if (Window* window = find(label))
        run_when_ready(*window, PageCall { std::move(body), std::move(done) });
}

bool Shell::page_lost(std::string_view label) const
{
    Window const* window = find(label);
    return window != nullptr && window->page_lost;
}

void Shell::reload_page(std::string_view label)
{
    if (Window* window = find(label))
        load_page(*window);
}

void Shell::end_web_process(std::string_view label)
{
    if (Window* window = find(label))
        window->native->end_web_process();
}

std::string Shell::page_address(std::string_view label) const
{
    Window const* window = find(label);
    return window == nullptr ? std::string() : window->address;
}

}
