#pragma once

// JSON Web Tokens signed with RS256 (RSASSA-PKCS1-v1_5 with SHA-256, RFC 7518), as a service
// account asserts who it is to an OAuth 2.0 token endpoint (RFC 7523); built on OpenSSL.

#include "core/Expected.h"

#include <string>
#include <string_view>

namespace vrex::updater {

/// data in base64url without padding (RFC 4648, section 5).
std::string base64Url(std::string_view data);

/// "HEADER.CLAIMS.SIGNATURE": the header {"alg":"RS256","typ":"JWT"} and claims (a JSON object)
/// in base64url, signed with the RSA private key given in PEM; why not, when the key cannot be
/// read or used.
Expected<std::string> rs256Jwt(std::string_view claims, std::string_view privateKeyPem);

} // namespace vrex::updater
