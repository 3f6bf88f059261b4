#pragma once

#include <optional>
#include <string>

namespace vrex::updater {

/// The machine's own IPv4 address, the one the front end shows: that of the interface of the
/// default route, else of the first interface that is up; nullopt when there is none.
/// With an interface name, that interface's IPv4 address.
std::optional<std::string> localIPv4(const std::string& interface = {});

/// The machine's own stable global IPv6 address on the interface of the default IPv6 route, as
/// the kernel lists it; nullopt when there is no default IPv6 route or no such address on it.
/// With an interface name, the stable global address of that interface.
std::optional<std::string> stableIPv6(const std::string& interface = {});

} // namespace vrex::updater
