// JWTs signed with RS256: the base64url they are written in, and the keys that cannot sign one.

#include "updater/net/Jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace vrex::updater {
namespace {

TEST(Jwt, Base64UrlIsRfc4648sUrlAlphabetWithoutPadding)
{
    // The test vectors of RFC 4648, section 10, without their "=", and the two characters in
    // which the URL alphabet differs.
    for (const auto& [data, text] : {std::pair<std::string, std::string>{"", ""},
                                     {"f", "Zg"},
                                     {"fo", "Zm8"},
                                     {"foo", "Zm9v"},
                                     {"foob", "Zm9vYg"},
                                     {"fooba", "Zm9vYmE"},
                                     {"foobar", "Zm9vYmFy"},
                                     {"\xfb\xff", "-_8"},
                                     {std::string("\0\0\0", 3), "AAAA"}}) {
        EXPECT_EQ(base64Url(data), text) << data;
    }
}

TEST(Jwt, OnlyAnRsaPrivateKeyInPemSigns)
{
    EXPECT_FALSE(rs256Jwt("{}", "not a key"));
    EXPECT_FALSE(rs256Jwt("{}", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));

    EVP_PKEY* ec = EVP_EC_gen("P-256");
    ASSERT_NE(ec, nullptr);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, ec, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    const std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(ec);
    const Expected<std::string> jwt = rs256Jwt("{}", pem);
    ASSERT_FALSE(jwt);
    EXPECT_EQ(jwt.error(), "the private key is no RSA key");
}

} // namespace
} // namespace vrex::updater
