// Azure DNS through Azure Resource Manager, as an app registration with a client secret: an
// access token comes from the Microsoft identity platform (the client credentials grant), the
// zone is found in the subscription's resource group that "server" names, and the host's record
// set of each type is read and, when it does not hold exactly the address, patched (its time to
// live and metadata stay) or created.

#include "updater/model/Config.h"
#include "updater/net/Url.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

/// The version of the DNS API that the calls speak.
constexpr std::string_view ApiVersion = "?api-version=2018-05-01";

/// A record set is created with an hour's time to live, Azure DNS's own default.
constexpr int NewRecordTtl = 3600;

/// "scheme://host[:port]" of url.
std::string originOf(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        return url;
    }
    return url.substr(0, url.find('/', scheme + 3));
}

/// Where the tokens for the management endpoint of server come from: the identity platform of
/// Azure's public cloud, of Azure Government or of Azure operated by 21Vianet; a server of any
/// other name (a test, or a proxy of one's own) answers both.
std::string authorityOf(const std::string& server)
{
    const std::string host = urlHost(server);
    if (host == "management.azure.com") {
        return "https://login.microsoftonline.com";
    }
    if (host == "management.usgovcloudapi.net") {
        return "https://login.microsoftonline.us";
    }
    if (host == "management.chinacloudapi.cn") {
        return "https://login.chinacloudapi.cn";
    }
    return originOf(server);
}

/// The tenant and the app's client ID that "user" holds as TENANT/CLIENT-ID.
std::pair<std::string, std::string> tenantAndClient(const std::string& user)
{
    const std::size_t slash = user.find('/');
    return slash == std::string::npos
               ? std::pair<std::string, std::string>{}
               : std::pair<std::string, std::string>{user.substr(0, slash), user.substr(slash + 1)};
}

const char* azureCredentialProblem(const Config& config)
{
    const auto [tenant, client] = tenantAndClient(config.user);
    if (tenant.empty() || client.empty() || client.find('/') != std::string::npos ||
        config.password.empty()) {
        return "user must be the app registration's tenant ID and client ID as TENANT/CLIENT-ID, "
               "and password one of its client secrets";
    }
    const std::string path = urlPath(config.server);
    if (path.find("/subscriptions/") != 0 || path.find("/resourceGroups/") == std::string::npos) {
        return "server must name the zone's subscription and resource group: "
               "https://management.azure.com/subscriptions/SUBSCRIPTION-ID/resourceGroups/GROUP";
    }
    return nullptr;
}

/// The error of an Azure Resource Manager answer in its own words: its "error" object, or a
/// bare "message".
std::string said(const ApiAnswer& answer)
{
    if (const Json* error = answer.json ? answer.json->get("error") : nullptr;
        error != nullptr && error->type == Json::Type::Object) {
        return error->string("code") + ": " + error->string("message");
    }
    return answer.said();
}

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    return apiFailure("Azure DNS", answer, step, host,
                      "refused the access token (the app registration needs the DNS Zone "
                      "Contributor role on the zone)",
                      said(answer));
}

/// An access token for the management endpoint, or why there is none.
Expected<std::string, Outcome> accessToken(const UpdateContext& context)
{
    const std::string server = effectiveServer(context.config);
    const auto [tenant, client] = tenantAndClient(context.config.user);
    std::string form = "grant_type=client_credentials&client_id=" + percentEncoded(client) +
                       "&client_secret=" + percentEncoded(context.config.password) +
                       "&scope=" + percentEncoded(originOf(server) + "/.default");
    const ApiAnswer answer = callApi(
        context, "POST", authorityOf(server) + "/" + percentEncoded(tenant) + "/oauth2/v2.0/token",
        {"Content-Type: application/x-www-form-urlencoded"}, form);
    explicit_bzero(form.data(), form.size());
    // The identity platform refuses a wrong tenant, client ID or secret with 400 or 401.
    return accessTokenOf(answer, "Azure", "the tenant, the client ID or the client secret",
                         context.host);
}

/// One call of the run to the zones of the resource group, with its token.
ApiAnswer call(const UpdateContext& context, const BearerToken& token, const std::string& method,
               const std::string& path, const std::string& body = {},
               const std::string& condition = {})
{
    std::vector<std::string> headers{token.header()};
    if (!condition.empty()) {
        headers.push_back(condition);
    }
    return callApi(context, method,
                   effectiveServer(context.config) + "/providers/Microsoft.Network/dnsZones" +
                       path + std::string(ApiVersion),
                   std::move(headers), body);
}

/// The host's record set of type; "@" stands for the zone itself, as Azure writes it.
std::string recordSetPath(const Located& zone, std::string_view type)
{
    const std::string name = zone.name == "@" ? zone.name : percentEncoded(zone.name);
    return "/" + percentEncoded(zone.zone) + "/" + std::string(type) + "/" + name;
}

/// The member of a record set that lists its records of type, and a record's member that holds
/// the address.
std::pair<std::string_view, std::string_view> membersOf(std::string_view type)
{
    return type == "A"
               ? std::pair{std::string_view("ARecords"), std::string_view("ipv4Address")}
               : std::pair{std::string_view("AAAARecords"), std::string_view("ipv6Address")};
}

/// The record set's records of type: the one that holds address.
JsonWriter recordsOf(std::string_view type, const std::string& address)
{
    const auto [list, member] = membersOf(type);
    return JsonWriter::object().member(
        list, JsonWriter::array().item(JsonWriter::object().string(member, address)));
}

/// How Azure DNS's record sets of the host are read and written, with the run's token.
Expected<RecordSetSteps, Outcome> stepsOf(const UpdateContext& context)
{
    Expected<std::string, Outcome> granted = accessToken(context);
    if (!granted) {
        return Failed{granted.error()};
    }
    const auto token = std::make_shared<const BearerToken>(std::move(*granted));
    const Expected<Located, Outcome> found = locateZone(
        context, "Azure DNS",
        [&](const std::string& candidate) {
            return call(context, *token, "GET", "/" + percentEncoded(candidate));
        },
        [&](const ApiAnswer& answer) { return failure(answer, "find the zone", context.host); });
    if (!found) {
        return Failed{found.error()};
    }
    const Located zone = *found;
    return RecordSetSteps{
        [&context, token, zone](const std::string& type) {
            return recordSetIn(
                call(context, *token, "GET", recordSetPath(zone, type)),
                [type](const Json& set) {
                    std::vector<std::string> values;
                    const auto [list, member] = membersOf(type);
                    if (const Json* properties = set.get("properties")) {
                        for (const Json& record : properties->array(list)) {
                            values.push_back(record.string(member));
                        }
                    }
                    return values;
                },
                [&](const ApiAnswer& answer) {
                    return failure(answer, "read the " + type + " record set", context.host);
                });
        },
        // An existing set is patched, only its records given, and only as it was read (its
        // etag); a new one is created only where none has come meanwhile.
        [&context, token, zone](const std::string& type, const std::string& address,
                                const RecordSet& current) {
            const std::string path = recordSetPath(zone, type);
            if (current.answer) {
                return call(
                    context, *token, "PATCH", path,
                    JsonWriter::object().member("properties", recordsOf(type, address)).text(),
                    "If-Match: " + current.answer->json->string("etag"));
            }
            return call(context, *token, "PUT", path,
                        JsonWriter::object()
                            .member("properties", JsonWriter::object()
                                                      .number("TTL", NewRecordTtl)
                                                      .members(recordsOf(type, address)))
                            .text(),
                        "If-None-Match: *");
        },
        failure};
}

Expected<std::vector<std::string>> heldAzure(const UpdateContext& context, std::string_view type)
{
    return heldRecordSets(stepsOf(context), type);
}

Outcome updateAzure(const UpdateContext& context)
{
    return updateRecordSets(context, Outcome::success("azure"), stepsOf(context));
}

} // namespace

extern const ServiceApi AzureApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"azure", "Azure DNS", &AzureApi, "https://management.azure.com", "", Ipv6Style::Parameter,
     "TENANT-ID/CLIENT-ID of an app registration with the DNS Zone Contributor role (server: "
     "https://management.azure.com/subscriptions/SUBSCRIPTION-ID/resourceGroups/GROUP)",
     "one of its client secrets"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi AzureApi{.update = updateAzure,
                          .basicAuthentication = false,
                          .alwaysSendsAddresses = true,
                          .credentialProblem = azureCredentialProblem,
                          .wildcards = true,
                          .held = heldAzure,
                          .presets = presetRows};

} // namespace vrex::updater
