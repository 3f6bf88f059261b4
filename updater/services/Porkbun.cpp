// Porkbun's API (v3): every call is a POST of JSON that carries the API key and its secret. The
// domain is the one of the account's domains that holds the host; the host's records of each
// type are read, then edited with the address and their time to live, or created.

#include "updater/model/Config.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"

#include <algorithm>

namespace vrex::updater {

namespace {

/// Porkbun's shortest time to live, given to a new record.
constexpr const char* NewRecordTtl = "600";

/// Whether answer is a success in Porkbun's terms: its status is "SUCCESS".
bool succeeded(const ApiAnswer& answer)
{
    return answer.reply().status == 200 && answer.said("status") == "SUCCESS";
}

/// A POST to path with the keys and the further fields.
ApiAnswer call(const UpdateContext& context, const std::string& path,
               const JsonWriter& fields = JsonWriter::object())
{
    return callApi(context, "POST", effectiveServer(context.config) + path, {},
                   JsonWriter::object()
                       .string("apikey", context.config.user)
                       .string("secretapikey", context.config.password)
                       .members(fields)
                       .text());
}

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    const std::string message = answer.said();
    const std::string refusal = "refused the API keys, or the domain's API access is off";
    // Porkbun answers wrong keys and a domain without API access with HTTP 400 and its words.
    if (message.find("API key") != std::string::npos ||
        message.find("API access") != std::string::npos) {
        return Outcome::refusal("Porkbun-credentials", "Porkbun " + refusal + " (" + message + ")" +
                                                           pausedUntilEdited(host));
    }
    return apiFailure("Porkbun", answer, step, host, refusal, message);
}

/// The domains of the account, as its list names them.
std::vector<std::string> domainsOf(const ApiAnswer& answer)
{
    std::vector<std::string> domains;
    for (const Json& d : answer.items("domains")) {
        if (!d.string("domain").empty()) {
            domains.push_back(d.string("domain"));
        }
    }
    return domains;
}

Outcome updatePorkbun(const UpdateContext& context)
{
    const std::string host = withoutFinalDot(context.host);
    const ApiAnswer listed = call(context, "/domain/listAll");
    if (!succeeded(listed)) {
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
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        const std::string byName = percentEncoded(domain) + "/" + type +
                                   (subdomain.empty() ? "" : "/" + percentEncoded(subdomain));
        const ApiAnswer found = call(context, "/dns/retrieveByNameType/" + byName);
        if (!succeeded(found)) {
            return failure(found, "read the " + type + " records", context.host);
        }
        const std::vector<Json>& items = found.items("records");
        if (items.empty()) {
            const ApiAnswer created = call(context, "/dns/create/" + percentEncoded(domain),
                                           JsonWriter::object()
                                               .string("name", subdomain)
                                               .string("type", type)
                                               .string("content", address)
                                               .string("ttl", NewRecordTtl));
            if (!succeeded(created)) {
                return failure(created, "create the " + type + " record", context.host);
            }
        } else if (items.size() != 1 || items[0].string("content") != address) {
            // The edit sets every record of the name and type; their time to live stays.
            std::string ttl = items[0].string("ttl");
            if (ttl.empty() || ttl.find_first_not_of("0123456789") != std::string::npos) {
                ttl = NewRecordTtl;
            }
            const ApiAnswer edited =
                call(context, "/dns/editByNameType/" + byName,
                     JsonWriter::object().string("content", address).string("ttl", ttl));
            if (!succeeded(edited)) {
                return failure(edited, "change the " + type + " records", context.host);
            }
        }
        confirm(outcome, type, address);
    }
    return outcome;
}

} // namespace

const ServiceApi PorkbunApi{updatePorkbun, false, true, nullptr, true};

} // namespace vrex::updater
