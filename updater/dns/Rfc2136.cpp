#include "updater/dns/Rfc2136.h"

#include "core/UniqueFd.h"
#include "updater/dns/DnsMessage.h"
#include "updater/model/Address.h"
#include "updater/model/Config.h"
#include "updater/net/Https.h"

#include <cerrno>
#include <cstdio>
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

constexpr auto AttemptWait = std::chrono::milliseconds(1500);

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

/// What came back to one attempt at one address.
struct Heard {
    std::optional<UpdateReply> answer;     ///< the reply signed with the key
    std::optional<UpdateReply> unverified; ///< the most telling of the replies that were not
    bool truncated = false;                ///< the name server asks for TCP
    bool refused = false; ///< nobody listens there (an ICMP port unreachable came back)
};

std::uint64_t clockNow()
{
    return static_cast<std::uint64_t>(std::time(nullptr));
}

/// Keeps reply as the hint to tell when none is kept yet, or when it says more than the one kept:
/// an unsigned refusal of the key tells the user what is probably wrong.
void keepMostTelling(std::optional<UpdateReply>& kept, const UpdateReply& reply)
{
    if (!kept || (isUnsignedKeyRefusal(reply) && !isUnsignedKeyRefusal(*kept))) {
        kept = reply;
    }
}

/// Takes a reply that matches the query: the signed one ends the wait, any other is logged and
/// kept only as a hint, since anybody on the path can send it.
bool take(const UpdateReply& reply, Heard& heard)
{
    if (reply.truncated) {
        heard.truncated = true;
        return true;
    }
    if (reply.signedByKey) {
        heard.answer = reply;
        return true;
    }
    std::fprintf(stderr,
                 "vrex.exe: ignored an answer (DNS code %d) that is not signed with the key\n",
                 reply.rcode);
    keepMostTelling(heard.unverified, reply);
    return false;
}

/// One attempt over UDP: waits for the signed reply until wait is over.
Heard attempt(const sockaddr_storage& server, const UpdateQuery& query, const TsigKey& key,
              std::chrono::milliseconds wait, std::string& error)
{
    Heard heard;
    const UniqueFd fd(::socket(server.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // A connected socket takes datagrams from the name server's address and port only.
    if (fd.get() < 0 ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&server), lengthOf(server)) != 0 ||
        ::send(fd.get(), query.wire.data(), query.wire.size(), 0) < 0) {
        error = std::strerror(errno);
        return heard;
    }
    const Deadline until(wait);
    std::vector<std::uint8_t> datagram(65535);
    while (waitReady(fd.get(), POLLIN, until.end())) {
        const ssize_t n = ::recv(fd.get(), datagram.data(), datagram.size(), 0);
        if (n < 0) {
            error = std::strerror(errno); // an ICMP error: nobody listens there
            if (errno == ECONNREFUSED) {
                heard.refused = true;
                break;
            }
            continue;
        }
        const std::vector<std::uint8_t> message(datagram.begin(), datagram.begin() + n);
        const UpdateReply reply = readUpdateReply(message, query, key, clockNow());
        if (reply.matches && take(reply, heard)) {
            break;
        }
    }
    if (!heard.answer && !heard.unverified && !heard.truncated && error.empty()) {
        error = "no answer in time";
    }
    return heard;
}

/// Reads exactly size bytes from a stream before until is over.
bool readAll(int fd, std::uint8_t* into, std::size_t size, const Deadline& until)
{
    for (std::size_t done = 0; done < size;) {
        if (!waitReady(fd, POLLIN, until.end())) {
            return false;
        }
        const ssize_t n = ::recv(fd, into + done, size - done, 0);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

/// The same request over TCP, for a name server whose reply did not fit a datagram.
Heard overTcp(const sockaddr_storage& server, const UpdateQuery& query, const TsigKey& key,
              std::chrono::milliseconds wait, std::string& error)
{
    Heard heard;
    const Deadline until(wait);
    const UniqueFd fd(::socket(server.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        error = std::strerror(errno);
        return heard;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&server), lengthOf(server)) != 0 &&
        errno != EINPROGRESS) {
        error = std::strerror(errno);
        return heard;
    }
    int connectError = 0;
    socklen_t length = sizeof connectError;
    if (!waitReady(fd.get(), POLLOUT, until.end()) ||
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &connectError, &length) != 0 ||
        connectError != 0) {
        error = connectError != 0 ? std::strerror(connectError) : "no TCP connection in time";
        return heard;
    }
    std::vector<std::uint8_t> framed(query.wire.size() + 2);
    framed[0] = static_cast<std::uint8_t>(query.wire.size() >> 8);
    framed[1] = static_cast<std::uint8_t>(query.wire.size());
    std::copy(query.wire.begin(), query.wire.end(), framed.begin() + 2);
    if (::send(fd.get(), framed.data(), framed.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(framed.size())) {
        error = std::strerror(errno);
        return heard;
    }
    std::uint8_t size[2];
    while (readAll(fd.get(), size, 2, until)) {
        std::vector<std::uint8_t> message(static_cast<std::size_t>(size[0] << 8 | size[1]));
        if (!readAll(fd.get(), message.data(), message.size(), until)) {
            break;
        }
        const UpdateReply reply = readUpdateReply(message, query, key, clockNow());
        if (reply.matches && !reply.truncated && take(reply, heard)) {
            break;
        }
    }
    if (!heard.answer && !heard.unverified && error.empty()) {
        error = "no answer over TCP in time";
    }
    return heard;
}

} // namespace

Outcome updateByDnsUpdate(const Config& config, const std::string& host, const Addresses& addresses,
                          const Deadline& deadline)
{
    const auto failed = [&](const std::string& why) {
        return Outcome::failure("", why + notUpdated(host));
    };
    const auto server = parseNameServer(config.server);
    const auto secret = decodeBase64(config.password);
    if (!server || !secret) {
        return failed("vrex.conf: server or password cannot be used");
    }
    const TsigKey key{config.user, *secret, config.algorithm};
    std::uint16_t id = 0;
    while (id == 0) {
        if (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
            return failed("no random message ID could be made");
        }
    }
    const auto query = buildUpdate(config.zone, host, config.ttlSeconds(), addresses, key, id,
                                   static_cast<std::uint64_t>(std::time(nullptr)));
    if (!query) {
        return failed("vrex.conf: zone or host cannot form a DNS update");
    }
    const Resolved resolved = resolve(*server, deadline);
    if (resolved.addresses.empty()) {
        return failed(resolved.error);
    }
    std::string error;
    std::optional<UpdateReply> unverified;
    for (const sockaddr_storage& address : resolved.addresses) {
        for (int tries = 0; tries < 2; ++tries) {
            const auto wait = std::min(AttemptWait, deadline.remaining());
            if (wait.count() <= 0) {
                break;
            }
            Heard heard = attempt(address, *query, key, wait, error);
            if (heard.truncated) {
                heard = overTcp(address, *query, key, std::min(AttemptWait, deadline.remaining()),
                                error);
            }
            if (heard.answer) {
                return judgeUpdateReply(*heard.answer, host, config.zone, clockNow());
            }
            if (heard.unverified) {
                // The same request would only be answered the same way.
                keepMostTelling(unverified, *heard.unverified);
                break;
            }
            if (heard.refused) {
                break;
            }
        }
    }
    if (unverified) {
        // Only answers that anybody could have sent: nothing is recorded, no pause, no back-off.
        return judgeUpdateReply(*unverified, host, config.zone, clockNow());
    }
    return failed("The name server did not answer (" + error + ")");
}

} // namespace vrex::updater
