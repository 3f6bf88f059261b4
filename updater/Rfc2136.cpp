#include "updater/Rfc2136.h"

#include "updater/Config.h"
#include "updater/DnsMessage.h"
#include "updater/Https.h"
#include "updater/State.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vrex::updater {

namespace {

constexpr auto AttemptWait = std::chrono::milliseconds(2500);

struct Resolved {
    std::vector<sockaddr_storage> addresses;
    std::string error;
};

/// One lookup of getaddrinfo_a with everything it writes into: kept on the heap, so that a
/// lookup that could not be cancelled when its time was up writes into memory that still exists.
struct Lookup {
    std::string name;
    std::string port;
    addrinfo hints{};
    gaicb request{};
};

/// The addresses of the name server, looked up within the deadline, whatever the resolver does.
Resolved resolve(const NameServer& server, const Deadline& deadline)
{
    Resolved result;
    auto lookup = std::make_unique<Lookup>();
    lookup->name = server.host;
    lookup->port = std::to_string(server.port);
    lookup->hints.ai_socktype = SOCK_DGRAM;
    lookup->hints.ai_flags = AI_ADDRCONFIG;
    lookup->request.ar_name = lookup->name.c_str();
    lookup->request.ar_service = lookup->port.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[] = {&lookup->request};
    if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        result.error = "the name server's address cannot be looked up";
        return result;
    }
    // gai_suspend ends early on a signal or another lookup's end, and glibc reports its time-out
    // as EAI_AGAIN or as EAI_SYSTEM: the deadline alone decides how long to wait.
    while (::gai_error(&lookup->request) == EAI_INPROGRESS) {
        const auto left = deadline.remaining();
        if (left.count() <= 0) {
            if (::gai_cancel(&lookup->request) != EAI_CANCELED &&
                ::gai_error(&lookup->request) == EAI_INPROGRESS) {
                // Still under way: it may write into the request later, so the request stays
                // until the process ends.
                static auto* const unfinished = new std::vector<std::unique_ptr<Lookup>>;
                unfinished->push_back(std::move(lookup));
            }
            result.error = "looking up the name server " + server.host + " took too long";
            return result;
        }
        const timespec wait{static_cast<std::time_t>(left.count() / 1000),
                            static_cast<long>(left.count() % 1000) * 1000000L};
        ::gai_suspend(list, 1, &wait);
    }
    const addrinfo* found = lookup->request.ar_result;
    if (const int code = ::gai_error(&lookup->request); code != 0) {
        result.error =
            "the name server " + server.host + " cannot be found (" + ::gai_strerror(code) + ")";
        return result;
    }
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        sockaddr_storage address{};
        std::memcpy(&address, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof address));
        result.addresses.push_back(address);
    }
    ::freeaddrinfo(lookup->request.ar_result);
    return result;
}

socklen_t lengthOf(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

/// The reply that came back to one attempt at one address; nullopt when none came in time.
std::optional<UpdateReply> attempt(const sockaddr_storage& server, const UpdateQuery& query,
                                   const TsigKey& key, std::chrono::milliseconds wait,
                                   std::string& error)
{
    const int fd = ::socket(server.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    // A connected socket takes datagrams from the name server's address and port only.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), lengthOf(server)) != 0 ||
        ::send(fd, query.wire.data(), query.wire.size(), 0) < 0) {
        error = std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    const Deadline until(wait);
    std::optional<UpdateReply> held;
    std::vector<std::uint8_t> datagram(65535);
    for (auto left = until.remaining(); left.count() > 0; left = until.remaining()) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        const ssize_t n = ::recv(fd, datagram.data(), datagram.size(), 0);
        if (n < 0) {
            error = std::strerror(errno); // an ICMP error: nobody listens there
            if (errno == ECONNREFUSED) {
                break;
            }
            continue;
        }
        const std::vector<std::uint8_t> message(datagram.begin(), datagram.begin() + n);
        const UpdateReply reply = readUpdateReply(message, query, key);
        if (!reply.matches) {
            continue; // not an answer to this query
        }
        if (reply.signedByKey) {
            held = reply;
            break;
        }
        // An answer that cannot be verified may be forged; the name server's own may follow.
        if (!held || (isDecisive(reply) && !isDecisive(*held))) {
            held = reply;
        }
    }
    ::close(fd);
    if (!held && error.empty()) {
        error = "no answer in time";
    }
    return held;
}

} // namespace

Outcome updateByDnsUpdate(const Config& config, const std::string& host, const Addresses& addresses,
                          const Deadline& deadline)
{
    const auto failed = [&](const std::string& why) {
        return Outcome{ReplyClass::Error, "", why + notUpdated(host), {}, {}};
    };
    const auto server = parseNameServer(config.server);
    const auto secret = decodeBase64(config.password);
    if (!server || !secret) {
        return failed("vrex.conf: server or password cannot be used");
    }
    const TsigKey key{config.user, *secret};
    std::uint16_t id = 0;
    while (id == 0) {
        if (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
            return failed("no random message ID could be made");
        }
    }
    const auto query =
        buildUpdate(config.zone, host, static_cast<std::uint32_t>(std::stoul(config.ttl)),
                    addresses, key, id, static_cast<std::uint64_t>(std::time(nullptr)));
    if (!query) {
        return failed("vrex.conf: zone or host cannot form a DNS update");
    }
    const Resolved resolved = resolve(*server, deadline);
    if (resolved.addresses.empty()) {
        return failed(resolved.error);
    }
    std::string error;
    for (const sockaddr_storage& address : resolved.addresses) {
        for (int tries = 0; tries < 2; ++tries) {
            const auto wait = std::min(AttemptWait, deadline.remaining());
            if (wait.count() <= 0) {
                break;
            }
            if (const auto reply = attempt(address, *query, key, wait, error)) {
                return judgeUpdateReply(*reply, host, config.zone,
                                        static_cast<std::uint64_t>(std::time(nullptr)));
            }
            if (error == std::strerror(ECONNREFUSED)) {
                break;
            }
        }
    }
    return failed("The name server did not answer (" + error + ")");
}

} // namespace vrex::updater
