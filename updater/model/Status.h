#pragma once

#include "updater/model/State.h"

#include <string>

namespace vrex::updater {

/// How a host stands, worst first.
enum class Standing {
    Different,  ///< its name servers answer another address
    Failing,    ///< paused or backing off
    Unverified, ///< registered, but not (yet) confirmed by its name servers
    Verified,   ///< registered, and its name servers answer that address
};

/// The words for a list of the state ("a,b,c"): "a, b and c"; "no address" for "-".
std::string listText(const std::string& list);

/// What the user is told of a family whose address the service did not take: that the record
/// of type (A or AAAA) must exist at the service first.
std::string declinedText(const std::string& service, const std::string& host,
                         const std::string& address, const std::string& type);

/// The standing of one host.
Standing standingOf(const HostState& host);

/// The report of "--status": for each host, in plain words, the registered addresses and when,
/// the last result, a pause with its reason and end, and what the name servers answer.
/// service names the DNS service for the user.
std::string statusReport(const HostState& host, const std::string& service);

/// The exit code of "--status" for the worst standing of the hosts reported: 0 when each is
/// verified, ExitAnswersDiffer when a host's name servers answer another address,
/// ExitStatusPaused when one is paused or backing off, else ExitNotVerified.
int statusCode(Standing worst);

} // namespace vrex::updater
