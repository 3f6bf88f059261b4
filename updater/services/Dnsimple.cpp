// DNSimple's API (v2) with an account access token: the account is the token's own (whoami),
// the zone is found by its name, the host's records of each type by name and type; one of them
// gets the address (its time to live stays), the others are deleted, and a missing one is
// created.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

/// A record is created with DNSimple's default time to live.
constexpr int NewRecordTtl = 3600;

ApiAnswer call(const UpdateContext& context, const std::string& method, const std::string& path,
               const Parameters& query = {}, const std::string& body = {})
{
    return callApi(context, method, withParameters(effectiveServer(context.config) + path, query),
                   {"Authorization: Bearer " + context.config.password}, body);
}

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    return apiFailure("DNSimple", answer, step, host,
                      "refused the access token, or it may not change the zone's records",
                      answer.said());
}

/// The account whose zones the token may change, and the host's zone in it.
struct Place {
    std::string account;
    Located zone;
    std::string path() const
    {
        return "/" + percentEncoded(account) + "/zones/" + percentEncoded(zone.zone) + "/records";
    }
    /// The record name DNSimple gives the host: relative to the zone, "" for its apex.
    std::string name() const { return zone.relative(); }
};

Expected<Place, Outcome> findPlace(const UpdateContext& context)
{
    const ApiAnswer who = call(context, "GET", "/whoami");
    if (!who.succeeded()) {
        return Failed{failure(who, "identify the token's account", context.host)};
    }
    const Json* data = who.json ? who.json->get("data") : nullptr;
    const Json* account = data != nullptr ? data->get("account") : nullptr;
    const Json* id = account != nullptr ? account->get("id") : nullptr;
    const auto number = id != nullptr ? id->integer() : std::nullopt;
    if (!number) {
        // A user access token names no account of its own.
        return Failed{
            Outcome::refusal("DNSimple-token", "DNSimple: the token is not an account access token "
                                               "(create one under the account's Access tokens)" +
                                                   pausedUntilEdited(context.host))};
    }
    Place place;
    place.account = std::to_string(*number);
    const Expected<Located, Outcome> located = locateZone(
        context, "DNSimple",
        [&](const std::string& candidate) {
            return call(context, "GET",
                        "/" + place.account + "/zones/" + percentEncoded(candidate));
        },
        [&](const ApiAnswer& answer) { return failure(answer, "find the zone", context.host); });
    if (!located) {
        return Failed{located.error()};
    }
    place.zone = *located;
    return place;
}

/// The host's records of type (a filter that may answer with others too).
Expected<ListedRecords, Outcome> readRecords(const UpdateContext& context, const Place& place,
                                             std::string_view type)
{
    ListedRecords records;
    records.pages.push_back(
        call(context, "GET", place.path(),
             {{"name", percentEncoded(place.name())}, {"type", std::string(type)}}));
    const ApiAnswer& listed = records.pages.back();
    if (!listed.succeeded()) {
        return Failed{failure(listed, "list the " + std::string(type) + " records", context.host)};
    }
    for (const Json& r : listed.items("data")) {
        const Json* id = r.get("id");
        if (id != nullptr && id->integer() && r.string("type") == type &&
            r.string("name") == place.name()) {
            records.held.push_back(&r);
        }
    }
    return records;
}

std::string idOf(const Json& record)
{
    return std::to_string(record.get("id")->integer().value_or(0));
}

/// How DNSimple's records of the host are read and written.
Expected<RecordSteps, Outcome> stepsOf(const UpdateContext& context)
{
    const Expected<Place, Outcome> found = findPlace(context);
    if (!found) {
        return Failed{found.error()};
    }
    const Place& place = *found;
    const std::string records = place.path();
    return RecordSteps{
        [&context, place](const std::string& type) { return readRecords(context, place, type); },
        "content",
        [&context, place, records](const std::string& type, const std::string& address) {
            return call(context, "POST", records, {},
                        JsonWriter::object()
                            .string("name", place.name())
                            .string("type", type)
                            .string("content", address)
                            .number("ttl", NewRecordTtl)
                            .text());
        },
        // PATCH changes the content alone: the time to live and the rest stay.
        [&context, records](const Json& record, const std::string&, const std::string& address) {
            return call(context, "PATCH", records + "/" + idOf(record), {},
                        JsonWriter::object().string("content", address).text());
        },
        [&context, records](const Json& record) {
            return call(context, "DELETE", records + "/" + idOf(record));
        },
        failure};
}

Expected<std::vector<std::string>> heldDnsimple(const UpdateContext& context, std::string_view type)
{
    return heldRecords(stepsOf(context), type);
}

Outcome updateDnsimple(const UpdateContext& context)
{
    return updateRecords(context, Outcome::success("dnsimple"), stepsOf(context));
}

} // namespace

extern const ServiceApi DnsimpleApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"dnsimple", "DNSimple", &DnsimpleApi, "https://api.dnsimple.com/v2", "", Ipv6Style::Parameter,
     "anything (not used)", "an account access token"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi DnsimpleApi{.update = updateDnsimple,
                             .basicAuthentication = false,
                             .alwaysSendsAddresses = true,
                             .wildcards = true,
                             .held = heldDnsimple,
                             .presets = presetRows};

} // namespace vrex::updater
