// Linode's (Akamai's) DNS Manager in the Linode API (v4) with a personal access token that may
// read and write domains: the domain is found by its name, the host's records of each type among
// the domain's, page by page; one of them gets the address (its time to live stays), the others
// are deleted, and a missing one is created.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

/// A record is created with Linode's default time to live (0: the domain's own).
constexpr int NewRecordTtl = 0;
/// The most pages of a domain's records that are read (500 records each).
constexpr int MostPages = 10;

ApiAnswer call(const UpdateContext& context, const std::string& method, const std::string& path,
               const Parameters& query = {}, const std::string& body = {},
               const std::string& filter = {})
{
    std::vector<std::string> headers{"Authorization: Bearer " + context.config.password};
    if (!filter.empty()) {
        headers.push_back("X-Filter: " + filter);
    }
    return callApi(context, method, withParameters(effectiveServer(context.config) + path, query),
                   headers, body);
}

/// Linode answers errors with a list of objects that each carry a reason.
Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    const std::vector<Json>& errors = answer.items("errors");
    return apiFailure("Linode", answer, step, host,
                      "refused the personal access token, or it may not read and write domains",
                      errors.empty() ? std::string() : errors[0].string("reason"));
}

/// The domain of the host: its id, and the host's record name in it ("" for the domain itself).
struct Domain {
    std::string id;
    std::string name;
};

Expected<Domain, Outcome> findDomain(const UpdateContext& context)
{
    const std::string host = withoutFinalDot(context.host);
    for (const std::string& candidate : zoneCandidates(host, context.config.zone)) {
        const ApiAnswer answer = call(context, "GET", "/domains", {}, {},
                                      JsonWriter::object().string("domain", candidate).text());
        if (!answer.succeeded()) {
            return Failed{failure(answer, "list the domains", context.host)};
        }
        for (const Json& d : answer.items("data")) {
            const Json* id = d.get("id");
            if (id != nullptr && id->integer() && sameDnsName(d.string("domain"), candidate)) {
                return Domain{std::to_string(*id->integer()),
                              locatedIn(host, candidate).relative()};
            }
        }
    }
    return Failed{Outcome::refusal("Linode-no-zone",
                                   "Linode has no domain for " + context.host +
                                       " that this token may see (set \"zone\" in vrex.conf if it "
                                       "has another name)" +
                                       pausedUntilEdited(context.host))};
}

std::string recordsPath(const Domain& domain)
{
    return "/domains/" + percentEncoded(domain.id) + "/records";
}

/// The host's records of type.
Expected<ListedRecords, Outcome> readRecords(const UpdateContext& context, const Domain& domain,
                                             std::string_view type)
{
    ListedRecords records;
    records.pages.reserve(MostPages);
    for (int page = 1; page <= MostPages; ++page) {
        records.pages.push_back(call(context, "GET", recordsPath(domain),
                                     {{"page", std::to_string(page)}, {"page_size", "500"}}));
        const ApiAnswer& answer = records.pages.back();
        if (!answer.succeeded() || !answer.json) {
            return Failed{failure(answer, "list the records", context.host)};
        }
        for (const Json& r : answer.items("data")) {
            const Json* id = r.get("id");
            if (id != nullptr && id->integer() && r.string("type") == type &&
                sameDnsName(r.string("name"), domain.name)) {
                records.held.push_back(&r);
            }
        }
        const Json* pages = answer.json->get("pages");
        const auto last = pages != nullptr ? pages->integer() : std::nullopt;
        if (!last || page >= *last) {
            break;
        }
    }
    return records;
}

std::string idOf(const Json& record)
{
    return std::to_string(record.get("id")->integer().value_or(0));
}

/// How Linode's records of the host in domain are read and written.
Expected<RecordSteps, Outcome> stepsOf(const UpdateContext& context)
{
    const Expected<Domain, Outcome> found = findDomain(context);
    if (!found) {
        return Failed{found.error()};
    }
    const Domain& domain = *found;
    const std::string records = recordsPath(domain);
    return RecordSteps{
        [&context, domain](const std::string& type) { return readRecords(context, domain, type); },
        "target",
        [&context, domain, records](const std::string& type, const std::string& address) {
            return call(context, "POST", records, {},
                        JsonWriter::object()
                            .string("type", type)
                            .string("name", domain.name)
                            .string("target", address)
                            .number("ttl_sec", NewRecordTtl)
                            .text());
        },
        // The target alone: the record's time to live and the rest stay.
        [&context, records](const Json& record, const std::string&, const std::string& address) {
            return call(context, "PUT", records + "/" + idOf(record), {},
                        JsonWriter::object().string("target", address).text());
        },
        [&context, records](const Json& record) {
            return call(context, "DELETE", records + "/" + idOf(record));
        },
        failure};
}

Expected<std::vector<std::string>> heldLinode(const UpdateContext& context, std::string_view type)
{
    return heldRecords(stepsOf(context), type);
}

Outcome updateLinode(const UpdateContext& context)
{
    return updateRecords(context, Outcome::success("linode"), stepsOf(context));
}

} // namespace

extern const ServiceApi LinodeApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"linode", "Linode (Akamai)", &LinodeApi, "https://api.linode.com/v4", "", Ipv6Style::Parameter,
     "anything (not used)", "a personal access token with read and write access to domains"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi LinodeApi{.update = updateLinode,
                           .basicAuthentication = false,
                           .alwaysSendsAddresses = true,
                           .wildcards = true,
                           .held = heldLinode,
                           .presets = presetRows};

} // namespace vrex::updater
