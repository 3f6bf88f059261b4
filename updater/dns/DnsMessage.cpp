#include "updater/dns/DnsMessage.h"

#include "updater/model/Address.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace vrex::updater {

namespace {

constexpr std::uint16_t TypeA = 1;
constexpr std::uint16_t TypeSoa = 6;
constexpr std::uint16_t TypeAaaa = 28;
constexpr std::uint16_t TypeTsig = 250;
constexpr std::uint16_t ClassIn = 1;
constexpr std::uint16_t ClassAny = 255;
constexpr std::uint16_t OpcodeUpdate = 5;
constexpr std::uint16_t Fudge = TsigFudge;

constexpr int RcodeServFail = 2;
constexpr int RcodeRefused = 5;
constexpr int RcodeNotAuth = 9;
constexpr int RcodeNotZone = 10;
constexpr int TsigBadSig = 16;
constexpr int TsigBadKey = 17;
constexpr int TsigBadTime = 18;

/// The digest of a TSIG algorithm's name; nullptr for one the updater does not sign with.
const EVP_MD* digestOf(std::string_view algorithm)
{
    std::string name(algorithm);
    for (char& c : name) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    return name == "hmac-sha224"   ? EVP_sha224()
           : name == "hmac-sha256" ? EVP_sha256()
           : name == "hmac-sha384" ? EVP_sha384()
           : name == "hmac-sha512" ? EVP_sha512()
                                   : nullptr;
}

class Writer {
public:
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v)
    {
        u8(static_cast<std::uint8_t>(v >> 8));
        u8(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v)
    {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }
    void u48(std::uint64_t v)
    {
        u16(static_cast<std::uint16_t>(v >> 32));
        u32(static_cast<std::uint32_t>(v));
    }
    void raw(const std::vector<std::uint8_t>& v) { bytes.insert(bytes.end(), v.begin(), v.end()); }

    std::vector<std::uint8_t> bytes;
};

/// Reads a message without ever going beyond its end; a read past it makes ok false.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& message) : m_message(message) {}

    bool ok() const { return m_ok; }
    std::size_t at() const { return m_at; }
    void seek(std::size_t at) { m_at = at; }

    std::uint8_t u8()
    {
        if (m_at >= m_message.size()) {
            m_ok = false;
            return 0;
        }
        return m_message[m_at++];
    }
    std::uint16_t u16()
    {
        const std::uint16_t high = u8();
        return static_cast<std::uint16_t>((high << 8) | u8());
    }
    std::uint32_t u32()
    {
        const std::uint32_t high = u16();
        return (high << 16) | u16();
    }
    std::uint64_t u48()
    {
        const std::uint64_t high = u16();
        return (high << 32) | u32();
    }
    std::vector<std::uint8_t> bytes(std::size_t n)
    {
        if (n > m_message.size() - std::min(m_at, m_message.size())) {
            m_ok = false;
            return {};
        }
        std::vector<std::uint8_t> out(m_message.begin() + static_cast<std::ptrdiff_t>(m_at),
                                      m_message.begin() + static_cast<std::ptrdiff_t>(m_at + n));
        m_at += n;
        return out;
    }
    void skip(std::size_t n) { bytes(n); }

    /// A name at the current place, compression pointers followed, in lower-case wire form.
    std::vector<std::uint8_t> name()
    {
        std::vector<std::uint8_t> out;
        std::size_t at = m_at;
        bool jumped = false;
        for (int hops = 0; hops < 128; ++hops) {
            if (at >= m_message.size()) {
                break;
            }
            const std::uint8_t length = m_message[at];
            if ((length & 0xC0) == 0xC0) {
                if (at + 1 >= m_message.size()) {
                    break;
                }
                const std::size_t target = ((length & 0x3F) << 8) | m_message[at + 1];
                if (!jumped) {
                    m_at = at + 2;
                }
                jumped = true;
                at = target;
                continue;
            }
            if ((length & 0xC0) != 0 || at + 1 + length > m_message.size() ||
                out.size() + 1 + length > 255) {
                break;
            }
            out.push_back(length);
            for (std::size_t i = 0; i < length; ++i) {
                const std::uint8_t c = m_message[at + 1 + i];
                out.push_back(c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c - 'A' + 'a') : c);
            }
            at += 1 + length;
            if (length == 0) {
                if (!jumped) {
                    m_at = at;
                }
                return out;
            }
        }
        m_ok = false;
        return {};
    }

private:
    const std::vector<std::uint8_t>& m_message;
    std::size_t m_at = 0;
    bool m_ok = true;
};

/// The TSIG variables that follow the message in the digest, and the whole digest's MAC.
std::vector<std::uint8_t> tsigMac(const TsigKey& key, const std::vector<std::uint8_t>& prefix,
                                  const std::vector<std::uint8_t>& message,
                                  const std::vector<std::uint8_t>& keyName,
                                  std::uint64_t timeSigned, std::uint16_t fudge,
                                  std::uint16_t error, const std::vector<std::uint8_t>& other)
{
    Writer digest;
    digest.raw(prefix);
    digest.raw(message);
    digest.raw(keyName);
    digest.u16(ClassAny);
    digest.u32(0);
    digest.raw(*wireName(key.algorithm));
    digest.u48(timeSigned);
    digest.u16(fudge);
    digest.u16(error);
    digest.u16(static_cast<std::uint16_t>(other.size()));
    digest.raw(other);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const EVP_MD* md = digestOf(key.algorithm);
    if (md == nullptr || HMAC(md, key.secret.data(), static_cast<int>(key.secret.size()),
                              digest.bytes.data(), digest.bytes.size(), mac, &length) == nullptr) {
        return {};
    }
    return {mac, mac + length};
}

void putRecord(Writer& w, const std::vector<std::uint8_t>& owner, std::uint16_t type,
               std::uint16_t klass, std::uint32_t ttl, const std::vector<std::uint8_t>& data)
{
    w.raw(owner);
    w.u16(type);
    w.u16(klass);
    w.u32(ttl);
    w.u16(static_cast<std::uint16_t>(data.size()));
    w.raw(data);
}

} // namespace

bool isTsigAlgorithm(std::string_view name)
{
    return digestOf(name) != nullptr;
}

std::optional<std::vector<std::uint8_t>> wireName(std::string_view text)
{
    if (!text.empty() && text.back() == '.') {
        text.remove_suffix(1);
    }
    std::vector<std::uint8_t> out;
    while (!text.empty()) {
        const std::size_t dot = text.find('.');
        const std::string_view label = text.substr(0, dot);
        if (label.empty() || label.size() > 63) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(label.size()));
        for (char c : label) {
            out.push_back(static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        }
        text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
    }
    out.push_back(0);
    if (out.size() > 255) {
        return std::nullopt;
    }
    return out;
}

bool signMessage(std::vector<std::uint8_t>& message, const TsigKey& key, std::uint64_t timeSigned,
                 const std::vector<std::uint8_t>& requestMac, std::uint16_t error,
                 std::vector<std::uint8_t>& mac, const std::vector<std::uint8_t>& other)
{
    const auto keyName = wireName(key.name);
    if (!keyName || message.size() < 12 || !isTsigAlgorithm(key.algorithm)) {
        return false;
    }
    Writer prefix;
    if (!requestMac.empty()) {
        prefix.u16(static_cast<std::uint16_t>(requestMac.size()));
        prefix.raw(requestMac);
    }
    mac = tsigMac(key, prefix.bytes, message, *keyName, timeSigned, Fudge, error, other);
    if (mac.empty()) {
        return false;
    }
    Writer tsig;
    tsig.raw(*wireName(key.algorithm));
    tsig.u48(timeSigned);
    tsig.u16(Fudge);
    tsig.u16(static_cast<std::uint16_t>(mac.size()));
    tsig.raw(mac);
    tsig.u8(message[0]); // the message's ID, TSIG's "Original ID" field
    tsig.u8(message[1]);
    tsig.u16(error);
    tsig.u16(static_cast<std::uint16_t>(other.size()));
    tsig.raw(other);
    Writer record;
    putRecord(record, *keyName, TypeTsig, ClassAny, 0, tsig.bytes);
    message.insert(message.end(), record.bytes.begin(), record.bytes.end());
    const std::uint16_t additional =
        static_cast<std::uint16_t>(((message[10] << 8) | message[11]) + 1);
    message[10] = static_cast<std::uint8_t>(additional >> 8);
    message[11] = static_cast<std::uint8_t>(additional);
    return true;
}

std::optional<UpdateQuery> buildUpdate(std::string_view zone, std::string_view owner,
                                       std::uint32_t ttl, const Addresses& addresses,
                                       const TsigKey& key, std::uint16_t id,
                                       std::uint64_t timeSigned)
{
    const auto zoneName = wireName(zone);
    const auto ownerName = wireName(owner);
    const auto keyName = wireName(key.name);
    if (!zoneName || !ownerName || !keyName || (!addresses.v4 && !addresses.v6)) {
        return std::nullopt;
    }
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> records;
    if (addresses.v4) {
        in_addr a{};
        if (::inet_pton(AF_INET, addresses.v4->c_str(), &a) != 1) {
            return std::nullopt;
        }
        const auto* b = reinterpret_cast<const std::uint8_t*>(&a);
        records.push_back({TypeA, {b, b + 4}});
    }
    if (addresses.v6) {
        in6_addr a{};
        if (::inet_pton(AF_INET6, addresses.v6->c_str(), &a) != 1) {
            return std::nullopt;
        }
        records.push_back({TypeAaaa, {a.s6_addr, a.s6_addr + 16}});
    }

    Writer w;
    w.u16(id);
    w.u16(OpcodeUpdate << 11); // a query, recursion not desired
    w.u16(1);                  // the zone
    w.u16(0);                  // no prerequisites
    w.u16(static_cast<std::uint16_t>(2 * records.size()));
    w.u16(0); // additional records: the signature is added below
    w.raw(*zoneName);
    w.u16(TypeSoa);
    w.u16(ClassIn);
    for (const auto& [type, data] : records) {
        putRecord(w, *ownerName, type, ClassAny, 0, {}); // delete the rrset of the type
        putRecord(w, *ownerName, type, ClassIn, ttl, data);
    }

    UpdateQuery query;
    query.id = id;
    query.zone = *zoneName;
    if (!signMessage(w.bytes, key, timeSigned, {}, 0, query.mac)) {
        return std::nullopt;
    }
    query.wire = std::move(w.bytes);
    return query;
}

UpdateReply readUpdateReply(const std::vector<std::uint8_t>& datagram, const UpdateQuery& query,
                            const TsigKey& key, std::uint64_t now)
{
    UpdateReply reply;
    Reader r(datagram);
    const std::uint16_t id = r.u16();
    const std::uint16_t flags = r.u16();
    const std::uint16_t zoneCount = r.u16();
    const std::uint16_t counts[3] = {r.u16(), r.u16(), r.u16()};
    if (!r.ok() || id != query.id || (flags & 0x8000) == 0 ||
        ((flags >> 11) & 0xF) != OpcodeUpdate || zoneCount != 1) {
        return reply;
    }
    const auto zone = r.name();
    const std::uint16_t zoneType = r.u16();
    const std::uint16_t zoneClass = r.u16();
    if (!r.ok() || zone != query.zone || zoneType != TypeSoa || zoneClass != ClassIn) {
        return reply;
    }
    reply.matches = true;
    reply.truncated = (flags & 0x0200) != 0;
    reply.rcode = flags & 0xF;

    // The signature is the last record of the message.
    const unsigned records = counts[0] + counts[1] + counts[2];
    std::size_t lastStart = 0;
    for (unsigned i = 0; i < records && r.ok(); ++i) {
        lastStart = r.at();
        r.name();
        r.skip(8);
        r.skip(r.u16());
    }
    if (!r.ok() || r.at() != datagram.size() || counts[2] == 0) {
        return reply;
    }
    r.seek(lastStart);
    const auto keyName = r.name();
    const std::uint16_t type = r.u16();
    const std::uint16_t klass = r.u16();
    r.u32();
    r.u16();
    const auto algorithm = r.name();
    const std::uint64_t timeSigned = r.u48();
    const std::uint16_t fudge = r.u16();
    reply.macSize = r.u16();
    const auto mac = r.bytes(reply.macSize);
    const std::uint16_t originalId = r.u16();
    reply.tsigError = r.u16();
    const auto other = r.bytes(r.u16());
    if (!r.ok() || r.at() != datagram.size() || type != TypeTsig || klass != ClassAny ||
        keyName != wireName(key.name) || algorithm != wireName(key.algorithm)) {
        return reply;
    }
    reply.hasTsig = true;
    if (reply.tsigError == TsigBadTime) {
        reply.serverTime = timeSigned;
        if (other.size() == 6) {
            Reader o(other);
            reply.serverTime = o.u48();
        }
    }
    if (mac.empty()) {
        return reply;
    }
    // The digest covers the request's MAC, then the reply as it was before it was signed: its
    // original ID, and one additional record less.
    std::vector<std::uint8_t> unsignedReply(
        datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(lastStart));
    unsignedReply[0] = static_cast<std::uint8_t>(originalId >> 8);
    unsignedReply[1] = static_cast<std::uint8_t>(originalId);
    const std::uint16_t additional = static_cast<std::uint16_t>(counts[2] - 1);
    unsignedReply[10] = static_cast<std::uint8_t>(additional >> 8);
    unsignedReply[11] = static_cast<std::uint8_t>(additional);
    Writer prefix;
    prefix.u16(static_cast<std::uint16_t>(query.mac.size()));
    prefix.raw(query.mac);
    const auto expected = tsigMac(key, prefix.bytes, unsignedReply, keyName, timeSigned, fudge,
                                  static_cast<std::uint16_t>(reply.tsigError), other);
    reply.macVerifies = !expected.empty() && expected.size() == mac.size() &&
                        CRYPTO_memcmp(expected.data(), mac.data(), mac.size()) == 0;
    // A signature made long ago or ahead of our clock may be a reply replayed from another
    // update: it counts only within the fudge, ours or the reply's, whichever is smaller.
    const std::uint64_t allowed = std::min<std::uint64_t>(fudge, Fudge);
    const std::uint64_t apart = now > timeSigned ? now - timeSigned : timeSigned - now;
    reply.signedByKey = reply.macVerifies && apart <= allowed;
    return reply;
}

bool isUnsignedKeyRefusal(const UpdateReply& reply)
{
    return reply.matches && !reply.macVerifies && reply.rcode == RcodeNotAuth && reply.hasTsig &&
           reply.macSize == 0 && (reply.tsigError == TsigBadKey || reply.tsigError == TsigBadSig);
}

namespace {

Outcome refused(const std::string& code, const std::string& why, std::string_view host)
{
    return Outcome::refusal(code, "The name server " + why + pausedUntilEdited(host));
}

} // namespace

Outcome judgeUpdateReply(const UpdateReply& reply, std::string_view host, std::string_view zone,
                         std::uint64_t now)
{
    const std::string name(host);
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
        const std::int64_t off =
            static_cast<std::int64_t>(now) - static_cast<std::int64_t>(reply.serverTime);
        const std::string direction = off >= 0 ? "ahead" : "behind";
        return Outcome::trouble(
            "BADTIME", "The name server finds this machine's clock off by more than the " +
                           std::to_string(Fudge) + " seconds it allows (" +
                           std::to_string(std::llabs(off)) + " seconds " + direction +
                           "); set the clock right. Updates of " + name + " are paused for " +
                           std::to_string(TroublePause / 60) + " minutes.");
    }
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
        return Outcome::failure("RCODE" + std::to_string(reply.rcode),
                                "The name server answered with error " +
                                    std::to_string(reply.rcode) + notUpdated(host));
    }
}

} // namespace vrex::updater
