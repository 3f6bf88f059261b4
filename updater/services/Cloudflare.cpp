#include "updater/services/Cloudflare.h"

#include "updater/model/Address.h"
#include "updater/model/Config.h"
#include "updater/net/Https.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"

#include <algorithm>
#include <cctype>

namespace vrex::updater {

namespace {

struct Client {
    const std::string base;
    const std::string token;
    const HttpsContext& https;

    struct Answer {
        HttpsResult result;
        CloudflareReply reply;
    };

    Answer call(const std::string& method, const std::string& path, const Parameters& query,
                const std::string& body = {}) const
    {
        HttpsRequest request;
        request.method = method;
        request.url = withParameters(base + path, query);
        request.headers = {"Authorization: Bearer " + token, "Content-Type: application/json"};
        request.body = body;
        Answer answer{httpsRequest(request, https), {}};
        if (answer.result) {
            answer.reply = readCloudflareReply(answer.result->body);
        }
        return answer;
    }
};

/// The result, in a reply that holds a list of them, whose name is name and, when type is given,
/// whose type is type: the API may answer a search with other entries too (another zone, an MX
/// record of the same name), and only the one asked for may be changed.
const Json* matchingResult(const CloudflareReply& reply, std::string_view name,
                           std::string_view type = {})
{
    if (!reply.json) {
        return nullptr;
    }
    for (const Json& item : reply.json->array("result")) {
        if (item.type == Json::Type::Object && !item.string("id").empty() &&
            sameDnsName(item.string("name"), name) &&
            (type.empty() || item.string("type") == type)) {
            return &item;
        }
    }
    return nullptr;
}

} // namespace

Outcome updateByCloudflare(const Config& config, const std::string& host,
                           const Addresses& addresses, const HttpsContext& https)
{
    const Client api{effectiveServer(config), config.password, https};
    const auto failed = [&](const Client::Answer& answer, std::string_view step) {
        if (!answer.result) {
            return unreachable("Cloudflare", answer.result.error(), host);
        }
        Outcome outcome = cloudflareFailure(answer.result->status, answer.reply, host, step);
        if (answer.result->status == 429) {
            outcome.retryAfter = answer.result->retryAfter;
        }
        return outcome;
    };
    const auto ok = [](const Client::Answer& answer) {
        return answer.result && answer.result->status >= 200 && answer.result->status < 300 &&
               answer.reply.success;
    };

    std::string zoneId;
    std::string zoneName;
    for (const std::string& candidate : zoneCandidates(host, config.zone)) {
        const auto answer = api.call("GET", "/zones", {{"name", percentEncoded(candidate)}});
        if (!ok(answer)) {
            return failed(answer, "list the zones");
        }
        const Json* zone = matchingResult(answer.reply, candidate);
        zoneId = zone != nullptr ? zone->string("id") : std::string();
        if (!zoneId.empty()) {
            zoneName = candidate;
            break;
        }
    }
    if (zoneId.empty()) {
        return Outcome::refusal(
            "cloudflare-no-zone",
            "Cloudflare has no zone for " + host +
                " that this API token may see (set \"zone\" in vrex.conf if the zone has "
                "another name); updates of " +
                host +
                " are paused until the configuration "
                "changes.");
    }

    Outcome outcome = Outcome::success("cloudflare");
    for (const auto& [type, address] :
         {std::pair<std::string, std::optional<std::string>>{"A", addresses.v4},
          {"AAAA", addresses.v6}}) {
        if (!address) {
            continue;
        }
        const std::string records = "/zones/" + percentEncoded(zoneId) + "/dns_records";
        const auto found =
            api.call("GET", records, {{"type", type}, {"name", percentEncoded(host)}});
        if (!ok(found)) {
            return failed(found, "list the records of " + zoneName);
        }
        const Json* record = matchingResult(found.reply, host, type);
        const std::string recordId = record != nullptr ? record->string("id") : std::string();
        if (recordId.empty()) {
            const auto created = api.call("POST", records, {},
                                          JsonWriter::object()
                                              .string("type", type)
                                              .string("name", host)
                                              .string("content", *address)
                                              .number("ttl", 1)
                                              .boolean("proxied", false)
                                              .text());
            if (!ok(created)) {
                return failed(created, "create the " + type + " record");
            }
        } else if (record->string("content") != *address) {
            // PATCH changes the content alone: the record's proxied flag and TTL stay.
            const auto changed = api.call("PATCH", records + "/" + percentEncoded(recordId), {},
                                          JsonWriter::object().string("content", *address).text());
            if (!ok(changed)) {
                return failed(changed, "change the " + type + " record");
            }
        }
        confirm(outcome, type, *address);
    }
    return outcome;
}

namespace {

Outcome updateCloudflare(const UpdateContext& context)
{
    // Cloudflare takes no address from the request: it is always sent.
    return updateByCloudflare(context.config, context.host, context.addresses, context.https);
}

} // namespace

const ServiceApi CloudflareApi{updateCloudflare, false, true};

} // namespace vrex::updater
