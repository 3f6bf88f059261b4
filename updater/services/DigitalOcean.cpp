// DigitalOcean's API (v2): the domain is found among the account's, then the host's records of
// each type by its full name; one gets the address (its time to live and other fields stay), the
// others are deleted, and a missing one is created. A personal access token authorizes each call.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

/// A record is created with DigitalOcean's shortest time to live.
constexpr int NewRecordTtl = 30;

ApiAnswer call(const UpdateContext& context, const std::string& method, const std::string& path,
               const Parameters& query = {}, const std::string& body = {})
{
    return callApi(context, method, withParameters(effectiveServer(context.config) + path, query),
                   {"Authorization: Bearer " + context.config.password}, body);
}

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    return apiFailure("DigitalOcean", answer, step, host,
                      "refused the access token, or it may not write the domain's records",
                      answer.said());
}

/// The records of the list in answer whose type is type and whose name is name (relative to the
/// domain, "@" for the domain itself): the search may answer with others too.
std::vector<const Json*> matchingRecords(const ApiAnswer& answer, std::string_view type,
                                         std::string_view name)
{
    std::vector<const Json*> found;
    for (const Json& r : answer.items("domain_records")) {
        const Json* id = r.get("id");
        if (id != nullptr && id->type == Json::Type::Number && r.string("type") == type &&
            sameDnsName(r.string("name"), name)) {
            found.push_back(&r);
        }
    }
    return found;
}

/// The domain of the host among the account's.
Expected<Located, Outcome> findDomain(const UpdateContext& context)
{
    return locateZone(
        context, "DigitalOcean",
        [&](const std::string& candidate) {
            return call(context, "GET", "/domains/" + percentEncoded(candidate));
        },
        [&](const ApiAnswer& answer) { return failure(answer, "find the domain", context.host); });
}

/// The host's records of type in domain.
ApiAnswer listRecords(const UpdateContext& context, const Located& domain, std::string_view type)
{
    return call(
        context, "GET", "/domains/" + percentEncoded(domain.zone) + "/records",
        {{"type", std::string(type)}, {"name", percentEncoded(withoutFinalDot(context.host))}});
}

Expected<std::vector<std::string>> heldDigitalOcean(const UpdateContext& context,
                                                    std::string_view type)
{
    const Expected<Located, Outcome> located = findDomain(context);
    if (!located) {
        return Failed{located.error().message};
    }
    const ApiAnswer found = listRecords(context, *located, type);
    if (!found.succeeded()) {
        return Failed{failure(found, "list the records", context.host).message};
    }
    return valuesOf(matchingRecords(found, type, located->name), "data");
}

Outcome updateDigitalOcean(const UpdateContext& context)
{
    const Expected<Located, Outcome> located = findDomain(context);
    if (!located) {
        return located.error();
    }
    const std::string& domain = located->zone;
    const std::string& name = located->name;
    const std::string records = "/domains/" + percentEncoded(domain) + "/records";
    Outcome outcome = Outcome::success("digitalocean");
    const auto failed = [&](const ApiAnswer& answer, const std::string& step) {
        return withProgress(failure(answer, step, context.host), outcome);
    };
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        const ApiAnswer found = listRecords(context, *located, type);
        if (!found.succeeded()) {
            return failed(found, "list the " + type + " records");
        }
        const std::vector<const Json*> held = matchingRecords(found, type, name);
        const std::vector<std::string> values = valuesOf(held, "data");
        const RecordPlan plan = planRecords(values, address);
        if (plan.create) {
            const ApiAnswer created = call(context, "POST", records, {},
                                           JsonWriter::object()
                                               .string("type", type)
                                               .string("name", name)
                                               .string("data", address)
                                               .number("ttl", NewRecordTtl)
                                               .text());
            if (!created.succeeded()) {
                return failed(created, "create the " + type + " record");
            }
        }
        if (plan.change) {
            // PATCH changes the data alone: the record's time to live and the rest stay.
            const ApiAnswer changed =
                call(context, "PATCH", records + "/" + held[*plan.change]->get("id")->text, {},
                     JsonWriter::object().string("type", type).string("data", address).text());
            if (!changed.succeeded()) {
                return failed(changed, "change the " + type + " record");
            }
        }
        for (const std::size_t other : plan.remove) {
            const ApiAnswer removed =
                call(context, "DELETE", records + "/" + held[other]->get("id")->text);
            if (!removed.succeeded()) {
                return failed(removed, "delete the " + type + " record of " + values[other]);
            }
        }
        confirm(outcome, type, address);
    }
    return outcome;
}

} // namespace

extern const ServiceApi DigitalOceanApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"digitalocean", "DigitalOcean", &DigitalOceanApi, "https://api.digitalocean.com/v2", "",
     Ipv6Style::Parameter, "anything (not used)",
     "a personal access token with write access to the domain"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi DigitalOceanApi{.update = updateDigitalOcean,
                                 .basicAuthentication = false,
                                 .alwaysSendsAddresses = true,
                                 .wildcards = true,
                                 .held = heldDigitalOcean,
                                 .presets = presetRows};

} // namespace vrex::updater
