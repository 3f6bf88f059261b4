// Gandi LiveDNS (API v5): the record set of the host's name and type is read, then written
// whole with the address, keeping its time to live; a personal access token authorizes both.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

/// A record set is created with Gandi's shortest time to live.
constexpr int NewRecordTtl = 300;

ApiAnswer call(const UpdateContext& context, const std::string& method, const std::string& path,
               const std::string& body = {})
{
    return callApi(context, method, effectiveServer(context.config) + path,
                   {"Authorization: Bearer " + context.config.password}, body);
}

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    return apiFailure("Gandi", answer, step, host,
                      "refused the personal access token, or it may not manage the domain's DNS "
                      "records",
                      answer.said());
}

/// The domain of the host among the account's.
Expected<Located, Outcome> findDomain(const UpdateContext& context)
{
    return locateZone(
        context, "Gandi",
        [&](const std::string& candidate) {
            return call(context, "GET", "/domains/" + percentEncoded(candidate));
        },
        [&](const ApiAnswer& answer) { return failure(answer, "find the domain", context.host); });
}

/// The host's record set of type.
std::string recordPath(const Located& domain, std::string_view type)
{
    return "/domains/" + percentEncoded(domain.zone) + "/records/" + percentEncoded(domain.name) +
           "/" + std::string(type);
}

/// How the host's record sets are read and written whole.
Expected<RecordSetSteps, Outcome> stepsOf(const UpdateContext& context)
{
    const Expected<Located, Outcome> found = findDomain(context);
    if (!found) {
        return Failed{found.error()};
    }
    const Located domain = *found;
    return RecordSetSteps{
        [&context, domain](const std::string& type) {
            return recordSetIn(
                call(context, "GET", recordPath(domain, type)),
                [](const Json& set) { return stringsOf(set, "rrset_values"); },
                [&](const ApiAnswer& answer) {
                    return failure(answer, "read the " + type + " record", context.host);
                });
        },
        // The whole set, with its own time to live.
        [&context, domain](const std::string& type, const std::string& address,
                           const RecordSet& current) {
            const int ttl = current.answer ? keptTtl(current.answer->json->get("rrset_ttl"), 300,
                                                     2592000, NewRecordTtl)
                                           : NewRecordTtl;
            return call(context, "PUT", recordPath(domain, type),
                        JsonWriter::object()
                            .member("rrset_values", JsonWriter::array().item(address))
                            .number("rrset_ttl", ttl)
                            .text());
        },
        failure};
}

Expected<std::vector<std::string>> heldGandi(const UpdateContext& context, std::string_view type)
{
    return heldRecordSets(stepsOf(context), type);
}

Outcome updateGandi(const UpdateContext& context)
{
    return updateRecordSets(context, Outcome::success("gandi"), stepsOf(context));
}

} // namespace

extern const ServiceApi GandiApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"gandi", "Gandi LiveDNS", &GandiApi, "https://api.gandi.net/v5/livedns", "",
     Ipv6Style::Parameter, "anything (not used)",
     "a personal access token that may manage the domain's DNS records"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi GandiApi{.update = updateGandi,
                          .basicAuthentication = false,
                          .alwaysSendsAddresses = true,
                          .wildcards = true,
                          .held = heldGandi,
                          .presets = presetRows};

} // namespace vrex::updater
