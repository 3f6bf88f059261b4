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

/// How DigitalOcean's records of the host in domain are read and written.
Expected<RecordSteps, Outcome> stepsOf(const UpdateContext& context)
{
    const Expected<Located, Outcome> found = findDomain(context);
    if (!found) {
        return Failed{found.error()};
    }
    const Located& domain = *found;
    const std::string records = "/domains/" + percentEncoded(domain.zone) + "/records";
    return RecordSteps{
        [&context, domain](const std::string& type) -> Expected<ListedRecords, Outcome> {
            ListedRecords listed;
            listed.pages.push_back(listRecords(context, domain, type));
            if (!listed.pages.back().succeeded()) {
                return Failed{
                    failure(listed.pages.back(), "list the " + type + " records", context.host)};
            }
            listed.held = matchingRecords(listed.pages.back(), type, domain.name);
            return listed;
        },
        "data",
        [&context, domain, records](const std::string& type, const std::string& address) {
            return call(context, "POST", records, {},
                        JsonWriter::object()
                            .string("type", type)
                            .string("name", domain.name)
                            .string("data", address)
                            .number("ttl", NewRecordTtl)
                            .text());
        },
        // PATCH changes the data alone: the record's time to live and the rest stay.
        [&context, records](const Json& record, const std::string& type,
                            const std::string& address) {
            return call(context, "PATCH", records + "/" + record.get("id")->text, {},
                        JsonWriter::object().string("type", type).string("data", address).text());
        },
        [&context, records](const Json& record) {
            return call(context, "DELETE", records + "/" + record.get("id")->text);
        },
        failure};
}

Expected<std::vector<std::string>> heldDigitalOcean(const UpdateContext& context,
                                                    std::string_view type)
{
    return heldRecords(stepsOf(context), type);
}

Outcome updateDigitalOcean(const UpdateContext& context)
{
    return updateRecords(context, Outcome::success("digitalocean"), stepsOf(context));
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
