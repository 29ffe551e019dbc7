/*
 * Builds an engine from loaded state, leaving every run-time field at its default.
 */
#include "core/engine/engine.h"

#include <utility>

namespace dorv {

Engine new_engine(Saved saved)
{
    Engine engine;
    engine.saved = std::move(saved);
    return engine;
}

}
