#pragma once

#include "updater/model/Outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrex::updater {

struct Addresses;

/// A TSIG key: its name, the bytes of its secret, and its HMAC algorithm.
struct TsigKey {
    std::string name;
    std::string secret;
    std::string algorithm = "hmac-sha256";
};

/// Whether name is a TSIG algorithm the updater signs with: hmac-sha224, -sha256, -sha384 or
/// -sha512 (case ignored).
bool isTsigAlgorithm(std::string_view name);

/// How far, in seconds, a signature's time may lie from the clock of whoever checks it.
inline constexpr std::uint16_t TsigFudge = 300;

/// A DNS name in wire form, lower case, absolute; nullopt when text is no valid name.
std::optional<std::vector<std::uint8_t>> wireName(std::string_view text);

/// Signs a message with key at timeSigned: the TSIG record is appended and the message's count
/// of additional records raised. A reply is signed with the MAC of its request, requestMac; a
/// request has none. The MAC is put into mac; other is the record's "other data" (a BADTIME
/// reply's clock). Returns false when the key cannot sign.
bool signMessage(std::vector<std::uint8_t>& message, const TsigKey& key, std::uint64_t timeSigned,
                 const std::vector<std::uint8_t>& requestMac, std::uint16_t error,
                 std::vector<std::uint8_t>& mac, const std::vector<std::uint8_t>& other = {});

/// A signed DNS UPDATE message and what its reply is checked against.
struct UpdateQuery {
    std::vector<std::uint8_t> wire;
    std::uint16_t id = 0;
    std::vector<std::uint8_t> zone; ///< the zone's name in wire form
    std::vector<std::uint8_t> mac;  ///< the request's signature, part of the reply's
};

/// Builds the update of owner in zone: for each address given, the rrset of its type (A or AAAA)
/// is deleted and the address added with ttl. The message has the given ID, recursion not
/// desired, and is signed with key at timeSigned (seconds since 1970). nullopt when a name or an
/// address cannot be written.
std::optional<UpdateQuery> buildUpdate(std::string_view zone, std::string_view owner,
                                       std::uint32_t ttl, const Addresses& addresses,
                                       const TsigKey& key, std::uint16_t id,
                                       std::uint64_t timeSigned);

/// What a datagram that came back says, as far as it can be trusted.
struct UpdateReply {
    bool matches = false;   ///< a reply to this query: its ID, opcode and zone section
    bool truncated = false; ///< the TC bit: the whole reply comes only over TCP
    int rcode = 0;
    /// carries a TSIG with a MAC that verifies with the key, signed within the fudge of now
    bool signedByKey = false;
    bool macVerifies = false;     ///< the MAC verifies, whatever the time it was signed at
    bool hasTsig = false;         ///< carries a TSIG record of the key, whatever its MAC
    int tsigError = 0;            ///< that record's error field (BADSIG 16, BADKEY 17, BADTIME 18)
    std::uint16_t macSize = 0;    ///< that record's MAC size
    std::uint64_t serverTime = 0; ///< the name server's clock, from a BADTIME reply
};

/// Reads a datagram as the reply to query, at our clock now; never reads beyond it.
UpdateReply readUpdateReply(const std::vector<std::uint8_t>& datagram, const UpdateQuery& query,
                            const TsigKey& key, std::uint64_t now);

/// Whether the reply is one of the two unsigned refusals a name server sends when it cannot
/// verify the request (NOTAUTH with BADKEY or BADSIG and no MAC): a hint that the key is wrong,
/// never a decision.
bool isUnsignedKeyRefusal(const UpdateReply& reply);

/// The outcome of a reply to the update of host in zone, at our clock now.
Outcome judgeUpdateReply(const UpdateReply& reply, std::string_view host, std::string_view zone,
                         std::uint64_t now);

} // namespace vrex::updater
