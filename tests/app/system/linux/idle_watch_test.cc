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
    // A check is due now and then: the server is asked, and a reading that agrees goes on.
    EXPECT_EQ(watch.counted(start + 1s + IdleWatch::k_check_every), std::nullopt);
    EXPECT_EQ(watch.read(14000, start + 1s + IdleWatch::k_check_every), Alarm::Keep);
    EXPECT_EQ(watch.counted(start + 12s), 15000u);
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
