#include "updater/net/Jwt.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <vector>

namespace vrex::updater {

std::string base64Url(std::string_view data)
{
    static constexpr char Alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(data[i]) << 16 |
                           static_cast<unsigned char>(data[i + 1]) << 8 |
                           static_cast<unsigned char>(data[i + 2]);
        out += {Alphabet[v >> 18 & 63], Alphabet[v >> 12 & 63], Alphabet[v >> 6 & 63],
                Alphabet[v & 63]};
    }
    if (i + 1 == data.size()) {
        const unsigned v = static_cast<unsigned char>(data[i]) << 16;
        out += {Alphabet[v >> 18 & 63], Alphabet[v >> 12 & 63]};
    } else if (i + 2 == data.size()) {
        const unsigned v = static_cast<unsigned char>(data[i]) << 16 |
                           static_cast<unsigned char>(data[i + 1]) << 8;
        out += {Alphabet[v >> 18 & 63], Alphabet[v >> 12 & 63], Alphabet[v >> 6 & 63]};
    }
    return out;
}

Expected<std::string> rs256Jwt(std::string_view claims, std::string_view privateKeyPem)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> pem(
        BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())), BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        pem ? PEM_read_bio_PrivateKey(pem.get(), nullptr, nullptr, nullptr) : nullptr,
        EVP_PKEY_free);
    if (!key) {
        return Failed{std::string("the private key is no PEM key that can be read")};
    }
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        return Failed{std::string("the private key is no RSA key")};
    }
    const std::string input = base64Url(R"({"alg":"RS256","typ":"JWT"})") + "." + base64Url(claims);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          EVP_MD_CTX_free);
    std::size_t length = 0;
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
        return Failed{std::string("the private key cannot sign")};
    }
    std::vector<unsigned char> signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
        return Failed{std::string("the private key cannot sign")};
    }
    return input + "." +
           base64Url(std::string_view(reinterpret_cast<const char*>(signature.data()), length));
}

} // namespace vrex::updater
