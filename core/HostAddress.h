#pragma once

#include "core/ShortString.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vrex {

/// Where the machine's local IPv4 address comes from: the one seam between the front end and the
/// network stack, so that tests can stand in for it.
class AddressSource {
public:
    virtual ~AddressSource() = default;
    /// The local IPv4 address as a 32-bit number, most significant byte first; 0 when there is
    /// none.
    virtual std::uint32_t hostId() = 0;
};

/// The address the system uses: that of the interface carrying the default route, else of the
/// first interface that is up, not loopback and has an IPv4 address, else 0. Asked afresh each
/// time.
class SystemAddressSource final : public AddressSource {
public:
    std::uint32_t hostId() override;
};

/// The four bytes of a host id in decimal, most significant first, separated by dots.
ShortString<15> formatHostId(std::uint32_t hostId);

struct InterfaceAddress {
    std::string name;
    bool up = false;
    bool loopback = false;
    std::uint32_t address = 0; ///< host byte order
};

/// The address of the first interface that is up, not loopback, with an address; 0 when none is.
std::uint32_t firstUsableAddress(const std::vector<InterfaceAddress>& interfaces);

} // namespace vrex
