// Mythic Beasts' DNS API (v2) with an API key's ID and secret (basic authentication): the zone
// is found among those the key may use, the host's records of each type are selected by the
// URL .../records/HOST/TYPE, and a PUT to that URL replaces all of them with the one that holds
// the address, keeping the time to live of the first.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

/// A record is created with the time to live the service's own examples give.
constexpr int NewRecordTtl = 300;

ApiAnswer call(const UpdateContext& context, const std::string& method, const std::string& path,
               const std::string& body = {})
{
    return callApi(context, method, effectiveServer(context.config) + path, {}, body, true);
}

/// The service's words: "error", or the first of "errors".
std::string said(const ApiAnswer& answer)
{
    const std::string error = answer.said("error");
    if (!error.empty()) {
        return error;
    }
    const std::vector<Json>& errors = answer.items("errors");
    return errors.empty() ? answer.said() : errors.front().text;
}

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    return apiFailure("Mythic Beasts", answer, step, host,
                      "refused the API key, or it has no access to the host's records",
                      said(answer));
}

const char* mythicBeastsCredentialProblem(const Config& config)
{
    return unlessUserAndPassword(
        config, "user must be the ID of a Mythic Beasts API key and password its secret");
}

/// The host's zone among those the key may use.
Expected<Located, Outcome> findZone(const UpdateContext& context)
{
    const std::string host = withoutFinalDot(context.host);
    const ApiAnswer zones = call(context, "GET", "/zones");
    if (!zones.succeeded()) {
        return Failed{failure(zones, "list the zones", context.host)};
    }
    for (const std::string& candidate : zoneCandidates(host, context.config.zone)) {
        for (const Json& zone : zones.items("zones")) {
            if (sameDnsName(zone.text, candidate)) {
                return locatedIn(host, candidate);
            }
        }
    }
    return Failed{Outcome::refusal("Mythic-Beasts-no-zone",
                                   "Mythic Beasts has no zone for " + context.host +
                                       " that the API key may use (set \"zone\" in vrex.conf if "
                                       "it has another name)" +
                                       pausedUntilEdited(context.host))};
}

/// The URL that selects the host's records of type; the zone itself is "@", as the service
/// writes it ("@" may stand in a path as it is).
std::string recordsPath(const Located& zone, std::string_view type)
{
    const std::string host = zone.name == "@" ? zone.name : percentEncoded(zone.name);
    return "/zones/" + percentEncoded(zone.zone) + "/records/" + host + "/" + std::string(type);
}

/// How the host's records of each type are read and replaced.
Expected<RecordSetSteps, Outcome> stepsOf(const UpdateContext& context)
{
    const Expected<Located, Outcome> found = findZone(context);
    if (!found) {
        return Failed{found.error()};
    }
    const Located zone = *found;
    return RecordSetSteps{
        [&context, zone](const std::string& type) {
            return recordSetIn(
                call(context, "GET", recordsPath(zone, type)),
                [](const Json& set) {
                    std::vector<std::string> values;
                    for (const Json& record : set.array("records")) {
                        values.push_back(record.string("data"));
                    }
                    return values;
                },
                [&](const ApiAnswer& answer) {
                    return failure(answer, "read the " + type + " records", context.host);
                });
        },
        // One record in place of all of them, with the time to live of the first.
        [&context, zone](const std::string& type, const std::string& address,
                         const RecordSet& current) {
            const std::vector<Json>& records = current.answer->items("records");
            const int ttl = records.empty()
                                ? NewRecordTtl
                                : keptTtl(records.front().get("ttl"), 1, 2147483647, NewRecordTtl);
            const JsonWriter record = JsonWriter::object()
                                          .string("host", zone.name)
                                          .number("ttl", ttl)
                                          .string("type", type)
                                          .string("data", address);
            return call(
                context, "PUT", recordsPath(zone, type),
                JsonWriter::object().member("records", JsonWriter::array().item(record)).text());
        },
        failure};
}

Expected<std::vector<std::string>> heldMythicBeasts(const UpdateContext& context,
                                                    std::string_view type)
{
    return heldRecordSets(stepsOf(context), type);
}

Outcome updateMythicBeasts(const UpdateContext& context)
{
    return updateRecordSets(context, Outcome::success("mythicbeasts"), stepsOf(context));
}

} // namespace

extern const ServiceApi MythicBeastsApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"mythicbeasts", "Mythic Beasts", &MythicBeastsApi, "https://api.mythic-beasts.com/dns/v2", "",
     Ipv6Style::Parameter, "the ID of an API key with access to the host's A and AAAA records",
     "the key's secret"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi MythicBeastsApi{.update = updateMythicBeasts,
                                 .basicAuthentication = true,
                                 .alwaysSendsAddresses = true,
                                 .credentialProblem = mythicBeastsCredentialProblem,
                                 .wildcards = true,
                                 .held = heldMythicBeasts,
                                 .presets = presetRows};

} // namespace vrex::updater
