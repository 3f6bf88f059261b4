// DuckDNS: a GET with the subdomain, the token and the addresses; "OK" or "KO".

#include "updater/model/Address.h"
#include "updater/model/Config.h"
#include "updater/net/Https.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"

namespace vrex::updater {

namespace {

Outcome updateDuckDns(const UpdateContext& context)
{
    const Config& config = context.config;
    // With "server" the service takes the IPv4 address it sees the request come from.
    const bool fromConnection = config.addressMode() == AddressMode::Server;
    const Addresses sent{fromConnection ? std::nullopt : context.addresses.v4,
                         context.addresses.v6};
    std::vector<HttpsRequest> requests(1);
    requests[0].url = duckDnsUrl(effectiveServer(config), context.host, sent, config.password);
    if (sent.v4 || fromConnection) {
        // An IPv4 address the service may check against the connection's, or takes from it.
        requests[0].ipVersion = 4;
    }
    return sendEach(context, requests,
                    [](long status, std::string_view body, std::string_view host, const Preset*) {
                        return duckDnsOutcome(status, body, host);
                    });
}

} // namespace

const ServiceApi DuckDnsApi{updateDuckDns, false, false};

} // namespace vrex::updater
