// GoDaddy's Domains API (v1): the host's records of each type are read, then replaced by the
// address with their time to live. The API key and its secret authorize each call
// ("sso-key KEY:SECRET"). GoDaddy opens this API only to accounts with 10 or more domains or a
// Discount Domain Club plan; others are refused with ACCESS_DENIED.

#include "updater/model/Config.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

/// GoDaddy's shortest time to live, given to a new record.
constexpr int NewRecordTtl = 600;

ApiAnswer call(const UpdateContext& context, const std::string& method, const std::string& path,
               const std::string& body = {})
{
    return callApi(
        context, method, effectiveServer(context.config) + path,
        {"Authorization: sso-key " + context.config.user + ":" + context.config.password}, body);
}

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    if (answer.said("code") == "ACCESS_DENIED") {
        return Outcome::refusal("GoDaddy-access",
                                "GoDaddy does not open its API to this account: it needs 10 or "
                                "more domains or a Discount Domain Club plan (" +
                                    answer.said() + ")" + pausedUntilEdited(host));
    }
    return apiFailure("GoDaddy", answer, step, host, "refused the API key or its secret",
                      answer.said());
}

Outcome updateGoDaddy(const UpdateContext& context)
{
    const Expected<Located, Outcome> located = locateZone(
        context, "GoDaddy",
        [&](const std::string& candidate) {
            return call(context, "GET", "/v1/domains/" + percentEncoded(candidate));
        },
        [&](const ApiAnswer& answer) { return failure(answer, "find the domain", context.host); });
    if (!located) {
        return located.error();
    }
    const std::string& domain = located->zone;
    const std::string& name = located->name;
    Outcome outcome = Outcome::success("godaddy");
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        const std::string path = "/v1/domains/" + percentEncoded(domain) + "/records/" + type +
                                 "/" + percentEncoded(name);
        const ApiAnswer current = call(context, "GET", path);
        if (!current.succeeded() || !current.json || current.json->type != Json::Type::Array) {
            return failure(current, "read the " + type + " records", context.host);
        }
        const std::vector<Json>& records = current.json->items;
        const int ttl = records.empty() ? NewRecordTtl
                                        : keptTtl(records[0].get("ttl"), 600, 604800, NewRecordTtl);
        if (records.size() == 1 && records[0].string("data") == address) {
            confirm(outcome, type, address);
            continue;
        }
        const ApiAnswer written =
            call(context, "PUT", path,
                 JsonWriter::array()
                     .item(JsonWriter::object().string("data", address).number("ttl", ttl))
                     .text());
        if (!written.succeeded()) {
            return failure(written, "write the " + type + " records", context.host);
        }
        confirm(outcome, type, address);
    }
    return outcome;
}

} // namespace

const ServiceApi GoDaddyApi{updateGoDaddy, false, true, nullptr, true};

} // namespace vrex::updater
