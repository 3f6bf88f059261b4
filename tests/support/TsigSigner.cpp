#include "TsigSigner.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace vrex::testing {

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

void put48(Bytes& b, std::uint64_t v)
{
    for (int shift = 40; shift >= 0; shift -= 8) {
        b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

void append(Bytes& b, const Bytes& v)
{
    b.insert(b.end(), v.begin(), v.end());
}

const EVP_MD* digestOf(const std::string& algorithm)
{
    return algorithm == "hmac-sha224"   ? EVP_sha224()
           : algorithm == "hmac-sha256" ? EVP_sha256()
           : algorithm == "hmac-sha384" ? EVP_sha384()
           : algorithm == "hmac-sha512" ? EVP_sha512()
                                        : nullptr;
}

/// The end of the name that starts at at (its labels, then a zero or a compression pointer),
/// or 0.
std::size_t skipName(const Bytes& m, std::size_t at)
{
    while (at < m.size() && m[at] != 0 && m[at] < 64) {
        at += m[at] + 1u;
    }
    if (at + 1 < m.size() && m[at] >= 0xC0) {
        return at + 2;
    }
    return at < m.size() && m[at] == 0 ? at + 1 : 0;
}

} // namespace

std::optional<Bytes> wireName(std::string_view text)
{
    if (!text.empty() && text.back() == '.') {
        text.remove_suffix(1);
    }
    Bytes out;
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
    return out;
}

bool signMessage(Bytes& message, const SigningKey& key, std::uint64_t timeSigned,
                 const Bytes& requestMac, std::uint16_t error, const Bytes& other)
{
    const std::uint16_t Fudge = key.fudge;
    const auto keyName = wireName(key.name);
    const auto algorithm = wireName(key.algorithm);
    const EVP_MD* md = digestOf(key.algorithm);
    if (!keyName || !algorithm || md == nullptr || message.size() < 12) {
        return false;
    }
    // The digest: the request's MAC (with its size), the message, then the TSIG variables.
    Bytes digest;
    if (!requestMac.empty()) {
        put16(digest, static_cast<std::uint16_t>(requestMac.size()));
        append(digest, requestMac);
    }
    append(digest, message);
    append(digest, *keyName);
    put16(digest, 255); // class ANY
    digest.insert(digest.end(), {0, 0, 0, 0});
    append(digest, *algorithm);
    put48(digest, timeSigned);
    put16(digest, Fudge);
    put16(digest, error);
    put16(digest, static_cast<std::uint16_t>(other.size()));
    append(digest, other);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macSize = 0;
    if (HMAC(md, key.secret.data(), static_cast<int>(key.secret.size()), digest.data(),
             digest.size(), mac, &macSize) == nullptr) {
        return false;
    }
    Bytes data(*algorithm);
    put48(data, timeSigned);
    put16(data, Fudge);
    put16(data, static_cast<std::uint16_t>(macSize));
    data.insert(data.end(), mac, mac + macSize);
    data.push_back(message[0]); // the message ID, as TSIG's "Original ID" field keeps it
    data.push_back(message[1]);
    put16(data, error);
    put16(data, static_cast<std::uint16_t>(other.size()));
    append(data, other);

    append(message, *keyName);
    put16(message, 250); // TSIG
    put16(message, 255);
    message.insert(message.end(), {0, 0, 0, 0});
    put16(message, static_cast<std::uint16_t>(data.size()));
    append(message, data);
    const auto additional = static_cast<std::uint16_t>((message[10] << 8 | message[11]) + 1);
    message[10] = static_cast<std::uint8_t>(additional >> 8);
    message[11] = static_cast<std::uint8_t>(additional);
    return true;
}

Bytes macOf(const Bytes& m)
{
    if (m.size() < 12) {
        return {};
    }
    std::size_t at = skipName(m, 12);
    if (at == 0) {
        return {};
    }
    at += 4;
    const unsigned records = (m[6] << 8 | m[7]) + (m[8] << 8 | m[9]) + (m[10] << 8 | m[11]);
    std::size_t rdata = 0;
    for (unsigned i = 0; i < records; ++i) {
        at = skipName(m, at);
        if (at == 0 || at + 10 > m.size()) {
            return {};
        }
        rdata = at + 10;
        at = rdata + (m[at + 8] << 8 | m[at + 9]);
        if (at > m.size()) {
            return {};
        }
    }
    const std::size_t afterAlgorithm = skipName(m, rdata);
    if (records == 0 || afterAlgorithm == 0 || afterAlgorithm + 10 > m.size()) {
        return {};
    }
    const std::size_t size = m[afterAlgorithm + 8] << 8 | m[afterAlgorithm + 9];
    const std::size_t from = afterAlgorithm + 10;
    return from + size > m.size() ? Bytes()
                                  : Bytes(m.begin() + static_cast<long>(from),
                                          m.begin() + static_cast<long>(from + size));
}

} // namespace vrex::testing
