// The poller's decisions on the guard's status answers: requests, events, notifications,
// tooltip, away question, countdown and tray state. Snapshots are written as JSON text so
// odd shapes (missing, null, wrong types) read as they would from the wire.

#include "app/guard_link/poller_logic.h"

#include <gtest/gtest.h>

namespace dorv::app {
namespace {

json::Value parse(std::string_view text)
{
    Result<json::Value> parsed = json::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? parsed.value() : json::Value();
}

Result<json::Value> answer(std::string_view text) { return parse(text); }

Result<json::Value> failed() { return Result<json::Value>::failure("guard-not-running"); }

// A state that has seen an answer already, so events are acted on.
PollerState seen(std::uint64_t seq = 3)
{
    PollerState state;
    state.last_seq = seq;
    state.last_corner = "topRight";
    return state;
}

TEST(PollerRequests, ReportCarriesProbeValuesInWireForm)
{
    EXPECT_EQ(json::write_compact(report_request(4242u, { 4242u, 1312u }, 1830)),
        R"({"frontPid":4242,"idleMs":1830,"type":"report","visiblePids":[4242,1312]})");
    EXPECT_EQ(json::write_compact(report_request(std::nullopt, {}, 0)),
        R"({"frontPid":null,"idleMs":0,"type":"report","visiblePids":[]})");
}

TEST(PollerRequests, StatusAsksFromLastSeqOrNothingBeforeFirstAnswer)
{
    PollerState state;
    EXPECT_EQ(json::write_compact(status_request(state)), R"({"since":18446744073709551615,"type":"status"})");
    state.last_seq = 0;
    EXPECT_EQ(json::write_compact(status_request(state)), R"({"since":0,"type":"status"})");
    state.last_seq = 17;
    EXPECT_EQ(json::write_compact(status_request(state)), R"({"since":17,"type":"status"})");
}

TEST(PollerEvents, ReadAllOrNothing)
{
    json::Value const good = parse(R"([{"type":"sealed","app":"Steam","extra":1},
        {"app":"Discord","leftMs":60000,"type":"warning"},{"type":"ended","app":"Steam"},{"type":"unsealed","app":"X"}])");
    auto const events = read_events(&good);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].type, GuardEvent::Type::Warning);
    EXPECT_EQ(events[1].app, "Discord");
    EXPECT_EQ(events[1].left_ms, 60000u);

    // One bad element spoils the batch.
    for (std::string_view bad : {
             R"([{"type":"sealed","app":"A"},{"type":"opened","app":"B"}])",
             R"([{"type":"sealed","app":"A"},{"type":"warning","app":"B"}])",
             R"([{"type":"sealed","app":"A"},{"type":"warning","app":"B","leftMs":-1}])",
             R"([{"type":"sealed","app":"A"},{"type":"warning","app":"B","leftMs":1.5}])",
             R"([{"type":"sealed","app":"A"},{"type":"sealed","app":5}])",
             R"([{"type":"sealed","app":"A"},{"type":"sealed"}])",
             R"([{"type":"sealed","app":"A"},"sealed"])",
             R"({"type":"sealed","app":"A"})",
         })
    {
        json::Value const batch = parse(bad);
        EXPECT_TRUE(read_events(&batch).empty()) << bad;
    }
    EXPECT_TRUE(read_events(nullptr).empty());
}

TEST(PollerTexts, WarningRoundsMinutesUp)
{
    EXPECT_EQ(warning_text("Steam", 60000), "Steam closes in 1 minute.");
    EXPECT_EQ(warning_text("Steam", 60001), "Steam closes in 2 minutes.");
    EXPECT_EQ(warning_text("Steam", 0), "Steam closes in 0 minutes.");
    EXPECT_EQ(warning_text("Steam", 1), "Steam closes in 1 minute.");
    EXPECT_EQ(warning_text("Steam", 18446744073709551615ull), "Steam closes in 307445734561826 minutes.");
    EXPECT_EQ(unsealed_text("Epic Games"), "Epic Games is unsealed.");
}

TEST(PollerTexts, BankTooltipFloorsMinutesAndFallsBackToZero)
{
    struct Case {
        char const* snapshot;
        char const* tooltip;
    } const cases[] = {
        { R"({"bankMs":59999})", "Dorv: 0 min in the bank" },
        { R"({"bankMs":60000})", "Dorv: 1 min in the bank" },
        { R"({"bankMs":7199999})", "Dorv: 119 min in the bank" },
        { R"({})", "Dorv: 0 min in the bank" },
        { R"({"bankMs":-60000})", "Dorv: 0 min in the bank" },
        { R"({"bankMs":600000.0})", "Dorv: 0 min in the bank" },
        { R"({"bankMs":"600000"})", "Dorv: 0 min in the bank" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(bank_tooltip(parse(c.snapshot).find("bankMs")), c.tooltip) << c.snapshot;
}

TEST(PollerPass, GuardDownKeepsStateAndClosesCountdown)
{
    PollerState state = seen(9);
    state.asked_away_from = 1000;
    state.last_corner = "bottomLeft";
    PassPlan const plan = plan_pass(state, failed());
    EXPECT_TRUE(plan.guard_down);
    EXPECT_EQ(plan.tooltip, "Dorv: Dorv Guard isn't running");
    EXPECT_TRUE(plan.events.empty());
    EXPECT_FALSE(plan.ask_away);
    EXPECT_EQ(plan.timer, (TimerCall { false, "bottomLeft", false }));
    EXPECT_EQ(state.last_seq, 9u);
    EXPECT_EQ(state.asked_away_from, 1000u);
    EXPECT_EQ(state.last_corner, "bottomLeft");
    EXPECT_EQ(choose_tray_state(plan.guard_down, 0, plan.snapshot), TrayState::GuardDown);
}

TEST(PollerPass, AnAnswerTooLargeToReadSaysSoAndChangesNothing)
{
    PollerState state = seen(9);
    state.asked_away_from = 1000;
    state.last_corner = "bottomLeft";
    state.tray_state = TrayState::WorkInFront;
    Result<json::Value> const too_large = Result<json::Value>::failure("Dorv Guard's answer was too large to read.");
    PassPlan const first = plan_pass(state, too_large);
    EXPECT_FALSE(first.guard_down) << "the guard answered: it is not down";
    EXPECT_TRUE(first.answer_unread);
    EXPECT_EQ(first.tooltip, "Dorv: Dorv Guard's answer was too large to read");
    EXPECT_EQ(first.log_line, "dorv: Dorv Guard's answer was too large to read. It is asked again every second.");
    EXPECT_TRUE(first.events.empty());
    EXPECT_FALSE(first.ask_away);
    EXPECT_EQ(state.last_seq, 9u) << "the same events are asked for again";
    EXPECT_EQ(state.asked_away_from, 1000u);
    EXPECT_EQ(state.last_corner, "bottomLeft");
    EXPECT_EQ(state.tray_state, TrayState::WorkInFront);

    // Said once in the log while it lasts, and again after a readable answer.
    EXPECT_EQ(plan_pass(state, too_large).log_line, "");
    EXPECT_FALSE(plan_pass(state, answer(R"({"seq":9,"snapshot":{"bankMs":600000}})")).answer_unread);
    EXPECT_NE(plan_pass(state, too_large).log_line, "");
    EXPECT_TRUE(plan_pass(state, failed()).guard_down);
    EXPECT_NE(plan_pass(state, too_large).log_line, "");
}

TEST(PollerPass, FirstAnswerDropsEventsAndTakesSeq)
{
    PollerState state;
    PassPlan const plan = plan_pass(state,
        answer(R"({"seq":7,"events":[{"type":"sealed","app":"Steam"},{"type":"warning","app":"A","leftMs":5}],
                   "snapshot":{"bankMs":600000}})"));
    EXPECT_TRUE(plan.events.empty());
    EXPECT_EQ(state.last_seq, 7u);
    EXPECT_EQ(plan.tooltip, "Dorv: 10 min in the bank");
    // The first successful pass always moves the countdown to its corner.
    EXPECT_EQ(plan.timer, (TimerCall { false, "topRight", true }));
    EXPECT_EQ(state.last_corner, "topRight");

    // With no seq in that answer the next pass still counts as the first.
    PollerState blank;
    plan_pass(blank, answer(R"({"events":[],"snapshot":{}})"));
    EXPECT_FALSE(blank.last_seq.has_value());
    EXPECT_TRUE(plan_pass(blank, answer(R"({"events":[{"type":"sealed","app":"A"}]})")).events.empty());
}

// Which answers come from a run of the guard whose events are all new to the app: another run
// than the last answer's, numbers below the last seen, or at the first answer a run that began
// after the app (or, when the first passes failed, within k_started_with_app before it). Both
// starts are on the clock since the system's start.
TEST(PollerPass, AWholeRunIsNewAfterARestartOrAStartAfterTheApp)
{
    struct Case {
        char const* name;
        std::optional<std::uint64_t> last_seq;
        std::optional<std::uint64_t> run; // of the last answer
        bool unanswered;                  // passes failed before this answer
        char const* answer;
        std::optional<std::uint64_t> app_started;
        bool whole_run;
    } const cases[] = {
        { "first, no run said", {}, {}, true, R"({"seq":4})", 5000, false },
        { "first, guard younger than the app", {}, {}, false, R"({"seq":4,"startedAfterBootMs":5000})", 5000, true },
        { "first, guard older than the app", {}, {}, false, R"({"seq":4,"startedAfterBootMs":5000})", 5001, false },
        { "first after failures, guard started just before", {}, {}, true, R"({"seq":4,"startedAfterBootMs":5000})", 15000, true },
        { "first after failures, guard older by more", {}, {}, true, R"({"seq":4,"startedAfterBootMs":5000})", 15001, false },
        { "first after failures, guard long running", {}, {}, true, R"({"seq":4,"startedAfterBootMs":5000})", 3603000, false },
        { "first, odd run", {}, {}, true, R"({"seq":4,"startedAfterBootMs":-1})", 0, false },
        { "first, the app's start unknown", {}, {}, true, R"({"seq":4,"startedAfterBootMs":5000})", {}, false },
        { "first, a key of another clock", {}, {}, false, R"({"seq":4,"startedAt":9000})", 5000, false },
        { "same run", 3, 5000, true, R"({"seq":5,"startedAfterBootMs":5000})", 60000, false },
        { "another run, more events", 3, 5000, false, R"({"seq":5,"startedAfterBootMs":9000})", 60000, true },
        { "another run, long running", 3, 5000, true, R"({"seq":5,"startedAfterBootMs":9000})", 3600000, true },
        { "another run, the app's start unknown", 3, 5000, false, R"({"seq":5,"startedAfterBootMs":9000})", {}, true },
        { "numbers below the last seen", 3, {}, false, R"({"seq":1})", 60000, true },
        { "numbers below, same run said", 3, 5000, false, R"({"seq":1,"startedAfterBootMs":5000})", 60000, true },
        { "no run said before", 3, {}, true, R"({"seq":5,"startedAfterBootMs":9000})", 0, false },
    };
    for (Case const& c : cases) {
        PollerState state;
        state.last_seq = c.last_seq;
        state.guard_run = c.run;
        state.unanswered = c.unanswered;
        state.app_started = c.app_started;
        json::Value const data = parse(c.answer);
        EXPECT_EQ(whole_run_is_new(state, data), c.whole_run) << c.name;
        EXPECT_EQ(ask_for_whole_run(state, data), c.whole_run) << c.name;
        // Asked from the first number already: nothing to ask again.
        if (c.last_seq) {
            state.last_seq = 0;
            EXPECT_FALSE(ask_for_whole_run(state, data)) << c.name;
        }
    }
    EXPECT_FALSE(ask_for_whole_run(PollerState {}, failed()));
    EXPECT_EQ(json::write_compact(whole_run_request()), R"({"since":0,"type":"status"})");
}

// The app started again after a fault carries on from the place the start before it left: the
// guard's run it last heard (5000) and the last event it saw (3). A guard that kept its events
// numbered 1 to `last` answers each question with those after the number asked from. The
// restarted app started at 60000 on the clock since boot.
TEST(PollerPass, APlaceCarriedOverActsOnTheEventsAfterItOnceAndOtherRunsByTheUsualRules)
{
    struct Case {
        char const* name;
        std::uint64_t run;     // of the guard that answers
        std::uint64_t last;    // its last event's number
        bool unanswered;       // the restarted app's passes failed before this answer
        bool says_run { true };
        std::vector<std::string> acted_on; // the apps whose events are acted on, in order
    } const cases[] = {
        { "same run, events after the place", 5000, 5, false, true, { "E4", "E5" } },
        { "same run, after failed passes", 5000, 5, true, true, { "E4", "E5" } },
        { "same run, nothing new", 5000, 3, false, true, {} },
        { "another run, younger than the restarted app", 90000, 2, false, true, { "E1", "E2" } },
        { "another run, younger, more events than the place", 90000, 6, false, true, { "E1", "E2", "E3", "E4", "E5", "E6" } },
        { "another run, older than the restarted app", 50000, 6, false, true, {} },
        { "another run, older, answering after failed passes", 50000, 2, true, true, { "E1", "E2" } },
        { "another run, long running", 1000, 6, true, true, {} },
        { "no run said", 5000, 5, false, false, {} },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const status = [&c](json::Value const& request) {
            std::uint64_t const since = request.find("since")->as_uint();
            std::string events;
            for (std::uint64_t seq = since + 1; seq <= c.last && since < c.last; ++seq)
                events += std::string(events.empty() ? "" : ",") + R"({"type":"sealed","app":"E)" + std::to_string(seq) + R"("})";
            std::string text = R"({"events":[)" + events + R"(],"seq":)" + std::to_string(c.last);
            if (c.says_run)
                text += R"(,"startedAfterBootMs":)" + std::to_string(c.run);
            return answer(text + "}");
        };
        PollerState state;
        state.app_started = 60000;
        state.unanswered = c.unanswered;
        carry_on_from(state, PollerPlace { 5000, 3 });
        EXPECT_EQ(place_of(state), (PollerPlace { 5000, 3 }));
        EXPECT_EQ(json::write_compact(status_request(state)), R"({"since":3,"type":"status"})");
        // A pass as the poller makes it.
        auto const pass = [&] {
            Result<json::Value> got = status(status_request(state));
            if (ask_for_whole_run(state, got))
                got = status(whole_run_request());
            std::vector<std::string> apps;
            for (EventAction const& action : plan_pass(state, got).events)
                apps.push_back(std::get<OpenSeal>(action).app);
            return apps;
        };
        EXPECT_EQ(pass(), c.acted_on);
        EXPECT_EQ(state.last_seq, c.last);
        EXPECT_EQ(place_of(state), c.says_run ? std::optional<PollerPlace>(PollerPlace { c.run, c.last }) : std::nullopt);
        // Once: the next pass has nothing new.
        EXPECT_EQ(pass(), std::vector<std::string> {});
    }

    // The guard down at the restarted app's first pass: the place holds for the answer after.
    PollerState state;
    state.app_started = 60000;
    carry_on_from(state, PollerPlace { 5000, 3 });
    plan_pass(state, failed());
    EXPECT_EQ(place_of(state), (PollerPlace { 5000, 3 }));
    PassPlan const plan = plan_pass(state, answer(R"({"events":[{"type":"ended","app":"E4"}],"seq":4,"startedAfterBootMs":5000})"));
    EXPECT_EQ(plan.events, (std::vector<EventAction> { OpenSeal { "E4", true, false } }));
}

// The first answer from a run that began after the app: its events are acted on, and the run is
// kept to tell the next answers by.
TEST(PollerPass, FirstAnswerOfARunYoungerThanTheAppActsOnItsEvents)
{
    PollerState state;
    state.app_started = 2000;
    PassPlan const plan = plan_pass(state, answer(R"({"seq":1,"events":[{"type":"sealed","app":"Steam"}],"startedAfterBootMs":5000})"));
    EXPECT_EQ(plan.events, (std::vector<EventAction> { OpenSeal { "Steam", false, false } }));
    EXPECT_EQ(state.last_seq, 1u);
    EXPECT_EQ(state.guard_run, 5000u);
}

TEST(PollerPass, EventsBecomeSealsAndNotificationsInOrder)
{
    PollerState state = seen();
    PassPlan const plan = plan_pass(state, answer(R"({"seq":8,"events":[
        {"type":"sealed","app":"Steam"},{"type":"warning","app":"Discord","leftMs":120000},
        {"type":"sealed","app":"Steam"},{"type":"ended","app":"Roblox"},{"type":"unsealed","app":"Spotify"}],
        "snapshot":{"prefs":{"sealStyle":"card"}}})"));
    std::vector<EventAction> const expected {
        OpenSeal { "Steam", false, true },
        Notify { "Discord closes in 2 minutes." },
        OpenSeal { "Steam", false, true },
        OpenSeal { "Roblox", true, true },
        Notify { "Spotify is unsealed." },
    };
    EXPECT_EQ(plan.events, expected);
    EXPECT_EQ(state.last_seq, 8u);
}

TEST(PollerPass, SealStyleAndNotifyReadStrictly)
{
    struct Case {
        char const* prefs;
        bool card;
        bool notify;
    } const cases[] = {
        { R"({})", false, true },
        { R"({"sealStyle":"full","notify":true})", false, true },
        { R"({"sealStyle":"card","notify":false})", true, false },
        { R"({"sealStyle":"Card","notify":null})", false, true },
        { R"({"sealStyle":1,"notify":"false"})", false, true },
        { R"({"notify":0})", false, true },
    };
    for (Case const& c : cases) {
        PollerState state = seen();
        std::string const text = std::string(R"({"seq":4,"events":[{"type":"ended","app":"A"},{"type":"unsealed","app":"B"}],"snapshot":{"prefs":)") + c.prefs + "}}";
        PassPlan const plan = plan_pass(state, answer(text));
        std::vector<EventAction> expected { OpenSeal { "A", true, c.card } };
        if (c.notify)
            expected.emplace_back(Notify { "B is unsealed." });
        EXPECT_EQ(plan.events, expected) << c.prefs;
    }
}

TEST(PollerPass, SeqFollowsTheGuardEvenDownwardsAndSurvivesBadEvents)
{
    PollerState state = seen(40);
    PassPlan const plan = plan_pass(state, answer(R"({"seq":2,"events":[{"type":"sealed","app":"A"},{"type":"bogus"}]})"));
    EXPECT_TRUE(plan.events.empty());
    EXPECT_EQ(state.last_seq, 2u);

    for (std::string_view odd : { R"({"seq":-1})", R"({"seq":"5"})", R"({"seq":1.0})", R"({})", R"(null)", R"([1])" }) {
        PollerState kept = seen(40);
        plan_pass(kept, answer(odd));
        EXPECT_EQ(kept.last_seq, 40u) << odd;
    }
}

TEST(PollerPass, AwayQuestionOncePerAwayPeriod)
{
    PollerState state = seen();
    auto pass = [&](std::string_view away) {
        return plan_pass(state, answer(std::string(R"({"seq":3,"snapshot":{"away":)") + std::string(away) + "}}"));
    };
    // Still counting: countdown wanted, no question.
    PassPlan plan = pass(R"({"from":1000,"minutes":25,"countedMs":1499999})");
    EXPECT_FALSE(plan.ask_away);
    EXPECT_TRUE(plan.timer.show);
    // All counted: asked once, never again for the same period.
    EXPECT_TRUE(pass(R"({"from":1000,"minutes":25,"countedMs":1500000})").ask_away);
    EXPECT_EQ(state.asked_away_from, 1000u);
    EXPECT_FALSE(pass(R"({"from":1000,"minutes":25,"countedMs":1600000})").ask_away);
    // A later period is asked about again.
    EXPECT_TRUE(pass(R"({"from":9000,"minutes":5,"countedMs":300000})").ask_away);
    // Minutes missing: limit 0, so the question comes at once.
    EXPECT_TRUE(pass(R"({"from":12000,"countedMs":0})").ask_away);
    // The period gone: the answer it had stays remembered.
    plan = plan_pass(state, answer(R"({"seq":3,"snapshot":{"away":null,"visits":[]}})"));
    EXPECT_FALSE(plan.ask_away);
    EXPECT_FALSE(plan.timer.show);
    EXPECT_EQ(state.asked_away_from, 12000u);
}

TEST(PollerPass, CountdownWantedForAwayOrVisitsUnlessTurnedOff)
{
    struct Case {
        char const* snapshot;
        bool show;
    } const cases[] = {
        { R"({"visits":[]})", false },
        { R"({})", false },
        { R"({"visits":{}})", false },
        { R"({"visits":[{"app":"Steam"}]})", true },
        { R"({"visits":[{"app":"Steam"}],"prefs":{"timer":false}})", false },
        { R"({"visits":[{"app":"Steam"}],"prefs":{"timer":null}})", true },
        { R"({"visits":[{"app":"Steam"}],"prefs":{"timer":"false"}})", true },
        { R"({"away":{"from":1,"minutes":25,"countedMs":0},"visits":[]})", true },
        { R"({"away":{"from":1,"minutes":25,"countedMs":0},"prefs":{"timer":false}})", false },
        { R"({"away":7})", true },
    };
    for (Case const& c : cases) {
        PollerState state = seen();
        EXPECT_EQ(plan_pass(state, answer(std::string(R"({"seq":3,"snapshot":)") + c.snapshot + "}")).timer.show, c.show)
            << c.snapshot;
    }
}

TEST(PollerPass, CornerPassedOnUncheckedAndChangedOnlyAgainstLastSuccess)
{
    PollerState state;
    auto corner_pass = [&](std::string_view prefs) {
        return plan_pass(state, answer(std::string(R"({"seq":1,"snapshot":{"visits":[1],"prefs":)") + std::string(prefs) + "}}")).timer;
    };
    EXPECT_EQ(corner_pass(R"({})"), (TimerCall { true, "topRight", true }));
    EXPECT_EQ(corner_pass(R"({"timerCorner":"topRight"})"), (TimerCall { true, "topRight", false }));
    EXPECT_EQ(corner_pass(R"({"timerCorner":"bottomLeft"})"), (TimerCall { true, "bottomLeft", true }));
    // A failed pass between two successes does not count as a change.
    EXPECT_EQ(plan_pass(state, failed()).timer, (TimerCall { false, "bottomLeft", false }));
    EXPECT_EQ(corner_pass(R"({"timerCorner":"bottomLeft"})"), (TimerCall { true, "bottomLeft", false }));
    EXPECT_EQ(corner_pass(R"({"timerCorner":"TopLeft"})"), (TimerCall { true, "TopLeft", true }));
    EXPECT_EQ(corner_pass(R"({"timerCorner":""})"), (TimerCall { true, "", true }));
    EXPECT_EQ(corner_pass(R"({"timerCorner":5})"), (TimerCall { true, "topRight", true }));
}

TEST(PollerSealReady, LikelyInTheFirstMinutesAndNearTheEndOfARunningVisitOrAnAwayPeriod)
{
    using namespace std::chrono_literals;
    auto const later = k_start_up_watch + 1s;
    struct Case {
        std::chrono::steady_clock::duration since_start;
        char const* snapshot;
        bool likely;
    };
    Case const cases[] = {
        // The first minutes after start-up, whatever the guard says (or when it says nothing).
        { 0s, "null", true },
        { k_start_up_watch - 1s, R"({"bankMs":6000000,"visits":[]})", true },
        { later, "null", false },
        { later, R"({"bankMs":6000000,"visits":[]})", false },
        // A visit in its last minute and a half, or spending the bank's last minutes.
        { later, R"({"bankMs":6000000,"visits":[{"app":"Steam","leftMs":90000}]})", true },
        { later, R"({"bankMs":6000000,"visits":[{"app":"Steam","leftMs":90001}]})", false },
        { later, R"({"bankMs":6000000,"visits":[{"app":"Steam","leftMs":600000},{"app":"Dota","leftMs":5000}]})", true },
        { later, R"({"bankMs":299999,"visits":[{"app":"Steam"}]})", true },
        { later, R"({"bankMs":299999,"visits":[]})", false },
        // Emergency minutes spend nothing of the bank: only their own end counts.
        { later, R"({"bankMs":299999,"visits":[{"app":"Steam","pocket":true,"leftMs":600000}]})", false },
        { later, R"({"bankMs":299999,"visits":[{"app":"Steam","pocket":true,"leftMs":90000}]})", true },
        { later, R"({"bankMs":299999,"visits":[{"app":"Steam","pocket":false,"leftMs":299999}]})", true },
        // A visit whose time is paused (its program neither in front nor in sight) ends no sooner.
        { later, R"({"bankMs":299999,"playing":[],"visits":[{"app":"Steam","leftMs":299999}]})", false },
        { later, R"({"bankMs":6000000,"playing":["Dota"],"visits":[{"app":"Steam","leftMs":5000}]})", false },
        { later, R"({"bankMs":6000000,"playing":["Steam"],"visits":[{"app":"Steam","leftMs":5000}]})", true },
        { later, R"({"bankMs":299999,"playing":["Steam"],"visits":[{"app":"Steam","leftMs":299999}]})", true },
        { later, R"({"visits":[{"app":"Steam","leftMs":"5000"}]})", false },
        // An away period about to count all its minutes; one that has, waits for its question.
        { later, R"({"away":{"from":1000,"minutes":5,"countedMs":210000}})", true },
        { later, R"({"away":{"from":1000,"minutes":5,"countedMs":209999}})", false },
        { later, R"({"away":{"from":1000,"minutes":5,"countedMs":300000}})", true },
        { later, R"({"away":null})", false },
        // With the seal style "card" a program's seal is a card, never the full-screen window
        // kept ready; the away question is full screen in every look.
        { 0s, R"({"prefs":{"sealStyle":"card"}})", false },
        { 0s, R"({"prefs":{"sealStyle":"full"}})", true },
        { later, R"({"prefs":{"sealStyle":"card"},"bankMs":6000000,"visits":[{"app":"Steam","leftMs":5000}]})", false },
        { later, R"({"prefs":{"sealStyle":"card"},"bankMs":299999,"visits":[{"app":"Steam","leftMs":299999}]})", false },
        { later, R"({"prefs":{"sealStyle":"card"},"away":{"from":1000,"minutes":5,"countedMs":210000}})", true },
    };
    for (Case const& c : cases)
        EXPECT_EQ(seal_likely(c.since_start, parse(c.snapshot)), c.likely) << c.snapshot;
}

TEST(PollerTray, StateTestsInOrder)
{
    struct Case {
        std::uint64_t idle;
        char const* snapshot;
        TrayState state;
    } const cases[] = {
        { 60000, R"({"bankMs":300000})", TrayState::Normal },
        { 60001, R"({"bankMs":300000,"front":{"app":"Steam","list":"sealed"}})", TrayState::Idle },
        { 0, R"({"bankMs":0,"front":{"app":"Code","list":"work"}})", TrayState::WorkInFront },
        { 0, R"({"bankMs":0,"front":{"app":"Steam","list":"sealed"}})", TrayState::SealedInFront },
        { 0, R"({"bankMs":299999,"front":null})", TrayState::BankLow },
        { 0, R"({"front":{"list":"Work"}})", TrayState::BankLow },
        { 0, R"({"bankMs":-5})", TrayState::BankLow },
        { 0, R"({"bankMs":"900000"})", TrayState::BankLow },
        { 0, R"({"bankMs":300000,"front":{"list":"other"}})", TrayState::Normal },
    };
    for (Case const& c : cases)
        EXPECT_EQ(choose_tray_state(false, c.idle, parse(c.snapshot)), c.state) << c.snapshot;
    EXPECT_EQ(choose_tray_state(false, 0, json::Value()), TrayState::BankLow);
}

// A second reading of the idle time is taken only where it could say idle: the first was past
// the mark already, or the time since could have carried it past.
TEST(PollerTray, IdleTimeIsReadAgainOnlyWhenItMayHavePassedTheMark)
{
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    struct Case {
        std::uint64_t idle;
        std::chrono::steady_clock::duration since;
        bool again;
    } const cases[] = {
        { 1500, milliseconds(30), false },
        { 0, milliseconds(60000), false },
        { 0, milliseconds(60001), true },
        { 59990, milliseconds(10), false },
        { 59990, microseconds(10001), true }, // a part of a millisecond counts as a whole one
        { 60000, std::chrono::steady_clock::duration::zero(), false },
        { 60001, std::chrono::steady_clock::duration::zero(), true },
        { 120000, milliseconds(5), true },
        { 1500, milliseconds(-5), false },
    };
    for (Case const& c : cases)
        EXPECT_EQ(may_be_idle_by_now(c.idle, c.since), c.again) << c.idle << " ms, then " << c.since.count();
}

TEST(PollerTray, PictureChangesOnlyWhenStateDoes)
{
    PollerState state;
    EXPECT_EQ(tray_change(state, TrayState::Normal), std::nullopt);
    EXPECT_EQ(tray_change(state, TrayState::GuardDown), TrayState::GuardDown);
    // Stored even when the picture could not be set: not tried again.
    EXPECT_EQ(tray_change(state, TrayState::GuardDown), std::nullopt);
    EXPECT_EQ(tray_change(state, TrayState::Normal), TrayState::Normal);
}

}
}
