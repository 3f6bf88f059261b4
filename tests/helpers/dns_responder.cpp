// A UDP responder for the updater's DNS UPDATE tests: it sends, on demand, what no real name
// server sends. It listens on a free port of 127.0.0.1, writes the port number to PORTFILE, and
// appends a line "id=N flags=HEX" for each update it receives to LOGFILE ("other flags=HEX" for
// any other message). To each message it
// answers as MODE says, from the same address, one datagram after another:
//
//   forged            a REFUSED with ID 0, a REFUSED with another ID (both unsigned), then a
//                     NOERROR signed with the key
//   unsigned-refused  a REFUSED with the right ID, unsigned
//   unsigned-noerror  a NOERROR with the right ID, unsigned
//   other-key         a NOERROR with the right ID, signed with another secret
//   signed-servfail   a SERVFAIL signed with the key
//   unsigned-first    an unsigned REFUSED with the right ID, then a NOERROR signed with the key
//   unsigned-badkey   an unsigned NOTAUTH whose TSIG record (no MAC) says BADKEY
//   unsigned-badsig   the same with BADSIG
//   badkey-then-signed  that unsigned BADKEY, then a second later a NOERROR signed with the key
//   refused-then-badkey an unsigned REFUSED, then that unsigned BADKEY
//   signed-stale      a NOERROR signed with the key an hour ago
//   stale-then-signed that stale NOERROR, then a NOERROR signed with the key now
//   lost-first        nothing to the first update (a datagram lost), a signed NOERROR to the
//                     others
//   icmp-then-signed  an ICMP port unreachable for the request's datagram (a raw socket: root),
//                     then a second later a NOERROR signed with the key
//   truncated-long    a NOERROR with the TC bit, signed; over TCP a signed NOERROR of more than
//                     256 bytes (its TSIG carries other data), so that its length takes two bytes
//   truncated-eof     a NOERROR with the TC bit, signed; over TCP the connection is closed after
//                     the request, without an answer
//   truncated         a NOERROR with the TC bit, signed with the key; over TCP on the same port,
//                     a NOERROR signed with the key
//   truncated-unsigned  the same, but the NOERROR with the TC bit is unsigned
//   silent            nothing
//
// To a lookup (a query without TSIG) it answers only in the lookup modes, with one A record
// 10.9.8.7 of the name asked for:
//
//   lookup            authoritative
//   lookup-not-authoritative  the same without the AA bit
//   lookup-other-owner        authoritative, but the record is of other.example.test
//   lookup-forged-id  first the answer with another ID and 198.51.100.66, then the right one
//   lookup-forged-first  first a reply with the right ID but without the AA bit, naming
//                     198.51.100.66, then the right one
//   lookup-other      authoritative, with 198.51.100.66 in place of 10.9.8.7
//
//   dns_responder PORTFILE LOGFILE MODE KEYNAME BASE64SECRET
//
// DNS_RESPONDER_PORT in the environment chooses the port (53 plays a system resolver), and
// DNS_RESPONDER_ADDRESS the IPv4 address on the loopback (127.0.0.1 by default).

#include "TsigSigner.h"
#include "updater/model/Config.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

/// The end of the zone section (its name is the first in the message, never compressed) and
/// the MAC of the query's TSIG record.
bool readQuery(const Bytes& m, std::size_t& zoneEnd, Bytes& mac)
{
    std::size_t at = 12;
    while (at < m.size() && m[at] != 0 && m[at] < 64) {
        at += m[at] + 1u;
    }
    if (at + 5 > m.size() || m[at] != 0) {
        return false;
    }
    zoneEnd = at + 5;
    mac = vrex::testing::macOf(m);
    return !mac.empty();
}

/// A reply to query with rcode and the given ID: its header and zone section.
Bytes reply(const Bytes& query, std::size_t zoneEnd, int rcode, std::uint16_t id)
{
    Bytes r(query.begin(), query.begin() + static_cast<long>(zoneEnd));
    r[0] = static_cast<std::uint8_t>(id >> 8);
    r[1] = static_cast<std::uint8_t>(id & 0xFF);
    r[2] = static_cast<std::uint8_t>(0x80 | (query[2] & 0x78));
    r[3] = static_cast<std::uint8_t>(rcode);
    for (int i = 6; i < 12; ++i) {
        r[i] = 0;
    }
    return r;
}

/// The Internet checksum of bytes.
std::uint16_t checksum(const Bytes& bytes)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        sum +=
            static_cast<std::uint32_t>(bytes[i] << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0));
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

/// Sends client an ICMP port unreachable for a datagram of size bytes it sent to server, as a
/// router or a forger on the path can: the quoted IP and UDP headers are all that ties it to the
/// exchange.
void sendPortUnreachable(const sockaddr_in& client, const sockaddr_in& server, std::size_t size)
{
    const int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (raw < 0) {
        std::perror("raw socket");
        return;
    }
    const auto bytesOf = [](const in_addr& a) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(&a.s_addr);
        return Bytes(b, b + 4);
    };
    const std::size_t total = 20 + 8 + size;
    Bytes icmp{3, 3, 0, 0, 0, 0, 0, 0}; // destination unreachable, port unreachable
    Bytes ip{0x45,
             0,
             static_cast<std::uint8_t>(total >> 8),
             static_cast<std::uint8_t>(total),
             0,
             0,
             0x40,
             0,
             64,
             17,
             0,
             0};
    const Bytes from = bytesOf(client.sin_addr);
    const Bytes to = bytesOf(server.sin_addr);
    ip.insert(ip.end(), from.begin(), from.end());
    ip.insert(ip.end(), to.begin(), to.end());
    const std::uint16_t ipSum = checksum(ip);
    ip[10] = static_cast<std::uint8_t>(ipSum >> 8);
    ip[11] = static_cast<std::uint8_t>(ipSum);
    const auto port = [](std::uint16_t p) {
        p = ntohs(p);
        return Bytes{static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)};
    };
    icmp.insert(icmp.end(), ip.begin(), ip.end());
    for (const Bytes& part : {port(client.sin_port), port(server.sin_port)}) {
        icmp.insert(icmp.end(), part.begin(), part.end());
    }
    const std::size_t udpLength = 8 + size;
    icmp.insert(icmp.end(), {static_cast<std::uint8_t>(udpLength >> 8),
                             static_cast<std::uint8_t>(udpLength), 0, 0});
    const std::uint16_t sum = checksum(icmp);
    icmp[2] = static_cast<std::uint8_t>(sum >> 8);
    icmp[3] = static_cast<std::uint8_t>(sum);
    sockaddr_in target = client;
    target.sin_port = 0;
    if (::sendto(raw, icmp.data(), icmp.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                 sizeof target) < 0) {
        std::perror("send icmp");
    }
    ::close(raw);
}

/// Answers the next request over TCP with answer (both framed by their length), logging "tcp";
/// with no answer the connection is closed after the request.
void serveTcp(int listener, const Bytes& answer, const char* log)
{
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) {
        return;
    }
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) {
        return;
    }
    std::uint8_t size[2];
    if (::recv(client, size, 2, MSG_WAITALL) == 2) {
        Bytes request(static_cast<std::size_t>(size[0] << 8 | size[1]));
        if (::recv(client, request.data(), request.size(), MSG_WAITALL) ==
            static_cast<ssize_t>(request.size())) {
            std::ofstream(log, std::ios::app) << "tcp\n";
            if (answer.empty()) {
                ::close(client);
                return;
            }
            Bytes framed{static_cast<std::uint8_t>(answer.size() >> 8),
                         static_cast<std::uint8_t>(answer.size())};
            framed.insert(framed.end(), answer.begin(), answer.end());
            ::send(client, framed.data(), framed.size(), MSG_NOSIGNAL);
        }
    }
    ::close(client);
}

/// message with a TSIG record of keyName that carries no MAC and the TSIG error, as a name
/// server sends when it cannot verify a request.
Bytes withUnsignedTsig(Bytes message, const std::string& keyName, std::uint16_t error)
{
    const auto name = *vrex::testing::wireName(keyName);
    const auto algorithm = *vrex::testing::wireName("hmac-sha256");
    Bytes data(algorithm);
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    for (int shift = 40; shift >= 0; shift -= 8) {
        data.push_back(static_cast<std::uint8_t>(now >> shift));
    }
    data.insert(data.end(),
                {0x01, 0x2C, 0, 0, message[0], message[1], static_cast<std::uint8_t>(error >> 8),
                 static_cast<std::uint8_t>(error), 0, 0});
    message.insert(message.end(), name.begin(), name.end());
    message.insert(message.end(),
                   {0, 250, 0, 255, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(data.size())});
    message.insert(message.end(), data.begin(), data.end());
    message[11] = 1;
    return message;
}

/// The answers of a lookup mode to a query whose question ends at questionEnd.
std::vector<Bytes> lookupAnswers(const Bytes& query, std::size_t questionEnd,
                                 const std::string& mode)
{
    const auto answer = [&](std::uint16_t id, bool authoritative, const Bytes& owner,
                            std::initializer_list<std::uint8_t> address) {
        Bytes a(query.begin(), query.begin() + static_cast<long>(questionEnd));
        a[0] = static_cast<std::uint8_t>(id >> 8);
        a[1] = static_cast<std::uint8_t>(id);
        a[2] = static_cast<std::uint8_t>(0x80 | (authoritative ? 0x04 : 0));
        a[3] = 0;
        a[7] = 1; // one answer
        a[8] = a[9] = a[10] = a[11] = 0;
        a.insert(a.end(), owner.begin(), owner.end());
        a.insert(a.end(), {0, 1, 0, 1, 0, 0, 0, 60, 0, 4});
        a.insert(a.end(), address);
        return a;
    };
    const std::uint16_t id = static_cast<std::uint16_t>(query[0] << 8 | query[1]);
    const Bytes asked{0xC0, 12}; // the name of the question
    if (mode == "lookup-not-authoritative") {
        return {answer(id, false, asked, {10, 9, 8, 7})};
    }
    if (mode == "lookup-other-owner") {
        return {answer(id, true, *vrex::testing::wireName("other.example.test"), {10, 9, 8, 7})};
    }
    if (mode == "lookup-other") {
        return {answer(id, true, asked, {198, 51, 100, 66})};
    }
    if (mode == "lookup-forged-id") {
        return {answer(static_cast<std::uint16_t>(id + 1), true, asked, {198, 51, 100, 66}),
                answer(id, true, asked, {10, 9, 8, 7})};
    }
    if (mode == "lookup-forged-first") {
        return {answer(id, false, asked, {198, 51, 100, 66}),
                answer(id, true, asked, {10, 9, 8, 7})};
    }
    return {answer(id, true, asked, {10, 9, 8, 7})};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: dns_responder PORTFILE LOGFILE MODE KEYNAME BASE64SECRET\n");
        return 2;
    }
    const std::string mode = argv[3];
    const auto secret = vrex::updater::decodeBase64(argv[5]);
    if (!secret) {
        std::fprintf(stderr, "dns_responder: the secret is not base64\n");
        return 2;
    }
    const vrex::testing::SigningKey key{std::string(argv[4]) + ".", *secret};
    const vrex::testing::SigningKey other{key.name, *secret + "x"};

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (const char* address = std::getenv("DNS_RESPONDER_ADDRESS")) {
        ::inet_pton(AF_INET, address, &addr.sin_addr);
    }
    if (const char* port = std::getenv("DNS_RESPONDER_PORT")) {
        addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
    }
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("bind");
        return 1;
    }
    // TCP on the same port, for the replies that do not fit a datagram.
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(tcp, 4) != 0) {
        std::perror("bind tcp");
        return 1;
    }
    const std::string portFile = argv[1];
    std::ofstream(portFile + ".tmp") << ntohs(addr.sin_port) << "\n";
    std::rename((portFile + ".tmp").c_str(), portFile.c_str());

    int updates = 0;
    for (;;) {
        Bytes query(65535);
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, query.data(), query.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) {
            continue;
        }
        query.resize(static_cast<std::size_t>(n));
        std::size_t zoneEnd = 0;
        Bytes requestMac;
        if (!readQuery(query, zoneEnd, requestMac)) {
            char line[64]; // a lookup, not an update
            std::snprintf(line, sizeof line, "other flags=%02x%02x\n",
                          query.size() > 3 ? query[2] : 0, query.size() > 3 ? query[3] : 0);
            std::ofstream(argv[2], std::ios::app) << line;
            if (mode.rfind("lookup", 0) == 0 && zoneEnd != 0) {
                for (const Bytes& answer : lookupAnswers(query, zoneEnd, mode)) {
                    ::sendto(fd, answer.data(), answer.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), fromLength);
                }
            }
            continue;
        }
        const std::uint16_t id = static_cast<std::uint16_t>(query[0] << 8 | query[1]);
        char line[64];
        std::snprintf(line, sizeof line, "id=%u flags=%02x%02x\n", id, query[2], query[3]);
        std::ofstream(argv[2], std::ios::app) << line;

        std::vector<Bytes> answers;
        ++updates;
        const auto sign = [&](Bytes message, const vrex::testing::SigningKey& with,
                              std::int64_t ago = 0, const Bytes& other = {}) {
            vrex::testing::signMessage(message, with,
                                       static_cast<std::uint64_t>(std::time(nullptr) - ago),
                                       requestMac, 0, other);
            return message;
        };
        constexpr int NoError = 0;
        constexpr int ServFail = 2;
        constexpr int Refused = 5;
        constexpr int NotAuth = 9;
        constexpr std::uint16_t BadSig = 16;
        constexpr std::uint16_t BadKey = 17;
        std::vector<Bytes> later; // sent a second after the others
        Bytes tcpAnswer;          // sent to the request that comes over TCP
        bool overTcp = false;     // the request comes again over TCP
        if (mode == "forged") {
            answers = {reply(query, zoneEnd, Refused, 0),
                       reply(query, zoneEnd, Refused, static_cast<std::uint16_t>(id + 1)),
                       sign(reply(query, zoneEnd, NoError, id), key)};
        } else if (mode == "unsigned-refused") {
            answers = {reply(query, zoneEnd, Refused, id)};
        } else if (mode == "unsigned-noerror") {
            answers = {reply(query, zoneEnd, NoError, id)};
        } else if (mode == "other-key") {
            answers = {sign(reply(query, zoneEnd, NoError, id), other)};
        } else if (mode == "signed-servfail") {
            answers = {sign(reply(query, zoneEnd, ServFail, id), key)};
        } else if (mode == "unsigned-first") {
            answers = {reply(query, zoneEnd, Refused, id),
                       sign(reply(query, zoneEnd, NoError, id), key)};
        } else if (mode == "unsigned-badkey" || mode == "unsigned-badsig") {
            answers = {withUnsignedTsig(reply(query, zoneEnd, NotAuth, id), key.name,
                                        mode == "unsigned-badkey" ? BadKey : BadSig)};
        } else if (mode == "badkey-then-signed") {
            answers = {withUnsignedTsig(reply(query, zoneEnd, NotAuth, id), key.name, BadKey)};
            later = {sign(reply(query, zoneEnd, NoError, id), key)};
        } else if (mode == "refused-then-badkey") {
            answers = {reply(query, zoneEnd, Refused, id),
                       withUnsignedTsig(reply(query, zoneEnd, NotAuth, id), key.name, BadKey)};
        } else if (mode == "signed-stale") {
            answers = {sign(reply(query, zoneEnd, NoError, id), key, 3600)};
        } else if (mode == "stale-then-signed") {
            answers = {sign(reply(query, zoneEnd, NoError, id), key, 3600),
                       sign(reply(query, zoneEnd, NoError, id), key)};
        } else if (mode == "lost-first") {
            if (updates > 1) {
                answers = {sign(reply(query, zoneEnd, NoError, id), key)};
            }
        } else if (mode == "icmp-then-signed") {
            sendPortUnreachable(from, addr, query.size());
            later = {sign(reply(query, zoneEnd, NoError, id), key)};
        } else if (mode.rfind("truncated", 0) == 0) {
            Bytes cut = reply(query, zoneEnd, NoError, id);
            cut[2] |= 0x02;
            answers = {mode == "truncated-unsigned" ? cut : sign(cut, key)};
            overTcp = true;
            if (mode == "truncated-long") {
                tcpAnswer = sign(reply(query, zoneEnd, NoError, id), key, 0, Bytes(300, 0x5a));
            } else if (mode != "truncated-eof") {
                tcpAnswer = sign(reply(query, zoneEnd, NoError, id), key);
            }
        }
        for (const Bytes& answer : answers) {
            ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     fromLength);
        }
        if (!later.empty()) {
            ::sleep(1);
            for (const Bytes& answer : later) {
                ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                         fromLength);
            }
        }
        if (overTcp) {
            serveTcp(tcp, tcpAnswer, argv[2]);
        }
    }
}
