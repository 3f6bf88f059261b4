// Hetzner's DNS, in the Hetzner Cloud API (v1): the zone is found by its name, the host's record
// set of each type is read, then given the address alone ("set_records" keeps its time to live)
// or created with the zone's time to live; each change is an action, which counts once it has
// ended in success. An API token of the project authorizes each call.

#include "updater/model/Config.h"
#include "updater/model/Text.h"
#include "updater/net/Https.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

#include <chrono>
#include <optional>
#include <thread>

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

/// How often a running action is asked about.
constexpr auto ActionPoll = std::chrono::milliseconds(250);

/// A change of a record set is an action that runs on after the call's answer and may still end
/// in an error: it counts once its status is "success". One still running when the run's time is
/// up is not yet confirmed, which decides nothing; the next run looks again.
Outcome awaitAction(const UpdateContext& context, const ApiAnswer& started, const std::string& what)
{
    const Json* action = started.json ? started.json->get("action") : nullptr;
    const auto id = action != nullptr && action->get("id") != nullptr ? action->get("id")->integer()
                                                                      : std::nullopt;
    if (!id) {
        return Outcome::failure("", "Hetzner did not say how the change of the " + what + " went" +
                                        notUpdated(context.host));
    }
    ApiAnswer current = started;
    for (;;) {
        const Json* now = current.json ? current.json->get("action") : nullptr;
        const std::string status = now != nullptr ? now->string("status") : std::string();
        if (status == "success") {
            return Outcome::success("hetzner");
        }
        if (status == "error" || (status != "running" && current.succeeded())) {
            const Json* error = now != nullptr ? now->get("error") : nullptr;
            const std::string why = error != nullptr ? error->string("message") : status;
            return Outcome::failure(error != nullptr ? error->string("code") : "",
                                    "Hetzner could not change the " + what + " (" +
                                        shownText(why, 200) + ")" + notUpdated(context.host));
        }
        if (!current.succeeded()) {
            return failure(current, "tell how the change of the " + what + " went", context.host);
        }
        const Deadline* deadline = context.https.deadline;
        if (deadline != nullptr && deadline->remaining() < ActionPoll * 3) {
            return Outcome::unverified("running",
                                       "Hetzner has not yet confirmed the change of the " + what +
                                           " (it is still running); the next "
                                           "run looks again" +
                                           notUpdated(context.host));
        }
        std::this_thread::sleep_for(ActionPoll);
        current = call(context, "GET", "/zones/actions/" + std::to_string(*id));
    }
}

/// Whether the record set in answer holds exactly address.
bool holds(const ApiAnswer& answer, const std::string& address)
{
    const Json* set = answer.json ? answer.json->get("rrset") : nullptr;
    if (set == nullptr) {
        return false;
    }
    const std::vector<Json>& records = set->array("records");
    return records.size() == 1 && sameAddress(records[0].string("value"), address);
}

/// The zone of the host among the project's.
Expected<Located, Outcome> findZone(const UpdateContext& context)
{
    return locateZone(
        context, "Hetzner",
        [&](const std::string& candidate) {
            return call(context, "GET", "/zones/" + percentEncoded(candidate));
        },
        [&](const ApiAnswer& answer) { return failure(answer, "find the zone", context.host); });
}

Expected<std::vector<std::string>> heldHetzner(const UpdateContext& context, std::string_view type)
{
    const Expected<Located, Outcome> located = findZone(context);
    if (!located) {
        return Failed{located.error().message};
    }
    const ApiAnswer current = call(context, "GET",
                                   "/zones/" + percentEncoded(located->zone) + "/rrsets/" +
                                       percentEncoded(located->name) + "/" + std::string(type));
    if (current.reply().status == 404) {
        return std::vector<std::string>(); // no record set of the type
    }
    const Json* set = current.json ? current.json->get("rrset") : nullptr;
    if (!current.succeeded() || set == nullptr) {
        return Failed{failure(current, "read the record set", context.host).message};
    }
    std::vector<std::string> values;
    for (const Json& record : set->array("records")) {
        values.push_back(record.string("value"));
    }
    return values;
}

Outcome updateHetzner(const UpdateContext& context)
{
    const Expected<Located, Outcome> located = findZone(context);
    if (!located) {
        return located.error();
    }
    // Lower case, as Hetzner wants names: the run's ASCII form and zoneCandidates give them so.
    const std::string& zone = located->zone;
    const std::string& name = located->name;
    const std::string rrsets = "/zones/" + percentEncoded(zone) + "/rrsets";
    Outcome outcome = Outcome::success("hetzner");
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        const std::string path = rrsets + "/" + percentEncoded(name) + "/" + type;
        const std::string what = type + " record set";
        const ApiAnswer current = call(context, "GET", path);
        const JsonWriter records =
            JsonWriter::array().item(JsonWriter::object().string("value", address));
        std::optional<ApiAnswer> started;
        if (current.reply().status == 404) {
            started = call(context, "POST", rrsets,
                           JsonWriter::object()
                               .string("name", name)
                               .string("type", type)
                               .member("records", records)
                               .text());
            if (!started->succeeded()) {
                return withProgress(failure(*started, "create the " + what, context.host), outcome);
            }
        } else if (!current.succeeded()) {
            return withProgress(failure(current, "read the " + what, context.host), outcome);
        } else if (!holds(current, address)) {
            started = call(context, "POST", path + "/actions/set_records",
                           JsonWriter::object().member("records", records).text());
            if (!started->succeeded()) {
                return withProgress(failure(*started, "change the " + what, context.host), outcome);
            }
        }
        if (started) {
            const Outcome done = awaitAction(context, *started, what);
            if (done.kind != ReplyClass::Success) {
                return withProgress(done, outcome);
            }
        }
        confirm(outcome, type, address);
    }
    return outcome;
}

} // namespace

extern const ServiceApi HetznerApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"hetzner", "Hetzner DNS (Hetzner Console)", &HetznerApi, "https://api.hetzner.cloud/v1", "",
     Ipv6Style::Parameter, "anything (not used)",
     "an API token of the project, with read and write rights"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi HetznerApi{.update = updateHetzner,
                            .basicAuthentication = false,
                            .alwaysSendsAddresses = true,
                            .wildcards = true,
                            .held = heldHetzner,
                            .presets = presetRows};

} // namespace vrex::updater
