// DuckDNS: a GET with the subdomain, the token and the addresses; "OK" or "KO".

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

Outcome updateDuckDns(const UpdateContext& context)
{
    const Sending sending = sendingOf(context);
    return sendOne(context,
                   duckDnsUrl(effectiveServer(context.config), context.host, sending.addresses,
                              context.config.password),
                   sending.ipVersion(), duckDnsOutcome);
}

} // namespace

extern const ServiceApi DuckDnsApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"duckdns", "DuckDNS", &DuckDnsApi, "https://www.duckdns.org/update", "", Ipv6Style::Parameter,
     "anything (not used)", "your DuckDNS token"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi DuckDnsApi{.update = updateDuckDns,
                            .basicAuthentication = false,
                            .alwaysSendsAddresses = false,
                            .presets = presetRows};

} // namespace vrex::updater
