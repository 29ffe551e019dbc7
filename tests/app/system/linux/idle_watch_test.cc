#include "app/system/linux/idle_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;
using Alarm = IdleWatch::Alarm;

class IdleWatchTest : public ::testing::Test {
protected:
    IdleWatch::Clock::time_point const start {};
    IdleWatch watch { true };

    // Away a while: the alarm is asked for, and the reading after it starts the count.
    void start_counting(std::uint32_t away_ms = 5000)
    {
        ASSERT_EQ(watch.read(away_ms, start), Alarm::Set);
        ASSERT_EQ(watch.read(away_ms + 5, start + 5ms), Alarm::Keep);
        ASSERT_TRUE(watch.counting());
    }
};

TEST_F(IdleWatchTest, AtTheMachineEveryLookAsks)
{
    for (std::uint32_t const idle : { 0u, 300u, IdleWatch::k_watch_from_ms - 1 }) {
        EXPECT_EQ(watch.read(idle, start), Alarm::Keep) << idle;
        EXPECT_EQ(watch.counted(start + 1ms), std::nullopt) << idle;
    }
}

TEST_F(IdleWatchTest, AwayTheIdleTimeIsCountedFromTheReadingTakenAfterTheAlarmWasSet)
{
    EXPECT_EQ(watch.read(IdleWatch::k_watch_from_ms, start), Alarm::Set);
    // Not yet: the alarm may not have been set when that reading was taken.
    EXPECT_EQ(watch.counted(start + 1ms), std::nullopt);
    EXPECT_EQ(watch.read(4000, start + 1s), Alarm::Keep);
    EXPECT_EQ(watch.counted(start + 1s), 4000u);
    EXPECT_EQ(watch.counted(start + 3500ms), 6500u);
    // The check is to ring where the count will be 10 s on; none rang, and once it is late the
    // server is asked. A reading that agrees goes on, with the next check 10 s on from it.
    EXPECT_EQ(watch.check_at(), 14000u);
    auto const late = start + 1s + IdleWatch::k_check_every + IdleWatch::k_check_grace;
    EXPECT_EQ(watch.counted(late - 1ms), 15499u);
    EXPECT_EQ(watch.counted(late), std::nullopt);
    EXPECT_EQ(watch.read(15400, late), Alarm::Keep);
    EXPECT_EQ(watch.counted(late + 1s), 16400u);
    EXPECT_EQ(watch.check_at(), 25400u);
}

// Away for an hour: the check rings every 10 s, taken in at the next look (a second later at
// most), and the count goes on without a question to the server.
TEST_F(IdleWatchTest, ChecksThatRingOnTimeKeepTheServerUnasked)
{
    start_counting(5000);
    for (auto look = start + 1s; look < start + 1h; look += 1s) {
        ASSERT_TRUE(watch.counted(look).has_value()) << (look - start).count();
        std::uint32_t const mark = *watch.check_at();
        if (*watch.counted(look) >= mark) {
            watch.checked(mark + 3, look);
            EXPECT_EQ(watch.check_at(), mark + 3 + 10000);
        }
    }
    EXPECT_EQ(watch.counted(start + 1h), 5005u + 3600000u - 5u);
}

// A ring that does not show the counter rose to the mark from the base since the count began
// is let go: the mark stays, and the count's own check asks the server if none comes.
TEST_F(IdleWatchTest, RingsThatDoNotConfirmTheCountAreLetGo)
{
    struct Case {
        char const* what;
        std::uint32_t value_below_mark;
        IdleWatch::Clock::duration taken_after_mark;
    };
    Case const cases[] = {
        { "a ring for an earlier mark", 10000, 100ms },
        { "a ring taken in too late to tell", 0, IdleWatch::k_check_grace },
        { "a ring taken in much later", 0, 1min },
    };
    for (Case const& c : cases) {
        watch = IdleWatch(true);
        start_counting(5000);
        std::uint32_t const mark = *watch.check_at();
        auto const at_mark = start + 5ms + IdleWatch::k_check_every;
        watch.checked(mark - c.value_below_mark, at_mark + c.taken_after_mark);
        EXPECT_EQ(watch.check_at(), mark) << c.what;
        EXPECT_EQ(watch.counted(at_mark + IdleWatch::k_check_grace), std::nullopt) << c.what;
    }
}

TEST_F(IdleWatchTest, NoCheckOutsideTheCount)
{
    EXPECT_EQ(watch.check_at(), std::nullopt);
    EXPECT_EQ(watch.read(5000, start), Alarm::Set);
    EXPECT_EQ(watch.check_at(), std::nullopt) << "the alarm is being set";
    EXPECT_EQ(watch.read(5000, start + 1s), Alarm::Keep);
    EXPECT_EQ(watch.check_at(), 15000u);
    EXPECT_EQ(watch.rang(), Alarm::Silence);
    EXPECT_EQ(watch.check_at(), std::nullopt);
    // A check ring after the input ring changes nothing.
    watch.checked(15000, start + 11s);
    EXPECT_FALSE(watch.counting());
    EXPECT_EQ(watch.check_at(), std::nullopt);
}

TEST_F(IdleWatchTest, TheRingEndsTheCountAndSilencesTheAlarm)
{
    start_counting();
    EXPECT_EQ(watch.rang(), Alarm::Silence);
    EXPECT_EQ(watch.counted(start + 1s), std::nullopt);
    // A late ring of the same input changes nothing.
    EXPECT_EQ(watch.rang(), Alarm::Keep);
    // Back at the machine: asked each time until away again.
    EXPECT_EQ(watch.read(20, start + 1s), Alarm::Keep);
    EXPECT_EQ(watch.read(3000, start + 4s), Alarm::Set);
    EXPECT_EQ(watch.rang(), Alarm::Silence) << "input while the alarm was being set";
    EXPECT_FALSE(watch.counting());
}

TEST_F(IdleWatchTest, InputBeforeTheAlarmWasSetIsInTheReadingAfterIt)
{
    EXPECT_EQ(watch.read(5000, start), Alarm::Set);
    EXPECT_EQ(watch.read(10, start + 1s), Alarm::Silence);
    EXPECT_FALSE(watch.counting());
    EXPECT_EQ(watch.counted(start + 1s), std::nullopt);
}

TEST_F(IdleWatchTest, AnAlarmThatNeverRingsIsFoundByTheChecksAndGivenUp)
{
    auto now = start;
    for (int miss = 1; miss <= IdleWatch::k_misses_to_give_up; ++miss) {
        ASSERT_EQ(watch.read(5000, now), Alarm::Set);
        ASSERT_EQ(watch.read(5000, now + 1s), Alarm::Keep);
        now += 1s + IdleWatch::k_check_every;
        // The user came back 2 s ago and no ring was heard.
        EXPECT_EQ(watch.read(2000, now), Alarm::Silence) << miss;
        EXPECT_FALSE(watch.counting());
        now += 1s;
    }
    // Given up: every look asks, whatever the readings.
    EXPECT_EQ(watch.read(60000, now), Alarm::Keep);
    EXPECT_EQ(watch.read(61000, now + 1s), Alarm::Keep);
    EXPECT_EQ(watch.counted(now + 2s), std::nullopt);
}

// A user whose pauses pass the check interval gives the watch passing checks while away; those
// prove nothing of the alarm, so the misses of an alarm that never rings still add up.
TEST_F(IdleWatchTest, PassingChecksWhileAwayDoNotHideAnAlarmThatNeverRings)
{
    auto now = start;
    for (int miss = 1; miss <= IdleWatch::k_misses_to_give_up; ++miss) {
        ASSERT_EQ(watch.read(5000, now), Alarm::Set) << miss;
        ASSERT_EQ(watch.read(5000, now + 1s), Alarm::Keep);
        now += 1s + IdleWatch::k_check_every;
        EXPECT_EQ(watch.read(5000 + 10000, now), Alarm::Keep) << "still away: the check passes";
        now += IdleWatch::k_check_every;
        EXPECT_EQ(watch.read(2000, now), Alarm::Silence) << miss;
        now += 5s;
    }
    EXPECT_EQ(watch.read(60000, now), Alarm::Keep) << "given up";
    EXPECT_EQ(watch.counted(now + 1s), std::nullopt);
}

// A ring proves the alarm works: the misses before it are forgotten, however many away periods
// follow.
TEST_F(IdleWatchTest, AnAlarmThatRingsIsNeverGivenUp)
{
    auto now = start;
    auto miss_once = [&] {
        ASSERT_EQ(watch.read(5000, now), Alarm::Set);
        ASSERT_EQ(watch.read(5000, now + 1s), Alarm::Keep);
        now += 1s + IdleWatch::k_check_every;
        ASSERT_EQ(watch.read(2000, now), Alarm::Silence);
        now += 5s;
    };
    for (int period = 0; period < 10; ++period) {
        for (int miss = 1; miss < IdleWatch::k_misses_to_give_up; ++miss)
            miss_once();
        ASSERT_EQ(watch.read(5000, now), Alarm::Set) << period;
        ASSERT_EQ(watch.read(5000, now + 1s), Alarm::Keep);
        EXPECT_EQ(watch.rang(), Alarm::Silence);
        now += 5s;
    }
    EXPECT_EQ(watch.read(5000, now), Alarm::Set) << "still watched";
}

TEST_F(IdleWatchTest, AReadingCloseToTheCountIsNoMiss)
{
    start_counting(5000);
    auto const check = start + 5ms + IdleWatch::k_check_every;
    // The count says 15005: a reading within the margin agrees, and the count goes on from it.
    EXPECT_EQ(watch.read(15005 - IdleWatch::k_miss_by_ms, check), Alarm::Keep);
    EXPECT_TRUE(watch.counting());
    EXPECT_EQ(watch.counted(check + 1s), 15005 - IdleWatch::k_miss_by_ms + 1000);
}

TEST(IdleWatchWithoutAlarm, EveryLookAsks)
{
    IdleWatch watch(false);
    auto const start = IdleWatch::Clock::time_point {};
    EXPECT_EQ(watch.read(600000, start), Alarm::Keep);
    EXPECT_EQ(watch.read(601000, start + 1s), Alarm::Keep);
    EXPECT_EQ(watch.counted(start + 1s), std::nullopt);
}

TEST(IdleWatchCount, StopsAtTheLargestIdleTime)
{
    IdleWatch watch(true);
    auto const start = IdleWatch::Clock::time_point {};
    watch.read(0xFFFFFF00u, start);
    watch.read(0xFFFFFF00u, start);
    EXPECT_EQ(watch.counted(start + 5s), 0xFFFFFFFFu);
}

}
}
