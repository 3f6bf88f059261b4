#include "updater/dns/Verify.h"

#include "updater/dns/Transport.h"
#include "updater/net/Https.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/random.h>

namespace vrex::updater {

namespace {

/// How long one question waits for its answer.
constexpr auto QuestionWait = std::chrono::milliseconds(800);
/// The most name servers of a zone that are asked.
constexpr std::size_t MostServers = 4;
/// The most name servers of a zone that are compared between the zone and its parent.
constexpr std::size_t MostListedServers = 13;

std::uint16_t randomId()
{
    std::uint16_t id = 0;
    while (id == 0) {
        if (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
            return 0x5a5a; // no randomness: the answer is still matched by its question
        }
    }
    return id;
}

/// The addresses of the system's resolvers, from /etc/resolv.conf; 127.0.0.1 when it names
/// none, as the C library does.
std::vector<sockaddr_storage> systemResolvers()
{
    std::vector<sockaddr_storage> resolvers;
    std::ifstream in("/etc/resolv.conf");
    for (std::string line; std::getline(in, line) && resolvers.size() < 3;) {
        std::istringstream words(line);
        std::string keyword;
        std::string address;
        if (!(words >> keyword >> address) || keyword != "nameserver") {
            continue;
        }
        sockaddr_storage s{};
        auto& v4 = reinterpret_cast<sockaddr_in&>(s);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(s);
        if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
            v4.sin_family = AF_INET;
            v4.sin_port = htons(53);
        } else if (::inet_pton(AF_INET6, address.substr(0, address.find('%')).c_str(),
                               &v6.sin6_addr) == 1) {
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(53);
        } else {
            continue;
        }
        resolvers.push_back(s);
    }
    if (resolvers.empty()) {
        sockaddr_storage s{};
        auto& v4 = reinterpret_cast<sockaddr_in&>(s);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(53);
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        resolvers.push_back(s);
    }
    return resolvers;
}

/// Which replies to a question count.
enum class Asking {
    Resolver,   ///< recursion desired: any reply to the question
    Authority,  ///< recursion off: an authoritative answer or denial only
    Delegation, ///< recursion off: a reply that names the name servers of the name asked
};

/// The NS records of name in an answer: its own, or a referral's.
std::vector<std::string> nameServersOf(const Answer& answer, const std::string& name)
{
    std::vector<std::string> names;
    for (const auto* records : {&answer.answer, &answer.authority}) {
        for (const Record& r : *records) {
            if (r.type == RecordType::Ns && r.owner == name &&
                std::find(names.begin(), names.end(), r.data) == names.end()) {
                names.push_back(r.data);
            }
        }
    }
    return names;
}

/// Asks server one question; the answer that matches it, or why none came.
Expected<Answer> ask(const sockaddr_storage& server, const std::string& name, RecordType type,
                     Asking asking, const Deadline& deadline)
{
    const auto question = buildQuestion(name, type, randomId(), asking == Asking::Resolver);
    if (!question) {
        return Failed{"no question can be made for " + name};
    }
    if (deadline.remaining().count() <= 0) {
        return Failed{"no time was left"};
    }
    std::optional<Answer> answer;
    const auto listen = [&](const std::vector<std::uint8_t>& message) {
        Answer a = readAnswer(message, *question);
        // A name server asked directly counts only with an authoritative answer or denial, or
        // the delegation asked for: any other reply (which anybody who guessed the ID can send
        // first) is waited past.
        const bool counts =
            a.matches &&
            (asking == Asking::Resolver ||
             (asking == Asking::Authority && a.authoritative && (a.rcode == 0 || a.rcode == 3)) ||
             (asking == Asking::Delegation && a.rcode == 0 &&
              (a.truncated || !nameServersOf(a, question->name).empty())));
        if (!counts) {
            return Heard::Ignored;
        }
        if (a.truncated) {
            return Heard::Truncated;
        }
        answer = std::move(a);
        return Heard::Taken;
    };
    const auto taken = exchange(server, question->wire, listen, QuestionWait, deadline);
    if (!taken || !answer) {
        return Failed{taken ? "no answer" : taken.error().why};
    }
    return std::move(*answer);
}

/// Asks the resolvers, one after another, until one answers without a failure. One that
/// answered moves to the front, so that the run's later questions do not wait for a dead one
/// first.
Expected<Answer> askResolver(std::vector<sockaddr_storage>& resolvers, const std::string& name,
                             RecordType type, const Deadline& deadline)
{
    std::string why = "no resolver is known";
    for (auto resolver = resolvers.begin(); resolver != resolvers.end(); ++resolver) {
        auto answer = ask(*resolver, name, type, Asking::Resolver, deadline);
        if (answer && (answer->rcode == 0 || answer->rcode == 3)) {
            std::rotate(resolvers.begin(), resolver, resolver + 1);
            return answer;
        }
        why = answer ? "DNS code " + std::to_string(answer->rcode) : answer.error();
    }
    return Failed{why};
}

/// The zone an SOA lookup for name names: the owner of its SOA, when that is the name itself or
/// one of its parents (at a label boundary); empty when none is.
std::string zoneOf(const Answer& soa, const std::string& name)
{
    for (const auto* records : {&soa.answer, &soa.authority}) {
        for (const Record& r : *records) {
            if (r.type != RecordType::Soa) {
                continue;
            }
            if (r.owner == name || r.owner == "." ||
                (name.size() > r.owner.size() &&
                 name.compare(name.size() - r.owner.size(), r.owner.size(), r.owner) == 0 &&
                 name[name.size() - r.owner.size() - 1] == '.')) {
                return r.owner;
            }
        }
    }
    return {};
}

/// The NS records the resolver gives for zone, at most the first few.
std::vector<std::string> resolverNameServers(std::vector<sockaddr_storage>& resolvers,
                                             const std::string& zone, const Deadline& deadline)
{
    const auto ns = askResolver(resolvers, zone, RecordType::Ns, deadline);
    std::vector<std::string> names = ns ? nameServersOf(*ns, zone) : std::vector<std::string>();
    names.resize(std::min(names.size(), MostListedServers));
    return names;
}

/// The name servers zone's parent delegates it to, asked at the parent zone's own servers with
/// recursion off: what the world's resolvers follow. Empty when the parent cannot tell.
std::vector<std::string> delegationOf(std::vector<sockaddr_storage>& resolvers,
                                      const std::string& zone, const Deadline& deadline)
{
    if (zone == ".") {
        return {};
    }
    const std::string above = zone.substr(zone.find('.') + 1);
    const std::string parentName = above.empty() ? "." : above;
    const auto soa = askResolver(resolvers, parentName, RecordType::Soa, deadline);
    const std::string parent = soa ? zoneOf(*soa, parentName) : std::string();
    if (parent.empty()) {
        return {};
    }
    for (const std::string& server : resolverNameServers(resolvers, parent, deadline)) {
        const auto addresses = resolveServer(server, 53, deadline);
        if (!addresses) {
            continue;
        }
        if (const auto answer =
                ask(addresses->front(), zone, RecordType::Ns, Asking::Delegation, deadline)) {
            std::vector<std::string> names = nameServersOf(*answer, zone);
            names.resize(std::min(names.size(), MostListedServers));
            return names;
        }
    }
    return {};
}

/// The names of list that other does not hold, without their final dots.
std::vector<std::string> without(const std::vector<std::string>& list,
                                 const std::vector<std::string>& other)
{
    std::vector<std::string> names;
    for (const std::string& name : list) {
        if (std::find(other.begin(), other.end(), name) == other.end()) {
            names.push_back(name.substr(0, name.size() - 1));
        }
    }
    return names;
}

} // namespace

Expected<ZoneServers> findZoneServers(const std::string& host, const Deadline& deadline)
{
    const auto name = canonicalName(host);
    if (!name) {
        return Failed{"not a DNS name"};
    }
    std::vector<sockaddr_storage> resolvers = systemResolvers();
    const auto soa = askResolver(resolvers, *name, RecordType::Soa, deadline);
    if (!soa) {
        return Failed{"the system's resolver did not answer (" + soa.error() + ")"};
    }
    // The zone's apex answers with its SOA; a name inside it with the SOA in the authority
    // section. The zone must be the name itself or one of its parents.
    ZoneServers found;
    found.zone = zoneOf(*soa, *name);
    if (found.zone.empty()) {
        return Failed{"no zone answers for " + host};
    }
    // The servers the parent delegates to are those the world asks; servers that only the zone
    // still lists (a provider left behind) answer nobody, and are named, not asked.
    const std::vector<std::string> listed = resolverNameServers(resolvers, found.zone, deadline);
    const std::vector<std::string> delegated = delegationOf(resolvers, found.zone, deadline);
    if (!delegated.empty() && !listed.empty()) {
        found.zoneOnly = without(listed, delegated);
        found.parentOnly = without(delegated, listed);
    }
    const std::vector<std::string>& names = delegated.empty() ? listed : delegated;
    for (const std::string& server : names) {
        if (found.servers.size() == MostServers) {
            break;
        }
        if (const auto addresses = resolveServer(server, 53, deadline)) {
            found.servers.emplace_back(server.substr(0, server.size() - 1), addresses->front());
        }
    }
    if (found.servers.empty()) {
        return Failed{names.empty() ? "the zone " + found.zone + " names no name servers"
                                    : "the name servers of " + found.zone + " cannot be found"};
    }
    return found;
}

Expected<ZoneServers> givenServer(const std::string& zone, const std::string& host,
                                  std::uint16_t port, const Deadline& deadline)
{
    const auto addresses = resolveServer(host, port, deadline);
    if (!addresses) {
        return Failed{addresses.error()};
    }
    return ZoneServers{zone, {{host, addresses->front()}}};
}

Looked askServers(const ZoneServers& zone, const std::string& host, RecordType type,
                  const Deadline& deadline)
{
    Looked looked;
    const auto name = canonicalName(host);
    if (!name) {
        return looked;
    }
    std::optional<std::vector<std::string>> firstAnswer;
    looked.ttl = 24 * 60 * 60;
    const auto zoneName = canonicalName(zone.zone);
    for (const auto& [server, address] : zone.servers) {
        const auto answer = ask(address, *name, type, Asking::Authority, deadline);
        // A server that is not authoritative for the name, or fails, says nothing about it.
        if (!answer || !answer->authoritative || (answer->rcode != 0 && answer->rcode != 3)) {
            continue;
        }
        std::vector<std::string> addresses;
        for (const Record& r : answer->answer) {
            if (r.owner == *name && r.type == RecordType::Cname) {
                looked.alias = r.data; // the name is another's: its addresses are that one's
            } else if (r.owner == *name && r.type == type) {
                addresses.push_back(r.data);
                looked.ttl = std::min<std::int64_t>(looked.ttl, r.ttl);
            }
        }
        if (addresses.empty()) {
            looked.ttl = std::min<std::int64_t>(looked.ttl, 60); // no record: ask again soon
        }
        std::sort(addresses.begin(), addresses.end());
        addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
        looked.agreed = looked.agreed && (!firstAnswer || *firstAnswer == addresses);
        if (!firstAnswer) {
            firstAnswer = addresses;
        }
        // Every address some server gave, so that the user sees them all.
        looked.addresses.insert(looked.addresses.end(), addresses.begin(), addresses.end());
        looked.servers.push_back(server + "@" + addressText(address));
        looked.each.push_back(std::move(addresses));
        // The version of the zone the server answered from: a secondary that lags behind
        // serves an older one.
        std::int64_t serial = -1;
        const auto soa = zoneName
                             ? ask(address, *zoneName, RecordType::Soa, Asking::Authority, deadline)
                             : Expected<Answer>(Failed{"not a DNS name"});
        for (const Record& r : soa ? soa->answer : std::vector<Record>()) {
            if (r.type == RecordType::Soa && r.owner == *zoneName && serial < 0) {
                serial = r.serial;
            }
        }
        looked.serials.push_back(serial);
    }
    std::sort(looked.addresses.begin(), looked.addresses.end());
    looked.addresses.erase(std::unique(looked.addresses.begin(), looked.addresses.end()),
                           looked.addresses.end());
    return looked;
}

} // namespace vrex::updater
