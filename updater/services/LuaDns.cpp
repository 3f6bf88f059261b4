// LuaDNS's REST API (v1) with the account's e-mail address and an API key (basic
// authentication): the zone is found among the account's, the host's records of each type among
// the zone's (their names absolute, with the final dot); one of them gets the address (its time
// to live stays), the others are deleted, and a missing one is created.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

/// A record is created with LuaDNS's default time to live.
constexpr int NewRecordTtl = 300;

ApiAnswer call(const UpdateContext& context, const std::string& method, const std::string& path,
               const std::string& body = {})
{
    // LuaDNS answers in JSON only to a request that asks for it.
    return callApi(context, method, effectiveServer(context.config) + path,
                   {"Accept: application/json"}, body, true);
}

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    return apiFailure("LuaDNS", answer, step, host,
                      "refused the e-mail address or the API key (enable API access in the "
                      "account settings)",
                      answer.said());
}

const char* luaDnsCredentialProblem(const Config& config)
{
    return unlessUserAndPassword(
        config, "user must be your LuaDNS e-mail address and password its API key");
}

/// The host's zone: its id and its name.
struct Zone {
    std::string id;
    std::string name;
};

Expected<Zone, Outcome> findZone(const UpdateContext& context)
{
    const std::string host = withoutFinalDot(context.host);
    const ApiAnswer zones = call(context, "GET", "/zones");
    if (!zones.succeeded()) {
        return Failed{failure(zones, "list the zones", context.host)};
    }
    for (const std::string& candidate : zoneCandidates(host, context.config.zone)) {
        for (const Json& z : zones.items()) {
            const Json* id = z.get("id");
            if (id != nullptr && id->integer() && sameDnsName(z.string("name"), candidate)) {
                return Zone{std::to_string(*id->integer()), candidate};
            }
        }
    }
    return Failed{Outcome::refusal("LuaDNS-no-zone",
                                   "LuaDNS has no zone for " + context.host +
                                       " (set \"zone\" in vrex.conf if it has another name)" +
                                       pausedUntilEdited(context.host))};
}

std::string recordsPath(const Zone& zone)
{
    return "/zones/" + percentEncoded(zone.id) + "/records";
}

/// The host's records of type among the zone's.
Expected<ListedRecords, Outcome> readRecords(const UpdateContext& context, const Zone& zone,
                                             std::string_view type)
{
    ListedRecords records;
    records.pages.push_back(call(context, "GET", recordsPath(zone)));
    const ApiAnswer& listed = records.pages.back();
    if (!listed.succeeded() || !listed.json) {
        return Failed{failure(listed, "list the records", context.host)};
    }
    for (const Json& r : listed.items()) {
        const Json* id = r.get("id");
        if (id != nullptr && id->integer() && r.string("type") == type &&
            sameDnsName(r.string("name"), context.host)) {
            records.held.push_back(&r);
        }
    }
    return records;
}

std::string idOf(const Json& record)
{
    return std::to_string(record.get("id")->integer().value_or(0));
}

/// How LuaDNS's records of the host in zone are read and written.
Expected<RecordSteps, Outcome> stepsOf(const UpdateContext& context)
{
    const Expected<Zone, Outcome> found = findZone(context);
    if (!found) {
        return Failed{found.error()};
    }
    const Zone& zone = *found;
    const std::string records = recordsPath(zone);
    const std::string name = withoutFinalDot(context.host) + ".";
    const auto record = [name](const std::string& type, const std::string& address, int ttl) {
        return JsonWriter::object()
            .string("name", name)
            .string("type", type)
            .string("content", address)
            .number("ttl", ttl)
            .text();
    };
    return RecordSteps{
        [&context, zone](const std::string& type) { return readRecords(context, zone, type); },
        "content",
        [&context, records, record](const std::string& type, const std::string& address) {
            return call(context, "POST", records, record(type, address, NewRecordTtl));
        },
        // PUT sends the whole record: its own time to live goes with it.
        [&context, records, record](const Json& held, const std::string& type,
                                    const std::string& address) {
            const int ttl = keptTtl(held.get("ttl"), 60, 2147483647, NewRecordTtl);
            return call(context, "PUT", records + "/" + idOf(held), record(type, address, ttl));
        },
        [&context, records](const Json& held) {
            return call(context, "DELETE", records + "/" + idOf(held));
        },
        failure};
}

Expected<std::vector<std::string>> heldLuaDns(const UpdateContext& context, std::string_view type)
{
    return heldRecords(stepsOf(context), type);
}

Outcome updateLuaDns(const UpdateContext& context)
{
    return updateRecords(context, Outcome::success("luadns"), stepsOf(context));
}

} // namespace

extern const ServiceApi LuaDnsApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"luadns", "LuaDNS", &LuaDnsApi, "https://api.luadns.com/v1", "", Ipv6Style::Parameter,
     "the e-mail address of your LuaDNS account", "its API key"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi LuaDnsApi{.update = updateLuaDns,
                           .basicAuthentication = true,
                           .alwaysSendsAddresses = true,
                           .credentialProblem = luaDnsCredentialProblem,
                           .wildcards = true,
                           .held = heldLuaDns,
                           .presets = presetRows};

} // namespace vrex::updater
