// Google Cloud DNS (API v1) as a service account: the account's JSON key file (its path is the
// password) gives the e-mail address and the private key that sign a JWT, which the token
// endpoint the key names exchanges for an access token; the host's public managed zone is found
// by its DNS name, and the host's record set of each type is read and, when it does not hold
// exactly the address, patched (its time to live stays) or created.

#include "core/Files.h"
#include "updater/model/Config.h"
#include "updater/net/Jwt.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

#include <ctime>

namespace vrex::updater {

namespace {

/// A record set is created with five minutes' time to live, as the console suggests.
constexpr int NewRecordTtl = 300;

/// What a key file may hold at most; Google's are about 2.3 KB.
constexpr std::size_t LongestKeyFile = 64 * 1024;

/// The scope that lets the token read and write record sets.
constexpr std::string_view Scope = "https://www.googleapis.com/auth/ndev.clouddns.readwrite";

void wipe(std::string& text)
{
    explicit_bzero(text.data(), text.size());
}

void wipe(Json& json)
{
    wipe(json.text);
    for (Json& item : json.items) {
        wipe(item);
    }
}

const char* googleCloudCredentialProblem(const Config& config)
{
    return config.password.empty()
               ? "password must be the path of a service account's JSON key file"
               : nullptr;
}

/// What the run takes from the key file.
struct ServiceAccount {
    std::string email;
    std::string privateKey;
    std::string tokenUri;
    std::string project;
    ServiceAccount() = default;
    ServiceAccount(const ServiceAccount&) = delete;
    ServiceAccount(ServiceAccount&&) = default;
    ~ServiceAccount() { wipe(privateKey); }
};

Outcome keyProblem(const UpdateContext& context, const std::string& why)
{
    // The path stands where the password does: it is not shown.
    return Outcome::refusal("GoogleCloud-key", "The service account's key file (password) " + why +
                                                   pausedUntilEdited(context.host));
}

Expected<ServiceAccount, Outcome> readKeyFile(const UpdateContext& context)
{
    Expected<std::string, SystemError> text =
        readRegularFile(context.config.password.c_str(), LongestKeyFile);
    if (!text) {
        return Failed{keyProblem(context, "cannot be read (" + text.error().words() + ")")};
    }
    std::optional<Json> key = parseJson(*text);
    wipe(*text);
    if (!key || key->type != Json::Type::Object || key->string("type") != "service_account") {
        if (key) {
            wipe(*key);
        }
        return Failed{keyProblem(context, "is no service account's JSON key")};
    }
    ServiceAccount account;
    account.email = key->string("client_email");
    account.privateKey = key->string("private_key");
    account.tokenUri = key->string("token_uri");
    account.project = key->string("project_id");
    wipe(*key);
    if (account.tokenUri.empty()) {
        account.tokenUri = "https://oauth2.googleapis.com/token";
    }
    if (account.email.empty() || account.privateKey.empty()) {
        return Failed{keyProblem(context, "names no client_email or private_key")};
    }
    if (!isHttpsUrl(account.tokenUri)) {
        return Failed{keyProblem(context, "names a token_uri that is no https:// URL")};
    }
    return account;
}

/// The error of a Cloud DNS answer in its own words: its "error" object's message.
std::string said(const ApiAnswer& answer)
{
    const Json* error = answer.json ? answer.json->get("error") : nullptr;
    return error != nullptr && error->type == Json::Type::Object ? error->string("message")
                                                                 : answer.said("error");
}

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    return apiFailure("Google Cloud DNS", answer, step, host,
                      "refused the service account (it needs the DNS Administrator role, "
                      "roles/dns.admin, in the project)",
                      said(answer));
}

/// An access token for Cloud DNS, or why there is none.
Expected<std::string, Outcome> accessToken(const UpdateContext& context,
                                           const ServiceAccount& account)
{
    const long long now = std::time(nullptr);
    const std::string claims = JsonWriter::object()
                                   .string("iss", account.email)
                                   .string("scope", Scope)
                                   .string("aud", account.tokenUri)
                                   .number("exp", now + 3600)
                                   .number("iat", now)
                                   .text();
    Expected<std::string> assertion = rs256Jwt(claims, account.privateKey);
    if (!assertion) {
        return Failed{keyProblem(context, "holds a private key that cannot sign (" +
                                              assertion.error() + ")")};
    }
    std::string form =
        "grant_type=" + percentEncoded("urn:ietf:params:oauth:grant-type:jwt-bearer") +
        "&assertion=" + *assertion;
    wipe(*assertion);
    const ApiAnswer answer = callApi(context, "POST", account.tokenUri,
                                     {"Content-Type: application/x-www-form-urlencoded"}, form);
    wipe(form);
    // The token endpoint refuses a key it does not take (deleted, or of another account) with
    // 400 and "invalid_grant".
    return accessTokenOf(answer, "Google", "the service account's key", context.host);
}

/// One call of the run in the project, with its token.
ApiAnswer call(const UpdateContext& context, const BearerToken& token, const std::string& project,
               const std::string& method, const std::string& path, const std::string& body = {})
{
    return callApi(context, method,
                   effectiveServer(context.config) + "/projects/" + percentEncoded(project) + path,
                   {token.header()}, body);
}

/// The host's public managed zone: its name in the project.
Expected<std::string, Outcome>
findZone(const UpdateContext& context, const std::function<ApiAnswer(const std::string& path)>& get)
{
    const std::string host = withoutFinalDot(context.host);
    for (const std::string& candidate : zoneCandidates(host, context.config.zone)) {
        const ApiAnswer zones = get("/managedZones?dnsName=" + percentEncoded(candidate + "."));
        if (!zones.succeeded() || !zones.json) {
            return Failed{failure(zones, "find the managed zone", context.host)};
        }
        for (const Json& zone : zones.items("managedZones")) {
            // A private zone of the same name answers only inside its networks.
            if (sameDnsName(zone.string("dnsName"), candidate) &&
                zone.string("visibility") != "private" && !zone.string("name").empty()) {
                return zone.string("name");
            }
        }
    }
    return Failed{Outcome::refusal(
        "GoogleCloud-no-zone", "Google Cloud DNS has no public managed zone for " + context.host +
                                   " in the project (set \"zone\" in vrex.conf if it has "
                                   "another name)" +
                                   pausedUntilEdited(context.host))};
}

/// How Cloud DNS's record sets of the host are read and written, with the run's token.
Expected<RecordSetSteps, Outcome> stepsOf(const UpdateContext& context)
{
    const Expected<ServiceAccount, Outcome> account = readKeyFile(context);
    if (!account) {
        return Failed{account.error()};
    }
    // The zone's project is user's, else the key's own.
    const std::string project =
        context.config.user.empty() ? account->project : context.config.user;
    if (project.empty()) {
        return Failed{keyProblem(context, "names no project_id, and user names no project")};
    }
    Expected<std::string, Outcome> granted = accessToken(context, *account);
    if (!granted) {
        return Failed{granted.error()};
    }
    const auto token = std::make_shared<const BearerToken>(std::move(*granted));
    const auto get = [&context, token, project](const std::string& method, const std::string& path,
                                                const std::string& body = {}) {
        return call(context, *token, project, method, path, body);
    };
    const Expected<std::string, Outcome> zone =
        findZone(context, [&get](const std::string& path) { return get("GET", path); });
    if (!zone) {
        return Failed{zone.error()};
    }
    const std::string rrsets = "/managedZones/" + percentEncoded(*zone) + "/rrsets";
    const std::string fqdn = withoutFinalDot(context.host) + ".";
    const std::string rrset = rrsets + "/" + percentEncoded(fqdn) + "/";
    return RecordSetSteps{
        [&context, get, rrset](const std::string& type) {
            return recordSetIn(
                get("GET", rrset + type), [](const Json& set) { return stringsOf(set, "rrdatas"); },
                [&](const ApiAnswer& answer) {
                    return failure(answer, "read the " + type + " record set", context.host);
                });
        },
        // An existing set is patched, its records alone (its time to live stays); a missing one
        // is created.
        [get, rrsets, rrset, fqdn](const std::string& type, const std::string& address,
                                   const RecordSet& current) {
            const JsonWriter rrdatas = JsonWriter::array().item(address);
            if (current.answer) {
                return get("PATCH", rrset + type,
                           JsonWriter::object().member("rrdatas", rrdatas).text());
            }
            return get("POST", rrsets,
                       JsonWriter::object()
                           .string("name", fqdn)
                           .string("type", type)
                           .number("ttl", NewRecordTtl)
                           .member("rrdatas", rrdatas)
                           .text());
        },
        failure};
}

Expected<std::vector<std::string>> heldGoogleCloud(const UpdateContext& context,
                                                   std::string_view type)
{
    return heldRecordSets(stepsOf(context), type);
}

Outcome updateGoogleCloud(const UpdateContext& context)
{
    return updateRecordSets(context, Outcome::success("googlecloud"), stepsOf(context));
}

} // namespace

extern const ServiceApi GoogleCloudApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"googlecloud", "Google Cloud DNS", &GoogleCloudApi, "https://dns.googleapis.com/dns/v1", "",
     Ipv6Style::Parameter, "the project ID of the zone (empty: the key's own project)",
     "the path of a service account's JSON key file (the account with the DNS Administrator "
     "role)"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi GoogleCloudApi{.update = updateGoogleCloud,
                                .basicAuthentication = false,
                                .alwaysSendsAddresses = true,
                                .credentialProblem = googleCloudCredentialProblem,
                                .wildcards = true,
                                .held = heldGoogleCloud,
                                .presets = presetRows};

} // namespace vrex::updater
