#pragma once

#include "updater/Outcome.h"
#include "updater/Providers.h"

#include <optional>
#include <string>
#include <string_view>

namespace vrex::updater {

struct Reply {
    ReplyClass kind = ReplyClass::Error;
    long status = 0;  ///< the HTTP status
    std::string code; ///< the reply's first word ("good", "badauth", ...), empty when none
    std::optional<std::string> address4; ///< the IPv4 address a success names, if any
    std::optional<std::string> address6; ///< the IPv6 address a success names, if any
};

/// Classifies the HTTP status and body of a dyndns2 reply. Only a 2xx reply whose first word is
/// good or nochg is a success, and "good 127.0.0.1" is the services' way to refuse a client; a
/// redirect, an empty or unknown body is an error.
Reply classifyReply(long httpStatus, std::string_view body);

/// The update request's URL: the server's URL with hostname, and myip and the IPv6 address when
/// given, added to its query; the IPv6 address as "myipv6", or after a comma in myip.
std::string updateUrl(std::string_view server, std::string_view host,
                      std::optional<std::string_view> myip, std::optional<std::string_view> myipv6,
                      Ipv6Style style = Ipv6Style::Parameter);

/// Plain words for a reply that is not a success, about host.
std::string replyMessage(const Reply& reply, std::string_view host);

/// The outcome of a whole reply: its class, code, words and the addresses it confirms.
Outcome replyOutcome(long httpStatus, std::string_view body, std::string_view host);

} // namespace vrex::updater
