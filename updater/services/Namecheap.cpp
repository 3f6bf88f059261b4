// Namecheap's dynamic DNS: a GET with host, domain and the domain's password; an XML reply.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

Outcome updateNamecheap(const UpdateContext& context)
{
    const Config& config = context.config;
    const Sending sending = sendingOf(context);
    return sendOne(context,
                   namecheapUrl(effectiveServer(config), context.host, config.zone, config.password,
                                sending.addresses.v4),
                   sending.ipVersion(), namecheapOutcome);
}

} // namespace

extern const ServiceApi NamecheapApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"namecheap", "Namecheap", &NamecheapApi, "https://dynamicdns.park-your-domain.com/update", "",
     Ipv6Style::None, "anything (not used)", "the domain's Dynamic DNS password"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi NamecheapApi{.update = updateNamecheap,
                              .basicAuthentication = false,
                              .alwaysSendsAddresses = false,
                              .presets = presetRows};

} // namespace vrex::updater
