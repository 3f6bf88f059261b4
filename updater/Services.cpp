/*
 * Builds the request URLs for DuckDNS and Namecheap, and turns the replies of those services and
 * of Cloudflare into an Outcome with a reply class, a short code and a sentence for the user.
 * Nothing here opens a connection: a caller fetches the URL and hands back the HTTP status and
 * body. An answer counts as a success only when it says so in the expected form; anything
 * unreadable becomes an Error. No state is kept between calls, so a result depends on the
 * arguments alone.
 */
#include "updater/Services.h"

#include "updater/State.h"

namespace vrex::updater {

namespace {

/// The text between <tag> and </tag>, when both are there.
std::optional<std::string> element(std::string_view xml, std::string_view tag)
{
    // Only the bare tag matches, in the same case and without attributes, and the first one wins.
    // In "<ErrCount>0</ErrCount>" the opening tag has 10 characters at 0 and the closing one
    // starts at 11, so 11 - 0 - 10 = 1 character is returned.
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const std::size_t start = xml.find(open);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    // Searching from behind the opening tag skips a stray closing tag before it and keeps the
    // length below from wrapping.
    const std::size_t end = xml.find(close, start + open.size());
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(xml.substr(start + open.size(), end - start - open.size()));
}

/// At most 200 printable characters of a service's own words.
std::string shown(std::string_view words)
{
    std::string out;
    for (const char c : words.substr(0, 200)) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there, count
        // as less than 0x20 and turn every non-ASCII character into spaces.
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    }
    return out;
}

Outcome httpError(long httpStatus, std::string_view service, std::string_view host)
{
    // The class is Error whatever the status, so a 5xx from DuckDNS or Namecheap is no Trouble,
    // unlike in cloudflareFailure.
    return {ReplyClass::Error,
            "HTTP" + std::to_string(httpStatus),
            std::string(service) + " answered with HTTP status " + std::to_string(httpStatus) +
                notUpdated(host),
            {},
            {}};
}

Outcome notUnderstood(std::string_view service, std::string_view host)
{
    return {ReplyClass::Error,
            "",
            std::string(service) + " gave an answer this updater does not understand" +
                notUpdated(host),
            {},
            {}};
}

} // namespace

std::string withoutFinalDot(std::string_view host)
{
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    return std::string(host);
}

std::string withQuery(std::string_view url)
{
    // The caller can append "name=value" directly: a URL that already has a query gets '&', any
    // other gets '?'.
    return std::string(url) + (url.find('?') == std::string_view::npos ? '?' : '&');
}

Outcome unreachable(std::string_view service, std::string_view why, std::string_view host)
{
    return {ReplyClass::Error,
            "",
            std::string(service) + " could not be reached (" + std::string(why) + ")" +
                notUpdated(host),
            {},
            {}};
}

std::string percentEncoded(std::string_view text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Unsigned, because a negative char shifted right would index in front of the hex table. A
        // '+' (0x2B) becomes "%2B": 2 from the high half, B from the low one.
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            u == '-' || u == '.' || u == '_' || u == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

std::string duckDnsDomain(std::string_view host)
{
    const std::string name = withoutFinalDot(host);
    constexpr std::string_view Suffix = ".duckdns.org";
    // "home.duckdns.org." loses its dot and then the suffix, giving "home"; "a.home.duckdns.org"
    // gives "a.home". A name without the suffix is cut at its first dot, and one without any dot
    // stays whole, since substr accepts npos as a length.
    if (name.size() > Suffix.size() &&
        name.compare(name.size() - Suffix.size(), Suffix.size(), Suffix) == 0) {
        return name.substr(0, name.size() - Suffix.size());
    }
    return name.substr(0, name.find('.'));
}

std::string duckDnsUrl(std::string_view server, std::string_view host, const Addresses& addresses,
                       std::string_view token)
{
    std::string url = withQuery(server);
    url += "domains=" + percentEncoded(duckDnsDomain(host)) + "&token=" + percentEncoded(token);
    // The ip parameter is sent even without an IPv4 address, then empty, while ipv6 is left out
    // when there is none. The finished URL contains the token, so it must be handled as a secret.
    url += "&ip=" + addresses.v4.value_or("");
    if (addresses.v6) {
        url += "&ipv6=" + *addresses.v6;
    }
    return url;
}

Outcome duckDnsOutcome(long httpStatus, std::string_view body, std::string_view host)
{
    if (httpStatus < 200 || httpStatus >= 300) {
        return httpError(httpStatus, "DuckDNS", host);
    }
    // Only the first line counts, without trailing spaces: "OK \r\nmore" is read as "OK". The
    // comparison is exact, so an empty body or "ok" is not understood.
    std::string_view word = body.substr(0, body.find_first_of("\r\n"));
    while (!word.empty() && word.back() == ' ') {
        word.remove_suffix(1);
    }
    if (word == "OK") {
        return {ReplyClass::Success, "OK", "", {}, {}};
    }
    if (word == "KO") {
        return {ReplyClass::Fatal,
                "KO",
                "DuckDNS refused the update (KO): the token or the domain \"" +
                    duckDnsDomain(host) + "\" is wrong" + pausedUntilEdited(host),
                {},
                {}};
    }
    return notUnderstood("DuckDNS", host);
}

std::pair<std::string, std::string> namecheapNames(std::string_view host, std::string_view zone)
{
    const std::string name = withoutFinalDot(host);
    std::string domain(zone);
    if (domain.empty()) {
        // A name of two labels is a domain of its own; a longer one lies in its parent.
        const std::size_t dot = name.find('.');
        const bool twoLabels =
            dot != std::string::npos && name.find('.', dot + 1) == std::string::npos;
        domain = dot == std::string::npos || twoLabels ? name : name.substr(dot + 1);
    }
    if (name == domain) {
        return {"@", domain};
    }
    // Comparing with the dot in front keeps "myexample.com" from passing as a host in
    // "example.com". With that domain, "a.b.example.com" yields "a.b".
    if (name.size() > domain.size() + 1 &&
        name.compare(name.size() - domain.size() - 1, domain.size() + 1, "." + domain) == 0) {
        return {name.substr(0, name.size() - domain.size() - 1), domain};
    }
    // A host that does not end in the domain is passed on whole, so a bare "www" works together
    // with a configured zone.
    return {name, domain};
}

std::string namecheapUrl(std::string_view server, std::string_view host, std::string_view zone,
                         std::string_view password, const std::optional<std::string>& ipv4)
{
    const auto [name, domain] = namecheapNames(host, zone);
    std::string url = withQuery(server);
    url += "host=" + percentEncoded(name) + "&domain=" + percentEncoded(domain) +
           "&password=" + percentEncoded(password);
    if (ipv4) {
        url += "&ip=" + *ipv4;
    }
    return url;
}

Outcome namecheapOutcome(long httpStatus, std::string_view body, std::string_view host)
{
    if (httpStatus < 200 || httpStatus >= 300) {
        return httpError(httpStatus, "Namecheap", host);
    }
    const auto count = element(body, "ErrCount");
    if (!count) {
        return notUnderstood("Namecheap", host);
    }
    // The count is compared as text, so "00" or " 0" is a refusal. The address the service reports
    // goes into confirmed4, and its absence does not undo the success.
    if (*count == "0") {
        Outcome ok{ReplyClass::Success, "0", "", {}, {}};
        if (const auto ip = element(body, "IP")) {
            ok.confirmed4 = *ip;
        }
        return ok;
    }
    const std::string words = element(body, "Err1").value_or("no reason given");
    return {ReplyClass::Fatal,
            "namecheap-error",
            "Namecheap refused the update: " + shown(words) + pausedUntilEdited(host),
            {},
            {}};
}

CloudflareReply readCloudflareReply(std::string_view body)
{
    CloudflareReply reply;
    reply.json = parseJson(body);
    if (!reply.json || reply.json->type != Json::Type::Object) {
        // JSON that is no object is dropped, so an empty reply.json covers both broken text and a
        // wrong top level.
        reply.json.reset();
        return reply;
    }
    const Json* success = reply.json->get("success");
    reply.success = success != nullptr && success->type == Json::Type::Bool && success->boolean;
    if (const Json* errors = reply.json->get("errors"); errors != nullptr) {
        for (const Json& e : errors->items) {
            const Json* code = e.get("code");
            // The entries are joined as "code message; code message". cloudflareFailure searches
            // this text, so the separator and the space after the code must not change.
            reply.errors += (reply.errors.empty() ? "" : "; ") +
                            (code != nullptr ? code->text + " " : std::string()) +
                            shown(e.string("message"));
        }
    }
    return reply;
}

Outcome cloudflareFailure(long httpStatus, const CloudflareReply& reply, std::string_view host,
                          std::string_view step)
{
    const std::string said = reply.errors.empty() ? "" : " (" + reply.errors + ")";
    // 9109 and 10000: the token is not valid; 6003 and 6111: the Authorization header is
    // malformed, which a token that is no token gives.
    const auto saidCode = [&](std::string_view code) {
        const std::string listed = "; " + reply.errors;
        // The code is matched between "; " and a space, so 9109 is found in "9109 Invalid token"
        // but not in "19109 Other". The "; " put in front lets the first entry match too.
        return listed.find("; " + std::string(code) + " ") != std::string::npos;
    };
    // Tested before the plain 403 below: a 403 that lists code 10000 is about the token, not its
    // permissions.
    if (httpStatus == 401 || saidCode("9109") || saidCode("10000") || saidCode("6003") ||
        saidCode("6111")) {
        return {ReplyClass::Fatal,
                "cloudflare-token",
                "Cloudflare refused the API token" + said + pausedUntilEdited(host),
                {},
                {}};
    }
    if (httpStatus == 403) {
        return {ReplyClass::Fatal,
                "cloudflare-permission",
                "Cloudflare says the API token lacks the permission to edit the zone's DNS "
                "(Zone DNS Edit)" +
                    said + pausedUntilEdited(host),
                {},
                {}};
    }
    if (httpStatus >= 500) {
        return {ReplyClass::Trouble,
                "HTTP" + std::to_string(httpStatus),
                "Cloudflare reported trouble on its side (HTTP " + std::to_string(httpStatus) +
                    ")" + pausedForTrouble(host),
                {},
                {}};
    }
    // What is left, such as a 404 or a 200 without success, is an Error; step must read on after
    // "did not".
    return {ReplyClass::Error,
            "",
            "Cloudflare did not " + std::string(step) + said + notUpdated(host),
            {},
            {}};
}

} // namespace vrex::updater
