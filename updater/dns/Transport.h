#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "core/Expected.h"

namespace vrex::updater {

class Deadline;

/// The addresses of a name server looked up within the deadline, whatever the resolver does; at
/// least one, or why there is none.
Expected<std::vector<sockaddr_storage>> resolveServer(const std::string& host, std::uint16_t port,
                                                      const Deadline& deadline);

/// What a message that came back means to the one who asked.
enum class Heard {
    Ignored,  ///< not the answer: keep waiting
    Taken,    ///< the answer: the exchange is over
    Truncated ///< the answer does not fit a datagram: ask again over TCP
};

/// Why an exchange with one address took no message.
struct Unanswered {
    std::string why;
    bool refused = false; ///< an ICMP port unreachable came back meanwhile (nobody listens there)
};

/// Sends message to server over UDP and hands every datagram from that address to listen until
/// it takes one or wait is over (an ICMP error ends nothing: anybody can send one); a truncated
/// answer sends the message again over TCP, which gets a wait of its own. Neither wait goes beyond
/// deadline. The message taken, or why none was.
Expected<std::vector<std::uint8_t>, Unanswered>
exchange(const sockaddr_storage& server, const std::vector<std::uint8_t>& message,
         const std::function<Heard(const std::vector<std::uint8_t>&)>& listen,
         std::chrono::milliseconds wait, const Deadline& deadline);

/// The address with its port as text, for messages: "192.0.2.1" or "2001:db8::1".
std::string addressText(const sockaddr_storage& address);

} // namespace vrex::updater
