#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrex::updater {

/// The addresses a run would register now, for the families the configuration wants.
struct Addresses {
    std::optional<std::string> v4;
    std::optional<std::string> v6;
};

/// Whether an IPv4 address (host byte order) is reachable from the internet as it is: not private
/// (RFC 1918), not shared address space behind a carrier's NAT (100.64.0.0/10), not link-local or
/// loopback, not reserved for protocols (192.0.0.0/24) or benchmarks (198.18.0.0/15), and a
/// unicast address at all (not 0.0.0.0/8, not multicast or reserved). The documentation ranges
/// count as public, so that examples and tests can use them.
bool isPublicIPv4(std::uint32_t address);

/// The first IPv4 literal in text ("203.0.113.7", also inside "Current IP Address: 203.0.113.7"),
/// in dotted form; nullopt when there is none.
std::optional<std::string> firstIPv4Literal(std::string_view text);

/// The first IPv6 literal in text, in its canonical form; nullopt when there is none.
std::optional<std::string> firstIPv6Literal(std::string_view text);

/// The distinct-or-not IPv4 and IPv6 literals in text, in order, at most most of them.
std::vector<std::string> ipv4Literals(std::string_view text, std::size_t most = 16);
std::vector<std::string> ipv6Literals(std::string_view text, std::size_t most = 16);

/// Whether literal is an address of the family (4 or 6) that the internet can reach: a public
/// IPv4 address (isPublicIPv4), or a global unicast IPv6 address (isGlobalUnicastIPv6).
bool isPublicAddress(std::string_view literal, int family);

/// text, without blanks around it, as an address of the family (4 or 6), in canonical form;
/// nullopt when it is anything else.
std::optional<std::string> addressLiteral(std::string_view text, int family);

/// An IPv6 address of an interface, as the kernel reports it.
struct Ipv6Candidate {
    std::array<std::uint8_t, 16> address{};
    int interfaceIndex = 0;
    std::uint32_t flags = 0; ///< the kernel's IFA_F_* flags
};

/// Whether an IPv6 address is global unicast (2000::/3), which leaves out loopback, link-local,
/// unique local (fc00::/7), multicast and IPv4-mapped addresses.
bool isGlobalUnicastIPv6(const std::array<std::uint8_t, 16>& address);

/// The stable global address among the candidates of the interface that carries the default IPv6
/// route: global unicast, and neither a temporary (privacy) address nor deprecated, tentative or
/// failed its duplicate check. In canonical text form; nullopt when there is none.
std::optional<std::string> chooseStableIPv6(const std::vector<Ipv6Candidate>& candidates,
                                            int defaultRouteInterface);

/// The address of another device of the LAN: the first prefixLength bits of this machine's own
/// address (its prefix) and the rest from suffix ("::1234", or an interface identifier written
/// as an address). nullopt when suffix is no IPv6 address or has bits within the prefix.
std::optional<std::string> joinedIPv6(std::string_view own, std::string_view suffix,
                                      int prefixLength);

/// The canonical text of an IPv6 address.
std::string ipv6Text(const std::array<std::uint8_t, 16>& address);

} // namespace vrex::updater
