// Namecheap's dynamic DNS: a GET with host, domain and the domain's password; an XML reply.

#include "updater/model/Config.h"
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

const ServiceApi NamecheapApi{updateNamecheap, false, false};

} // namespace vrex::updater
