// INWX's DomRobot API over JSON-RPC: every call is a POST of a method and its parameters to one
// URL, answered with a result code (1000 and up for success, 2000 and up for an error), its
// message and the result data. account.login opens a session held in a cookie; the zone's records
// are read by nameserver.info, the host's records of each type are given the address: one by
// nameserver.updateRecord (its time to live stays) or added by nameserver.createRecord, the
// others deleted by nameserver.deleteRecord; and
// account.logout ends the session.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

namespace vrex::updater {

namespace {

/// INWX's codes: success is below 2000; these errors mean something of their own.
constexpr long ObjectDoesNotExist = 2303;
constexpr long AuthenticationError = 2200;
constexpr long AuthorizationError = 2201;

long codeOf(const ApiAnswer& answer)
{
    const Json* code = answer.json ? answer.json->get("code") : nullptr;
    const auto number = code != nullptr ? code->integer() : std::nullopt;
    return number && *number > 0 && *number < 100000 ? static_cast<long>(*number) : 0;
}

bool succeeded(const ApiAnswer& answer)
{
    const long code = codeOf(answer);
    return answer.reply().status == 200 && code >= 1000 && code < 2000;
}

/// The session: the cookie that account.login set, sent with every later call; once logged in,
/// it ends with a logout however the update ends.
struct Session {
    const UpdateContext& context;
    std::string cookie;
    bool loggedIn = false;

    /// One method with its parameters.
    ApiAnswer call(const std::string& method, const JsonWriter& params = JsonWriter::object()) const
    {
        std::vector<std::string> headers;
        if (!cookie.empty()) {
            headers.push_back("Cookie: " + cookie);
        }
        return callApi(
            context, "POST", effectiveServer(context.config), std::move(headers),
            JsonWriter::object().string("method", method).member("params", params).text());
    }

    ~Session()
    {
        if (loggedIn) {
            call("account.logout");
        }
        if (!cookie.empty()) {
            explicit_bzero(cookie.data(), cookie.size());
        }
    }
};

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    const long code = codeOf(answer);
    const std::string message = answer.said("msg");
    const std::string refusal = "refused the user name or the password";
    // INWX answers every call with HTTP 200; the code says what happened.
    if (succeeded(answer) || answer.reply().status != 200 || code == 0) {
        return apiFailure("INWX", answer, step, host, refusal, message);
    }
    const std::string said = " (" + std::to_string(code) + " " + message + ")";
    if (code == AuthenticationError || code == AuthorizationError) {
        return Outcome::refusal("inwx-credentials",
                                "INWX " + refusal + said + pausedUntilEdited(host));
    }
    return Outcome::failure("", "INWX did not " + std::string(step) + said + notUpdated(host));
}

/// The record's id, when it is a whole number.
std::optional<long long> idOf(const Json& record)
{
    const Json* id = record.get("id");
    long long value = 0;
    if (id == nullptr || id->type != Json::Type::Number) {
        return std::nullopt;
    }
    const char* end = id->text.data() + id->text.size();
    const auto [at, error] = std::from_chars(id->text.data(), end, value);
    if (error != std::errc() || at != end || value < 0) {
        return std::nullopt;
    }
    return value;
}

Outcome updateInwx(const UpdateContext& context)
{
    Session session{context, {}, false};
    const ApiAnswer login =
        session.call("account.login", JsonWriter::object()
                                          .string("lang", "en")
                                          .string("user", context.config.user)
                                          .string("pass", context.config.password));
    for (const std::string& cookie : login.reply().cookies) {
        session.cookie += (session.cookie.empty() ? "" : "; ") + cookie;
    }
    if (!succeeded(login)) {
        return failure(login, "log in", context.host);
    }
    session.loggedIn = true;
    const Json* loginData = login.json->get("resData");
    const std::string tfa = loginData != nullptr ? loginData->string("tfa") : "";
    if (!tfa.empty() && tfa != "0") {
        return Outcome::refusal("inwx-tfa", "INWX asks this account for a second factor at login, "
                                            "which vrex.exe cannot give: use an account without "
                                            "two-factor authentication" +
                                                pausedUntilEdited(context.host));
    }

    const std::string host = withoutFinalDot(context.host);
    std::string domain;
    ApiAnswer info;
    for (const std::string& candidate : zoneCandidates(host, context.config.zone)) {
        info = session.call("nameserver.info", JsonWriter::object().string("domain", candidate));
        if (succeeded(info)) {
            domain = candidate;
            break;
        }
        if (codeOf(info) != ObjectDoesNotExist) {
            return failure(info, "read the domain's records", context.host);
        }
    }
    if (domain.empty()) {
        return Outcome::refusal("inwx-no-zone",
                                "INWX has no name server domain for " + context.host +
                                    " in this account (set \"zone\" in vrex.conf if it has "
                                    "another name)" +
                                    pausedUntilEdited(context.host));
    }
    const std::string name =
        sameDnsName(host, domain) ? "" : host.substr(0, host.size() - domain.size() - 1);
    // Records are named in full ("home.example.org"); a relative name is taken as well.
    const auto isHost = [&](const Json& record) {
        const std::string n = record.string("name");
        return sameDnsName(n, host) ||
               (name.empty() ? n.empty() || n == "@" : sameDnsName(n, name));
    };
    const Json* data = info.json->get("resData");
    const std::vector<Json> none;
    const std::vector<Json>& records = data != nullptr ? data->array("record") : none;
    Outcome outcome = Outcome::success("inwx");
    const auto failed = [&](const ApiAnswer& answer, const std::string& step) {
        return withProgress(failure(answer, step, context.host), outcome);
    };
    for (const auto& wanted : addressRecords(context.addresses)) {
        const std::string& type = wanted.first;
        const std::string& address = wanted.second;
        std::vector<const Json*> held;
        std::vector<std::string> values;
        for (const Json& r : records) {
            if (r.string("type") == type && isHost(r)) {
                held.push_back(&r);
                values.push_back(r.string("content"));
            }
        }
        const RecordPlan plan = planRecords(values, address);
        for (const std::size_t index : plan.remove) {
            if (!idOf(*held[index])) {
                return failed(info, "name the " + type + " record of " + values[index]);
            }
        }
        if (plan.create) {
            const ApiAnswer created =
                session.call("nameserver.createRecord", JsonWriter::object()
                                                            .string("domain", domain)
                                                            .string("type", type)
                                                            .string("name", name)
                                                            .string("content", address));
            if (!succeeded(created)) {
                return failed(created, "create the " + type + " record");
            }
        }
        if (plan.change) {
            const std::optional<long long> id = idOf(*held[*plan.change]);
            if (!id) {
                return failed(info, "name the " + type + " record");
            }
            const ApiAnswer updated =
                session.call("nameserver.updateRecord",
                             JsonWriter::object().number("id", *id).string("content", address));
            if (!succeeded(updated)) {
                return failed(updated, "change the " + type + " record");
            }
        }
        for (const std::size_t other : plan.remove) {
            const ApiAnswer removed = session.call(
                "nameserver.deleteRecord", JsonWriter::object().number("id", *idOf(*held[other])));
            if (!succeeded(removed)) {
                return failed(removed, "delete the " + type + " record of " + values[other]);
            }
        }
        confirm(outcome, type, address);
    }
    return outcome;
}

} // namespace

extern const ServiceApi InwxApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"inwx", "INWX", &InwxApi, "https://api.domrobot.com/jsonrpc/", "", Ipv6Style::Parameter,
     "your INWX user name", "its password (the account must not ask for a second factor)"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi InwxApi{.update = updateInwx,
                         .basicAuthentication = false,
                         .alwaysSendsAddresses = true,
                         .wildcards = true,
                         .presets = presetRows};

} // namespace vrex::updater
