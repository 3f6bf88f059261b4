/*
 * Finds IP addresses in free text, brings them to one canonical spelling and judges whether the
 * internet can reach them. The scanners cut candidates out of the text; IPv4 ones are then parsed
 * by hand, IPv6 ones by inet_pton through addressLiteral. Interface addresses arrive as raw bytes
 * instead, are filtered by range and kernel flags, and can lend their prefix to another device's
 * suffix. Nothing is kept between calls, and failure shows as an empty optional, an empty vector
 * or false.
 */
#include "updater/model/Address.h"

#include "updater/model/Text.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>

namespace vrex::updater {

namespace {

bool inRange(std::uint32_t address, std::uint32_t network, int prefix)
{
    // Shifting a 32-bit value by 32 is undefined in C++, so prefix 0 gets its mask separately.
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (address & mask) == network;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHex(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// The dotted IPv4 address at the start of text: four numbers of one to three digits up to 255,
/// and how many characters it takes.
std::optional<std::pair<std::string, std::size_t>> ipv4At(std::string_view text)
{
    std::string out;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') {
                return std::nullopt;
            }
            out += '.';
            ++i;
        }
        const std::size_t start = i;
        unsigned value = 0;
        // Stops after three digits, which also keeps value far from overflowing; a fourth digit is
        // then refused below, so "1234" is not read as "123".
        while (i < text.size() && isDigit(text[i]) && i - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        // "010" is no part of an address: some readers take it as octal, others as decimal.
        if (i == start || value > 255 || (i < text.size() && isDigit(text[i])) ||
            (i - start > 1 && text[start] == '0')) {
            return std::nullopt;
        }
        out += std::to_string(value);
    }
    // "1.2.3.4.5" is no address, nor is the start of a longer dotted number.
    if (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
        return std::nullopt;
    }
    return std::pair{out, i};
}

} // namespace

bool isPublicIPv4(std::uint32_t a)
{
    return !(inRange(a, 0x00000000, 8)      // "this network", no address
             || inRange(a, 0x0A000000, 8)   // 10/8
             || inRange(a, 0x64400000, 10)  // 100.64/10, carrier-grade NAT
             || inRange(a, 0x7F000000, 8)   // loopback
             || inRange(a, 0xA9FE0000, 16)  // link-local
             || inRange(a, 0xAC100000, 12)  // 172.16/12
             || inRange(a, 0xC0A80000, 16)  // 192.168/16
             || inRange(a, 0xC0000000, 24)  // 192.0.0/24, protocol assignments
             || inRange(a, 0xC6120000, 15)  // 198.18/15, benchmarking
             || inRange(a, 0xE0000000, 3)); // multicast, reserved, broadcast
}

std::optional<std::string> firstIPv4Literal(std::string_view text)
{
    const auto all = ipv4Literals(text, 1);
    return all.empty() ? std::nullopt : std::optional(all.front());
}

std::optional<std::string> firstIPv6Literal(std::string_view text)
{
    const auto all = ipv6Literals(text, 1);
    return all.empty() ? std::nullopt : std::optional(all.front());
}

std::vector<std::string> ipv4Literals(std::string_view text, std::size_t most)
{
    std::vector<std::string> found;
    for (std::size_t i = 0; i < text.size() && found.size() < most; ++i) {
        if (!isDigit(text[i]) || (i > 0 && (isDigit(text[i - 1]) || text[i - 1] == '.'))) {
            continue;
        }
        if (const auto literal = ipv4At(text.substr(i))) {
            found.push_back(literal->first);
            // Goes to the literal's last character; the loop's own ++i then steps past it.
            i += literal->second - 1;
        }
    }
    return found;
}

std::vector<std::string> ipv6Literals(std::string_view text, std::size_t most)
{
    std::vector<std::string> found;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isHex(text[i]) && text[i] != ':') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && (isHex(text[end]) || text[end] == ':' || text[end] == '.')) {
            ++end;
        }
        std::string candidate(text.substr(i, end - i));
        while (!candidate.empty() && candidate.back() == '.') {
            candidate.pop_back();
        }
        if (candidate.size() > 1 && candidate[0] == ':' && candidate[1] != ':') {
            candidate.erase(0, 1); // the separator in "ip:2001:db8::1"
        }
        // Needs two colons, as any IPv6 text has. This drops words made of hex letters, and times
        // such as "12:30", before they are parsed.
        if (candidate.find(':') != candidate.rfind(':')) {
            if (auto address = addressLiteral(candidate, 6)) {
                found.push_back(*address);
                if (found.size() >= most) {
                    break;
                }
            }
        }
        i = end;
    }
    return found;
}

bool isPublicAddress(std::string_view literal, int family)
{
    const std::string text(literal);
    if (family == 6) {
        std::array<std::uint8_t, 16> a{};
        return ::inet_pton(AF_INET6, text.c_str(), a.data()) == 1 && isGlobalUnicastIPv6(a);
    }
    in_addr a{};
    // inet_pton stores network byte order while the range checks take host order, hence ntohl.
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1 && isPublicIPv4(ntohl(a.s_addr));
}

std::optional<std::string> addressLiteral(std::string_view text, int family)
{
    text = trimmed(text);
    const int af = family == 6 ? AF_INET6 : AF_INET;
    // INET6_ADDRSTRLEN counts the terminating zero, so text of that length or more cannot be an
    // address.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) {
        return std::nullopt;
    }
    const std::string candidate(text);
    // An in6_addr has 16 bytes, room for the 4 of an IPv4 address too, so one buffer serves both
    // families.
    in6_addr parsed{};
    char canonical[INET6_ADDRSTRLEN] = "";
    if (::inet_pton(af, candidate.c_str(), &parsed) != 1 ||
        ::inet_ntop(af, &parsed, canonical, sizeof canonical) == nullptr) {
        return std::nullopt;
    }
    return std::string(canonical);
}

bool isGlobalUnicastIPv6(const std::array<std::uint8_t, 16>& address)
{
    // Compares the top three bits with 001, so the first byte must be 0x20 to 0x3F: 2001:db8::1
    // passes, fe80::1 and fd00::1 do not.
    return (address[0] & 0xE0) == 0x20;
}

std::optional<std::string> chooseStableIPv6(const std::vector<Ipv6Candidate>& candidates,
                                            int defaultRouteInterface)
{
    constexpr std::uint32_t unstable =
        IFA_F_TEMPORARY | IFA_F_DEPRECATED | IFA_F_TENTATIVE | IFA_F_DADFAILED;
    // The first match wins, so with several stable addresses the order of the candidates decides.
    for (const Ipv6Candidate& c : candidates) {
        if (c.interfaceIndex == defaultRouteInterface && isGlobalUnicastIPv6(c.address) &&
            (c.flags & unstable) == 0) {
            return ipv6Text(c.address);
        }
    }
    return std::nullopt;
}

std::optional<std::string> joinedIPv6(std::string_view own, std::string_view suffix,
                                      int prefixLength)
{
    std::array<std::uint8_t, 16> prefix{};
    std::array<std::uint8_t, 16> host{};
    if (prefixLength < 1 || prefixLength > 127 ||
        ::inet_pton(AF_INET6, std::string(own).c_str(), prefix.data()) != 1 ||
        ::inet_pton(AF_INET6, std::string(suffix).c_str(), host.data()) != 1) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> joined{};
    // Goes bit by bit from the most significant, so the prefix need not end on a byte boundary.
    // With own 2001:db8:1:2::5, suffix ::1234 and length 64, the result is 2001:db8:1:2::1234;
    // own's last 64 bits are ignored.
    for (int bit = 0; bit < 128; ++bit) {
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
        const bool fromPrefix = bit < prefixLength;
        if (fromPrefix && (host[bit / 8] & mask) != 0) {
            return std::nullopt; // the suffix is longer than the host part
        }
        if (((fromPrefix ? prefix : host)[bit / 8] & mask) != 0) {
            joined[bit / 8] = static_cast<std::uint8_t>(joined[bit / 8] | mask);
        }
    }
    return ipv6Text(joined);
}

std::string ipv6Text(const std::array<std::uint8_t, 16>& address)
{
    char text[INET6_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
    return text;
}

} // namespace vrex::updater
