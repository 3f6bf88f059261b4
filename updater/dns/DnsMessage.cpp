/*
 * Builds DNS update messages signed with a TSIG key and plain DNS questions, reads the replies to
 * both, and judges update replies for the user. It works on bytes alone; sending and receiving are
 * the caller's task. The query object returned by a builder must be kept and given to the matching
 * reader, which compares the ID and question and, for updates, needs the request's MAC to verify
 * the reply. Names are compared as canonical text, in lower case with a final dot. Readers fill
 * their result step by step and stop at the first thing missing, so later fields keep their
 * defaults.
 */
#include "updater/dns/DnsMessage.h"

#include "updater/model/Address.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ldns/ldns.h>
#include <memory>

namespace vrex::updater {

namespace {

constexpr int RcodeServFail = 2;
constexpr int RcodeRefused = 5;
constexpr int RcodeNotAuth = 9;
constexpr int RcodeNotZone = 10;
// These codes stand in the TSIG record's own error field, not in the message header, so they are
// compared with tsigError and never with rcode.
constexpr int TsigBadSig = 16;
constexpr int TsigBadKey = 17;
constexpr int TsigBadTime = 18;

// The fields of a TSIG record's data, in the order ldns keeps them.
constexpr std::size_t TsigAlgorithm = 0;
constexpr std::size_t TsigTimeSigned = 1;
constexpr std::size_t TsigFudgeField = 2;
constexpr std::size_t TsigMac = 3;
// Index 4 holds the original message ID, which is not needed here, hence the gap.
constexpr std::size_t TsigError = 5;
constexpr std::size_t TsigOther = 6;
// The number of fields is checked against this before any of the indexes above is used.
constexpr std::size_t TsigFields = 7;

// These deleters pair each kind of ldns object with its own release function. The deep variants
// also free what the object holds, so nothing inside may be owned by a second pointer.
struct PacketFree {
    void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
struct RdfFree {
    void operator()(ldns_rdf* r) const { ldns_rdf_deep_free(r); }
};
struct RrListFree {
    void operator()(ldns_rr_list* l) const { ldns_rr_list_deep_free(l); }
};
struct BytesFree {
    void operator()(std::uint8_t* b) const { std::free(b); }
};
struct TextFree {
    void operator()(char* t) const { std::free(t); }
};
using Packet = std::unique_ptr<ldns_pkt, PacketFree>;
using Rdf = std::unique_ptr<ldns_rdf, RdfFree>;
using RrList = std::unique_ptr<ldns_rr_list, RrListFree>;

/// The algorithm's canonical name when the updater signs with it, else empty.
std::string algorithmName(std::string_view algorithm)
{
    const auto name = canonicalName(algorithm);
    // "HMAC-SHA256" passes, since the canonical form is "hmac-sha256.". Callers treat the empty
    // string as an algorithm that cannot be used.
    return name && (*name == "hmac-sha256." || *name == "hmac-sha512.") ? *name : std::string();
}

Rdf nameRdf(std::string_view text)
{
    const std::string name(text);
    if (name.empty() || name.find('\\') != std::string::npos ||
        name.find_first_of(" \t\r\n;()\"") != std::string::npos) {
        return nullptr; // ldns would read these as escapes or zone file syntax
    }
    Rdf rdf(ldns_dname_new_frm_str(name.c_str()));
    // Lower case makes names comparable as text: "Home.Example" and "home.example." both end up as
    // "home.example.".
    if (rdf) {
        ldns_dname2canonical(rdf.get());
    }
    return rdf;
}

std::string textOf(const ldns_rdf* rdf)
{
    const std::unique_ptr<char, TextFree> text(ldns_rdf2str(rdf));
    return text ? std::string(text.get()) : std::string();
}

/// The message as ldns writes it; empty when it cannot.
std::vector<std::uint8_t> wireOf(const ldns_pkt* packet)
{
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    if (ldns_pkt2wire(&data, packet, &size) != LDNS_STATUS_OK) {
        return {};
    }
    const std::unique_ptr<std::uint8_t, BytesFree> owned(data);
    // The returned vector copies the bytes before owned releases the buffer ldns allocated.
    return {data, data + size};
}

Packet packetOf(const std::vector<std::uint8_t>& datagram)
{
    ldns_pkt* packet = nullptr;
    if (datagram.empty() ||
        ldns_wire2pkt(&packet, datagram.data(), datagram.size()) != LDNS_STATUS_OK) {
        return nullptr;
    }
    return Packet(packet);
}

/// The unsigned number of up to eight bytes in an rdf.
std::uint64_t numberOf(const ldns_rdf* rdf)
{
    std::uint64_t value = 0;
    // The bytes are in network order, highest first: 0x01 0x2C gives 1 * 256 + 44 = 300. The limit
    // of eight keeps the shifts within 64 bits.
    const std::size_t size = std::min<std::size_t>(ldns_rdf_size(rdf), 8);
    for (std::size_t i = 0; i < size; ++i) {
        value = value << 8 | ldns_rdf_data(rdf)[i];
    }
    return value;
}

/// The bytes of a field written as a 16-bit length and data, without the length.
std::vector<std::uint8_t> lengthPrefixed(const ldns_rdf* rdf)
{
    const std::size_t size = ldns_rdf_size(rdf);
    // A field of 34 bytes gives a MAC of 32. A field with length 0 gives an empty vector, which
    // readUpdateReply takes as unsigned.
    return size < 2 ? std::vector<std::uint8_t>()
                    : std::vector<std::uint8_t>(ldns_rdf_data(rdf) + 2, ldns_rdf_data(rdf) + size);
}

/// Whether the question section of packet is exactly name, type and class IN.
bool asks(const ldns_pkt* packet, const std::string& name, ldns_rr_type type)
{
    // The name must already be canonical, as the zone and name stored by the builders are.
    const ldns_rr_list* question = ldns_pkt_question(packet);
    if (ldns_pkt_qdcount(packet) != 1 || question == nullptr ||
        ldns_rr_list_rr_count(question) != 1) {
        return false;
    }
    const ldns_rr* q = ldns_rr_list_rr(question, 0);
    // Canonicalizing changes a name in place, so it is done on a copy and the packet stays as
    // received.
    const Rdf owner(ldns_rdf_clone(ldns_rr_owner(q)));
    ldns_dname2canonical(owner.get());
    return ldns_rr_get_type(q) == type && ldns_rr_get_class(q) == LDNS_RR_CLASS_IN &&
           textOf(owner.get()) == name;
}

/// An rrset deletion (class ANY, no data) or an addition of address with ttl.
ldns_rr* updateRecord(const ldns_rdf* owner, ldns_rr_type type, const std::string* address,
                      std::uint32_t ttl)
{
    // The record belongs to the caller until it is pushed into a list. A null address asks for the
    // deletion; text that is no address of the type gives a null result.
    ldns_rr* rr = ldns_rr_new();
    ldns_rr_set_owner(rr, ldns_rdf_clone(owner));
    ldns_rr_set_type(rr, type);
    if (address == nullptr) {
        ldns_rr_set_class(rr, LDNS_RR_CLASS_ANY);
        ldns_rr_set_ttl(rr, 0);
        return rr;
    }
    ldns_rr_set_class(rr, LDNS_RR_CLASS_IN);
    ldns_rr_set_ttl(rr, ttl);
    ldns_rdf* data = ldns_rdf_new_frm_str(
        type == LDNS_RR_TYPE_A ? LDNS_RDF_TYPE_A : LDNS_RDF_TYPE_AAAA, address->c_str());
    if (data == nullptr) {
        ldns_rr_free(rr);
        return nullptr;
    }
    ldns_rr_push_rdf(rr, data);
    return rr;
}

/// Keeps the records of list whose types are wanted, with their data in text.
void keep(const ldns_rr_list* list, std::initializer_list<RecordType> wanted,
          std::vector<Record>& into)
{
    // A section may be missing, so a null list simply adds nothing.
    for (std::size_t i = 0; list != nullptr && i < ldns_rr_list_rr_count(list); ++i) {
        const ldns_rr* rr = ldns_rr_list_rr(list, i);
        const auto type = static_cast<RecordType>(ldns_rr_get_type(rr));
        if (ldns_rr_get_class(rr) != LDNS_RR_CLASS_IN ||
            std::find(wanted.begin(), wanted.end(), type) == wanted.end() ||
            ldns_rr_rd_count(rr) == 0) {
            continue;
        }
        const Rdf owner(ldns_rdf_clone(ldns_rr_owner(rr)));
        ldns_dname2canonical(owner.get());
        Record record{textOf(owner.get()), type, ldns_rr_ttl(rr), {}};
        const ldns_rdf* data = ldns_rr_rdf(rr, 0);
        if (type == RecordType::Soa) {
            // Field 2 of an SOA record is the serial; count and size are checked before it is read
            // as a 32-bit number.
            if (ldns_rr_rd_count(rr) < 3 || ldns_rdf_size(ldns_rr_rdf(rr, 2)) != 4) {
                continue;
            }
            // For an SOA record the useful name is the zone itself, so data repeats the owner.
            record.data = record.owner;
            record.serial = ldns_rdf2native_int32(ldns_rr_rdf(rr, 2));
        } else if (type == RecordType::Ns || type == RecordType::Cname) {
            const Rdf target(ldns_rdf_clone(data));
            ldns_dname2canonical(target.get());
            record.data = textOf(target.get());
        } else {
            const bool v4 = type == RecordType::A;
            // Whatever is not SOA, NS or CNAME is treated as an address here, so wanted must not
            // name other types. The size check also keeps inet_ntop from reading past the data.
            if (ldns_rdf_size(data) != (v4 ? 4u : 16u)) {
                continue;
            }
            char text[INET6_ADDRSTRLEN] = {};
            ::inet_ntop(v4 ? AF_INET : AF_INET6, ldns_rdf_data(data), text, sizeof text);
            record.data = text;
        }
        into.push_back(std::move(record));
    }
}

} // namespace

bool isTsigAlgorithm(std::string_view name)
{
    return !algorithmName(name).empty();
}

std::optional<std::string> canonicalName(std::string_view text)
{
    const Rdf rdf = nameRdf(text);
    if (!rdf) {
        return std::nullopt;
    }
    return textOf(rdf.get());
}

std::optional<UpdateQuery> buildUpdate(std::string_view zone, std::string_view owner,
                                       std::uint32_t ttl, const Addresses& addresses,
                                       const TsigKey& key, std::uint16_t id)
{
    Rdf zoneName = nameRdf(zone);
    const Rdf ownerName = nameRdf(owner);
    const auto keyName = canonicalName(key.name);
    const std::string algorithm = algorithmName(key.algorithm);
    // Everything is checked before a record is made, and an update without any address is refused.
    // A single address is enough.
    if (!zoneName || !ownerName || !keyName || algorithm.empty() ||
        (!addresses.v4 && !addresses.v6)) {
        return std::nullopt;
    }
    const RrList updates(ldns_rr_list_new());
    for (const auto& [type, address] :
         {std::pair{LDNS_RR_TYPE_A, &addresses.v4}, std::pair{LDNS_RR_TYPE_AAAA, &addresses.v6}}) {
        // A family without an address is left alone: with only IPv4 given, the message deletes and
        // adds A records and existing AAAA records stay.
        if (!*address) {
            continue;
        }
        ldns_rr* remove = updateRecord(ownerName.get(), type, nullptr, 0);
        ldns_rr* add = updateRecord(ownerName.get(), type, &**address, ttl);
        // The deletion goes in first because a server applies the records in order; the other way
        // round it would remove the new address. Pushing it before the check of add also lets the
        // list free it on the early return.
        ldns_rr_list_push_rr(updates.get(), remove);
        if (add == nullptr) {
            return std::nullopt;
        }
        ldns_rr_list_push_rr(updates.get(), add);
    }
    UpdateQuery query;
    // The text is taken now because the next statement gives the zone name away.
    query.zone = textOf(zoneName.get());
    const Packet packet(
        ldns_update_pkt_new(zoneName.release(), LDNS_RR_CLASS_IN, nullptr, updates.get(), nullptr));
    if (!packet) {
        return std::nullopt;
    }
    // ID and flags are set before signing, since the MAC covers the header too.
    ldns_pkt_set_id(packet.get(), id);
    ldns_pkt_set_rd(packet.get(), false);
    if (ldns_pkt_tsig_sign(packet.get(), keyName->c_str(), key.secret.c_str(), TsigFudge,
                           algorithm.c_str(), nullptr) != LDNS_STATUS_OK) {
        return std::nullopt;
    }
    query.id = id;
    // The MAC exists only after signing, and the wire form must be made after it as well, or it
    // would lack the TSIG record.
    query.mac = lengthPrefixed(ldns_rr_rdf(ldns_pkt_tsig(packet.get()), TsigMac));
    query.wire = wireOf(packet.get());
    if (query.wire.empty()) {
        return std::nullopt;
    }
    return query;
}

UpdateReply readUpdateReply(const std::vector<std::uint8_t>& datagram, const UpdateQuery& query,
                            const TsigKey& key, std::uint64_t now)
{
    UpdateReply reply;
    const Packet packet = packetOf(datagram);
    // A datagram that is no reply to this very update leaves matches false. The question must be
    // the zone's SOA, the form in which an update names its zone.
    if (!packet || ldns_pkt_id(packet.get()) != query.id || !ldns_pkt_qr(packet.get()) ||
        ldns_pkt_get_opcode(packet.get()) != LDNS_PACKET_UPDATE ||
        !asks(packet.get(), query.zone, LDNS_RR_TYPE_SOA)) {
        return reply;
    }
    reply.matches = true;
    reply.truncated = ldns_pkt_tc(packet.get());
    reply.rcode = ldns_pkt_get_rcode(packet.get());

    const ldns_rr* tsig = ldns_pkt_tsig(packet.get());
    const auto keyName = canonicalName(key.name);
    // Without a complete TSIG record the reply still matches and has its rcode, but hasTsig stays
    // false, as it does below for another key or algorithm.
    if (tsig == nullptr || ldns_rr_rd_count(tsig) != TsigFields || !keyName) {
        return reply;
    }
    const Rdf owner(ldns_rdf_clone(ldns_rr_owner(tsig)));
    ldns_dname2canonical(owner.get());
    const Rdf algorithm(ldns_rdf_clone(ldns_rr_rdf(tsig, TsigAlgorithm)));
    ldns_dname2canonical(algorithm.get());
    if (textOf(owner.get()) != *keyName ||
        textOf(algorithm.get()) != algorithmName(key.algorithm)) {
        return reply;
    }
    reply.hasTsig = true;
    reply.tsigError = static_cast<int>(numberOf(ldns_rr_rdf(tsig, TsigError)));
    const std::uint64_t timeSigned = numberOf(ldns_rr_rdf(tsig, TsigTimeSigned));
    const std::uint64_t fudge = numberOf(ldns_rr_rdf(tsig, TsigFudgeField));
    const auto mac = lengthPrefixed(ldns_rr_rdf(tsig, TsigMac));
    reply.macSize = static_cast<std::uint16_t>(mac.size());
    // A server that finds the time wrong puts its own clock into the other data as six bytes; 0 0
    // 0 0 1 44 means 300. When that field has another size, the time of signing stands in.
    if (reply.tsigError == TsigBadTime) {
        const auto other = lengthPrefixed(ldns_rr_rdf(tsig, TsigOther));
        reply.serverTime = timeSigned;
        if (other.size() == 6) {
            reply.serverTime = 0;
            for (const std::uint8_t b : other) {
                reply.serverTime = reply.serverTime << 8 | b;
            }
        }
    }
    // A reply without a MAC ends here, with the TSIG error noted but neither macVerifies nor
    // signedByKey set.
    if (mac.empty()) {
        return reply;
    }
    // The reply's digest covers the request's MAC: ldns takes it as the field it was written in.
    std::vector<std::uint8_t> requestMac{static_cast<std::uint8_t>(query.mac.size() >> 8),
                                         static_cast<std::uint8_t>(query.mac.size())};
    // The two bytes in front are the length, so a MAC of 32 bytes is passed as 0x00 0x20 and then
    // the MAC.
    requestMac.insert(requestMac.end(), query.mac.begin(), query.mac.end());
    const Rdf requestMacRdf(
        ldns_rdf_new_frm_data(LDNS_RDF_TYPE_INT16_DATA, requestMac.size(), requestMac.data()));
    // The bytes are verified as received; a message written anew from packet could differ, for
    // instance in name compression. The result is kept apart from signedByKey so that
    // judgeUpdateReply can tell a wrong time from a wrong key.
    reply.macVerifies =
        requestMacRdf &&
        ldns_pkt_tsig_verify(packet.get(), datagram.data(), datagram.size(), keyName->c_str(),
                             key.secret.c_str(), requestMacRdf.get());
    // A signature made long ago or ahead of our clock may be a reply replayed from another
    // update: it counts only within the fudge, ours or the reply's, whichever is smaller.
    const std::uint64_t allowed = std::min<std::uint64_t>(fudge, TsigFudge);
    // Both times are unsigned, so the smaller is taken from the larger: 1000 and 1300 are 300
    // apart in either order, where a plain difference could wrap.
    const std::uint64_t apart = now > timeSigned ? now - timeSigned : timeSigned - now;
    reply.signedByKey = reply.macVerifies && apart <= allowed;
    return reply;
}

std::optional<Question> buildQuestion(std::string_view name, RecordType type, std::uint16_t id,
                                      bool recursionDesired)
{
    Rdf owner = nameRdf(name);
    if (!owner) {
        return std::nullopt;
    }
    Question question;
    // As in buildUpdate, the name is saved before release hands it to the packet; readAnswer
    // compares the echoed question with it.
    question.name = textOf(owner.get());
    question.type = type;
    question.id = id;
    const Packet packet(ldns_pkt_query_new(owner.release(), static_cast<ldns_rr_type>(type),
                                           LDNS_RR_CLASS_IN, recursionDesired ? LDNS_RD : 0));
    if (!packet) {
        return std::nullopt;
    }
    ldns_pkt_set_id(packet.get(), id);
    question.wire = wireOf(packet.get());
    if (question.wire.empty()) {
        return std::nullopt;
    }
    return question;
}

Answer readAnswer(const std::vector<std::uint8_t>& datagram, const Question& question)
{
    Answer answer;
    const Packet packet = packetOf(datagram);
    if (!packet || ldns_pkt_id(packet.get()) != question.id || !ldns_pkt_qr(packet.get()) ||
        ldns_pkt_get_opcode(packet.get()) != LDNS_PACKET_QUERY ||
        !asks(packet.get(), question.name, static_cast<ldns_rr_type>(question.type))) {
        return answer;
    }
    // From here on the answer is only recorded. An error rcode or a truncated message still counts
    // as a match, and judging it is up to the caller.
    answer.matches = true;
    answer.truncated = ldns_pkt_tc(packet.get());
    answer.authoritative = ldns_pkt_aa(packet.get());
    answer.rcode = ldns_pkt_get_rcode(packet.get());
    // CNAME records are kept beside the wanted type, so a caller can see that the name is an
    // alias.
    keep(ldns_pkt_answer(packet.get()), {question.type, RecordType::Cname}, answer.answer);
    keep(ldns_pkt_authority(packet.get()), {RecordType::Ns, RecordType::Soa}, answer.authority);
    keep(ldns_pkt_additional(packet.get()), {RecordType::A, RecordType::Aaaa}, answer.additional);
    return answer;
}

bool isUnsignedKeyRefusal(const UpdateReply& reply)
{
    // A server that does not know the key, or finds the signature wrong, cannot sign its reply in
    // a way the client could check, so it sends the error with an empty MAC.
    return reply.matches && !reply.macVerifies && reply.rcode == RcodeNotAuth && reply.hasTsig &&
           reply.macSize == 0 && (reply.tsigError == TsigBadKey || reply.tsigError == TsigBadSig);
}

namespace {

Outcome refused(const std::string& code, const std::string& why, std::string_view host)
{
    return Outcome::refusal(code, "The name server " + why + pausedUntilEdited(host));
}

} // namespace

// The order of the tests matters: first whether the reply can be believed, then its TSIG error,
// then its rcode. A TSIG error comes with rcode NOTAUTH, so testing the rcode first would report a
// wrong clock as a wrong zone and pause the host until the configuration is edited.
Outcome judgeUpdateReply(const UpdateReply& reply, std::string_view host, std::string_view zone,
                         std::uint64_t now)
{
    const std::string name(host);
    // This must precede the general test for unsigned replies, which would also catch it and lose
    // the more helpful text.
    if (isUnsignedKeyRefusal(reply)) {
        // Anybody on the path can send this: it is a hint for the user, never a pause.
        return Outcome::unverified(
            "UNSIGNED",
            std::string("The name server answered, without a signature, that ") +
                (reply.tsigError == TsigBadKey ? "it does not know this key"
                                               : "the key's secret is wrong") +
                ": the key in vrex.conf (user, password, algorithm) is probably wrong. An "
                "unsigned answer may be forged, so the next run tries again" +
                notUpdated(host));
    }
    // Only a reply signed with the key decides: anybody on the path can send an unsigned one
    // (RFC 8945, section 5.4).
    if (!reply.matches || !reply.signedByKey) {
        return Outcome::unverified(
            "UNVERIFIED",
            std::string("The name server's answer could not be verified with the key (") +
                (reply.macVerifies ? "it was signed too long before or after this machine's "
                                     "time"
                                   : "it was not signed, or not by this key") +
                ")" + notUpdated(host));
    }
    if (reply.tsigError == TsigBadKey) {
        return refused("BADKEY", "does not know this key", host);
    }
    if (reply.tsigError == TsigBadSig) {
        return refused("BADSIG", "says the key's secret is wrong", host);
    }
    if (reply.tsigError == TsigBadTime) {
        // The difference is taken in signed numbers so that it can be negative: now 1000 and
        // server time 400 give 600 seconds ahead, the reverse 600 behind.
        const std::int64_t off =
            static_cast<std::int64_t>(now) - static_cast<std::int64_t>(reply.serverTime);
        const std::string direction = off >= 0 ? "ahead" : "behind";
        return Outcome::trouble(
            "BADTIME", "The name server finds this machine's clock off by more than the " +
                           std::to_string(TsigFudge) + " seconds it allows (" +
                           std::to_string(std::llabs(off)) + " seconds " + direction +
                           "); set the clock right. Updates of " + name + " are paused for " +
                           std::to_string(TroublePause / 60) + " minutes.");
    }
    // Any other TSIG error ends here, so the switch below sees only replies without one.
    if (reply.tsigError != 0) {
        return Outcome::failure("TSIG" + std::to_string(reply.tsigError),
                                "The name server did not accept the signature (TSIG error " +
                                    std::to_string(reply.tsigError) + ")" + notUpdated(host));
    }
    switch (reply.rcode) {
    case 0:
        return Outcome::success("NOERROR");
    case RcodeNotAuth:
        return refused("NOTAUTH", "says it is not authoritative for the zone " + std::string(zone),
                       host);
    case RcodeRefused:
        return refused("REFUSED", "refused the update: the key may not change this name", host);
    case RcodeNotZone:
        return refused("NOTZONE", "says " + name + " is not in the zone " + std::string(zone),
                       host);
    case RcodeServFail:
        return Outcome::trouble("SERVFAIL",
                                "The name server reported a failure on its side (SERVFAIL)" +
                                    pausedForTrouble(host));
    default:
        // Codes without a case of their own keep their number, so rcode 3 is reported as "RCODE3",
        // as a failure rather than a refusal.
        return Outcome::failure("RCODE" + std::to_string(reply.rcode),
                                "The name server answered with error " +
                                    std::to_string(reply.rcode) + notUpdated(host));
    }
}

} // namespace vrex::updater
