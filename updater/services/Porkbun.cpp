// Porkbun's API (v3): every call is a POST of JSON that carries the API key and its secret. The
// domain is the one of the account's domains that holds the host; the host's records of each
// type are read, then edited with the address and their time to live, or created.

#include "updater/model/Config.h"
#include "updater/net/Https.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"

#include <algorithm>
#include <cstring>

namespace vrex::updater {

namespace {

/// Porkbun's shortest time to live, given to a new record.
constexpr const char* NewRecordTtl = "600";

struct Answer {
    HttpsResult result;
    std::optional<Json> json;
    bool success() const
    {
        return result.transferred && result.status == 200 && json &&
               json->string("status") == "SUCCESS";
    }
};

/// A POST to path with the keys and the further fields (JSON members, each with its comma).
Answer call(const UpdateContext& context, const std::string& path, const std::string& fields = {})
{
    HttpsRequest request;
    request.method = "POST";
    request.url = effectiveServer(context.config) + path;
    request.headers = {"Content-Type: application/json"};
    request.body = "{\"apikey\":" + jsonQuoted(context.config.user) +
                   ",\"secretapikey\":" + jsonQuoted(context.config.password) + fields + "}";
    Answer answer{httpsRequest(request, context.https), std::nullopt};
    explicit_bzero(request.body.data(), request.body.size());
    if (answer.result.transferred) {
        answer.json = parseJson(answer.result.body);
    }
    return answer;
}

/// What an answer that is no success means.
Outcome failure(const Answer& answer, std::string_view step, const std::string& host)
{
    if (!answer.result.transferred) {
        return unreachable("Porkbun", answer.result.error, host);
    }
    const long status = answer.result.status;
    const std::string message = answer.json ? answer.json->string("message") : std::string();
    const std::string said = message.empty() ? "" : " (" + message + ")";
    // The keys are wrong, or the domain does not let the API change it.
    if (status == 401 || status == 403 || message.find("API key") != std::string::npos ||
        message.find("API access") != std::string::npos) {
        return Outcome::refusal("porkbun-keys",
                                "Porkbun refused the API keys, or the domain's API access is "
                                "off" +
                                    said + pausedUntilEdited(host));
    }
    if (status >= 500 && status != 503) {
        return Outcome::trouble("HTTP" + std::to_string(status),
                                "Porkbun reported trouble on its side (HTTP " +
                                    std::to_string(status) + ")" + pausedForTrouble(host));
    }
    Outcome outcome =
        Outcome::failure("", "Porkbun did not " + std::string(step) + " (HTTP " +
                                 std::to_string(status) + ")" + said + notUpdated(host));
    outcome.retryAfter = status == 429 || status == 503 ? answer.result.retryAfter : 0;
    return outcome;
}

/// The domains of the account, as its list names them.
std::vector<std::string> domainsOf(const Answer& answer)
{
    std::vector<std::string> domains;
    const Json* list = answer.json ? answer.json->get("domains") : nullptr;
    for (const Json& d :
         list != nullptr && list->type == Json::Type::Array ? list->items : std::vector<Json>{}) {
        if (!d.string("domain").empty()) {
            domains.push_back(d.string("domain"));
        }
    }
    return domains;
}

Outcome updatePorkbun(const UpdateContext& context)
{
    const std::string host = withoutFinalDot(context.host);
    const Answer listed = call(context, "/domain/listAll");
    if (!listed.success()) {
        return failure(listed, "list the account's domains", context.host);
    }
    const std::vector<std::string> domains = domainsOf(listed);
    std::string domain;
    for (const std::string& candidate : zoneCandidates(host, context.config.zone)) {
        if (std::any_of(domains.begin(), domains.end(),
                        [&](const std::string& d) { return sameDnsName(d, candidate); })) {
            domain = candidate;
            break;
        }
    }
    if (domain.empty()) {
        return Outcome::refusal("porkbun-no-domain",
                                "Porkbun has no domain for " + context.host +
                                    " in this account (set \"zone\" in vrex.conf if it has "
                                    "another name)" +
                                    pausedUntilEdited(context.host));
    }
    const std::string subdomain =
        sameDnsName(host, domain) ? "" : host.substr(0, host.size() - domain.size() - 1);
    Outcome outcome = Outcome::success("porkbun");
    for (const auto& [type, address] :
         {std::pair<std::string, std::optional<std::string>>{"A", context.addresses.v4},
          {"AAAA", context.addresses.v6}}) {
        if (!address) {
            continue;
        }
        const std::string byName = percentEncoded(domain) + "/" + type +
                                   (subdomain.empty() ? "" : "/" + percentEncoded(subdomain));
        const Answer found = call(context, "/dns/retrieveByNameType/" + byName);
        if (!found.success()) {
            return failure(found, "read the " + type + " records", context.host);
        }
        const Json* records = found.json->get("records");
        const std::vector<Json> none;
        const std::vector<Json>& items =
            records != nullptr && records->type == Json::Type::Array ? records->items : none;
        if (items.empty()) {
            const Answer created = call(context, "/dns/create/" + percentEncoded(domain),
                                        ",\"name\":" + jsonQuoted(subdomain) + ",\"type\":\"" +
                                            type + "\",\"content\":" + jsonQuoted(*address) +
                                            ",\"ttl\":\"" + NewRecordTtl + "\"");
            if (!created.success()) {
                return failure(created, "create the " + type + " record", context.host);
            }
        } else if (items.size() != 1 || items[0].string("content") != *address) {
            // The edit sets every record of the name and type; their time to live stays.
            std::string ttl = items[0].string("ttl");
            if (ttl.empty() || ttl.find_first_not_of("0123456789") != std::string::npos) {
                ttl = NewRecordTtl;
            }
            const Answer edited =
                call(context, "/dns/editByNameType/" + byName,
                     ",\"content\":" + jsonQuoted(*address) + ",\"ttl\":\"" + ttl + "\"");
            if (!edited.success()) {
                return failure(edited, "change the " + type + " records", context.host);
            }
        }
        (type == "A" ? outcome.confirmed4 : outcome.confirmed6) = *address;
    }
    return outcome;
}

} // namespace

const ServiceApi PorkbunApi{updatePorkbun, false, true};

} // namespace vrex::updater
