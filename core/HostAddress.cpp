#include "core/HostAddress.h"

#include "core/UniqueFd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vrex {

namespace {

/// The source address the kernel picks for a destination that only a default route covers.
/// Connecting a datagram socket sends nothing; it only selects the route.
std::optional<std::uint32_t> defaultRouteAddress()
{
    const UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = socket.get();
    if (fd < 0) {
        return std::nullopt;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(9);
    remote.sin_addr.s_addr = htonl(0xC6336401); // 198.51.100.1, a documentation address
    std::optional<std::uint32_t> result;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
            local.sin_addr.s_addr != 0) {
            result = ntohl(local.sin_addr.s_addr);
        }
    }
    return result;
}

std::vector<InterfaceAddress> interfaceAddresses()
{
    std::vector<InterfaceAddress> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return result;
    }
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        result.push_back({it->ifa_name, (it->ifa_flags & IFF_UP) != 0,
                          (it->ifa_flags & IFF_LOOPBACK) != 0, ntohl(in->sin_addr.s_addr)});
    }
    ::freeifaddrs(list);
    return result;
}

} // namespace

std::uint32_t SystemAddressSource::hostId()
{
    if (auto address = defaultRouteAddress()) {
        return *address;
    }
    return firstUsableAddress(interfaceAddresses());
}

std::uint32_t firstUsableAddress(const std::vector<InterfaceAddress>& interfaces)
{
    for (const InterfaceAddress& iface : interfaces) {
        if (iface.up && !iface.loopback && iface.address != 0) {
            return iface.address;
        }
    }
    return 0;
}

ShortString<15> formatHostId(std::uint32_t hostId)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((hostId >> shift) & 0xFF);
        if (shift > 0) {
            text += '.';
        }
    }
    return ShortString<15>(text);
}

} // namespace vrex
