// Amazon Route 53's API (2013-04-01), every call signed with AWS Signature Version 4: the hosted
// zone is the public one of the zone's name (a private one of the same name is not the one the
// internet sees), the host's record sets are read (their time to live is kept), and
// those that differ are replaced in one change batch (UPSERT).

#include "updater/model/Config.h"
#include "updater/model/Text.h"
#include "updater/net/SigV4.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

#include <cctype>
#include <charconv>
#include <cstring>

namespace vrex::updater {

namespace {

constexpr const char* Version = "/2013-04-01";
constexpr int NewRecordTtl = 300;

/// One signed call: the host header is the server's own, as curl sends it.
ApiAnswer call(const UpdateContext& context, const std::string& method, const std::string& path,
               const std::string& query, const std::string& body = {})
{
    const std::string server = effectiveServer(context.config);
    const std::string base = server.substr(0, server.find('/', server.find("://") + 3));
    const std::string host = base.substr(base.find("://") + 3);
    const std::string date = amzDateNow();
    SignedRequest request{method, path, query, {{"host", host}, {"x-amz-date", date}}, body};
    const AwsScope scope{context.config.user, context.config.password, "us-east-1", "route53",
                         date};
    std::vector<std::string> headers{"Authorization: " + awsAuthorization(request, scope),
                                     "X-Amz-Date: " + date};
    ApiAnswer answer = callApi(context, method, base + path + (query.empty() ? "" : "?" + query),
                               std::move(headers), body);
    explicit_bzero(request.payload.data(), request.payload.size());
    return answer;
}

const std::string ErrorCode = "ErrorResponse/Error/Code";
const std::string ErrorMessage = "ErrorResponse/Error/Message";

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    const XmlValues error = readXmlValues(answer.reply().body, {ErrorCode, ErrorMessage});
    const std::string code = error.first(ErrorCode);
    const std::string said = code + (code.empty() ? "" : ": ") + error.first(ErrorMessage);
    // Throttling and a change still under way are answered with 400: they pass.
    if (answer.reply().status == 400 &&
        (code == "Throttling" || code == "PriorRequestNotComplete")) {
        Outcome busy = Outcome::failure("", "Route 53 is busy (" + said + ")" + notUpdated(host));
        busy.retryAfter = answer.reply().retryAfter;
        return busy;
    }
    return apiFailure("Route 53", answer, step, host,
                      "refused the access key, its secret or their rights to the zone", said);
}

/// The Route 53 form of a DNS name (the run's ASCII form, lower case already): ending in a dot.
std::string absolute(const std::string& name)
{
    return withoutFinalDot(name) + ".";
}

/// A name as Route 53 lists it, its octal escapes read ("\052" is the "*" of a wildcard).
std::string unescaped(const std::string& name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() &&
            std::isdigit(static_cast<unsigned char>(name[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(name[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(name[i + 3]))) {
            out += static_cast<char>((name[i + 1] - '0') * 64 + (name[i + 2] - '0') * 8 +
                                     (name[i + 3] - '0'));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

/// What the search for the host's hosted zone found.
struct Zones {
    std::string publicId;     ///< the public hosted zone of exactly the name
    bool privateOnly = false; ///< private ones have that name: without publicId, only they
};

/// The hosted zones named candidate, page by page: the list starts at the name asked for, or the
/// next one, and may hold a private zone of the same name, which the internet does not see.
Expected<Zones, Outcome> findZones(const UpdateContext& context, const std::string& candidate)
{
    const std::string list = "ListHostedZonesByNameResponse/";
    const std::string zone = list + "HostedZones/HostedZone";
    Zones zones;
    std::string query = "dnsname=" + percentEncoded(candidate) + "&maxitems=100";
    for (int page = 0; page < 10; ++page) {
        const ApiAnswer found =
            call(context, "GET", std::string(Version) + "/hostedzonesbyname", query);
        if (!found.succeeded()) {
            return Failed{failure(found, "find the hosted zone", context.host)};
        }
        const XmlValues values =
            readXmlValues(found.reply().body,
                          {zone + "/Id", zone + "/Name", zone + "/Config/PrivateZone",
                           list + "IsTruncated", list + "NextDNSName", list + "NextHostedZoneId"},
                          zone);
        bool other = false;
        for (const auto& z : values.records) {
            const auto at = [&](const char* key) {
                const auto f = z.find(key);
                return f == z.end() ? std::string() : std::string(trimmed(f->second));
            };
            if (!sameDnsName(at("Name"), candidate)) {
                other = true; // past the name: the rest are other names
                continue;
            }
            const std::string id = at("Id");
            if (id.rfind("/hostedzone/", 0) != 0 || id.size() == 12 ||
                id.find_first_of("/?#%", 12) != std::string::npos) {
                continue;
            }
            if (at("Config/PrivateZone") == "true") {
                zones.privateOnly = true;
            } else if (zones.publicId.empty()) {
                zones.publicId = id.substr(12);
            }
        }
        const std::string next = values.first(list + "NextDNSName");
        if (!zones.publicId.empty() || other || values.first(list + "IsTruncated") != "true" ||
            !sameDnsName(next, candidate)) {
            break;
        }
        query = "dnsname=" + percentEncoded(next) +
                "&hostedzoneid=" + percentEncoded(values.first(list + "NextHostedZoneId")) +
                "&maxitems=100";
    }
    return zones;
}

Outcome updateRoute53(const UpdateContext& context)
{
    const std::string host = withoutFinalDot(context.host);
    std::string zoneId;
    bool privateOnly = false;
    for (const std::string& candidate : zoneCandidates(host, context.config.zone)) {
        const Expected<Zones, Outcome> zones = findZones(context, candidate);
        if (!zones) {
            return zones.error();
        }
        if (!zones->publicId.empty()) {
            zoneId = zones->publicId;
            break;
        }
        privateOnly = privateOnly || zones->privateOnly;
    }
    if (zoneId.empty()) {
        return Outcome::refusal(
            "Route53-no-zone",
            "Route 53 has no public hosted zone for " + context.host +
                (privateOnly ? " (only a private one, which the internet does not see)" : "") +
                " (set \"zone\" in vrex.conf if it has another name)" +
                pausedUntilEdited(context.host));
    }
    const std::string rrsets = std::string(Version) + "/hostedzone/" + zoneId + "/rrset";
    std::string changes;
    Outcome outcome = Outcome::success("route53");
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        const ApiAnswer current =
            call(context, "GET", rrsets,
                 "maxitems=1&name=" + percentEncoded(absolute(host)) + "&type=" + type);
        if (!current.succeeded()) {
            return failure(current, "read the " + type + " record set", context.host);
        }
        const std::string set = "ListResourceRecordSetsResponse/ResourceRecordSets/"
                                "ResourceRecordSet/";
        const XmlValues values =
            readXmlValues(current.reply().body, {set + "Name", set + "Type", set + "TTL",
                                                 set + "ResourceRecords/ResourceRecord/Value"});
        const auto first = [&](const std::string& path) { return values.first(set + path); };
        // The list starts at the name and type asked for, or the next set: only theirs counts.
        const bool same = sameDnsName(unescaped(first("Name")), host) && first("Type") == type;
        int ttl = NewRecordTtl;
        long long kept = 0;
        const std::string text = first("TTL");
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), kept);
        if (same && error == std::errc() && end == text.data() + text.size() && kept >= 0 &&
            kept <= 2147483647) {
            ttl = static_cast<int>(kept);
        }
        const std::vector<std::string>& held =
            values.all(set + "ResourceRecords/ResourceRecord/Value");
        const bool holds = same && held.size() == 1 && sameAddress(held.front(), address);
        if (!holds) {
            changes += "<Change><Action>UPSERT</Action><ResourceRecordSet><Name>" + absolute(host) +
                       "</Name><Type>" + type + "</Type><TTL>" + std::to_string(ttl) +
                       "</TTL><ResourceRecords><ResourceRecord><Value>" + address +
                       "</Value></ResourceRecord></ResourceRecords></ResourceRecordSet>"
                       "</Change>";
        }
        confirm(outcome, type, address);
    }
    if (changes.empty()) {
        return outcome;
    }
    // The change is posted to "rrset/", as the API reference writes it.
    const ApiAnswer changed =
        call(context, "POST", rrsets + "/", "",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ChangeResourceRecordSetsRequest "
             "xmlns=\"https://route53.amazonaws.com/doc/2013-04-01/\"><ChangeBatch><Changes>" +
                 changes + "</Changes></ChangeBatch></ChangeResourceRecordSetsRequest>");
    if (!changed.succeeded()) {
        return failure(changed, "change the record sets", context.host);
    }
    return outcome;
}

} // namespace

extern const ServiceApi Route53Api;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"route53", "Amazon Route 53", &Route53Api, "https://route53.amazonaws.com", "",
     Ipv6Style::Parameter, "an access key ID", "its secret access key"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi Route53Api{.update = updateRoute53,
                            .basicAuthentication = false,
                            .alwaysSendsAddresses = true,
                            .wildcards = true,
                            .presets = presetRows};

} // namespace vrex::updater
