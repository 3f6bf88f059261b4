#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vrex::updater {

/// How a reply of the service is taken.
enum class ReplyClass {
    Success, ///< good, nochg
    Fatal,   ///< the service refuses this host or account until the configuration changes
    Trouble, ///< the service is in trouble: try again later
    Error,   ///< anything else: not a success, not understood
};

struct Reply {
    ReplyClass kind = ReplyClass::Error;
    std::string code;    ///< the reply's first word ("good", "badauth", ...), empty when none
    std::string address; ///< the address a success names, if any
};

/// Classifies the HTTP status and body of a dyndns2 reply. Only a 2xx reply whose first word is
/// good or nochg is a success; a redirect, an empty or unknown body is an error.
Reply classifyReply(long httpStatus, std::string_view body);

/// The update request's URL: the server's URL with hostname (and myip) added to its query.
std::string updateUrl(std::string_view server, std::string_view host,
                      std::optional<std::string_view> myip);

/// Plain words for a reply that is not a success, about host.
std::string replyMessage(const Reply& reply, std::string_view host);

} // namespace vrex::updater
