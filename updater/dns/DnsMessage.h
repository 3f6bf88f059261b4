#pragma once

#include "updater/model/Outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrex::updater {

struct Addresses;

/// A TSIG key: its name, its secret in base64, and its HMAC algorithm.
struct TsigKey {
    std::string name;
    std::string secret;
    std::string algorithm = "hmac-sha256";
};

/// Whether name is a TSIG algorithm the updater signs with: hmac-sha256 or hmac-sha512 (case
/// ignored).
bool isTsigAlgorithm(std::string_view name);

/// How far, in seconds, a signature's time may lie from the clock of whoever checks it.
inline constexpr std::uint16_t TsigFudge = 300;

/// A DNS name in text, lower case and absolute (ending in a dot); nullopt when text is no valid
/// name.
std::optional<std::string> canonicalName(std::string_view text);

/// A signed DNS UPDATE message and what its reply is checked against.
struct UpdateQuery {
    std::vector<std::uint8_t> wire;
    std::uint16_t id = 0;
    std::string zone;              ///< the zone's canonical name
    std::vector<std::uint8_t> mac; ///< the request's signature, part of the reply's
};

/// Builds the update of owner in zone: for each address given, the rrset of its type (A or AAAA)
/// is deleted and the address added with ttl. The message has the given ID, recursion not
/// desired, and is signed with key now. nullopt when a name, an address or the key cannot be
/// written.
std::optional<UpdateQuery> buildUpdate(std::string_view zone, std::string_view owner,
                                       std::uint32_t ttl, const Addresses& addresses,
                                       const TsigKey& key, std::uint16_t id);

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

/// Reads a datagram as the reply to query, at our clock now.
UpdateReply readUpdateReply(const std::vector<std::uint8_t>& datagram, const UpdateQuery& query,
                            const TsigKey& key, std::uint64_t now);

/// Whether the reply is one of the two unsigned refusals a name server sends when it cannot
/// verify the request (NOTAUTH with BADKEY or BADSIG and no MAC): a hint that the key is wrong,
/// never a decision.
bool isUnsignedKeyRefusal(const UpdateReply& reply);

/// The outcome of a reply to the update of host in zone, at our clock now.
Outcome judgeUpdateReply(const UpdateReply& reply, std::string_view host, std::string_view zone,
                         std::uint64_t now);

/// The record types a lookup asks for.
enum class RecordType : std::uint16_t { A = 1, Ns = 2, Cname = 5, Soa = 6, Aaaa = 28 };

/// A question for one name server: name and type, class IN, recursion desired or not.
struct Question {
    std::vector<std::uint8_t> wire;
    std::uint16_t id = 0;
    std::string name; ///< canonical
    RecordType type = RecordType::A;
};

/// nullopt when name is no valid name.
std::optional<Question> buildQuestion(std::string_view name, RecordType type, std::uint16_t id,
                                      bool recursionDesired);

/// One record of an answer, its data in text: an address for A and AAAA, a canonical name for
/// NS and CNAME, the zone's owner for SOA.
struct Record {
    std::string owner; ///< canonical
    RecordType type = RecordType::A;
    std::uint32_t ttl = 0;
    std::string data;
    std::uint32_t serial = 0; ///< for SOA: the version of the zone the server serves
};

/// What came back to a question.
struct Answer {
    bool matches = false; ///< a reply to this question: its ID, QR bit and question
    bool truncated = false;
    bool authoritative = false; ///< the AA bit
    int rcode = 0;
    std::vector<Record> answer;     ///< records of the type asked for, and CNAME records
    std::vector<Record> authority;  ///< NS and SOA records
    std::vector<Record> additional; ///< A and AAAA records
};

/// Reads a datagram as the answer to question. Only records of the types above are kept;
/// an address is kept in its canonical text form.
Answer readAnswer(const std::vector<std::uint8_t>& datagram, const Question& question);

} // namespace vrex::updater
