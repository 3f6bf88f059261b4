#pragma once

// AWS Signature Version 4: the Authorization header of a request to an AWS API, built on
// OpenSSL's SHA-256 and HMAC.

#include <string>
#include <utility>
#include <vector>

namespace vrex::updater {

/// A request as it is signed.
struct SignedRequest {
    std::string method;
    std::string path;  ///< the URI's path, already encoded as it is sent
    std::string query; ///< the query string, its parameters encoded and in order of their names
    /// Every header that is signed, its name in lower case, in order of the names; "host" and
    /// "x-amz-date" among them.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string payload;
};

/// The credentials and the scope of a signature.
struct AwsScope {
    std::string accessKey;
    std::string secretKey;
    std::string region;
    std::string service;
    std::string amzDate; ///< the time of the request, YYYYMMDDTHHMMSSZ
};

/// The lowercase hex SHA-256 digest of data.
std::string sha256Hex(const std::string& data);

/// The request's canonical form, as it is hashed into the string to sign.
std::string canonicalRequest(const SignedRequest& request);

/// The signing key of the scope's date, region and service.
std::string signingKey(const AwsScope& scope);

/// The value of the Authorization header for request in scope.
std::string awsAuthorization(const SignedRequest& request, const AwsScope& scope);

/// The time now as x-amz-date gives it.
std::string amzDateNow();

} // namespace vrex::updater
