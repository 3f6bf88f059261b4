// IONOS's DNS API (v1): the zone is found among the account's zones, the host's record of each
// type among the zone's records of that name; a record that exists gets the address with its
// time to live, a missing one is created. The API key ("prefix.secret") authorizes each call.

#include "updater/model/Config.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"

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

/// The id of the record named host of type in the zone that answer lists.
std::string recordId(const ApiAnswer& answer, const std::string& host, const std::string& type,
                     std::string& content, int& ttl)
{
    for (const Json& r : answer.items("records")) {
        if (r.string("type") == type && sameDnsName(r.string("name"), host) &&
            !r.string("id").empty()) {
            content = r.string("content");
            ttl = keptTtl(r.get("ttl"), 60, 86400, ttl);
            return r.string("id");
        }
    }
    return {};
}

Outcome updateIonos(const UpdateContext& context)
{
    const std::string host = withoutFinalDot(context.host);
    const ApiAnswer zones = call(context, "GET", "/v1/zones");
    if (!zones.succeeded()) {
        return failure(zones, "list the zones", context.host);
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
        return Outcome::refusal("IONOS-no-zone",
                                "IONOS has no zone for " + context.host +
                                    " (set \"zone\" in vrex.conf if it has another name)" +
                                    pausedUntilEdited(context.host));
    }
    const std::string zone = "/v1/zones/" + percentEncoded(zoneId);
    Outcome outcome = Outcome::success("ionos");
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        const ApiAnswer listed =
            call(context, "GET", zone, {{"suffix", percentEncoded(host)}, {"recordType", type}});
        if (!listed.succeeded()) {
            return failure(listed, "list the " + type + " records", context.host);
        }
        std::string content;
        int ttl = NewRecordTtl;
        const std::string id = recordId(listed, host, type, content, ttl);
        if (id.empty()) {
            const ApiAnswer created = call(context, "POST", zone + "/records", {},
                                           JsonWriter::array()
                                               .item(JsonWriter::object()
                                                         .string("name", host)
                                                         .string("type", type)
                                                         .string("content", address)
                                                         .number("ttl", ttl)
                                                         .boolean("disabled", false))
                                               .text());
            if (!created.succeeded()) {
                return failure(created, "create the " + type + " record", context.host);
            }
        } else if (content != address) {
            const ApiAnswer changed =
                call(context, "PUT", zone + "/records/" + percentEncoded(id), {},
                     JsonWriter::object()
                         .string("content", address)
                         .number("ttl", ttl)
                         .boolean("disabled", false)
                         .text());
            if (!changed.succeeded()) {
                return failure(changed, "change the " + type + " record", context.host);
            }
        }
        confirm(outcome, type, address);
    }
    return outcome;
}

} // namespace

const ServiceApi IonosApi{updateIonos, false, true};

} // namespace vrex::updater
