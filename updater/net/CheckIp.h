#pragma once

#include "core/Expected.h"

#include "updater/net/Https.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrex::updater {

struct State;

/// The least number of seconds between two requests that a checkip service publishes for
/// automated clients; 0 when it publishes none.
std::int64_t publishedCheckIpInterval(std::string_view url);

/// The addresses of the family (4 or 6) that a checkip service's reply names for the client:
/// the "ip=" line of Cloudflare's trace, else every address literal of the family in the page.
std::vector<std::string> addressesInReply(std::string_view url, std::string_view body, int family);

/// Asks the checkip service at url for this machine's public address of the family (4 or 6):
/// over that family only, without credentials, reading at most 1 KiB. The reply must name one
/// address of the family (addressesInReply), and a public one: anything else is a failure. Within
/// the service's published limit the last answer, kept in state, is used instead of asking again.
/// The address, or why there is none (naming the URL).
/// The request takes at most longest.
Expected<std::string>
askCheckIp(const std::string& url, int family, const HttpsContext& context, State& state,
           std::int64_t now, std::chrono::milliseconds longest = std::chrono::milliseconds(1500));

} // namespace vrex::updater
