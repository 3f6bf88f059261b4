// DreamHost's API with an API key that may run the dns-* commands: every call is a POST of a
// form to the API's one URL (the key in the body, never in the URL), its answer JSON with
// "result" "success" or "error". The account's records are listed (all of them, there is no
// filter), the host's of each type taken from them; DreamHost has no command that changes a
// record, so a record that does not hold the address is replaced: the new one added first, then
// the old one removed, so that the host is never left without one.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

/// DreamHost counts its limits per hour or per day and names no time in its answer.
constexpr int RateLimitBackoff = 3600;

/// One call of command, with its parameters after the key, as a form in the body.
ApiAnswer call(const UpdateContext& context, std::string_view command, const Parameters& params)
{
    std::string form = "key=" + percentEncoded(context.config.password) +
                       "&cmd=" + std::string(command) + "&format=json";
    for (const auto& [key, value] : params) {
        form += "&" + std::string(key) + "=" + percentEncoded(value);
    }
    ApiAnswer answer = callApi(context, "POST", effectiveServer(context.config),
                               {"Content-Type: application/x-www-form-urlencoded"}, form);
    explicit_bzero(form.data(), form.size());
    return answer;
}

/// Whether DreamHost did what was asked: a 2xx answer whose result is "success".
bool done(const ApiAnswer& answer)
{
    return answer.succeeded() && answer.json && answer.json->type == Json::Type::Object &&
           answer.json->string("result") == "success";
}

/// DreamHost's word for what went wrong ("no_such_zone", "slow_down_bucko", ...).
std::string said(const ApiAnswer& answer)
{
    if (!answer.json || answer.json->type != Json::Type::Object) {
        return {};
    }
    const std::string data = answer.json->string("data");
    const std::string reason = answer.json->string("reason");
    return reason.empty() ? data : data + ": " + reason;
}

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    if (!answer.succeeded()) {
        return apiFailure("DreamHost", answer, step, host, "refused the API key", said(answer));
    }
    const std::string words = said(answer);
    if (words.rfind("slow_down_bucko", 0) == 0) {
        Outcome outcome = Outcome::failure("", "DreamHost asks for fewer requests (" + words + ")" +
                                                   notUpdated(host));
        outcome.retryAfter = RateLimitBackoff;
        return outcome;
    }
    // Its answers about the key itself: none given, a wrong one, or one without the command.
    if (words.find("key") != std::string::npos) {
        return Outcome::refusal("DreamHost-credentials",
                                "DreamHost refused the API key (" + words +
                                    "; it needs the dns-list_records, dns-add_record and "
                                    "dns-remove_record functions)" +
                                    pausedUntilEdited(host));
    }
    return Outcome::failure("", "DreamHost did not " + std::string(step) + " (" +
                                    (words.empty() ? "no answer it documents" : words) + ")" +
                                    notUpdated(host));
}

const char* dreamHostCredentialProblem(const Config& config)
{
    return config.password.empty() ? "password must be a DreamHost API key" : nullptr;
}

/// The host's records of type among the account's.
Expected<ListedRecords, Outcome> readRecords(const UpdateContext& context, std::string_view type)
{
    ListedRecords records;
    records.pages.push_back(call(context, "dns-list_records", {}));
    const ApiAnswer& listed = records.pages.back();
    if (!done(listed)) {
        return Failed{failure(listed, "list the records", context.host)};
    }
    for (const Json& r : listed.items("data")) {
        if (r.string("type") == type && sameDnsName(r.string("record"), context.host)) {
            records.held.push_back(&r);
        }
    }
    return records;
}

/// How DreamHost's records of the host are read and written.
RecordSteps stepsOf(const UpdateContext& context)
{
    const std::string host = withoutFinalDot(context.host);
    const auto add = [&context, host](const std::string& type, const std::string& address) {
        return call(context, "dns-add_record",
                    {{"record", host}, {"type", type}, {"value", address}});
    };
    const auto remove = [&context](const Json& held) {
        return call(context, "dns-remove_record",
                    {{"record", held.string("record")},
                     {"type", held.string("type")},
                     {"value", held.string("value")}});
    };
    return RecordSteps{
        [&context](const std::string& type) { return readRecords(context, type); },
        "value",
        add,
        [add, remove](const Json& held, const std::string& type, const std::string& address) {
            const ApiAnswer added = add(type, address);
            return done(added) ? remove(held) : added;
        },
        remove,
        failure,
        done};
}

Expected<std::vector<std::string>> heldDreamHost(const UpdateContext& context,
                                                 std::string_view type)
{
    return heldRecords(stepsOf(context), type);
}

Outcome updateDreamHost(const UpdateContext& context)
{
    return updateRecords(context, Outcome::success("dreamhost"), stepsOf(context));
}

} // namespace

extern const ServiceApi DreamHostApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"dreamhost", "DreamHost", &DreamHostApi, "https://api.dreamhost.com/", "",
     Ipv6Style::Parameter, "anything (not used)",
     "an API key with the dns-list_records, dns-add_record and dns-remove_record functions"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi DreamHostApi{.update = updateDreamHost,
                              .basicAuthentication = false,
                              .alwaysSendsAddresses = true,
                              .credentialProblem = dreamHostCredentialProblem,
                              .held = heldDreamHost,
                              .presets = presetRows};

} // namespace vrex::updater
