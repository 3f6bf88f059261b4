// Name.com's core API (v4) with the account's user name and an API token (basic
// authentication): the domain is asked for by its name, the host's records of each type among
// the domain's, page by page; one of them gets the address (its time to live stays), the others
// are deleted, and a missing one is created.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

/// Name.com's shortest time to live, given to a new record.
constexpr int NewRecordTtl = 300;
/// The most pages of a domain's records that are read (1,000 records each).
constexpr int MostPages = 10;

ApiAnswer call(const UpdateContext& context, const std::string& method, const std::string& path,
               const Parameters& query = {}, const std::string& body = {})
{
    return callApi(context, method, withParameters(effectiveServer(context.config) + path, query),
                   {}, body, true);
}

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    return apiFailure("Name.com", answer, step, host,
                      "refused the user name or the API token (the token's user name is the "
                      "account's, and a test token works only at the test API)",
                      answer.said());
}

const char* nameComCredentialProblem(const Config& config)
{
    return unlessUserAndPassword(
        config, "user must be your Name.com user name and password an API token of it");
}

Expected<Located, Outcome> findDomain(const UpdateContext& context)
{
    return locateZone(
        context, "Name.com",
        [&](const std::string& candidate) {
            return call(context, "GET", "/domains/" + percentEncoded(candidate));
        },
        [&](const ApiAnswer& answer) { return failure(answer, "find the domain", context.host); });
}

std::string recordsPath(const Located& domain)
{
    return "/domains/" + percentEncoded(domain.zone) + "/records";
}

/// The host's records of type.
Expected<ListedRecords, Outcome> readRecords(const UpdateContext& context, const Located& domain,
                                             std::string_view type)
{
    ListedRecords records;
    records.pages.reserve(MostPages);
    for (int page = 1; page <= MostPages; ++page) {
        records.pages.push_back(call(context, "GET", recordsPath(domain),
                                     {{"perPage", "1000"}, {"page", std::to_string(page)}}));
        const ApiAnswer& answer = records.pages.back();
        if (!answer.succeeded() || !answer.json) {
            return Failed{failure(answer, "list the records", context.host)};
        }
        for (const Json& r : answer.items("records")) {
            const Json* id = r.get("id");
            if (id != nullptr && id->integer() && r.string("type") == type &&
                sameDnsName(r.string("host"), domain.relative())) {
                records.held.push_back(&r);
            }
        }
        const Json* next = answer.json->get("nextPage");
        if (next == nullptr || !next->integer() || *next->integer() <= page) {
            break;
        }
    }
    return records;
}

std::string idOf(const Json& record)
{
    return std::to_string(record.get("id")->integer().value_or(0));
}

/// How Name.com's records of the host in domain are read and written.
Expected<RecordSteps, Outcome> stepsOf(const UpdateContext& context)
{
    const Expected<Located, Outcome> found = findDomain(context);
    if (!found) {
        return Failed{found.error()};
    }
    const Located& domain = *found;
    const std::string records = recordsPath(domain);
    const auto record = [domain](const std::string& type, const std::string& address, int ttl) {
        return JsonWriter::object()
            .string("host", domain.relative())
            .string("type", type)
            .string("answer", address)
            .number("ttl", ttl)
            .text();
    };
    return RecordSteps{
        [&context, domain](const std::string& type) { return readRecords(context, domain, type); },
        "answer",
        [&context, records, record](const std::string& type, const std::string& address) {
            return call(context, "POST", records, {}, record(type, address, NewRecordTtl));
        },
        // PUT sends the whole record: its own time to live goes with it.
        [&context, records, record](const Json& held, const std::string& type,
                                    const std::string& address) {
            const int ttl = keptTtl(held.get("ttl"), 300, 2147483647, NewRecordTtl);
            return call(context, "PUT", records + "/" + idOf(held), {}, record(type, address, ttl));
        },
        [&context, records](const Json& held) {
            return call(context, "DELETE", records + "/" + idOf(held));
        },
        failure};
}

Expected<std::vector<std::string>> heldNameCom(const UpdateContext& context, std::string_view type)
{
    return heldRecords(stepsOf(context), type);
}

Outcome updateNameCom(const UpdateContext& context)
{
    return updateRecords(context, Outcome::success("namecom"), stepsOf(context));
}

} // namespace

extern const ServiceApi NameComApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"namecom", "Name.com", &NameComApi, "https://api.name.com/v4", "", Ipv6Style::Parameter,
     "your Name.com user name", "an API token of it"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi NameComApi{.update = updateNameCom,
                            .basicAuthentication = true,
                            .alwaysSendsAddresses = true,
                            .credentialProblem = nameComCredentialProblem,
                            .wildcards = true,
                            .held = heldNameCom,
                            .presets = presetRows};

} // namespace vrex::updater
