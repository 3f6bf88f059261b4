// Vultr's DNS in the Vultr API (v2) with an API key: the domain is asked for by its name, the
// host's records of each type among the domain's, page by page (a cursor leads to the next);
// one of them gets the address (its time to live stays), the others are deleted, and a missing
// one is created.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

/// A record is created with Vultr's default time to live.
constexpr int NewRecordTtl = 300;
/// The most pages of a domain's records that are read (500 records each).
constexpr int MostPages = 10;

ApiAnswer call(const UpdateContext& context, const std::string& method, const std::string& path,
               const Parameters& query = {}, const std::string& body = {})
{
    return callApi(context, method, withParameters(effectiveServer(context.config) + path, query),
                   {"Authorization: Bearer " + context.config.password}, body);
}

/// Vultr answers errors with their words in "error".
Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    return apiFailure("Vultr", answer, step, host,
                      "refused the API key (or the machine's address is not among those the key "
                      "allows)",
                      answer.said("error"));
}

Expected<Located, Outcome> findDomain(const UpdateContext& context)
{
    return locateZone(
        context, "Vultr",
        [&](const std::string& candidate) {
            return call(context, "GET", "/domains/" + percentEncoded(candidate));
        },
        [&](const ApiAnswer& answer) { return failure(answer, "find the domain", context.host); });
}

std::string recordsPath(const Located& domain)
{
    return "/domains/" + percentEncoded(domain.zone) + "/records";
}

/// The host's records of type, read page by page.
Expected<ListedRecords, Outcome> readRecords(const UpdateContext& context, const Located& domain,
                                             std::string_view type)
{
    ListedRecords records;
    records.pages.reserve(MostPages);
    std::string cursor;
    for (int page = 0; page < MostPages; ++page) {
        Parameters query{{"per_page", "500"}};
        if (!cursor.empty()) {
            query.emplace_back("cursor", percentEncoded(cursor));
        }
        records.pages.push_back(call(context, "GET", recordsPath(domain), query));
        const ApiAnswer& answer = records.pages.back();
        if (!answer.succeeded() || !answer.json) {
            return Failed{failure(answer, "list the records", context.host)};
        }
        for (const Json& r : answer.items("records")) {
            if (!r.string("id").empty() && r.string("type") == type &&
                r.string("name") == domain.relative()) {
                records.held.push_back(&r);
            }
        }
        const Json* meta = answer.json->get("meta");
        const Json* links = meta != nullptr ? meta->get("links") : nullptr;
        cursor = links != nullptr ? links->string("next") : std::string();
        if (cursor.empty()) {
            break;
        }
    }
    return records;
}

/// How Vultr's records of the host in domain are read and written.
Expected<RecordSteps, Outcome> stepsOf(const UpdateContext& context)
{
    const Expected<Located, Outcome> found = findDomain(context);
    if (!found) {
        return Failed{found.error()};
    }
    const Located& domain = *found;
    const std::string records = recordsPath(domain);
    return RecordSteps{
        [&context, domain](const std::string& type) { return readRecords(context, domain, type); },
        "data",
        [&context, domain, records](const std::string& type, const std::string& address) {
            return call(context, "POST", records, {},
                        JsonWriter::object()
                            .string("name", domain.relative())
                            .string("type", type)
                            .string("data", address)
                            .number("ttl", NewRecordTtl)
                            .text());
        },
        // The data alone: the record's time to live and the rest stay.
        [&context, records](const Json& record, const std::string&, const std::string& address) {
            return call(context, "PATCH", records + "/" + percentEncoded(record.string("id")), {},
                        JsonWriter::object().string("data", address).text());
        },
        [&context, records](const Json& record) {
            return call(context, "DELETE", records + "/" + percentEncoded(record.string("id")));
        },
        failure};
}

Expected<std::vector<std::string>> heldVultr(const UpdateContext& context, std::string_view type)
{
    return heldRecords(stepsOf(context), type);
}

Outcome updateVultr(const UpdateContext& context)
{
    return updateRecords(context, Outcome::success("vultr"), stepsOf(context));
}

} // namespace

extern const ServiceApi VultrApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"vultr", "Vultr", &VultrApi, "https://api.vultr.com/v2", "", Ipv6Style::Parameter,
     "anything (not used)", "an API key (allowed from this machine's address)"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi VultrApi{.update = updateVultr,
                          .basicAuthentication = false,
                          .alwaysSendsAddresses = true,
                          .wildcards = true,
                          .held = heldVultr,
                          .presets = presetRows};

} // namespace vrex::updater
