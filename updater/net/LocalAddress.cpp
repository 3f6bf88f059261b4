#include "updater/net/LocalAddress.h"

#include "core/UniqueFd.h"

#include "core/HostAddress.h"
#include "updater/model/Address.h"

#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vrex::updater {

std::optional<std::string> localIPv4(const std::string& interface)
{
    if (!interface.empty()) {
        ifaddrs* all = nullptr;
        if (::getifaddrs(&all) != 0) {
            return std::nullopt;
        }
        std::optional<std::string> found;
        for (const ifaddrs* a = all; a != nullptr && !found; a = a->ifa_next) {
            if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET &&
                interface == a->ifa_name) {
                char text[INET_ADDRSTRLEN] = "";
                ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr,
                            text, sizeof text);
                found = text;
            }
        }
        ::freeifaddrs(all);
        return found;
    }
    const std::uint32_t id = SystemAddressSource().hostId();
    if (id == 0) {
        return std::nullopt;
    }
    return formatHostId(id).str();
}

namespace {

/// Sends one dump request of the kernel's routing socket and hands each message of the answer
/// to visit. Returns false when the kernel could not be asked.
bool dump(int type, const std::function<void(const nlmsghdr*)>& visit)
{
    const UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    const int fd = socket.get();
    if (fd < 0) {
        return false;
    }
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = static_cast<std::uint16_t>(type);
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.rtgen_family = AF_INET6;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool ok = ::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                       sizeof kernel) == static_cast<ssize_t>(sizeof request);
    std::vector<char> buffer(32768);
    for (bool done = !ok; !done;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            ok = false;
            break;
        }
        auto left = static_cast<unsigned int>(n);
        for (const auto* msg = reinterpret_cast<const nlmsghdr*>(buffer.data());
             NLMSG_OK(msg, left); msg = NLMSG_NEXT(msg, left)) {
            if (msg->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (msg->nlmsg_type == NLMSG_ERROR) {
                ok = false;
                done = true;
                break;
            }
            visit(msg);
        }
    }
    return ok;
}

/// The interface of the default IPv6 route of the main table with the lowest metric; 0 when none.
int defaultRouteInterface()
{
    int chosen = 0;
    std::uint32_t bestMetric = 0;
    dump(RTM_GETROUTE, [&](const nlmsghdr* msg) {
        if (msg->nlmsg_type != RTM_NEWROUTE) {
            return;
        }
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(msg));
        if (route->rtm_family != AF_INET6 || route->rtm_dst_len != 0 ||
            route->rtm_type != RTN_UNICAST) {
            return;
        }
        std::uint32_t table = route->rtm_table;
        std::uint32_t metric = 0;
        int interface = 0;
        int left = static_cast<int>(RTM_PAYLOAD(msg));
        for (const rtattr* a = RTM_RTA(route); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
            if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= 4) {
                std::memcpy(&table, RTA_DATA(a), 4);
            } else if (a->rta_type == RTA_PRIORITY && RTA_PAYLOAD(a) >= 4) {
                std::memcpy(&metric, RTA_DATA(a), 4);
            } else if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= 4) {
                std::memcpy(&interface, RTA_DATA(a), 4);
            } else if (a->rta_type == RTA_MULTIPATH && interface == 0 &&
                       RTA_PAYLOAD(a) >= sizeof(rtnexthop)) {
                interface = static_cast<const rtnexthop*>(RTA_DATA(a))->rtnh_ifindex;
            }
        }
        if (table == RT_TABLE_MAIN && interface != 0 && (chosen == 0 || metric < bestMetric)) {
            chosen = interface;
            bestMetric = metric;
        }
    });
    return chosen;
}

std::vector<Ipv6Candidate> addresses()
{
    std::vector<Ipv6Candidate> found;
    dump(RTM_GETADDR, [&](const nlmsghdr* msg) {
        if (msg->nlmsg_type != RTM_NEWADDR) {
            return;
        }
        const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(msg));
        if (info->ifa_family != AF_INET6) {
            return;
        }
        Ipv6Candidate c;
        c.interfaceIndex = static_cast<int>(info->ifa_index);
        c.flags = info->ifa_flags;
        bool haveAddress = false;
        int left = static_cast<int>(IFA_PAYLOAD(msg));
        for (const rtattr* a = IFA_RTA(info); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
            if (a->rta_type == IFA_ADDRESS && RTA_PAYLOAD(a) == 16) {
                std::memcpy(c.address.data(), RTA_DATA(a), 16);
                haveAddress = true;
            } else if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= 4) {
                std::memcpy(&c.flags, RTA_DATA(a), 4); // the full set; ifa_flags holds 8 bits
            }
        }
        if (haveAddress) {
            found.push_back(c);
        }
    });
    return found;
}

} // namespace

std::optional<std::string> stableIPv6(const std::string& name)
{
    const int interface =
        name.empty() ? defaultRouteInterface() : static_cast<int>(::if_nametoindex(name.c_str()));
    if (interface == 0) {
        return std::nullopt;
    }
    return chooseStableIPv6(addresses(), interface);
}

} // namespace vrex::updater
