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

/// Asks server one question; the answer that matches it, or why none came.
Expected<Answer> ask(const sockaddr_storage& server, const std::string& name, RecordType type,
                     bool recursionDesired, const Deadline& deadline)
{
    const auto question = buildQuestion(name, type, randomId(), recursionDesired);
    if (!question) {
        return Failed{"no question can be made for " + name};
    }
    if (deadline.remaining().count() <= 0) {
        return Failed{"no time was left"};
    }
    std::optional<Answer> answer;
    const auto listen = [&](const std::vector<std::uint8_t>& message) {
        Answer a = readAnswer(message, *question);
        // A name server asked directly counts only with an authoritative answer or denial: any
        // other reply (which anybody who guessed the ID can send first) is waited past.
        if (!a.matches ||
            (!recursionDesired && (!a.authoritative || (a.rcode != 0 && a.rcode != 3)))) {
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

/// Asks the resolvers, one after another, until one answers without a failure.
Expected<Answer> askResolver(const std::vector<sockaddr_storage>& resolvers,
                             const std::string& name, RecordType type, const Deadline& deadline)
{
    std::string why = "no resolver is known";
    for (const sockaddr_storage& resolver : resolvers) {
        auto answer = ask(resolver, name, type, true, deadline);
        if (answer && (answer->rcode == 0 || answer->rcode == 3)) {
            return answer;
        }
        why = answer ? "DNS code " + std::to_string(answer->rcode) : answer.error();
    }
    return Failed{why};
}

} // namespace

Expected<ZoneServers> findZoneServers(const std::string& host, const Deadline& deadline)
{
    const auto name = canonicalName(host);
    if (!name) {
        return Failed{"not a DNS name"};
    }
    const std::vector<sockaddr_storage> resolvers = systemResolvers();
    const auto soa = askResolver(resolvers, *name, RecordType::Soa, deadline);
    if (!soa) {
        return Failed{"the system's resolver did not answer (" + soa.error() + ")"};
    }
    // The zone's apex answers with its SOA; a name inside it with the SOA in the authority
    // section. The zone must be the name itself or one of its parents.
    ZoneServers found;
    for (const auto* records : {&soa->answer, &soa->authority}) {
        for (const Record& r : *records) {
            if (r.type == RecordType::Soa && found.zone.empty() &&
                (r.owner == *name ||
                 (name->size() > r.owner.size() &&
                  name->compare(name->size() - r.owner.size(), r.owner.size(), r.owner) == 0 &&
                  (*name)[name->size() - r.owner.size() - 1] == '.'))) {
                found.zone = r.owner;
            }
        }
    }
    if (found.zone.empty()) {
        return Failed{"no zone answers for " + host};
    }
    const auto ns = askResolver(resolvers, found.zone, RecordType::Ns, deadline);
    std::vector<std::string> names;
    for (const Record& r : ns ? ns->answer : std::vector<Record>()) {
        if (r.owner == found.zone && names.size() < MostServers) {
            names.push_back(r.data);
        }
    }
    for (const std::string& server : names) {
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
    for (const auto& [server, address] : zone.servers) {
        const auto answer = ask(address, *name, type, false, deadline);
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
    }
    std::sort(looked.addresses.begin(), looked.addresses.end());
    looked.addresses.erase(std::unique(looked.addresses.begin(), looked.addresses.end()),
                           looked.addresses.end());
    return looked;
}

} // namespace vrex::updater
