#pragma once

// The poller's passes on the recording backend: a guard engine answers through the guard's own
// status writer, the desktop's readings and the clock are the test's, and the windows, tray icon
// and notifications are recorded. Runs on the test's thread, which is the shell's main thread.

#include "app/desktop/poller.h"
#include "app/desktop/poller_pictures.h"
#include "app/desktop/tray_handlers.h"
#include "app/guard_link/guard_client.h"
#include "core/engine/clock_reading.h"
#include "core/engine/status.h"
#include "tests/app/desktop/recording_shell.h"
#include "tests/app/desktop/system_stand_ins.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace dorv::app::test {

using namespace std::chrono_literals;
using wintest::FakeWindow;

inline constexpr u64 k_t = 1714550400000;
// The same moment on the clock since the system's start, which the guard names its run by and
// the app's start is read on.
inline constexpr u64 k_up = 86400000;

struct RecordingTray final : TrayIcon {
    std::vector<std::string> tooltips;
    std::vector<RgbaImage> pictures;
    void set_tooltip(std::string const& text) override { tooltips.push_back(text); }
    void set_picture(RgbaImage const& picture) override { pictures.push_back(picture); }
};

inline std::vector<std::uint8_t> picture_of(TrayState state) { return bytes_of_picture(tray_picture_png(state)); }

class PollerPasses : public RecordingShellTest {
protected:
    PollerPasses()
    {
        shell().add_tray_icon(std::string(k_tray_id), tray);
        context().default_window_icon = RgbaImage { 1, 1, { 1, 2, 3, 4 } };
        Saved& saved = guard.saved;
        saved.bank.day = "2024-05-01";
        saved.bank.bank_ms = 900000;
        saved.prefs.seal_style = SealStyle::Card;
        set_clock(guard, 60, 0);
        now = m_start + 10s;
        poller_started(10s);
    }

    // The poller started `ago` before now, on the steady clock; the app `ago` and
    // `app_before_poller` before now on the clock since boot (at k_up).
    void poller_started(std::chrono::steady_clock::duration ago, std::chrono::milliseconds app_before_poller = {})
    {
        state.started = now - ago;
        state.app_started = k_up - static_cast<u64>((std::chrono::duration_cast<std::chrono::milliseconds>(ago) + app_before_poller).count());
    }

    // One pass, as the poller thread makes it.
    void pass() { poll_once(AppHandle(shell()), state, desktop, exchange, now); }

    // The clock: the time since the poller started.
    void at(std::chrono::steady_clock::duration since_start) { now = m_start + since_start; }

    FakeWindow* native(std::string_view label) { return recorded(label); }

    // The guard as the passes find it, and its wall clock, which the user or a time sync may set.
    Engine guard = new_engine(Saved {});
    u64 wall { k_t };
    bool guard_down { false };
    bool answer_too_large { false };
    // The requests sent, as written.
    std::vector<std::string> requests;

    // The desktop as the passes read it.
    std::optional<std::uint32_t> front_pid { 4242 };
    std::vector<std::uint32_t> visible_pids { 4242, 17 };
    std::uint32_t idle_ms { 1500 };
    // The second reading of a pass, when it differs from the first (the user came back).
    std::optional<std::uint32_t> idle_ms_later;
    int idle_readings { 0 };
    DesktopReadings desktop {
        .foreground_pid = [this] { return front_pid; },
        .visible_pids = [this] { return visible_pids; },
        .idle_ms = [this] { return ++idle_readings % 2 == 0 && idle_ms_later ? *idle_ms_later : idle_ms; },
    };

    GuardExchange exchange = [this](json::Value const& request) -> Result<json::Value> {
        requests.push_back(json::write_compact(request));
        if (guard_down)
            return Result<json::Value>::failure(std::string(k_guard_not_running));
        json::Value const* since = request.find("since");
        if (since == nullptr)
            return json::Value();
        if (answer_too_large)
            return Result<json::Value>::failure(std::string(k_reply_too_large));
        return status_reply(guard, since->as_uint(), wall, 0);
    };

    std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
    PollerState state;
    std::chrono::steady_clock::time_point now;

private:
    // Any point will do: the clock is never read.
    std::chrono::steady_clock::time_point const m_start { std::chrono::hours(1000) };
};


}
