// netcup's CCP DNS API (JSON): every call is a POST of an action and its parameters. A login with
// the customer number, the API key and the API password gives a session; the domain's records
// are read, the host's record of each type is given the address (or added) in one
// updateDnsRecords, and the session ends with a logout. The record's time to live is the zone's.

#include "updater/model/Config.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"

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

bool succeeded(const ApiAnswer& answer)
{
    return answer.succeeded() && answer.said("status") == "success";
}

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    const std::string message = answer.said("shortmessage");
    // netcup answers a wrong login with HTTP 200 and its words.
    if (answer.reply().status == 200 &&
        (message.find("login") != std::string::npos || message.find("Login") != std::string::npos ||
         message.find("API key") != std::string::npos)) {
        return Outcome::refusal("netcup-credentials",
                                "netcup refused the customer number, API key or API password (" +
                                    message + ")" + pausedUntilEdited(host));
    }
    return apiFailure("netcup", answer, step, host,
                      "refused the customer number, API key or API password", message);
}

Outcome updateNetcup(const UpdateContext& context)
{
    const std::string& secret = context.config.password;
    const std::size_t colon = secret.find(':');
    if (colon == std::string::npos) {
        return Outcome::refusal("netcup-password",
                                "the password for netcup must be the API key and the API "
                                "password, separated by \":\"" +
                                    pausedUntilEdited(context.host));
    }
    Session session{context, context.config.user, secret.substr(0, colon), {}};
    const ApiAnswer login =
        session.call("login", JsonWriter::object().string("apipassword", secret.substr(colon + 1)));
    const Json* loginData = login.json ? login.json->get("responsedata") : nullptr;
    if (!succeeded(login) || loginData == nullptr || loginData->string("apisessionid").empty()) {
        return failure(login, "log in", context.host);
    }
    session.id = loginData->string("apisessionid");

    const std::string host = withoutFinalDot(context.host);
    const std::vector<std::string> candidates = zoneCandidates(host, context.config.zone);
    std::string domain;
    ApiAnswer records;
    for (const std::string& candidate : candidates) {
        records =
            session.call("infoDnsRecords", JsonWriter::object().string("domainname", candidate));
        if (succeeded(records)) {
            domain = candidate;
            break;
        }
    }
    if (domain.empty()) {
        if (records.reply().status != 200) {
            return failure(records, "read the domain's records", context.host);
        }
        return Outcome::refusal("netcup-no-zone", "netcup has no domain for " + context.host +
                                                      " (" + records.said("shortmessage") + ")" +
                                                      pausedUntilEdited(context.host));
    }
    const std::string name =
        sameDnsName(host, domain) ? "@" : host.substr(0, host.size() - domain.size() - 1);
    const Json* data = records.json->get("responsedata");
    const std::vector<Json> none;
    const std::vector<Json>& list = data != nullptr ? data->array("dnsrecords") : none;
    JsonWriter changes = JsonWriter::array();
    bool changed = false;
    Outcome outcome = Outcome::success("netcup");
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        std::string id;
        bool holds = false;
        for (const Json& r : list) {
            if (r.string("type") == type && sameDnsName(r.string("hostname"), name) && id.empty()) {
                id = r.string("id");
                holds = r.string("destination") == address;
            }
        }
        if (!holds) {
            JsonWriter record = JsonWriter::object();
            if (!id.empty()) {
                record.string("id", id);
            }
            changes.item(record.string("hostname", name)
                             .string("type", type)
                             .string("destination", address));
            changed = true;
        }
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

} // namespace

const ServiceApi NetcupApi{updateNetcup, false, true};

} // namespace vrex::updater
