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
    return config.user.empty() || config.password.empty()
               ? "user must be your Name.com user name and password an API token of it"
               : nullptr;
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

/// The record host Name.com gives the host: relative to the domain, "" for the domain itself.
std::string recordHost(const Located& domain)
{
    return domain.name == "@" ? std::string() : domain.name;
}

/// The host's records of type, read page by page; the pages' answers are kept, for the records
/// point into them.
struct Records {
    std::vector<ApiAnswer> pages;
    std::vector<const Json*> held;
};

Expected<Records, Outcome> readRecords(const UpdateContext& context, const Located& domain,
                                       std::string_view type)
{
    Records records;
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
                sameDnsName(r.string("host"), recordHost(domain))) {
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

Expected<std::vector<std::string>> heldNameCom(const UpdateContext& context, std::string_view type)
{
    const Expected<Located, Outcome> domain = findDomain(context);
    if (!domain) {
        return Failed{domain.error().message};
    }
    const Expected<Records, Outcome> records = readRecords(context, *domain, type);
    if (!records) {
        return Failed{records.error().message};
    }
    return valuesOf(records->held, "answer");
}

Outcome updateNameCom(const UpdateContext& context)
{
    const Expected<Located, Outcome> domain = findDomain(context);
    if (!domain) {
        return domain.error();
    }
    const std::string records = recordsPath(*domain);
    Outcome outcome = Outcome::success("namecom");
    const auto failed = [&](const ApiAnswer& answer, const std::string& step) {
        return withProgress(failure(answer, step, context.host), outcome);
    };
    const auto record = [&](const std::string& type, const std::string& address, int ttl) {
        return JsonWriter::object()
            .string("host", recordHost(*domain))
            .string("type", type)
            .string("answer", address)
            .number("ttl", ttl)
            .text();
    };
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        const Expected<Records, Outcome> read = readRecords(context, *domain, type);
        if (!read) {
            return withProgress(read.error(), outcome);
        }
        const std::vector<const Json*>& held = read->held;
        const std::vector<std::string> values = valuesOf(held, "answer");
        const RecordPlan plan = planRecords(values, address);
        const auto idOf = [&](std::size_t at) {
            return std::to_string(held[at]->get("id")->integer().value_or(0));
        };
        if (plan.create) {
            const ApiAnswer created =
                call(context, "POST", records, {}, record(type, address, NewRecordTtl));
            if (!created.succeeded()) {
                return failed(created, "create the " + type + " record");
            }
        }
        if (plan.change) {
            // PUT sends the whole record: its own time to live goes with it.
            const int ttl = keptTtl(held[*plan.change]->get("ttl"), 300, 2147483647, NewRecordTtl);
            const ApiAnswer changed = call(context, "PUT", records + "/" + idOf(*plan.change), {},
                                           record(type, address, ttl));
            if (!changed.succeeded()) {
                return failed(changed, "change the " + type + " record");
            }
        }
        for (const std::size_t other : plan.remove) {
            const ApiAnswer removed = call(context, "DELETE", records + "/" + idOf(other));
            if (!removed.succeeded()) {
                return failed(removed, "delete the " + type + " record of " + values[other]);
            }
        }
        confirm(outcome, type, address);
    }
    return outcome;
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
