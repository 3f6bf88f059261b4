#pragma once

#include "Outcome.h"

#include <optional>
#include <string>
#include <string_view>

namespace vrex::updater {

struct Config;

/// A name server as "host", "host:port", "address", "[v6 address]:port"; port 53 by default.
struct NameServer {
    std::string host;
    unsigned short port = 53;
};
std::optional<NameServer> parseNameServer(std::string_view server);

/// Registers host at address by DNS UPDATE: in one message signed with TSIG (HMAC-SHA256, the key
/// named by user with the base64 secret in password) it deletes the host's A records and adds one.
/// The reply's code and signature are checked: NOTAUTH, REFUSED, NOTZONE and a bad signature are
/// refusals, SERVFAIL is trouble at the server, no answer within a few seconds is a failure.
Outcome updateByDnsUpdate(const Config& config, const std::string& host, const std::string& address);

} // namespace vrex::updater
