// netcup's CCP DNS API (JSON): every call is a POST of an action and its parameters. A login with
// the customer number, the API key and the API password gives a session; the domain's records
// are read, the host's records of each type are made to hold the address (one changed or added,
// the others deleted) in one updateDnsRecords, and the session ends with a logout. The record's
// time to live is the zone's.

#include "updater/model/Config.h"
#include "updater/model/Text.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

/// The session: once logged in, it ends with a logout however the update ends.
struct Session {
    const UpdateContext& context;
    std::string customer;
    std::string apiKey;
    std::string id; ///< the session, once logged in

    ~Session()
    {
        if (!id.empty()) {
            call("logout");
        }
    }

    /// One action with the customer's parameters and more.
    ApiAnswer call(const std::string& action, const JsonWriter& more = JsonWriter::object()) const
    {
        JsonWriter param = JsonWriter::object();
        param.string("customernumber", customer).string("apikey", apiKey).members(more);
        if (!id.empty()) {
            param.string("apisessionid", id);
        }
        return callApi(context, "POST", effectiveServer(context.config), {},
                       JsonWriter::object().string("action", action).member("param", param).text());
    }
};

/// netcup's status codes that mean something of their own; every other error backs off.
constexpr long LoginFailed = 4011;
constexpr long NoDnsRecords = 5029;

bool succeeded(const ApiAnswer& answer)
{
    return answer.succeeded() && answer.said("status") == "success";
}

long codeOf(const ApiAnswer& answer)
{
    const Json* code = answer.json ? answer.json->get("statuscode") : nullptr;
    return code != nullptr ? code->integer().value_or(0) : 0;
}

/// netcup answers its errors with HTTP 200, "status": "error" and a code: only a failed login
/// is a refusal; a limit of requests, a session that went away or trouble on its side pass.
Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    const std::string message =
        answer.said("shortmessage") +
        (answer.said("longmessage").empty() ? std::string() : ": " + answer.said("longmessage"));
    if (!answer.succeeded() || answer.said("status") != "error") {
        return apiFailure("netcup", answer, step, host,
                          "refused the customer number, API key or API password", message);
    }
    const long code = codeOf(answer);
    const std::string said = " (" + std::to_string(code) + " " + shownText(message, 200) + ")";
    if (code == LoginFailed) {
        return Outcome::refusal("netcup-login",
                                "netcup refused the customer number, API key or API password" +
                                    said + pausedUntilEdited(host));
    }
    return Outcome::failure("", "netcup did not " + std::string(step) + said + notUpdated(host));
}

/// What infoDnsRecords said of a candidate domain.
enum class Found { Records, Empty, NotHere, Failed };

Found readRecords(const ApiAnswer& answer)
{
    if (succeeded(answer)) {
        return Found::Records;
    }
    if (!answer.succeeded() || answer.said("status") != "error" || codeOf(answer) != NoDnsRecords) {
        return Found::Failed;
    }
    // The same code says that the domain is not the account's, and that it holds no records:
    // only the words tell them apart.
    return answer.said("longmessage").find("does not contain any DNS records") != std::string::npos
               ? Found::Empty
               : Found::NotHere;
}

Outcome updateNetcup(const UpdateContext& context)
{
    const std::string& secret = context.config.password;
    const std::size_t colon = secret.find(':');
    Session session{context, context.config.user, secret.substr(0, colon), {}};
    const ApiAnswer login =
        session.call("login", JsonWriter::object().string("apipassword", secret.substr(colon + 1)));
    const Json* loginData = login.json ? login.json->get("responsedata") : nullptr;
    if (!succeeded(login) || loginData == nullptr || loginData->string("apisessionid").empty()) {
        return failure(login, "log in", context.host);
    }
    session.id = loginData->string("apisessionid");

    const std::string host = withoutFinalDot(context.host);
    std::string domain;
    ApiAnswer records;
    for (const std::string& candidate : zoneCandidates(host, context.config.zone)) {
        records =
            session.call("infoDnsRecords", JsonWriter::object().string("domainname", candidate));
        const Found found = readRecords(records);
        if (found == Found::Failed) {
            return failure(records, "read the domain's records", context.host);
        }
        if (found != Found::NotHere) {
            domain = candidate;
            break;
        }
    }
    if (domain.empty()) {
        return Outcome::refusal("netcup-no-zone", "netcup has no domain for " + context.host +
                                                      " in this account (" +
                                                      shownText(records.said("longmessage"), 200) +
                                                      ")" + pausedUntilEdited(context.host));
    }
    const std::string name = locatedIn(host, domain).name;
    const Json* data = records.json ? records.json->get("responsedata") : nullptr;
    const std::vector<Json> none;
    const std::vector<Json>& list = data != nullptr ? data->array("dnsrecords") : none;
    JsonWriter changes = JsonWriter::array();
    bool changed = false;
    Outcome outcome = Outcome::success("netcup");
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        std::vector<const Json*> held;
        std::vector<std::string> values;
        for (const Json& r : list) {
            if (r.string("type") == type && sameDnsName(r.string("hostname"), name) &&
                !r.string("id").empty()) {
                held.push_back(&r);
                values.push_back(r.string("destination"));
            }
        }
        const RecordPlan plan = planRecords(values, address);
        if (plan.create || plan.change) {
            JsonWriter record = JsonWriter::object();
            if (plan.change) {
                record.string("id", held[*plan.change]->string("id"));
            }
            changes.item(record.string("hostname", name)
                             .string("type", type)
                             .string("destination", address));
        }
        for (const std::size_t other : plan.remove) {
            changes.item(JsonWriter::object()
                             .string("id", held[other]->string("id"))
                             .string("hostname", name)
                             .string("type", type)
                             .string("destination", values[other])
                             .boolean("deleterecord", true));
        }
        changed = changed || plan.writes();
        confirm(outcome, type, address);
    }
    if (changed) {
        const ApiAnswer updated = session.call(
            "updateDnsRecords",
            JsonWriter::object()
                .string("domainname", domain)
                .member("dnsrecordset", JsonWriter::object().member("dnsrecords", changes)));
        if (!succeeded(updated)) {
            return failure(updated, "change the records", context.host);
        }
    }
    return outcome;
}

const char* netcupCredentialProblem(const Config& config)
{
    return config.password.find(':') == std::string::npos
               ? "password must be the API key and the API password, separated by \":\", for "
                 "provider netcup"
               : nullptr;
}

} // namespace

extern const ServiceApi NetcupApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"netcup",
     "netcup",
     &NetcupApi,
     "https://ccp.netcup.net/run/webservice/servers/endpoint.php?JSON",
     "",
     Ipv6Style::Parameter,
     "your customer number",
     "the API key and the API password, as KEY:PASSWORD",
     false,
     {},
     30 * 60},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi NetcupApi{.update = updateNetcup,
                           .basicAuthentication = false,
                           .alwaysSendsAddresses = true,
                           .credentialProblem = netcupCredentialProblem,
                           .wildcards = true,
                           .presets = presetRows};

} // namespace vrex::updater
