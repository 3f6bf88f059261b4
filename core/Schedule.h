#pragma once

#include "core/FrontCfg.h"
#include "core/ShortString.h"

#include <cstdint>
#include <string_view>

namespace vrex {

/// Whether the tick that brought the count to minuteCount ends an interval of `minutes` ticks.
/// The count reaching the interval is a boundary; so is a count that has passed it, which happens
/// when the interval was lowered below the count, so that updates do not stop until the 16-bit
/// count wraps. An interval of 0 is reached only when the count wraps to 0.
bool isIntervalBoundary(std::uint16_t minuteCount, std::uint8_t minutes);

/// The status line written at start-up when a settings file was found.
Str255 startupLine(const TFrontCfg& cfg, std::string_view address);
/// The first of the two lines of Start.
Str255 startLine(std::string_view domain);
/// The line of every update: Start's second line and an interval boundary that updates.
Str255 updateLine(std::string_view domain, std::string_view address);
/// The line of Stop.
Str255 stopLine(std::string_view domain);

/// The parameter string of an updater run for the host name.
Str255 updaterParameters(std::string_view domain);

} // namespace vrex
