// Gandi LiveDNS (API v5): the record set of the host's name and type is read, then written
// whole with the address, keeping its time to live; a personal access token authorizes both.

#include "updater/model/Config.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

/// A record set is created with Gandi's shortest time to live.
constexpr int NewRecordTtl = 300;

ApiAnswer call(const UpdateContext& context, const std::string& method, const std::string& path,
               const std::string& body = {})
{
    return callApi(context, method, effectiveServer(context.config) + path,
                   {"Authorization: Bearer " + context.config.password}, body);
}

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    return apiFailure("Gandi", answer, step, host,
                      "refused the personal access token, or it may not manage the domain's DNS "
                      "records",
                      answer.said());
}

Outcome updateGandi(const UpdateContext& context)
{
    const Expected<Located, Outcome> located = locateZone(
        context, "Gandi",
        [&](const std::string& candidate) {
            return call(context, "GET", "/domains/" + percentEncoded(candidate));
        },
        [&](const ApiAnswer& answer) { return failure(answer, "find the domain", context.host); });
    if (!located) {
        return located.error();
    }
    const std::string& domain = located->zone;
    const std::string& name = located->name;
    Outcome outcome = Outcome::success("gandi");
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        const std::string path =
            "/domains/" + percentEncoded(domain) + "/records/" + percentEncoded(name) + "/" + type;
        const ApiAnswer current = call(context, "GET", path);
        int ttl = NewRecordTtl;
        bool same = false;
        if (current.succeeded() && current.json) {
            const std::vector<Json>& values = current.items("rrset_values");
            same = values.size() == 1 && values[0].text == address;
            ttl = keptTtl(current.json->get("rrset_ttl"), 300, 2592000, NewRecordTtl);
        } else if (current.reply().status != 404) {
            return failure(current, "read the " + type + " record", context.host);
        }
        if (!same) {
            const ApiAnswer written =
                call(context, "PUT", path,
                     JsonWriter::object()
                         .member("rrset_values", JsonWriter::array().item(address))
                         .number("rrset_ttl", ttl)
                         .text());
            if (!written.succeeded()) {
                return failure(written, "write the " + type + " record", context.host);
            }
        }
        confirm(outcome, type, address);
    }
    return outcome;
}

} // namespace

const ServiceApi GandiApi{updateGandi, false, true, nullptr, true};

} // namespace vrex::updater
