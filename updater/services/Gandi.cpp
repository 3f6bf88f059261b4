// Gandi LiveDNS (API v5): the record set of the host's name and type is read, then written
// whole with the address, keeping its time to live; a personal access token authorizes both.

#include "updater/model/Config.h"
#include "updater/net/Https.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"

namespace vrex::updater {

namespace {

/// A record set is created with Gandi's shortest time to live.
constexpr int NewRecordTtl = 300;

struct Answer {
    HttpsResult result;
    std::optional<Json> json;
};

Answer call(const UpdateContext& context, const std::string& method, const std::string& path,
            const std::string& body = {})
{
    HttpsRequest request;
    request.method = method;
    request.url = effectiveServer(context.config) + path;
    request.headers = {"Authorization: Bearer " + context.config.password,
                       "Content-Type: application/json"};
    request.body = body;
    Answer answer{httpsRequest(request, context.https), std::nullopt};
    if (answer.result.transferred) {
        answer.json = parseJson(answer.result.body);
    }
    return answer;
}

/// What an answer that is no success means.
Outcome failure(const Answer& answer, std::string_view step, const std::string& host)
{
    if (!answer.result.transferred) {
        return unreachable("Gandi", answer.result.error, host);
    }
    const long status = answer.result.status;
    const std::string message = answer.json ? answer.json->string("message") : std::string();
    const std::string said = message.empty() ? "" : " (" + message + ")";
    if (status == 401 || status == 403) {
        return Outcome::refusal("gandi-token",
                                "Gandi refused the personal access token, or it may not manage "
                                "the domain's DNS records" +
                                    said + pausedUntilEdited(host));
    }
    if (status >= 500) {
        return Outcome::trouble("HTTP" + std::to_string(status),
                                "Gandi reported trouble on its side (HTTP " +
                                    std::to_string(status) + ")" + pausedForTrouble(host));
    }
    Outcome outcome =
        Outcome::failure("", "Gandi did not " + std::string(step) + " (HTTP " +
                                 std::to_string(status) + ")" + said + notUpdated(host));
    outcome.retryAfter = status == 429 ? answer.result.retryAfter : 0;
    return outcome;
}

bool succeeded(const Answer& answer)
{
    return answer.result.transferred && answer.result.status >= 200 && answer.result.status < 300;
}

Outcome updateGandi(const UpdateContext& context)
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
        return Outcome::refusal("gandi-no-domain",
                                "Gandi's LiveDNS has no domain for " + context.host +
                                    " (set \"zone\" in vrex.conf if it has another name)" +
                                    pausedUntilEdited(context.host));
    }
    const std::string name =
        sameDnsName(host, domain) ? "@" : host.substr(0, host.size() - domain.size() - 1);
    Outcome outcome = Outcome::success("gandi");
    for (const auto& [type, address] :
         {std::pair<std::string, std::optional<std::string>>{"A", context.addresses.v4},
          {"AAAA", context.addresses.v6}}) {
        if (!address) {
            continue;
        }
        const std::string path =
            "/domains/" + percentEncoded(domain) + "/records/" + percentEncoded(name) + "/" + type;
        const Answer current = call(context, "GET", path);
        int ttl = NewRecordTtl;
        bool same = false;
        if (succeeded(current) && current.json) {
            const Json* values = current.json->get("rrset_values");
            same = values != nullptr && values->type == Json::Type::Array &&
                   values->items.size() == 1 && values->items[0].text == *address;
            if (const Json* kept = current.json->get("rrset_ttl");
                kept != nullptr && kept->type == Json::Type::Number && kept->number >= 300 &&
                kept->number <= 2592000) {
                ttl = static_cast<int>(kept->number);
            }
        } else if (!current.result.transferred || current.result.status != 404) {
            return failure(current, "read the " + type + " record", context.host);
        }
        if (!same) {
            const Answer written = call(context, "PUT", path,
                                        "{\"rrset_values\":[" + jsonQuoted(*address) +
                                            "],\"rrset_ttl\":" + std::to_string(ttl) + "}");
            if (!succeeded(written)) {
                return failure(written, "write the " + type + " record", context.host);
            }
        }
        (type == "A" ? outcome.confirmed4 : outcome.confirmed6) = *address;
    }
    return outcome;
}

} // namespace

const ServiceApi GandiApi{updateGandi, false, true};

} // namespace vrex::updater
