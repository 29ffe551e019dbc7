#include "core/engine/event_log.h"

#include "core/engine/saturating.h"

#include <utility>

namespace dorv {

// Sequence numbers keep rising while old entries are dropped, so an app can ask for the notices
// after the last one it saw.
void push_event(Engine& engine, Event event)
{
    engine.event_log.emplace_back(engine.next_seq, std::move(event));
    engine.next_seq = sat_add(engine.next_seq, 1);
    while (engine.event_log.size() > k_event_log_max)
        engine.event_log.pop_front();
}

}
