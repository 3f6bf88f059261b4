// Namecheap's dynamic DNS: a GET with host, domain and the domain's password; an XML reply.

#include "updater/model/Address.h"
#include "updater/model/Config.h"
#include "updater/net/Https.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"

namespace vrex::updater {

namespace {

Outcome updateNamecheap(const UpdateContext& context)
{
    const Config& config = context.config;
    // With "server" the service takes the IPv4 address it sees the request come from.
    const bool fromConnection = config.addressMode() == AddressMode::Server;
    const std::optional<std::string> v4 = fromConnection ? std::nullopt : context.addresses.v4;
    std::vector<HttpsRequest> requests(1);
    requests[0].url =
        namecheapUrl(effectiveServer(config), context.host, config.zone, config.password, v4);
    if (v4 || fromConnection) {
        // An IPv4 address the service may check against the connection's, or takes from it.
        requests[0].ipVersion = 4;
    }
    return sendEach(context, requests,
                    [](long status, std::string_view body, std::string_view host, const Preset*) {
                        return namecheapOutcome(status, body, host);
                    });
}

} // namespace

const ServiceApi NamecheapApi{updateNamecheap, false, false};

} // namespace vrex::updater
