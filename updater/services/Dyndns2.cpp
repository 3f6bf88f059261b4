/*
 * Builds update requests in the dyndns2 manner, sends them with basic authentication and turns
 * each answer into an Outcome. The preset decides how a missing address and a second family
 * travel: updateDyndns2 passes its style and keep word to dyndns2Requests, which lets updateUrl
 * write one URL or two. Each answer goes to replyOutcome, which tries the preset's own reply table
 * first and falls back to classifyReply and replyMessage for the common codes. The tables are
 * constant and the functions keep no state between calls, so a new service usually needs just a
 * row in PresetRows and, for unusual answers, a reply table.
 */
#include "updater/services/Dyndns2.h"
#include "updater/services/Setup.h"

#include "updater/model/Address.h"
#include "updater/model/Config.h"
#include "updater/model/Text.h"
#include "updater/net/Https.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Services.h"

#include <array>
#include <utility>

namespace vrex::updater {

namespace {

/// The code that stands for "good 127.0.0.1" in the state file.
constexpr std::string_view IgnoredClient = "good-127.0.0.1";

// Keys are compared whole and case-sensitively with Reply::code. A code listed here becomes Fatal
// in classifyReply and gets its sentence in replyMessage, so one new row serves both. A sentence
// may hold one %s for the host.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> FatalCodes{{
    {"badauth", "The DNS service refused the user name or password"},
    {"!donator", "The DNS service refused an option that needs a paid account"},
    {"notfqdn", "The DNS service says %s is not a fully qualified domain name"},
    {"nohost", "The DNS service does not know %s in this account"},
    {"!yours", "The DNS service says %s does not belong to this account"},
    {"numhost", "The DNS service refused the request for too many hosts"},
    {"abuse", "The DNS service has blocked %s for abuse"},
    {"badagent", "The DNS service refused this updater program"},
    {"badsys", "The DNS service refused the kind of update this updater asks for"},
    {IgnoredClient, "The DNS service ignored the update of %s (it answered \"good 127.0.0.1\", "
                    "its sign for a client it does not accept)"},
}};

std::string withHost(std::string_view text, std::string_view host)
{
    std::string out(text);
    // Just the first %s is replaced, and the result is not scanned again, so a host that itself
    // contained "%s" would stay as it is. A text without the mark comes back unchanged.
    if (const std::size_t at = out.find("%s"); at != std::string::npos) {
        out.replace(at, 2, host);
    }
    return out;
}

// The replies the presets' services document outside the dyndns2 codes.
constexpr PresetReply DesecReplies[] = {
    {401, "", "", ReplyClass::Fatal, "HTTP401",
     "deSEC refused the credentials (HTTP 401): user must be the domain and password one of its "
     "tokens"},
    {404, "", "", ReplyClass::Fatal, "HTTP404",
     "deSEC does not know %s among the domains of this token (HTTP 404)"},
};
// An empty start and an empty contained text match any first line, so this row depends on the
// status alone: a 401 is Fatal whatever the body says.
constexpr PresetReply OvhReplies[] = {
    {401, "", "", ReplyClass::Fatal, "HTTP401",
     "OVH refused the DynHost login or its password (HTTP 401)"},
};
// Status 0 stands for any 2xx here. Without this row the first word, "200", would be taken as the
// code, and a done update would be reported as an answer the updater does not understand.
constexpr PresetReply ChangeIpReplies[] = {
    {0, "200 Successful Update", "", ReplyClass::Success, "200", ""},
};
// Order matters, since the first matching row wins. The "has not changed" row must stay above the
// general "ERROR:" row, which matches the same line and would turn a finished update into a Fatal
// refusal.
constexpr PresetReply FreeDnsReplies[] = {
    // FreeDNS says so when the address is the one it has: the update is done.
    {0, "ERROR: Address ", "has not changed", ReplyClass::Success, "nochg", ""},
    {0, "ERROR:", "", ReplyClass::Fatal, "ERROR", "FreeDNS refused the update of %s", true},
    {401, "", "", ReplyClass::Fatal, "HTTP401",
     "FreeDNS refused the user name or password (HTTP 401)"},
};

// it's DNS answers a wrong e-mail address, update key or host name with HTTP 401 and a trouble
// of its DNS servers with HTTP 500, each with its own words.
constexpr PresetReply ItsDnsReplies[] = {
    {401, "", "", ReplyClass::Fatal, "HTTP401",
     "it's DNS refused the e-mail address, the update key or the host name %s (HTTP 401)", true},
    {500, "", "", ReplyClass::Trouble, "HTTP500",
     "it's DNS reported trouble on its DNS servers (HTTP 500)", true},
};

/// The first line of a reply.
std::string_view firstLine(std::string_view body)
{
    // When there is no line break, find_first_of gives npos and substr returns the whole body; an
    // empty body gives an empty line.
    return body.substr(0, body.find_first_of("\r\n"));
}

// Finds the first row of the preset's table whose status, start and contained text all fit. Null
// means that the common dyndns2 codes apply, which is also the answer without a preset or with an
// empty table.
const PresetReply* presetReply(const Preset* preset, long httpStatus, std::string_view body)
{
    if (preset == nullptr) {
        return nullptr;
    }
    const std::string_view line = firstLine(body);
    for (const PresetReply& r : preset->replies) {
        const bool status =
            r.status == 0 ? httpStatus >= 200 && httpStatus < 300 : httpStatus == r.status;
        // A line shorter than r.start is no problem: substr clips it and the comparison fails. An
        // empty r.contains is found at position 0, so it does not restrict the match.
        if (status && line.substr(0, r.start.size()) == r.start &&
            line.find(r.contains) != std::string_view::npos) {
            return &r;
        }
    }
    return nullptr;
}

bool isFatal(std::string_view code)
{
    for (const auto& [fatal, text] : FatalCodes) {
        if (code == fatal) {
            return true;
        }
    }
    return false;
}

} // namespace

// Reads the first line as a code followed by addresses, then picks the class from code and status
// together. An empty body or a blank first line leaves the code empty and ends as Error, even if
// later lines hold text.
Reply classifyReply(long httpStatus, std::string_view body)
{
    Reply reply;
    reply.status = httpStatus;
    // Cutting at '\n' alone may leave a '\r' at the end; it counts as white space in the searches
    // below, so "nochg\r\n" still yields "nochg".
    body = body.substr(0, body.find('\n'));
    const std::size_t start = body.find_first_not_of(" \t\r");
    if (start != std::string_view::npos) {
        body.remove_prefix(start);
        const std::size_t end = body.find_first_of(" \t\r");
        reply.code = std::string(body.substr(0, end));
        std::string_view rest = end == std::string_view::npos ? "" : body.substr(end);
        // The addresses after the code: "good 203.0.113.7", "good 2001:db8::7", or both.
        while (!rest.empty()) {
            const std::size_t a = rest.find_first_not_of(" \t\r,");
            if (a == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(a);
            const std::string_view word = rest.substr(0, rest.find_first_of(" \t\r,"));
            rest.remove_prefix(word.size());
            // A colon marks a word as IPv6; any other word is tried as IPv4. The first address
            // found for a family is kept and later ones are ignored.
            if (word.find(':') != std::string_view::npos) {
                if (!reply.address6) {
                    reply.address6 = firstIPv6Literal(word);
                }
            } else if (!reply.address4) {
                reply.address4 = firstIPv4Literal(word);
            }
        }
    }
    const bool ok = httpStatus >= 200 && httpStatus < 300;
    // Must run before the classes are chosen: the code is renamed so that the Success test for
    // "good" no longer matches and isFatal finds its row instead.
    if (reply.code == "good" && reply.address4 == "127.0.0.1") {
        reply.code = IgnoredClient;
    }
    // A redirect is tested first, so its body cannot make it a success. Success also needs a 2xx
    // status: "good" with HTTP 500 ends as Error. Trouble and Fatal codes count with any other
    // status, so "badauth" sent with HTTP 401 is still Fatal.
    if (httpStatus >= 300 && httpStatus < 400) {
        reply.kind = ReplyClass::Error;
    } else if (ok && (reply.code == "good" || reply.code == "nochg")) {
        reply.kind = ReplyClass::Success;
    } else if (reply.code == "dnserr" || reply.code == "911") {
        reply.kind = ReplyClass::Trouble;
    } else if (isFatal(reply.code)) {
        reply.kind = ReplyClass::Fatal;
    } else {
        reply.kind = ReplyClass::Error;
    }
    return reply;
}

// Writes the query for one request. An absent address is either left out or replaced by the keep
// word, depending on the style.
std::string updateUrl(std::string_view server, std::string_view host,
                      std::optional<std::string_view> myip, std::optional<std::string_view> myipv6,
                      Ipv6Style style, std::string_view keep, bool ipv4FromConnection)
{
    Parameters parameters{{"hostname", std::string(host)}};
    if (style == Ipv6Style::InMyip || style == Ipv6Style::PerRequest) {
        if (myip || myipv6) {
            parameters.emplace_back("myip", std::string(myip.value_or("")) +
                                                (myip && myipv6 ? "," : "") +
                                                std::string(myipv6.value_or("")));
        }
        return withParameters(server, parameters);
    }
    // The keep word stands in for an IPv4 address that is not being sent. With keep "no" and only
    // 2001:db8::7, the parameters are myip=no and myipv6=2001:db8::7. It must not be sent when the
    // IPv4 address is to come from the connection, because it would tell the service to leave that
    // address alone.
    if (myip || (!keep.empty() && !ipv4FromConnection)) {
        parameters.emplace_back("myip", std::string(myip.value_or(keep)));
    }
    // With Ipv6Style::None an IPv6 address is dropped here without notice, so the URL carries IPv4
    // at most.
    if (style == Ipv6Style::Parameter && (myipv6 || !keep.empty())) {
        parameters.emplace_back("myipv6", std::string(myipv6.value_or(keep)));
    }
    return withParameters(server, parameters);
}

std::vector<Dyndns2Request> dyndns2Requests(std::string_view server, std::string_view host,
                                            const Addresses& addresses, bool ipv4FromConnection,
                                            Ipv6Style style, std::string_view keep)
{
    // The views point into addresses and are used only while updateUrl copies them into its
    // parameters.
    const auto view = [](const std::optional<std::string>& a) {
        return a ? std::optional<std::string_view>(*a) : std::nullopt;
    };
    const int ipVersion = Sending{addresses, ipv4FromConnection}.ipVersion();
    // One request cannot serve both families here, so the update is split: the first carries IPv4
    // with ipVersion 4, the second IPv6 with 0. Neither needs keep, which updateUrl does not use
    // for this style. In all other cases a single request carries what there is.
    if (style == Ipv6Style::PerRequest && addresses.v6 && ipVersion == 4) {
        return {{updateUrl(server, host, view(addresses.v4), std::nullopt, style), 4},
                {updateUrl(server, host, std::nullopt, view(addresses.v6), style), 0}};
    }
    return {{updateUrl(server, host, view(addresses.v4), view(addresses.v6), style, keep,
                       ipv4FromConnection),
             ipVersion}};
}

// Words for a reply that is not a success. The tests run from the most specific to the most
// general, so a known code sent with HTTP 401 is explained by its own sentence and not by the bare
// status.
std::string replyMessage(const Reply& reply, std::string_view host)
{
    if (reply.kind == ReplyClass::Fatal) {
        // classifyReply sets Fatal only for codes in this table, so the loop finds a sentence for
        // each reply it made.
        for (const auto& [code, text] : FatalCodes) {
            if (reply.code == code) {
                return withHost(text, host) + pausedUntilEdited(host);
            }
        }
    }
    if (reply.kind == ReplyClass::Trouble) {
        return "The DNS service reported trouble on its side (" + reply.code + ")" +
               pausedForTrouble(host);
    }
    if (reply.status >= 300 && reply.status < 400) {
        return "The DNS service answered with a redirect (HTTP status " +
               std::to_string(reply.status) + "), which the updater does not follow" +
               notUpdated(host);
    }
    if (reply.status == 429) {
        return "The DNS service asked the updater to wait before it asks again (HTTP status 429)" +
               notUpdated(host);
    }
    if (reply.status < 200 || reply.status >= 300) {
        return "The DNS service answered with HTTP status " + std::to_string(reply.status) +
               notUpdated(host);
    }
    if (reply.code.empty()) {
        return "The DNS service gave no usable answer" + notUpdated(host);
    }
    // Reached only with a 2xx status and an unknown first word. That word is the service's own
    // text, so it passes through shownText with a limit of 60 before it enters the message.
    return "The DNS service gave an answer the updater does not understand (\"" +
           shownText(reply.code, 60) + "\")" + notUpdated(host);
}

void markDeclined(Outcome& outcome)
{
    if (outcome.kind != ReplyClass::Success ||
        outcome.confirmed4.has_value() == outcome.confirmed6.has_value()) {
        return;
    }
    outcome.declined4 = !outcome.confirmed4;
    outcome.declined6 = !outcome.confirmed6;
}

// The preset's table goes first because a service may give a common status or line its own
// meaning; only an answer it does not cover is read as dyndns2.
Outcome replyOutcome(long httpStatus, std::string_view body, std::string_view host,
                     const Preset* preset)
{
    if (const PresetReply* own = presetReply(preset, httpStatus, body)) {
        Outcome outcome{own->kind, std::string(own->code), {}, {}, {}};
        if (own->kind == ReplyClass::Success) {
            outcome.confirmed4 = firstIPv4Literal(firstLine(body));
            outcome.confirmed6 = firstIPv6Literal(firstLine(body));
            return outcome;
        }
        outcome.message = withHost(own->words, host);
        if (own->withServiceWords) {
            outcome.message += " (\"" + shownText(firstLine(body), 60) + "\")";
        }
        outcome.message +=
            own->kind == ReplyClass::Fatal ? pausedUntilEdited(host) : notUpdated(host);
        return outcome;
    }
    const Reply r = classifyReply(httpStatus, body);
    // A success carries no message, and only a success fills the confirmed addresses; an address
    // in a failed reply is not taken as accepted.
    Outcome outcome{
        r.kind, r.code, r.kind == ReplyClass::Success ? "" : replyMessage(r, host), {}, {}};
    if (r.kind == ReplyClass::Success) {
        outcome.confirmed4 = r.address4;
        outcome.confirmed6 = r.address6;
    }
    return outcome;
}

namespace {

// Without a preset the request uses separate myip and myipv6 parameters and no keep word, so an
// address that is not sent is simply absent from the URL.
Outcome updateDyndns2(const UpdateContext& context)
{
    const Config& config = context.config;
    const Preset* preset = context.preset;
    const Sending sending = sendingOf(context);
    std::vector<HttpsRequest> requests;
    for (const Dyndns2Request& r : dyndns2Requests(
             effectiveServer(config), context.host, sending.addresses, sending.ipv4FromConnection,
             preset != nullptr ? preset->ipv6 : Ipv6Style::Parameter,
             preset != nullptr ? preset->keep : std::string_view())) {
        requests.push_back({});
        requests.back().url = r.url;
        requests.back().ipVersion = r.ipVersion;
        requests.back().basicAuth = {config.user, config.password};
    }
    Outcome outcome = sendEach(context, requests, replyOutcome);
    // Only here does a missing address in the reply say something: both families went out together
    // in one myip. With separate requests each reply naturally names one family, and with other
    // styles silence about IPv6 is not read as a refusal.
    if (preset != nullptr && preset->ipv6 == Ipv6Style::InMyip && requests.size() == 1 &&
        sending.addresses.v4 && sending.addresses.v6) {
        markDeclined(outcome);
    }
    return outcome;
}

} // namespace

// The rows below need the address of Dyndns2Api before its definition, which in turn needs
// presetRows. The extern also gives the constant external linkage, which a const at namespace
// scope would not have by itself.
extern const ServiceApi Dyndns2Api;

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset PresetRows[] = {
    {"noip", "No-IP", &Dyndns2Api, "https://dynupdate.no-ip.com/nic/update", "", Ipv6Style::InMyip,
     "the DDNS key's user name (or your e-mail address)", "the DDNS key's password", true},
    {"dynu", "Dynu", &Dyndns2Api, "https://api.dynu.com/nic/update", "", Ipv6Style::Parameter,
     "your Dynu user name", "your Dynu password (or its IP update password)", false, "no"},
    {"desec",
     "deSEC (dedyn.io)",
     &Dyndns2Api,
     "https://update.dedyn.io/",
     "https://checkipv4.dedyn.io/",
     Ipv6Style::Parameter,
     "the domain (home.dedyn.io)",
     "a token of the domain",
     false,
     "preserve",
     0,
     {},
     DesecReplies},
    {"he", "Hurricane Electric (dns.he.net)", &Dyndns2Api, "https://dyn.dns.he.net/nic/update", "",
     Ipv6Style::PerRequest, "the host name itself", "the host's dynamic DNS key"},
    {"strato", "Strato", &Dyndns2Api, "https://dyndns.strato.com/nic/update", "", Ipv6Style::InMyip,
     "your domain", "the domain's dynamic DNS password"},
    {"ovh",
     "OVH DynHost",
     &Dyndns2Api,
     "https://dns.eu.ovhapis.com/nic/update?system=dyndns",
     "",
     Ipv6Style::PerRequest,
     "the DynHost login (domain-suffix)",
     "the DynHost login's password",
     false,
     {},
     0,
     {},
     OvhReplies},
    {"changeip",
     "ChangeIP",
     &Dyndns2Api,
     "https://nic.changeip.com/nic/update",
     "",
     Ipv6Style::None,
     "your ChangeIP user name",
     "your ChangeIP password",
     false,
     {},
     0,
     {},
     ChangeIpReplies},
    {"freedns",
     "FreeDNS (afraid.org)",
     &Dyndns2Api,
     "https://freedns.afraid.org/nic/update",
     "",
     Ipv6Style::None,
     "your FreeDNS user name",
     "your FreeDNS password",
     false,
     {},
     0,
     {},
     FreeDnsReplies},
    {"dyn", "Dyn", &Dyndns2Api, "https://members.dyndns.org/v3/update", "", Ipv6Style::InMyip,
     "your Dyn user name", "an updater client key of your account"},
    {"spdyn", "Securepoint DynDNS (spdyn.de)", &Dyndns2Api, "https://update.spdyn.de/nic/update",
     "", Ipv6Style::PerRequest, "your spdyn user name (or the host name, with its token)",
     "your spdyn password (or the host's update token)"},
    {"ipv64", "IPv64.net", &Dyndns2Api, "https://ipv64.net/nic/update", "", Ipv6Style::Parameter,
     "anything (not used)", "your domain update token"},
    {"dnsomatic",
     "DNS-O-Matic",
     &Dyndns2Api,
     "https://updates.dnsomatic.com/nic/update",
     "",
     Ipv6Style::None,
     "your DNS-O-Matic user name",
     "your DNS-O-Matic password (host all.dnsomatic.com updates every service)",
     false,
     {},
     0,
     "all.dnsomatic.com"},
    {"nsupdate", "nsupdate.info", &Dyndns2Api, "https://nsupdate.info/nic/update", "",
     Ipv6Style::PerRequest, "the host name itself", "the host's update secret"},
    {"variomedia", "Variomedia", &Dyndns2Api, "https://dyndns.variomedia.de/nic/update", "",
     Ipv6Style::InMyip, "the e-mail address of your customer account",
     "the DynDNS password of the DNS settings"},
    {"itsdns",
     "it's DNS (itsdns.de)",
     &Dyndns2Api,
     "https://www.itsdns.de/update.php",
     "",
     Ipv6Style::PerRequest,
     "the e-mail address of your it's DNS account",
     "the update key of the host",
     false,
     {},
     0,
     {},
     ItsDnsReplies},
    // freedyn.de takes the family from the server's name; the IPv4 one is the one that
    // registers an address given in myip.
    {"freedyn", "freedyn.de", &Dyndns2Api, "https://ipv4.api.freedyn.de/nic/update", "",
     Ipv6Style::None, "your 10-digit account ID", "your control panel password or its AUTH key"},
    {"nederhost", "NederHost", &Dyndns2Api, "https://dyndns.nederhost.nl/nic/update", "",
     Ipv6Style::None, "the domain's user name (domXXXXX)", "the password of that user name"},
    {"monny", "monny.cloud", &Dyndns2Api, "https://dyndns.monny.cloud/nic/update", "",
     Ipv6Style::None, "your monny.cloud user name", "an access token of your account"},
};

// The span refers to the static array, so it stays valid for the whole run and callers may keep
// pointers to its rows.
std::span<const Preset> presetRows()
{
    return PresetRows;
}

} // namespace

// basicAuthentication matches updateDyndns2, which puts user and password into each request's
// basicAuth and not into the URL. Members not named here keep their defaults, and those named must
// follow the order of their declaration.
const ServiceApi Dyndns2Api{.update = updateDyndns2,
                            .basicAuthentication = true,
                            .alwaysSendsAddresses = false,
                            .presets = presetRows};

} // namespace vrex::updater
