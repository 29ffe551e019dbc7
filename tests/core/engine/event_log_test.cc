/*
 * push_event numbers events from 1 using next_seq and keeps only the newest 50 in event_log. After
 * 51 pushes the first is gone and next_seq is 52.
 */
#include "core/engine/event_log.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv {
namespace {

TEST(PushEvent, NumbersFromOneAndKeepsFifty)
{
    Engine e = new_engine(Saved {});
    for (int i = 1; i <= 51; ++i)
        push_event(e, Event { EventType::Sealed, "G" + std::to_string(i), 0 });
    ASSERT_EQ(e.event_log.size(), 50u);
    EXPECT_EQ(e.event_log.front().first, 2u);
    EXPECT_EQ(e.event_log.front().second.app, "G2");
    EXPECT_EQ(e.event_log.back().first, 51u);
    EXPECT_EQ(e.next_seq, 52u);
}

}
}
