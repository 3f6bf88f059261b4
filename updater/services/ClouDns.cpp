// ClouDNS's HTTP API with an API user (auth-id) and its password, sent in the body of each POST:
// the zone is the first of the host's parents whose records ClouDNS lists, the host's records
// of each type are listed by host and type; one of them gets the address (its time to live
// stays), the others are deleted, and a missing one is created. ClouDNS answers its own
// failures with HTTP 200 and {"status":"Failed"}.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

/// A record is created with an hour's time to live, one of those ClouDNS allows.
constexpr int NewRecordTtl = 3600;

/// One call: action's parameters, after the credentials, as a form in the body.
ApiAnswer call(const UpdateContext& context, const std::string& action, const Parameters& params)
{
    std::string form = "auth-id=" + percentEncoded(context.config.user) +
                       "&auth-password=" + percentEncoded(context.config.password);
    for (const auto& [key, value] : params) {
        form += "&" + std::string(key) + "=" + value;
    }
    ApiAnswer answer =
        callApi(context, "POST", effectiveServer(context.config) + "/" + action + ".json",
                {"Content-Type: application/x-www-form-urlencoded"}, form);
    explicit_bzero(form.data(), form.size());
    return answer;
}

/// Whether ClouDNS did what was asked: a 2xx answer that is no {"status":"Failed"}.
bool done(const ApiAnswer& answer)
{
    return answer.succeeded() && answer.json &&
           !(answer.json->type == Json::Type::Object && answer.json->string("status") == "Failed");
}

std::string said(const ApiAnswer& answer)
{
    return answer.json ? answer.json->string("statusDescription") : std::string();
}

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    const std::string words = said(answer);
    // Only its words tell a refusal of the credentials from other failures.
    if (answer.succeeded() && words.rfind("Invalid authentication", 0) == 0) {
        return Outcome::refusal("ClouDNS-credentials", "ClouDNS refused the API user or its "
                                                       "password (" +
                                                           words + ")" + pausedUntilEdited(host));
    }
    if (answer.succeeded()) {
        return Outcome::failure("", "ClouDNS did not " + std::string(step) + " (" + words + ")" +
                                        notUpdated(host));
    }
    return apiFailure("ClouDNS", answer, step, host, "refused the API user or its password", words);
}

const char* clouDnsCredentialProblem(const Config& config)
{
    return unlessUserAndPassword(
        config, "user must be the auth-id of a ClouDNS API user and password its password");
}

/// The host's zone and its record name there ("" for the zone itself).
struct Zone {
    std::string name;
    std::string host;
};

/// The host's records of type in zone; ClouDNS lists them as an object keyed by their ids, or
/// an empty array.
ApiAnswer listRecords(const UpdateContext& context, const Zone& zone, std::string_view type)
{
    return call(context, "records",
                {{"domain-name", percentEncoded(zone.name)},
                 {"host", percentEncoded(zone.host)},
                 {"type", std::string(type)},
                 {"rows-per-page", "100"},
                 {"page", "1"}});
}

Expected<Zone, Outcome> findZone(const UpdateContext& context)
{
    const std::string host = withoutFinalDot(context.host);
    for (const std::string& candidate : zoneCandidates(host, context.config.zone)) {
        const Zone zone{candidate, locatedIn(host, candidate).relative()};
        const ApiAnswer answer = listRecords(context, zone, "A");
        if (done(answer)) {
            return zone;
        }
        // A zone that is not the account's is "Missing domain-name"; anything else ends the
        // search.
        if (!answer.succeeded() || said(answer).find("domain-name") == std::string::npos) {
            return Failed{failure(answer, "find the zone", context.host)};
        }
    }
    return Failed{Outcome::refusal("ClouDNS-no-zone",
                                   "ClouDNS has no zone for " + context.host +
                                       " (set \"zone\" in vrex.conf if it has another name)" +
                                       pausedUntilEdited(context.host))};
}

/// How ClouDNS's records of the host in zone are read and written.
Expected<RecordSteps, Outcome> stepsOf(const UpdateContext& context)
{
    const Expected<Zone, Outcome> found = findZone(context);
    if (!found) {
        return Failed{found.error()};
    }
    const Zone& zone = *found;
    const std::string domain = percentEncoded(zone.name);
    const std::string host = percentEncoded(zone.host);
    return RecordSteps{
        [&context, zone](const std::string& type) -> Expected<ListedRecords, Outcome> {
            ListedRecords listed;
            listed.pages.push_back(listRecords(context, zone, type));
            const ApiAnswer& answer = listed.pages.back();
            if (!done(answer)) {
                return Failed{failure(answer, "list the " + type + " records", context.host)};
            }
            for (const Json& r : answer.json->items) {
                if (r.type == Json::Type::Object && !r.string("id").empty() &&
                    r.string("type") == type && sameDnsName(r.string("host"), zone.host)) {
                    listed.held.push_back(&r);
                }
            }
            return listed;
        },
        "record",
        [&context, domain, host](const std::string& type, const std::string& address) {
            return call(context, "add-record",
                        {{"domain-name", domain},
                         {"record-type", type},
                         {"host", host},
                         {"record", percentEncoded(address)},
                         {"ttl", std::to_string(NewRecordTtl)}});
        },
        // The record's own time to live goes with the change, which needs one.
        [&context, domain, host](const Json& record, const std::string&,
                                 const std::string& address) {
            const std::string ttl = record.string("ttl");
            return call(
                context, "mod-record",
                {{"domain-name", domain},
                 {"record-id", percentEncoded(record.string("id"))},
                 {"host", host},
                 {"record", percentEncoded(address)},
                 {"ttl", ttl.empty() ? std::to_string(NewRecordTtl) : percentEncoded(ttl)}});
        },
        [&context, domain](const Json& record) {
            return call(
                context, "delete-record",
                {{"domain-name", domain}, {"record-id", percentEncoded(record.string("id"))}});
        },
        failure,
        // A change ClouDNS refused comes with HTTP 200 too.
        done};
}

Expected<std::vector<std::string>> heldClouDns(const UpdateContext& context, std::string_view type)
{
    return heldRecords(stepsOf(context), type);
}

Outcome updateClouDns(const UpdateContext& context)
{
    return updateRecords(context, Outcome::success("cloudns"), stepsOf(context));
}

} // namespace

extern const ServiceApi ClouDnsApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"cloudns", "ClouDNS (paid plans)", &ClouDnsApi, "https://api.cloudns.net/dns", "",
     Ipv6Style::Parameter, "the auth-id of an API user", "its password"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi ClouDnsApi{.update = updateClouDns,
                            .basicAuthentication = true,
                            .alwaysSendsAddresses = true,
                            .credentialProblem = clouDnsCredentialProblem,
                            .wildcards = true,
                            .held = heldClouDns,
                            .presets = presetRows};

} // namespace vrex::updater
