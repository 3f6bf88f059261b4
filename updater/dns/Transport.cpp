#include "updater/dns/Transport.h"

#include "core/UniqueFd.h"
#include "updater/net/Https.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

namespace vrex::updater {

namespace {

/// One lookup of getaddrinfo_a with everything it writes into: kept on the heap, so that a
/// lookup that could not be cancelled when its time was up writes into memory that still exists.
struct Lookup {
    std::string name;
    std::string port;
    addrinfo hints{};
    gaicb request{};
};

socklen_t lengthOf(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

/// A message that listen did not ignore, and what it said of it.
struct Received {
    std::vector<std::uint8_t> message;
    Heard heard = Heard::Taken;
};

using Listener = std::function<Heard(const std::vector<std::uint8_t>&)>;

Failed<Unanswered> unanswered(std::string why, bool refused = false)
{
    return {{std::move(why), refused}};
}

/// Over UDP: a connected socket takes datagrams from the server's address and port only.
Expected<Received, Unanswered> overUdp(const sockaddr_storage& server,
                                       const std::vector<std::uint8_t>& message,
                                       const Listener& listen, const Deadline& until)
{
    const UniqueFd fd(::socket(server.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&server), lengthOf(server)) != 0 ||
        ::send(fd.get(), message.data(), message.size(), 0) < 0) {
        return unanswered(std::strerror(errno));
    }
    std::string why = "no answer in time";
    bool refused = false;
    std::vector<std::uint8_t> datagram(65535);
    while (waitReady(fd.get(), POLLIN, until.end())) {
        const ssize_t n = ::recv(fd.get(), datagram.data(), datagram.size(), 0);
        if (n < 0) {
            // An ICMP error says nobody listens there, but anybody who knows the port can send
            // one: it ends nothing, the answer may still come.
            why = std::strerror(errno);
            refused = refused || errno == ECONNREFUSED;
            continue;
        }
        std::vector<std::uint8_t> received(datagram.begin(), datagram.begin() + n);
        const Heard heard = listen(received);
        if (heard != Heard::Ignored) {
            return Received{std::move(received), heard};
        }
    }
    return unanswered(why, refused);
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

/// Over TCP, each message framed by its length.
Expected<Received, Unanswered> overTcp(const sockaddr_storage& server,
                                       const std::vector<std::uint8_t>& message,
                                       const Listener& listen, const Deadline& until)
{
    const UniqueFd fd(::socket(server.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        return unanswered(std::strerror(errno));
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&server), lengthOf(server)) != 0 &&
        errno != EINPROGRESS) {
        return unanswered(std::strerror(errno));
    }
    int connectError = 0;
    socklen_t length = sizeof connectError;
    if (!waitReady(fd.get(), POLLOUT, until.end()) ||
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &connectError, &length) != 0 ||
        connectError != 0) {
        return unanswered(connectError != 0 ? std::strerror(connectError)
                                            : "no TCP connection in time");
    }
    std::vector<std::uint8_t> framed{static_cast<std::uint8_t>(message.size() >> 8),
                                     static_cast<std::uint8_t>(message.size())};
    framed.insert(framed.end(), message.begin(), message.end());
    if (::send(fd.get(), framed.data(), framed.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(framed.size())) {
        return unanswered(std::strerror(errno));
    }
    std::uint8_t size[2];
    while (readAll(fd.get(), size, 2, until)) {
        std::vector<std::uint8_t> received(static_cast<std::size_t>(size[0] << 8 | size[1]));
        if (!readAll(fd.get(), received.data(), received.size(), until)) {
            break;
        }
        // Over TCP the whole answer has come: a TC bit here asks for nothing more.
        if (listen(received) == Heard::Taken) {
            return Received{std::move(received), Heard::Taken};
        }
    }
    return unanswered("no answer over TCP in time");
}

} // namespace

Expected<std::vector<sockaddr_storage>> resolveServer(const std::string& host, std::uint16_t port,
                                                      const Deadline& deadline)
{
    auto lookup = std::make_unique<Lookup>();
    lookup->name = host;
    lookup->port = std::to_string(port);
    lookup->hints.ai_socktype = SOCK_DGRAM;
    lookup->hints.ai_flags = AI_ADDRCONFIG;
    lookup->request.ar_name = lookup->name.c_str();
    lookup->request.ar_service = lookup->port.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[] = {&lookup->request};
    if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        return Failed{"the name server's address cannot be looked up"};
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
            return Failed{"looking up the name server " + host + " took too long"};
        }
        const timespec wait{static_cast<std::time_t>(left.count() / 1000),
                            static_cast<long>(left.count() % 1000) * 1000000L};
        ::gai_suspend(list, 1, &wait);
    }
    if (const int code = ::gai_error(&lookup->request); code != 0) {
        return Failed{"the name server " + host + " cannot be found (" + ::gai_strerror(code) +
                      ")"};
    }
    std::vector<sockaddr_storage> addresses;
    for (const addrinfo* a = lookup->request.ar_result; a != nullptr; a = a->ai_next) {
        sockaddr_storage address{};
        std::memcpy(&address, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof address));
        addresses.push_back(address);
    }
    ::freeaddrinfo(lookup->request.ar_result);
    if (addresses.empty()) {
        return Failed{"the name server " + host + " has no address"};
    }
    return addresses;
}

Expected<std::vector<std::uint8_t>, Unanswered>
exchange(const sockaddr_storage& server, const std::vector<std::uint8_t>& message,
         const Listener& listen, std::chrono::milliseconds wait, const Deadline& deadline)
{
    Expected<Received, Unanswered> received =
        overUdp(server, message, listen, Deadline(std::min(wait, deadline.remaining())));
    if (received && received->heard == Heard::Truncated) {
        received = overTcp(server, message, listen, Deadline(std::min(wait, deadline.remaining())));
    }
    if (!received) {
        return Failed{std::move(received).error()};
    }
    return std::move(received->message);
}

std::string addressText(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes =
        address.ss_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr);
    ::inet_ntop(address.ss_family, bytes, text, sizeof text);
    return text;
}

} // namespace vrex::updater
