// DigitalOcean's API (v2): the domain is found among the account's, then the host's record of
// each type by its full name; a record that exists gets the address (its time to live and
// other fields stay), a missing one is created. A personal access token authorizes each call.

#include "updater/model/Config.h"
#include "updater/net/Https.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"

namespace vrex::updater {

namespace {

/// A record is created with DigitalOcean's shortest time to live.
constexpr int NewRecordTtl = 30;

struct Answer {
    HttpsResult result;
    std::optional<Json> json;
};

Answer call(const UpdateContext& context, const std::string& method, const std::string& path,
            const Parameters& query = {}, const std::string& body = {})
{
    HttpsRequest request;
    request.method = method;
    request.url = withParameters(effectiveServer(context.config) + path, query);
    request.headers = {"Authorization: Bearer " + context.config.password,
                       "Content-Type: application/json"};
    request.body = body;
    Answer answer{httpsRequest(request, context.https), std::nullopt};
    if (answer.result.transferred) {
        answer.json = parseJson(answer.result.body);
    }
    return answer;
}

bool succeeded(const Answer& answer)
{
    return answer.result.transferred && answer.result.status >= 200 && answer.result.status < 300;
}

/// What an answer that is no success means.
Outcome failure(const Answer& answer, std::string_view step, const std::string& host)
{
    if (!answer.result.transferred) {
        return unreachable("DigitalOcean", answer.result.error, host);
    }
    const long status = answer.result.status;
    const std::string message = answer.json ? answer.json->string("message") : std::string();
    const std::string said = message.empty() ? "" : " (" + message + ")";
    if (status == 401 || status == 403) {
        return Outcome::refusal("digitalocean-token",
                                "DigitalOcean refused the access token, or it may not write the "
                                "domain's records" +
                                    said + pausedUntilEdited(host));
    }
    if (status >= 500) {
        return Outcome::trouble("HTTP" + std::to_string(status),
                                "DigitalOcean reported trouble on its side (HTTP " +
                                    std::to_string(status) + ")" + pausedForTrouble(host));
    }
    Outcome outcome =
        Outcome::failure("", "DigitalOcean did not " + std::string(step) + " (HTTP " +
                                 std::to_string(status) + ")" + said + notUpdated(host));
    outcome.retryAfter = status == 429 ? answer.result.retryAfter : 0;
    return outcome;
}

/// The record of the list in answer whose type is type and whose name is name (relative to the
/// domain, "@" for the domain itself): the search may answer with others too.
const Json* matchingRecord(const Answer& answer, std::string_view type, std::string_view name)
{
    const Json* records = answer.json ? answer.json->get("domain_records") : nullptr;
    if (records == nullptr || records->type != Json::Type::Array) {
        return nullptr;
    }
    for (const Json& r : records->items) {
        const Json* id = r.get("id");
        if (id != nullptr && id->type == Json::Type::Number && r.string("type") == type &&
            sameDnsName(r.string("name"), name)) {
            return &r;
        }
    }
    return nullptr;
}

Outcome updateDigitalOcean(const UpdateContext& context)
{
    const std::string host = withoutFinalDot(context.host);
    std::string domain;
    for (const std::string& candidate : zoneCandidates(host, context.config.zone)) {
        const Answer found = call(context, "GET", "/domains/" + percentEncoded(candidate));
        if (succeeded(found)) {
            domain = candidate;
            break;
        }
        if (!found.result.transferred || found.result.status != 404) {
            return failure(found, "find the domain", context.host);
        }
    }
    if (domain.empty()) {
        return Outcome::refusal("digitalocean-no-domain",
                                "DigitalOcean has no domain for " + context.host +
                                    " (set \"zone\" in vrex.conf if it has another name)" +
                                    pausedUntilEdited(context.host));
    }
    const std::string name =
        sameDnsName(host, domain) ? "@" : host.substr(0, host.size() - domain.size() - 1);
    const std::string records = "/domains/" + percentEncoded(domain) + "/records";
    Outcome outcome = Outcome::success("digitalocean");
    for (const auto& [type, address] :
         {std::pair<std::string, std::optional<std::string>>{"A", context.addresses.v4},
          {"AAAA", context.addresses.v6}}) {
        if (!address) {
            continue;
        }
        const Answer found =
            call(context, "GET", records, {{"type", type}, {"name", percentEncoded(host)}});
        if (!succeeded(found)) {
            return failure(found, "list the " + type + " records", context.host);
        }
        const Json* record = matchingRecord(found, type, name);
        if (record == nullptr) {
            const Answer created = call(context, "POST", records, {},
                                        "{\"type\":\"" + type + "\",\"name\":" + jsonQuoted(name) +
                                            ",\"data\":" + jsonQuoted(*address) +
                                            ",\"ttl\":" + std::to_string(NewRecordTtl) + "}");
            if (!succeeded(created)) {
                return failure(created, "create the " + type + " record", context.host);
            }
        } else if (record->string("data") != *address) {
            // PATCH changes the data alone: the record's time to live and the rest stay.
            const Answer changed =
                call(context, "PATCH", records + "/" + record->get("id")->text, {},
                     "{\"type\":\"" + type + "\",\"data\":" + jsonQuoted(*address) + "}");
            if (!succeeded(changed)) {
                return failure(changed, "change the " + type + " record", context.host);
            }
        }
        (type == "A" ? outcome.confirmed4 : outcome.confirmed6) = *address;
    }
    return outcome;
}

} // namespace

const ServiceApi DigitalOceanApi{updateDigitalOcean, false, true};

} // namespace vrex::updater
