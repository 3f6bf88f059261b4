// Amazon Route 53's API (2013-04-01), every call signed with AWS Signature Version 4: the hosted
// zone is found by its name, the host's record sets are read (their time to live is kept), and
// those that differ are replaced in one change batch (UPSERT).

#include "updater/model/Config.h"
#include "updater/net/SigV4.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"

#include <cctype>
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

/// The Route 53 form of a DNS name: lower case, ending in a dot.
std::string absolute(const std::string& name)
{
    std::string out = withoutFinalDot(name) + ".";
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

Outcome updateRoute53(const UpdateContext& context)
{
    const std::string host = withoutFinalDot(context.host);
    std::string zoneId;
    for (const std::string& candidate : zoneCandidates(host, context.config.zone)) {
        const ApiAnswer found = call(context, "GET", std::string(Version) + "/hostedzonesbyname",
                                     "dnsname=" + percentEncoded(candidate) + "&maxitems=1");
        if (!found.succeeded()) {
            return failure(found, "find the hosted zone", context.host);
        }
        const std::string zones = "ListHostedZonesByNameResponse/HostedZones/HostedZone/";
        const XmlValues values = readXmlValues(found.reply().body, {zones + "Id", zones + "Name"});
        const std::string id = values.first(zones + "Id");
        // The list starts at the name asked for, or the next one: only an equal name counts.
        if (sameDnsName(values.first(zones + "Name"), candidate) &&
            id.rfind("/hostedzone/", 0) == 0) {
            zoneId = id.substr(12);
            break;
        }
    }
    if (zoneId.empty() || zoneId.find_first_of("/?#%") != std::string::npos) {
        return Outcome::refusal("Route53-no-zone",
                                "Route 53 has no hosted zone for " + context.host +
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
        const bool same = sameDnsName(first("Name"), host) && first("Type") == type;
        int ttl = NewRecordTtl;
        if (same && !first("TTL").empty() &&
            first("TTL").find_first_not_of("0123456789") == std::string::npos &&
            first("TTL").size() < 10) {
            ttl = std::stoi(first("TTL"));
        }
        const bool holds = same && values.all(set + "ResourceRecords/ResourceRecord/Value") ==
                                       std::vector<std::string>{address};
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

const ServiceApi Route53Api{updateRoute53, false, true, nullptr, true};

} // namespace vrex::updater
