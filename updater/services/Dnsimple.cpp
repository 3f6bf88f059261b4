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
    std::string name() const { return zone.name == "@" ? std::string() : zone.name; }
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
std::vector<const Json*> matchingRecords(const ApiAnswer& answer, const Place& place,
                                         std::string_view type)
{
    std::vector<const Json*> found;
    for (const Json& r : answer.items("data")) {
        const Json* id = r.get("id");
        if (id != nullptr && id->integer() && r.string("type") == type &&
            r.string("name") == place.name()) {
            found.push_back(&r);
        }
    }
    return found;
}

ApiAnswer listRecords(const UpdateContext& context, const Place& place, std::string_view type)
{
    return call(context, "GET", place.path(),
                {{"name", percentEncoded(place.name())}, {"type", std::string(type)}});
}

Expected<std::vector<std::string>> heldDnsimple(const UpdateContext& context, std::string_view type)
{
    const Expected<Place, Outcome> place = findPlace(context);
    if (!place) {
        return Failed{place.error().message};
    }
    const ApiAnswer found = listRecords(context, *place, type);
    if (!found.succeeded()) {
        return Failed{failure(found, "list the records", context.host).message};
    }
    return valuesOf(matchingRecords(found, *place, type), "content");
}

Outcome updateDnsimple(const UpdateContext& context)
{
    const Expected<Place, Outcome> place = findPlace(context);
    if (!place) {
        return place.error();
    }
    Outcome outcome = Outcome::success("dnsimple");
    const auto failed = [&](const ApiAnswer& answer, const std::string& step) {
        return withProgress(failure(answer, step, context.host), outcome);
    };
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        const ApiAnswer found = listRecords(context, *place, type);
        if (!found.succeeded()) {
            return failed(found, "list the " + type + " records");
        }
        const std::vector<const Json*> held = matchingRecords(found, *place, type);
        const std::vector<std::string> values = valuesOf(held, "content");
        const RecordPlan plan = planRecords(values, address);
        const auto idOf = [&](std::size_t at) {
            return std::to_string(held[at]->get("id")->integer().value_or(0));
        };
        if (plan.create) {
            const ApiAnswer created = call(context, "POST", place->path(), {},
                                           JsonWriter::object()
                                               .string("name", place->name())
                                               .string("type", type)
                                               .string("content", address)
                                               .number("ttl", NewRecordTtl)
                                               .text());
            if (!created.succeeded()) {
                return failed(created, "create the " + type + " record");
            }
        }
        if (plan.change) {
            // PATCH changes the content alone: the time to live and the rest stay.
            const ApiAnswer changed =
                call(context, "PATCH", place->path() + "/" + idOf(*plan.change), {},
                     JsonWriter::object().string("content", address).text());
            if (!changed.succeeded()) {
                return failed(changed, "change the " + type + " record");
            }
        }
        for (const std::size_t other : plan.remove) {
            const ApiAnswer removed = call(context, "DELETE", place->path() + "/" + idOf(other));
            if (!removed.succeeded()) {
                return failed(removed, "delete the " + type + " record of " + values[other]);
            }
        }
        confirm(outcome, type, address);
    }
    return outcome;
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
