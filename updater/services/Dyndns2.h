#pragma once

#include "updater/model/Outcome.h"
#include "updater/services/Providers.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrex::updater {

struct Addresses;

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
/// given, added to its query; the IPv6 address as "myipv6", or after a comma in myip. keep is
/// the value given to a family that is not sent (see Preset::keep), unless it is IPv4 and the
/// service takes that from the connection.
std::string updateUrl(std::string_view server, std::string_view host,
                      std::optional<std::string_view> myip, std::optional<std::string_view> myipv6,
                      Ipv6Style style = Ipv6Style::Parameter, std::string_view keep = {},
                      bool ipv4FromConnection = false);

/// One request of a dyndns2 update.
struct Dyndns2Request {
    std::string url;
    /// 4 when the request must go over IPv4: it carries an IPv4 address, which a service may
    /// check against the connection's, or the service takes the connection's; else 0.
    int ipVersion = 0;
};

/// The requests that register the addresses at a dyndns2 service of the style (one, or one per
/// family); ipv4FromConnection: no IPv4 address is sent, the service takes the connection's.
std::vector<Dyndns2Request> dyndns2Requests(std::string_view server, std::string_view host,
                                            const Addresses& addresses, bool ipv4FromConnection,
                                            Ipv6Style style, std::string_view keep);

/// Plain words for a reply that is not a success, about host.
std::string replyMessage(const Reply& reply, std::string_view host);

/// For a success to one request that carried both families: a reply that names the address of
/// one family alone says that the service did not take the other (No-IP, Strato and Dyn update
/// an AAAA record only where the host has one already).
void markDeclined(Outcome& outcome);

/// The outcome of a whole reply: its class, code, words and the addresses it confirms. A preset's
/// own replies (its HTTP statuses and words outside the dyndns2 codes) are read as its service
/// documents them.
Outcome replyOutcome(long httpStatus, std::string_view body, std::string_view host,
                     const Preset* preset = nullptr);

} // namespace vrex::updater
