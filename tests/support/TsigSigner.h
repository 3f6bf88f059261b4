#pragma once

// A TSIG signer of the tests' own, written from RFC 8945 apart from the library the updater
// uses: it plays name servers that sign at any time, with any error and other data.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrex::testing {

/// A DNS name in wire form, lower case; nullopt when text is no valid name.
std::optional<std::vector<std::uint8_t>> wireName(std::string_view text);

/// A key of the signer: its name, the bytes of its secret and its algorithm.
struct SigningKey {
    std::string name;
    std::string secret;
    std::string algorithm = "hmac-sha256";
    std::uint16_t fudge = 300; ///< the seconds the signer says its time may be off
};

/// Appends a TSIG record signed with key at timeSigned to message and raises its count of
/// additional records. A reply is signed over its request's MAC, requestMac; a request has none.
/// Returns false when the key cannot sign.
bool signMessage(std::vector<std::uint8_t>& message, const SigningKey& key,
                 std::uint64_t timeSigned, const std::vector<std::uint8_t>& requestMac,
                 std::uint16_t error = 0, const std::vector<std::uint8_t>& other = {});

/// The MAC of the TSIG record that ends message; empty when there is none.
std::vector<std::uint8_t> macOf(const std::vector<std::uint8_t>& message);

} // namespace vrex::testing
