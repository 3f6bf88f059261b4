// dynv6's Update API: one GET with the zone (the host), its HTTP token and the address of each
// family registered; a family left out keeps its record. "auto" has the service take the IPv4
// address the request comes from.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

Outcome dynv6Outcome(long httpStatus, std::string_view body, std::string_view host)
{
    const std::string said(body.substr(0, std::min<std::size_t>(body.find('\n'), 100)));
    if (httpStatus >= 200 && httpStatus < 300) {
        return Outcome::success("dynv6");
    }
    if (httpStatus == 404) {
        return Outcome::refusal("HTTP404", "dynv6 knows no zone " + std::string(host) + " (" +
                                               said +
                                               "): its update API changes a zone's own "
                                               "addresses, not those of a name inside it" +
                                               pausedUntilEdited(host));
    }
    if (httpStatus == 401 || httpStatus == 403) {
        return Outcome::refusal("HTTP" + std::to_string(httpStatus),
                                "dynv6 refused the update (" + said +
                                    "): the token is wrong, or not the zone's" +
                                    pausedUntilEdited(host));
    }
    if (httpStatus >= 500) {
        return Outcome::trouble("HTTP" + std::to_string(httpStatus),
                                "dynv6 reported trouble on its side (HTTP " +
                                    std::to_string(httpStatus) + ")" + pausedForTrouble(host));
    }
    return Outcome::failure("HTTP" + std::to_string(httpStatus),
                            "dynv6 answered with HTTP status " + std::to_string(httpStatus) +
                                (said.empty() ? "" : " (" + said + ")") + notUpdated(host));
}

Outcome updateDynv6(const UpdateContext& context)
{
    const Sending sending = sendingOf(context);
    Parameters query{{"zone", percentEncoded(withoutFinalDot(context.host))},
                     {"token", percentEncoded(context.config.password)}};
    if (sending.addresses.v4) {
        query.emplace_back("ipv4", *sending.addresses.v4);
    } else if (sending.ipv4FromConnection) {
        query.emplace_back("ipv4", "auto");
    }
    if (sending.addresses.v6) {
        query.emplace_back("ipv6", *sending.addresses.v6);
    }
    return sendOne(context, withParameters(effectiveServer(context.config), query),
                   sending.ipVersion(), dynv6Outcome);
}

/// dynv6's update API changes the addresses of a zone itself: the host name is the zone, and a
/// name inside a zone set in vrex.conf cannot be registered this way.
const char* dynv6CredentialProblem(const Config& config)
{
    return config.zone.empty()
               ? nullptr
               : "zone must not be set for provider dynv6: its update API changes the addresses "
                 "of a zone itself, so the host name is the zone (a name inside a zone is not "
                 "updated)";
}

} // namespace

extern const ServiceApi Dynv6Api;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"dynv6", "dynv6", &Dynv6Api, "https://dynv6.com/api/update", "", Ipv6Style::Parameter,
     "anything (not used)", "the zone's HTTP token"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi Dynv6Api{.update = updateDynv6,
                          .basicAuthentication = false,
                          .alwaysSendsAddresses = false,
                          .credentialProblem = dynv6CredentialProblem,
                          .presets = presetRows};

} // namespace vrex::updater
