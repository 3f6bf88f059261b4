#include "updater/net/SigV4.h"

#include <ctime>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace vrex::updater {

namespace {

std::string hex(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

std::string hmac(const std::string& key, const std::string& data)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &size);
    return {reinterpret_cast<const char*>(mac), size};
}

std::string scopeOf(const AwsScope& scope)
{
    return scope.amzDate.substr(0, 8) + "/" + scope.region + "/" + scope.service + "/aws4_request";
}

std::string signedHeaders(const SignedRequest& request)
{
    std::string names;
    for (const auto& [name, value] : request.headers) {
        names += (names.empty() ? "" : ";") + name;
    }
    return names;
}

} // namespace

std::string sha256Hex(const std::string& data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return hex(digest, sizeof digest);
}

std::string canonicalRequest(const SignedRequest& request)
{
    std::string canonical = request.method + "\n" + request.path + "\n" + request.query + "\n";
    for (const auto& [name, value] : request.headers) {
        canonical += name + ":" + value + "\n";
    }
    return canonical + "\n" + signedHeaders(request) + "\n" + sha256Hex(request.payload);
}

std::string signingKey(const AwsScope& scope)
{
    const std::string date = hmac("AWS4" + scope.secretKey, scope.amzDate.substr(0, 8));
    return hmac(hmac(hmac(date, scope.region), scope.service), "aws4_request");
}

std::string awsAuthorization(const SignedRequest& request, const AwsScope& scope)
{
    const std::string toSign = "AWS4-HMAC-SHA256\n" + scope.amzDate + "\n" + scopeOf(scope) + "\n" +
                               sha256Hex(canonicalRequest(request));
    const std::string signature = hmac(signingKey(scope), toSign);
    return "AWS4-HMAC-SHA256 Credential=" + scope.accessKey + "/" + scopeOf(scope) +
           ", SignedHeaders=" + signedHeaders(request) + ", Signature=" +
           hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
}

std::string amzDateNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[20];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

} // namespace vrex::updater
