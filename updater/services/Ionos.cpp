// IONOS's DNS API (v1): the zone is found among the account's zones, the host's records of each
// type among the zone's records of that name; one gets the address with its time to live, the
// others are deleted, and a missing one is created. The API key ("prefix.secret") authorizes each
// call.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

#include <algorithm>

namespace vrex::updater {

namespace {

/// A record is created with IONOS's default time to live.
constexpr int NewRecordTtl = 3600;

ApiAnswer call(const UpdateContext& context, const std::string& method, const std::string& path,
               const Parameters& query = {}, const std::string& body = {})
{
    return callApi(context, method, withParameters(effectiveServer(context.config) + path, query),
                   {"X-API-Key: " + context.config.password}, body);
}

/// IONOS answers errors with a list of objects that each carry a message.
Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    std::string message;
    if (!answer.items().empty()) {
        message = answer.items()[0].string("message");
    }
    return apiFailure("IONOS", answer, step, host, "refused the API key", message);
}

/// The records named host of type in the zone that answer lists.
std::vector<const Json*> matchingRecords(const ApiAnswer& answer, const std::string& host,
                                         const std::string& type)
{
    std::vector<const Json*> found;
    for (const Json& r : answer.items("records")) {
        if (r.string("type") == type && sameDnsName(r.string("name"), host) &&
            !r.string("id").empty()) {
            found.push_back(&r);
        }
    }
    return found;
}

/// The path of the host's zone among the account's (the deepest that holds it).
Expected<std::string, Outcome> findZone(const UpdateContext& context, const std::string& host)
{
    const ApiAnswer zones = call(context, "GET", "/v1/zones");
    if (!zones.succeeded()) {
        return Failed{failure(zones, "list the zones", context.host)};
    }
    std::string zoneId;
    for (const std::string& candidate : zoneCandidates(host, context.config.zone)) {
        for (const Json& z : zones.items()) {
            if (zoneId.empty() && sameDnsName(z.string("name"), candidate)) {
                zoneId = z.string("id");
            }
        }
    }
    if (zoneId.empty()) {
        return Failed{Outcome::refusal("IONOS-no-zone",
                                       "IONOS has no zone for " + context.host +
                                           " (set \"zone\" in vrex.conf if it has another name)" +
                                           pausedUntilEdited(context.host))};
    }
    return "/v1/zones/" + percentEncoded(zoneId);
}

/// The zone's records of type named host (a search that may answer with others too).
ApiAnswer listRecords(const UpdateContext& context, const std::string& zone,
                      const std::string& host, std::string_view type)
{
    return call(context, "GET", zone,
                {{"suffix", percentEncoded(host)}, {"recordType", std::string(type)}});
}

/// How IONOS's records of the host in zone are read and written.
Expected<RecordSteps, Outcome> stepsOf(const UpdateContext& context)
{
    const Expected<std::string, Outcome> found = findZone(context, withoutFinalDot(context.host));
    if (!found) {
        return Failed{found.error()};
    }
    const std::string& zone = *found;
    const std::string host = withoutFinalDot(context.host);
    const auto record = [host](const std::string& type, const std::string& address, int ttl) {
        return JsonWriter::object()
            .string("name", host)
            .string("type", type)
            .string("content", address)
            .number("ttl", ttl)
            .boolean("disabled", false);
    };
    return RecordSteps{
        [&context, zone, host](const std::string& type) -> Expected<ListedRecords, Outcome> {
            ListedRecords listed;
            listed.pages.push_back(listRecords(context, zone, host, type));
            if (!listed.pages.back().succeeded()) {
                return Failed{
                    failure(listed.pages.back(), "list the " + type + " records", context.host)};
            }
            listed.held = matchingRecords(listed.pages.back(), host, type);
            return listed;
        },
        "content",
        [&context, zone, record](const std::string& type, const std::string& address) {
            return call(context, "POST", zone + "/records", {},
                        JsonWriter::array().item(record(type, address, NewRecordTtl)).text());
        },
        // PUT sends the record's content, time to live and state: its own time to live stays.
        [&context, zone](const Json& held, const std::string&, const std::string& address) {
            return call(context, "PUT", zone + "/records/" + percentEncoded(held.string("id")), {},
                        JsonWriter::object()
                            .string("content", address)
                            .number("ttl", keptTtl(held.get("ttl"), 60, 86400, NewRecordTtl))
                            .boolean("disabled", false)
                            .text());
        },
        [&context, zone](const Json& held) {
            return call(context, "DELETE", zone + "/records/" + percentEncoded(held.string("id")));
        },
        failure};
}

Expected<std::vector<std::string>> heldIonos(const UpdateContext& context, std::string_view type)
{
    return heldRecords(stepsOf(context), type);
}

Outcome updateIonos(const UpdateContext& context)
{
    return updateRecords(context, Outcome::success("ionos"), stepsOf(context));
}

} // namespace

extern const ServiceApi IonosApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"ionos", "IONOS", &IonosApi, "https://api.hosting.ionos.com/dns", "", Ipv6Style::Parameter,
     "anything (not used)", "the API key, as prefix.secret"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi IonosApi{.update = updateIonos,
                          .basicAuthentication = false,
                          .alwaysSendsAddresses = true,
                          .wildcards = true,
                          .held = heldIonos,
                          .presets = presetRows};

} // namespace vrex::updater
