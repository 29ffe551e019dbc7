// The poller reading the status answer that the guard's own writer writes: every field the
// poller uses is set to a value its fallback would not give, so a key the writer spells
// otherwise than the reader shows as a wrong decision here.

#include "app/guard_link/poller_logic.h"

#include "core/apps/rules.h"
#include "core/engine/clock_reading.h"
#include "core/engine/status.h"

#include <gtest/gtest.h>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;

constexpr u64 k_t = 1714550400000;

// A guard with the sealed program "Game" in front and open, on the card seal window, with
// notifications and the countdown off and the countdown in the bottom-left corner.
Engine guard_engine()
{
    Engine engine = new_engine(Saved {});
    Saved& s = engine.saved;
    s.bank.day = "2024-05-01";
    s.bank.bank_ms = 900000;
    s.sealed = { app_rule("Game", { "game.exe" }), app_rule("Movie", { "movie.exe" }) };
    s.prefs.seal_style = SealStyle::Card;
    s.prefs.notify = false;
    s.prefs.timer_corner = TimerCorner::BottomLeft;
    engine.report = ForegroundReport { "Game.exe", { "game.exe" }, 0, k_t };
    engine.event_log.emplace_back(1, Event { EventType::Sealed, "Game", 0 });
    engine.event_log.emplace_back(2, Event { EventType::Warning, "Game", 5000 });
    engine.event_log.emplace_back(3, Event { EventType::Ended, "Movie", 0 });
    engine.event_log.emplace_back(4, Event { EventType::Unsealed, "Movie", 0 });
    engine.next_seq = 5;
    set_clock(engine, 60, 0);
    return engine;
}

Result<json::Value> answer_of(Engine const& engine) { return status_reply(engine, 0, k_t, 0); }

TEST(PollerReadsTheGuard, EventsSettingsBankAndFront)
{
    Engine engine = guard_engine();
    // One minute left of a limited visit: a seal window is likely soon.
    engine.saved.visits = { Visit { "Game", false, 120000, 60000, false, k_t } };
    engine.playing = { "Game" }; // in front, so its time runs

    PollerState state;
    state.last_seq = 0;
    PassPlan const plan = plan_pass(state, answer_of(engine));
    EXPECT_EQ(state.last_seq, 4u);
    // Notifications are off: the warning and the unsealing say nothing.
    EXPECT_EQ(plan.events, (std::vector<EventAction> { OpenSeal { "Game", false, true }, OpenSeal { "Movie", true, true } }));
    EXPECT_EQ(plan.tooltip, "Dorv: 15 min in the bank");
    EXPECT_EQ(plan.timer, (TimerCall { true, "bottomLeft", true }));
    EXPECT_FALSE(plan.ask_away);
    // Its seal would come as a card: no full-screen window is kept ready for it; in the full look it is.
    EXPECT_FALSE(seal_likely(10min, plan.snapshot));
    EXPECT_EQ(choose_tray_state(false, 0, plan.snapshot), TrayState::SealedInFront);
    engine.saved.prefs.seal_style = SealStyle::Full;
    EXPECT_TRUE(seal_likely(10min, plan_pass(state, answer_of(engine)).snapshot));
    engine.saved.prefs.seal_style = SealStyle::Card;

    // The same guard with its visit far from its end and nothing in front: the bank decides.
    engine.saved.visits = { Visit { "Game", false, std::nullopt, 60000, false, k_t } };
    engine.report.reset();
    PassPlan const calm = plan_pass(state, answer_of(engine));
    EXPECT_FALSE(seal_likely(10min, calm.snapshot));
    EXPECT_EQ(choose_tray_state(false, 0, calm.snapshot), TrayState::Normal);
}

TEST(PollerReadsTheGuard, AwayPeriods)
{
    struct Case {
        char const* what;
        Away away;
        bool ask;
        bool likely;
    } const cases[] = {
        { "used up", Away { k_t - 3600000, 30, 1800000 }, true, true },
        { "far from its end", Away { k_t - 60000, 30, 60000 }, false, false },
    };
    for (auto const& c : cases) {
        Engine engine = guard_engine();
        engine.saved.prefs.timer = false;
        engine.saved.away = c.away;
        PollerState state;
        state.last_seq = 4;
        PassPlan const plan = plan_pass(state, answer_of(engine));
        EXPECT_EQ(plan.ask_away, c.ask) << c.what;
        EXPECT_EQ(state.asked_away_from, c.ask ? std::optional<u64>(c.away.from) : std::nullopt) << c.what;
        EXPECT_EQ(seal_likely(10min, plan.snapshot), c.likely) << c.what;
        // The countdown is wanted for the away period, but switched off.
        EXPECT_EQ(plan.timer, (TimerCall { false, "bottomLeft", true })) << c.what;
    }
}

}
}
