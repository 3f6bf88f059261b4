#include "updater/net/CheckIp.h"

#include "updater/model/Address.h"
#include "updater/model/State.h"
#include "updater/net/Url.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vrex::updater {

std::vector<std::string> addressesInReply(std::string_view url, std::string_view body, int family)
{
    // Cloudflare's trace is lines of "key=value", the client's address in "ip=" and other
    // numbers (a version in "uag=") beside it: only that line counts.
    if (urlPath(url) == "/cdn-cgi/trace") {
        std::string_view rest = body;
        while (!rest.empty()) {
            const std::string_view line = rest.substr(0, rest.find('\n'));
            rest.remove_prefix(std::min(rest.size(), line.size() + 1));
            if (line.substr(0, 3) == "ip=") {
                const auto address = addressLiteral(line.substr(3), family);
                return address ? std::vector<std::string>{*address} : std::vector<std::string>{};
            }
        }
        return {};
    }
    // Every other service's page: all the literals of the family in it.
    return family == 6 ? ipv6Literals(body) : ipv4Literals(body);
}

std::int64_t publishedCheckIpInterval(std::string_view url)
{
    // The services that ask automated clients, on their own pages, for a pause between requests.
    constexpr std::array<std::pair<std::string_view, std::int64_t>, 4> limits{{
        {"www.whatismyip.com", 300},
        {"whatismyip.com", 300},
        {"myip.dk", 300},
        {"www.myip.dk", 300},
    }};
    const std::string host = urlHost(url);
    for (const auto& [name, seconds] : limits) {
        if (host == name) {
            return seconds;
        }
    }
    return 0;
}

Expected<std::string> askCheckIp(const std::string& url, int family, const HttpsContext& context,
                                 State& state, std::int64_t now, std::chrono::milliseconds longest)
{
    const std::int64_t interval = publishedCheckIpInterval(url);
    if (interval > 0) {
        const CheckIpAnswer& last = state.checkip(url);
        if (!last.address.empty() && last.at <= now && now - last.at < interval &&
            (family == 6) == (last.address.find(':') != std::string::npos)) {
            return last.address;
        }
    }
    HttpsRequest request;
    request.url = url;
    request.maxReply = 1024;
    request.keepStartOfReply = true;
    request.ipVersion = family;
    request.longest = longest;
    const HttpsResult reply = httpsRequest(request, context);
    const std::string service = "the checkip service " + shownUrl(url);
    if (!reply) {
        return Failed{service + " could not be reached (" + reply.error() + ")"};
    }
    if (reply->status < 200 || reply->status >= 300) {
        return Failed{service + " answered with HTTP status " + std::to_string(reply->status)};
    }
    const std::string ip = "IPv" + std::to_string(family);
    const std::vector<std::string> found = addressesInReply(url, reply->body, family);
    if (found.empty()) {
        return Failed{service + " gave no " + ip + " address"};
    }
    if (std::any_of(found.begin(), found.end(),
                    [&](const std::string& a) { return a != found.front(); })) {
        // A page with several addresses (an error page, a proxy's notice) names no one of them.
        return Failed{service + " gave more than one " + ip + " address"};
    }
    const std::string& address = found.front();
    if (!isPublicAddress(address, family)) {
        // A private, loopback, multicast or reserved address would point the name where the
        // internet cannot follow; a proxy's or a spoofer's page shows such an address.
        return Failed{service + " answered " + address + ", which is no public " + ip + " address"};
    }
    if (interval > 0) {
        CheckIpAnswer& kept = state.checkip(url);
        kept.address = address;
        kept.at = now;
    }
    return address;
}

} // namespace vrex::updater
