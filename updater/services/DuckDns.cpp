// DuckDNS: a GET with the subdomain, the token and the addresses; "OK" or "KO".

#include "updater/model/Config.h"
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

const ServiceApi DuckDnsApi{updateDuckDns, false, false};

} // namespace vrex::updater
