// GoDaddy's Domains API (v1): the host's records of each type are read, then replaced by the
// address with their time to live. The API key and its secret authorize each call
// ("sso-key KEY:SECRET"). GoDaddy opens this API only to accounts with 10 or more domains or a
// Discount Domain Club plan; others are refused with ACCESS_DENIED.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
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

/// The domain of the host among the account's.
Expected<Located, Outcome> findDomain(const UpdateContext& context)
{
    return locateZone(
        context, "GoDaddy",
        [&](const std::string& candidate) {
            return call(context, "GET", "/v1/domains/" + percentEncoded(candidate));
        },
        [&](const ApiAnswer& answer) { return failure(answer, "find the domain", context.host); });
}

/// The host's records of type.
std::string recordPath(const Located& domain, std::string_view type)
{
    return "/v1/domains/" + percentEncoded(domain.zone) + "/records/" + std::string(type) + "/" +
           percentEncoded(domain.name);
}

/// The host's records of type, read; a failure when the answer is no list of records.
Expected<ApiAnswer, Outcome> readRecords(const UpdateContext& context, const Located& domain,
                                         std::string_view type)
{
    ApiAnswer current = call(context, "GET", recordPath(domain, type));
    if (!current.succeeded() || !current.json || current.json->type != Json::Type::Array) {
        return Failed{failure(current, "read the " + std::string(type) + " records", context.host)};
    }
    return current;
}

Expected<std::vector<std::string>> heldGoDaddy(const UpdateContext& context, std::string_view type)
{
    const Expected<Located, Outcome> located = findDomain(context);
    if (!located) {
        return Failed{located.error().message};
    }
    const Expected<ApiAnswer, Outcome> current = readRecords(context, *located, type);
    if (!current) {
        return Failed{current.error().message};
    }
    std::vector<std::string> values;
    for (const Json& record : current->json->items) {
        values.push_back(record.string("data"));
    }
    return values;
}

Outcome updateGoDaddy(const UpdateContext& context)
{
    const Expected<Located, Outcome> located = findDomain(context);
    if (!located) {
        return located.error();
    }
    Outcome outcome = Outcome::success("godaddy");
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        const std::string path = recordPath(*located, type);
        const Expected<ApiAnswer, Outcome> read = readRecords(context, *located, type);
        if (!read) {
            return read.error();
        }
        const ApiAnswer& current = *read;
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

extern const ServiceApi GoDaddyApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"godaddy", "GoDaddy (10+ domains or a Discount Domain Club plan)", &GoDaddyApi,
     "https://api.godaddy.com", "", Ipv6Style::Parameter, "the API key", "its secret"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi GoDaddyApi{.update = updateGoDaddy,
                            .basicAuthentication = false,
                            .alwaysSendsAddresses = true,
                            .wildcards = true,
                            .held = heldGoDaddy,
                            .presets = presetRows};

} // namespace vrex::updater
