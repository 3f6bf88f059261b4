#pragma once

// What a run records of a service's answer is written to vrex.state: whatever the answer, the
// next run must be able to read that file back.

#include "updater/model/Outcome.h"
#include "updater/model/State.h"

#include <cstdlib>

namespace vrex::fuzz {

inline void recordAndReadBack(const updater::Outcome& outcome)
{
    using namespace updater;
    State state;
    HostState& host = state.entry("h.example");
    recordOutcome(host, outcome, Addresses{"203.0.113.7", "2001:db8::7"}, 1800000000, "1:2:3.4");
    const auto read = parseState(stateText(state));
    if (!read || stateText(*read) != stateText(state)) {
        std::abort();
    }
}

} // namespace vrex::fuzz
