// Porkbun's API (v3): every call is a POST of JSON that carries the API key and its secret, one
// a second at most. The domain is "zone", else the one of the account's domains that holds the
// host; the host's records of each
// type are read, then edited with the address and their time to live, or created.

#include "updater/model/Config.h"
#include "updater/net/Https.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vrex::updater {

namespace {

/// Porkbun's shortest time to live, given to a new record.
constexpr const char* NewRecordTtl = "600";

/// Whether answer is a success in Porkbun's terms: its status is "SUCCESS".
bool succeeded(const ApiAnswer& answer)
{
    return answer.reply().status == 200 && answer.said("status") == "SUCCESS";
}

/// Porkbun takes about one request a second from a key, and answers faster ones with an HTML
/// page of status 503.
constexpr auto Spacing = std::chrono::milliseconds(1000);
/// What a call may take, for the decision whether one more fits in the run's time.
constexpr auto CallTime = std::chrono::milliseconds(700);

/// The calls of one update, one a second at most.
class Client {
public:
    explicit Client(const UpdateContext& context) : m_context(context) {}

    /// Whether count more calls fit in the run's time, each a second after the one before.
    bool hasRoomFor(int count) const
    {
        const Deadline* deadline = m_context.https.deadline;
        if (deadline == nullptr) {
            return true;
        }
        const auto wait = std::max(std::chrono::steady_clock::duration::zero(),
                                   m_next - std::chrono::steady_clock::now());
        return std::chrono::duration_cast<std::chrono::milliseconds>(wait) + Spacing * (count - 1) +
                   CallTime * count <=
               deadline->remaining();
    }

    /// A POST to path with the keys and the further fields, a second after the call before.
    ApiAnswer call(const std::string& path, const JsonWriter& fields = JsonWriter::object())
    {
        std::this_thread::sleep_until(m_next);
        m_next = std::chrono::steady_clock::now() + Spacing;
        return callApi(m_context, "POST", effectiveServer(m_context.config) + path, {},
                       JsonWriter::object()
                           .string("apikey", m_context.config.user)
                           .string("secretapikey", m_context.config.password)
                           .members(fields)
                           .text());
    }

private:
    const UpdateContext& m_context;
    std::chrono::steady_clock::time_point m_next = std::chrono::steady_clock::now();
};

Outcome failure(const ApiAnswer& answer, std::string_view step, const std::string& host)
{
    const std::string message = answer.said();
    const std::string refusal = "refused the API keys, or the domain's API access is off";
    // Porkbun answers wrong keys and a domain without API access with HTTP 400 and its words.
    if (message.find("API key") != std::string::npos ||
        message.find("API access") != std::string::npos) {
        return Outcome::refusal("Porkbun-credentials", "Porkbun " + refusal + " (" + message + ")" +
                                                           pausedUntilEdited(host));
    }
    return apiFailure("Porkbun", answer, step, host, refusal, message);
}

/// The domains of the account, as its list names them.
std::vector<std::string> domainsOf(const ApiAnswer& answer)
{
    std::vector<std::string> domains;
    for (const Json& d : answer.items("domains")) {
        if (!d.string("domain").empty()) {
            domains.push_back(d.string("domain"));
        }
    }
    return domains;
}

Outcome updatePorkbun(const UpdateContext& context)
{
    const std::string host = withoutFinalDot(context.host);
    Client api(context);
    std::string domain =
        context.config.zone.empty() ? "" : zoneCandidates(host, context.config.zone)[0];
    if (domain.empty()) {
        const ApiAnswer listed = api.call("/domain/listAll");
        if (!succeeded(listed)) {
            return failure(listed, "list the account's domains", context.host);
        }
        const std::vector<std::string> domains = domainsOf(listed);
        for (const std::string& candidate : zoneCandidates(host, context.config.zone)) {
            if (std::any_of(domains.begin(), domains.end(),
                            [&](const std::string& d) { return sameDnsName(d, candidate); })) {
                domain = candidate;
                break;
            }
        }
    }
    if (domain.empty()) {
        return Outcome::refusal("porkbun-no-domain",
                                "Porkbun has no domain for " + context.host +
                                    " in this account (set \"zone\" in vrex.conf if it has "
                                    "another name)" +
                                    pausedUntilEdited(context.host));
    }
    const std::string subdomain =
        sameDnsName(host, domain) ? "" : host.substr(0, host.size() - domain.size() - 1);
    Outcome outcome = Outcome::success("porkbun");
    const auto failed = [&](const ApiAnswer& answer, const std::string& step) {
        return withProgress(failure(answer, step, context.host), outcome);
    };
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        // The read and a write must both fit: a family that cannot be finished now is left
        // whole for the next run.
        if (!api.hasRoomFor(2)) {
            (type == "A" ? outcome.left4 : outcome.left6) = true;
            outcome.note = "the " + type +
                           " record is registered at the next run (Porkbun "
                           "takes one request a second)";
            continue;
        }
        const std::string byName = percentEncoded(domain) + "/" + type +
                                   (subdomain.empty() ? "" : "/" + percentEncoded(subdomain));
        const ApiAnswer found = api.call("/dns/retrieveByNameType/" + byName);
        if (!succeeded(found)) {
            return failed(found, "read the " + type + " records");
        }
        const std::vector<Json>& items = found.items("records");
        std::vector<std::string> values;
        for (const Json& item : items) {
            values.push_back(item.string("content"));
        }
        const RecordPlan plan = planRecords(values, address);
        const int writes =
            (plan.create || plan.change ? 1 : 0) + static_cast<int>(plan.remove.size());
        if (writes > 0 && !api.hasRoomFor(writes)) {
            (type == "A" ? outcome.left4 : outcome.left6) = true;
            outcome.note = "the " + type +
                           " record is registered at the next run (Porkbun "
                           "takes one request a second)";
            continue;
        }
        std::string ttl =
            plan.create ? "" : items[plan.keep ? *plan.keep : *plan.change].string("ttl");
        if (ttl.empty() || ttl.size() > 9 ||
            ttl.find_first_not_of("0123456789") != std::string::npos) {
            ttl = NewRecordTtl;
        }
        if (plan.create) {
            const ApiAnswer created =
                api.call("/dns/create/" + percentEncoded(domain), JsonWriter::object()
                                                                      .string("name", subdomain)
                                                                      .string("type", type)
                                                                      .string("content", address)
                                                                      .string("ttl", ttl));
            if (!succeeded(created)) {
                return failed(created, "create the " + type + " record");
            }
        } else if (plan.change && items.size() == 1) {
            // The edit by name and type keeps the record's time to live as given.
            const ApiAnswer edited =
                api.call("/dns/editByNameType/" + byName,
                         JsonWriter::object().string("content", address).string("ttl", ttl));
            if (!succeeded(edited)) {
                return failed(edited, "change the " + type + " records");
            }
        } else if (plan.change) {
            const ApiAnswer edited = api.call("/dns/edit/" + percentEncoded(domain) + "/" +
                                                  percentEncoded(items[*plan.change].string("id")),
                                              JsonWriter::object()
                                                  .string("name", subdomain)
                                                  .string("type", type)
                                                  .string("content", address)
                                                  .string("ttl", ttl));
            if (!succeeded(edited)) {
                return failed(edited, "change the " + type + " record");
            }
        }
        for (const std::size_t other : plan.remove) {
            const ApiAnswer removed = api.call("/dns/delete/" + percentEncoded(domain) + "/" +
                                               percentEncoded(items[other].string("id")));
            if (!succeeded(removed)) {
                return failed(removed, "delete the " + type + " record of " + values[other]);
            }
        }
        confirm(outcome, type, address);
    }
    return outcome;
}

} // namespace

extern const ServiceApi PorkbunApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"porkbun", "Porkbun", &PorkbunApi, "https://api.porkbun.com/api/json/v3", "",
     Ipv6Style::Parameter, "the API key (pk1_...)", "its secret API key (sk1_...)"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi PorkbunApi{.update = updatePorkbun,
                            .basicAuthentication = false,
                            .alwaysSendsAddresses = true,
                            .wildcards = true,
                            .presets = presetRows};

} // namespace vrex::updater
