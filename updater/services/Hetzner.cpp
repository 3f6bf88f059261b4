// Hetzner's DNS, in the Hetzner Cloud API (v1): the zone is found by its name, the host's record
// set of each type is read, then given the address alone ("set_records" keeps its time to live)
// or created with the zone's time to live. An API token of the project authorizes each call.

#include "updater/model/Config.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"

namespace vrex::updater {

namespace {

ApiAnswer call(const UpdateContext& context, const std::string& method, const std::string& path,
               const std::string& body = {})
{
    return callApi(context, method, effectiveServer(context.config) + path,
                   {"Authorization: Bearer " + context.config.password}, body);
}

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    const Json* error = answer.json ? answer.json->get("error") : nullptr;
    const std::string message = error != nullptr ? error->string("message") : std::string();
    return apiFailure("Hetzner", answer, step, host,
                      "refused the API token, or it may not change the project's zones", message);
}

/// Whether the record set in answer holds exactly address.
bool holds(const ApiAnswer& answer, const std::string& address)
{
    const Json* set = answer.json ? answer.json->get("rrset") : nullptr;
    if (set == nullptr) {
        return false;
    }
    const std::vector<Json>& records = set->array("records");
    return records.size() == 1 && records[0].string("value") == address;
}

Outcome updateHetzner(const UpdateContext& context)
{
    const Expected<Located, Outcome> located = locateZone(
        context, "Hetzner",
        [&](const std::string& candidate) {
            return call(context, "GET", "/zones/" + percentEncoded(candidate));
        },
        [&](const ApiAnswer& answer) { return failure(answer, "find the zone", context.host); });
    if (!located) {
        return located.error();
    }
    const std::string& zone = located->zone;
    const std::string& name = located->name;
    const std::string rrsets = "/zones/" + percentEncoded(zone) + "/rrsets";
    Outcome outcome = Outcome::success("hetzner");
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        const std::string path = rrsets + "/" + percentEncoded(name) + "/" + type;
        const ApiAnswer current = call(context, "GET", path);
        const JsonWriter records =
            JsonWriter::array().item(JsonWriter::object().string("value", address));
        if (current.reply().status == 404) {
            const ApiAnswer created = call(context, "POST", rrsets,
                                           JsonWriter::object()
                                               .string("name", name)
                                               .string("type", type)
                                               .member("records", records)
                                               .text());
            if (!created.succeeded()) {
                return failure(created, "create the " + type + " record set", context.host);
            }
        } else if (!current.succeeded()) {
            return failure(current, "read the " + type + " record set", context.host);
        } else if (!holds(current, address)) {
            const ApiAnswer set = call(context, "POST", path + "/actions/set_records",
                                       JsonWriter::object().member("records", records).text());
            if (!set.succeeded()) {
                return failure(set, "change the " + type + " record set", context.host);
            }
        }
        confirm(outcome, type, address);
    }
    return outcome;
}

} // namespace

const ServiceApi HetznerApi{updateHetzner, false, true};

} // namespace vrex::updater
