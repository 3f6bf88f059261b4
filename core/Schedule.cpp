#include "core/Schedule.h"

#include <string>

namespace vrex {

bool isIntervalBoundary(std::uint16_t minuteCount, std::uint8_t minutes)
{
    return minuteCount == minutes || (minutes != 0 && minuteCount > minutes);
}

Str255 startupLine(const TFrontCfg& cfg, std::string_view address)
{
    const std::string minutes = std::to_string(cfg.Minutes);
    if (cfg.Mode == 1) {
        return join({"Initialise OK, IP scan intervall ", minutes, " Minutes ", address});
    }
    return join({"Initialise OK, Intervall ", minutes, " Minutes"});
}

Str255 startLine(std::string_view domain)
{
    return join({"Start VREX on ", domain});
}

Str255 updateLine(std::string_view domain, std::string_view address)
{
    return join({"Update ", domain, " ", address});
}

Str255 stopLine(std::string_view domain)
{
    return join({"Stop VREX on ", domain});
}

Str255 updaterParameters(std::string_view domain)
{
    return join({"--host ", domain});
}

} // namespace vrex
