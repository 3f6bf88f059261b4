#include "updater/CheckIp.h"

#include "updater/Address.h"
#include "updater/State.h"

#include <array>
#include <utility>

namespace vrex::updater {

namespace {

/// The host part of an https:// URL, in lower case.
std::string hostOf(std::string_view url)
{
    url.remove_prefix(std::min(url.size(), std::string_view("https://").size()));
    std::string host(url.substr(0, url.find_first_of(":/?")));
    for (char& c : host) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return host;
}

} // namespace

std::int64_t publishedCheckIpInterval(std::string_view url)
{
    // The services that ask automated clients, on their own pages, for a pause between requests.
    constexpr std::array<std::pair<std::string_view, std::int64_t>, 4> limits{{
        {"www.whatismyip.com", 300},
        {"whatismyip.com", 300},
        {"myip.dk", 300},
        {"www.myip.dk", 300},
    }};
    const std::string host = hostOf(url);
    for (const auto& [name, seconds] : limits) {
        if (host == name) {
            return seconds;
        }
    }
    return 0;
}

Learned askCheckIp(const std::string& url, int family, const HttpsContext& context, State& state,
                   std::int64_t now)
{
    const std::int64_t interval = publishedCheckIpInterval(url);
    if (interval > 0) {
        const CheckIpAnswer& last = state.checkip(url);
        if (!last.address.empty() && last.at <= now && now - last.at < interval &&
            (family == 6) == (last.address.find(':') != std::string::npos)) {
            return {last.address, {}};
        }
    }
    HttpsRequest request;
    request.url = url;
    request.maxReply = 1024;
    request.keepStartOfReply = true;
    request.ipVersion = family;
    request.longest = std::chrono::seconds(4);
    const HttpsResult reply = httpsRequest(request, context);
    const std::string service = "the checkip service " + url;
    if (!reply.transferred) {
        return {std::nullopt, service + " could not be reached (" + reply.error + ")"};
    }
    if (reply.status < 200 || reply.status >= 300) {
        return {std::nullopt,
                service + " answered with HTTP status " + std::to_string(reply.status)};
    }
    const auto address = family == 6 ? firstIPv6Literal(reply.body) : firstIPv4Literal(reply.body);
    if (!address) {
        return {std::nullopt, service + " gave no IPv" + std::to_string(family) + " address"};
    }
    if (interval > 0) {
        CheckIpAnswer& kept = state.checkip(url);
        kept.address = *address;
        kept.at = now;
    }
    return {address, {}};
}

} // namespace vrex::updater
