// Cloudflare's API (v4) with an API token: the zone is found by its name among those the token
// may read, the host's records of each type by name and type; one of them gets the address (its
// proxied flag and time to live stay), the others are deleted, and a missing one is created.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

struct Answer {
    ApiAnswer api;
    CloudflareReply reply;
    bool ok() const { return api.succeeded() && reply.success; }
};

Answer call(const UpdateContext& context, const std::string& method, const std::string& path,
            const Parameters& query, const std::string& body = {})
{
    Answer answer{callApi(context, method,
                          withParameters(effectiveServer(context.config) + path, query),
                          {"Authorization: Bearer " + context.config.password}, body),
                  {}};
    if (answer.api.result) {
        answer.reply = readCloudflareReply(answer.api.reply().body);
    }
    return answer;
}

Outcome failed(const Answer& answer, std::string_view step, const std::string& host)
{
    if (!answer.api.result) {
        return unreachable("Cloudflare", answer.api.result.error(), host);
    }
    Outcome outcome = cloudflareFailure(answer.api.reply().status, answer.reply, host, step);
    if (answer.api.reply().status == 429) {
        outcome.retryAfter = answer.api.reply().retryAfter;
    }
    return outcome;
}

/// The results of a list whose name is name and, when type is given, whose type is type: the
/// API may answer a search with other entries too (another zone, an MX record of the name), and
/// only those asked for may be changed.
std::vector<const Json*> matching(const CloudflareReply& reply, std::string_view name,
                                  std::string_view type = {})
{
    std::vector<const Json*> found;
    if (!reply.json) {
        return found;
    }
    for (const Json& item : reply.json->array("result")) {
        if (item.type == Json::Type::Object && !item.string("id").empty() &&
            sameDnsName(item.string("name"), name) &&
            (type.empty() || item.string("type") == type)) {
            found.push_back(&item);
        }
    }
    return found;
}

struct Zone {
    std::string id;
    std::string name;
};

/// The zone of the host among those the token may read.
Expected<Zone, Outcome> findZone(const UpdateContext& context, const std::string& host)
{
    for (const std::string& candidate : zoneCandidates(host, context.config.zone)) {
        // Cloudflare names internationalised zones in their own script, and is asked so.
        const Answer answer =
            call(context, "GET", "/zones", {{"name", percentEncoded(unicodeName(candidate))}});
        if (!answer.ok()) {
            return Failed{failed(answer, "list the zones", context.host)};
        }
        const auto zones = matching(answer.reply, candidate);
        if (!zones.empty()) {
            return Zone{zones.front()->string("id"), candidate};
        }
    }
    return Failed{Outcome::refusal("cloudflare-no-zone",
                                   "Cloudflare has no zone for " + context.host +
                                       " that this API token may see (it needs Zone Read as well "
                                       "as DNS Edit; set \"zone\" in vrex.conf if the zone has "
                                       "another name)" +
                                       pausedUntilEdited(context.host))};
}

std::string recordsPath(const Zone& zone)
{
    return "/zones/" + percentEncoded(zone.id) + "/dns_records";
}

/// The host's records of type in the zone.
Answer listRecords(const UpdateContext& context, const Zone& zone, const std::string& host,
                   std::string_view type)
{
    return call(context, "GET", recordsPath(zone),
                {{"type", std::string(type)}, {"name", percentEncoded(unicodeName(host))}});
}

Expected<std::vector<std::string>> heldCloudflare(const UpdateContext& context,
                                                  std::string_view type)
{
    const std::string host = withoutFinalDot(context.host);
    const Expected<Zone, Outcome> zone = findZone(context, host);
    if (!zone) {
        return Failed{zone.error().message};
    }
    const Answer found = listRecords(context, *zone, host, type);
    if (!found.ok()) {
        return Failed{failed(found, "list the records of " + zone->name, context.host).message};
    }
    return valuesOf(matching(found.reply, host, type), "content");
}

Outcome updateCloudflare(const UpdateContext& context)
{
    const std::string host = withoutFinalDot(context.host);
    const Expected<Zone, Outcome> zone = findZone(context, host);
    if (!zone) {
        return zone.error();
    }
    const std::string& zoneName = zone->name;
    const std::string records = recordsPath(*zone);
    Outcome outcome = Outcome::success("cloudflare");
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        const Answer found = listRecords(context, *zone, host, type);
        if (!found.ok()) {
            return withProgress(failed(found, "list the records of " + zoneName, context.host),
                                outcome);
        }
        const std::vector<const Json*> held = matching(found.reply, host, type);
        const std::vector<std::string> values = valuesOf(held, "content");
        const RecordPlan plan = planRecords(values, address);
        bool proxied = false;
        if (plan.create) {
            const Answer created = call(context, "POST", records, {},
                                        JsonWriter::object()
                                            .string("type", type)
                                            .string("name", host)
                                            .string("content", address)
                                            .number("ttl", 1)
                                            .boolean("proxied", false)
                                            .text());
            if (!created.ok()) {
                return withProgress(failed(created, "create the " + type + " record", context.host),
                                    outcome);
            }
        } else {
            const Json* kept = held[plan.keep ? *plan.keep : *plan.change];
            const Json* flag = kept->get("proxied");
            proxied = flag != nullptr && flag->type == Json::Type::Bool && flag->boolean;
        }
        if (plan.change) {
            // PATCH changes the content alone: the record's proxied flag and TTL stay.
            const std::string id = held[*plan.change]->string("id");
            const Answer changed = call(context, "PATCH", records + "/" + percentEncoded(id), {},
                                        JsonWriter::object().string("content", address).text());
            if (!changed.ok()) {
                return withProgress(failed(changed, "change the " + type + " record", context.host),
                                    outcome);
            }
        }
        for (const std::size_t other : plan.remove) {
            const std::string id = held[other]->string("id");
            const Answer removed = call(context, "DELETE", records + "/" + percentEncoded(id), {});
            if (!removed.ok()) {
                return withProgress(failed(removed,
                                           "delete the " + type + " record of " + values[other],
                                           context.host),
                                    outcome);
            }
        }
        confirm(outcome, type, address);
        (type == "A" ? outcome.proxied4 : outcome.proxied6) = proxied;
    }
    return outcome;
}

} // namespace

// Cloudflare takes no address from the request: it is always sent.
extern const ServiceApi CloudflareApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"cloudflare", "Cloudflare", &CloudflareApi, "https://api.cloudflare.com/client/v4",
     "https://cloudflare.com/cdn-cgi/trace", Ipv6Style::Parameter, "anything (not used)",
     "an API token with the permissions Zone Read and DNS Edit for the zone"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi CloudflareApi{.update = updateCloudflare,
                               .basicAuthentication = false,
                               .alwaysSendsAddresses = true,
                               .wildcards = true,
                               .held = heldCloudflare,
                               .presets = presetRows};

} // namespace vrex::updater
