#pragma once

#include "core/Expected.h"
#include "updater/dns/DnsMessage.h"
#include "updater/model/State.h"

#include <string>
#include <sys/socket.h>
#include <vector>

namespace vrex::updater {

class Deadline;

/// A zone's authoritative name servers, each by its name and one of its addresses (with the
/// port to ask at).
struct ZoneServers {
    std::string zone;
    std::vector<std::pair<std::string, sockaddr_storage>> servers;
    /// Name servers the zone's own NS records list but its parent's delegation does not (the
    /// world never asks them, and neither does the updater), and those the delegation lists but
    /// the zone does not; both without the final dot.
    std::vector<std::string> zoneOnly = {};
    std::vector<std::string> parentOnly = {};
};

/// The zone of host and its name servers, found through the system's resolver: the SOA that
/// answers for host names the zone; its servers are those the parent zone's servers delegate it
/// to (asked directly, recursion off), else, when the parent cannot tell, the zone's own NS
/// records. Their addresses are looked up as any host's. At least one server, or why none was
/// found.
Expected<ZoneServers> findZoneServers(const std::string& host, const Deadline& deadline);

/// The one name server given (for a DNS UPDATE, the one updated), as zone's server.
Expected<ZoneServers> givenServer(const std::string& zone, const std::string& host,
                                  std::uint16_t port, const Deadline& deadline);

/// Asks each server, recursion off, for the host's records of type (A or AAAA) and for the
/// version (SOA serial) of the zone it serves. Only an authoritative answer counts; what they
/// answered, sorted, and whether they agreed.
Looked askServers(const ZoneServers& zone, const std::string& host, RecordType type,
                  const Deadline& deadline);

} // namespace vrex::updater
