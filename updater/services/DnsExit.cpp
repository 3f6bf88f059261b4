// DNSExit's dynamic update API with an API key: one POST per family of a form with the key (in
// the body, never in the URL), the host and its address; the answer is JSON whose code 0 is a
// success and any other code a failure in the service's words.

#include "updater/model/Config.h"
#include "updater/model/Text.h"
#include "updater/net/Https.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"
#include "updater/services/Setup.h"

namespace vrex::updater {

namespace {

/// DNSExit asks for at least four minutes between updates; a failed one waits that long.
constexpr int ShortestInterval = 4 * 60;

Outcome dnsExitOutcome(long httpStatus, std::string_view body, std::string_view host)
{
    const std::optional<Json> json = parseJson(body);
    const Json* code = json ? json->get("code") : nullptr;
    const std::string said = json ? shownText(json->string("message"), 120) : std::string();
    if (httpStatus >= 500) {
        return Outcome::trouble("HTTP" + std::to_string(httpStatus),
                                "DNSExit reported trouble on its side (HTTP " +
                                    std::to_string(httpStatus) + ")" + pausedForTrouble(host));
    }
    if (httpStatus >= 200 && httpStatus < 300 && code != nullptr && code->integer() == 0) {
        return Outcome::success("dnsexit");
    }
    const std::string what = code != nullptr && code->integer()
                                 ? "code " + std::to_string(*code->integer())
                                 : "HTTP " + std::to_string(httpStatus);
    Outcome outcome =
        Outcome::failure("", "DNSExit did not update " + std::string(host) + " (" + what +
                                 (said.empty() ? "" : ": " + said) + ")" + notUpdated(host));
    outcome.retryAfter = ShortestInterval;
    return outcome;
}

const char* dnsExitCredentialProblem(const Config& config)
{
    return config.password.empty() ? "password must be a DNSExit DNS API key" : nullptr;
}

Outcome updateDnsExit(const UpdateContext& context)
{
    Outcome outcome = Outcome::success("dnsexit");
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        std::vector<HttpsRequest> requests(1);
        HttpsRequest& request = requests.front();
        request.method = "POST";
        request.url = effectiveServer(context.config);
        request.headers = {"Content-Type: application/x-www-form-urlencoded"};
        request.body = "apikey=" + percentEncoded(context.config.password) +
                       "&host=" + percentEncoded(withoutFinalDot(context.host)) +
                       "&ip=" + percentEncoded(address);
        request.ipVersion = type == "A" ? 4 : 0;
        const Outcome sent =
            sendEach(context, requests,
                     [](long status, std::string_view body, std::string_view host, const Preset*) {
                         return dnsExitOutcome(status, body, host);
                     });
        explicit_bzero(request.body.data(), request.body.size());
        if (sent.kind != ReplyClass::Success) {
            return withProgress(sent, outcome);
        }
        confirm(outcome, type, address);
    }
    return outcome;
}

} // namespace

extern const ServiceApi DnsExitApi;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"dnsexit", "DNSExit", &DnsExitApi, "https://api.dnsexit.com/dns/ud/", "", Ipv6Style::Parameter,
     "anything (not used)", "a DNS API key of your account"},
};

std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

const ServiceApi DnsExitApi{.update = updateDnsExit,
                            .basicAuthentication = false,
                            .alwaysSendsAddresses = true,
                            .credentialProblem = dnsExitCredentialProblem,
                            .presets = presetRows};

} // namespace vrex::updater
