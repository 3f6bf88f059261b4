// Google Cloud DNS with a service account's JSON key file.

#include "ServiceFixture.h"

#include "updater/model/Config.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <regex>

namespace vrex::test {
namespace {

const std::string Project = "/dns/v1/projects/my-project";
const std::string Zones = Project + "/managedZones?dnsName=example.org.";
const std::string Rrsets = Project + "/managedZones/example-org/rrsets";

std::string fromBase64Url(std::string text)
{
    for (char& c : text) {
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    }
    while (text.size() % 4 != 0) {
        text += '=';
    }
    return vrex::updater::decodeBase64(text).value_or("(not base64)");
}

/// A fresh RSA key: the service account's, whose public half checks the JWT's signature.
class RsaKey {
public:
    RsaKey() : m_key(EVP_RSA_gen(2048)) {}
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;
    ~RsaKey() { EVP_PKEY_free(m_key); }

    std::string pem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, m_key, nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        std::string text(data, static_cast<std::size_t>(length));
        BIO_free(bio);
        return text;
    }

    bool verifies(const std::string& signedPart, const std::string& signature) const
    {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        const bool good =
            EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, m_key) == 1 &&
            EVP_DigestVerify(
                context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size()) == 1;
        EVP_MD_CTX_free(context);
        return good;
    }

private:
    EVP_PKEY* m_key;
};

/// The test server plays Google's token endpoint and Cloud DNS: the project holds a private and
/// a public zone example.org; home has two A records and no AAAA record set.
class GoogleCloudApi : public ApiFixture {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useGoogle(keyFile(key.pem(), url("/token")));
        respondAt("/token",
                  json(200, "{\"access_token\":\"ya29.the-token\",\"expires_in\":3599,"
                            "\"token_type\":\"Bearer\"}"),
                  "POST");
        respondAt(Zones,
                  json(200, "{\"managedZones\":[{\"name\":\"example-org-inside\",\"dnsName\":"
                            "\"example.org.\",\"visibility\":\"private\"},{\"name\":\"example-"
                            "org\",\"dnsName\":\"example.org.\",\"visibility\":\"public\"}]}"),
                  "GET");
        respondAt(Rrsets + "/home.example.org./A",
                  json(200, "{\"kind\":\"dns#resourceRecordSet\",\"name\":\"home.example.org.\","
                            "\"type\":\"A\",\"ttl\":600,\"rrdatas\":[\"198.51.100.1\","
                            "\"198.51.100.2\"]}"),
                  "GET");
        respondAt(Rrsets + "/home.example.org./A", json(200, "{\"name\":\"home.example.org.\"}"),
                  "PATCH");
        respondAt(Rrsets + "/home.example.org./AAAA",
                  json(404, "{\"error\":{\"code\":404,\"message\":\"The 'parameters.name' "
                            "resource named 'home.example.org.' does not exist.\",\"status\":"
                            "\"NOT_FOUND\"}}"),
                  "GET");
        respondAt(Rrsets, json(200, "{\"name\":\"home.example.org.\"}"), "POST");
    }

    static std::string keyFile(const std::string& pem, const std::string& tokenUri,
                               const std::string& type = "service_account")
    {
        return "{\"type\":\"" + type +
               "\",\"project_id\":\"my-project\",\"private_key_id\":\"k1\",\"private_key\":\"" +
               std::regex_replace(pem, std::regex("\n"), "\\n") +
               "\",\"client_email\":\"ddns@my-project.iam.gserviceaccount.com\",\"client_id\":"
               "\"1\",\"token_uri\":\"" +
               tokenUri + "\"}";
    }

    /// vrex.conf for Google Cloud DNS, the key file written with text, its path the password.
    void useGoogle(const std::string& text)
    {
        useProvider("googlecloud", "/dns/v1", "ipv6 = on\n");
        writeFile(dir.file("key.json"), text, 0600);
        writeFile(dir.file("vrex.conf"),
                  std::regex_replace(std::regex_replace(readFile(dir.file("vrex.conf")),
                                                        std::regex("password = .*"),
                                                        "password = " + dir.file("key.json")),
                                     std::regex("user = dyn-user\n"), "user =\n"),
                  0600);
    }

    RsaKey key;
};

TEST_F(GoogleCloudApi, ASignedAssertionBuysTheTokenThenTheRecordSetsArePatchedOrCreated)
{
    const auto before = std::time(nullptr);
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "POST /token", "GET " + Zones, "GET " + Rrsets + "/home.example.org./A",
                           "PATCH " + Rrsets + "/home.example.org./A",
                           "GET " + Rrsets + "/home.example.org./AAAA", "POST " + Rrsets}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 6u);

    // The assertion: RS256 over header and claims, by the key file's account, for the token
    // endpoint the key names, for an hour.
    const std::string prefix =
        "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=";
    ASSERT_EQ(all[0].body.rfind(prefix, 0), 0u) << all[0].body;
    const std::string jwt = all[0].body.substr(prefix.size());
    const std::size_t first = jwt.find('.');
    const std::size_t second = jwt.find('.', first + 1);
    ASSERT_NE(second, std::string::npos) << jwt;
    EXPECT_EQ(fromBase64Url(jwt.substr(0, first)), "{\"alg\":\"RS256\",\"typ\":\"JWT\"}");
    const std::string claims = fromBase64Url(jwt.substr(first + 1, second - first - 1));
    std::smatch iat;
    ASSERT_TRUE(std::regex_search(claims, iat, std::regex("\"iat\":([0-9]+)"))) << claims;
    const long long issued = std::stoll(iat[1]);
    EXPECT_GE(issued, before);
    EXPECT_EQ(claims, "{\"iss\":\"ddns@my-project.iam.gserviceaccount.com\",\"scope\":\"https://"
                      "www.googleapis.com/auth/ndev.clouddns.readwrite\",\"aud\":\"" +
                          url("/token") + "\",\"exp\":" + std::to_string(issued + 3600) +
                          ",\"iat\":" + iat[1].str() + "}");
    EXPECT_TRUE(key.verifies(jwt.substr(0, second), fromBase64Url(jwt.substr(second + 1))))
        << "signed with the account's private key";

    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_EQ(all[i].headers.at("authorization"), "Bearer ya29.the-token");
    }
    EXPECT_EQ(all[3].body, "{\"rrdatas\":[\"203.0.113.7\"]}") << "its time to live stays";
    EXPECT_EQ(all[5].body, "{\"name\":\"home.example.org.\",\"type\":\"AAAA\",\"ttl\":300,"
                           "\"rrdatas\":[\"2001:db8:1::5\"]}");
    EXPECT_NE(state().find("address6=2001:db8:1::5"), std::string::npos) << state();
    EXPECT_EQ(r.errors.find("PRIVATE KEY"), std::string::npos);
}

TEST_F(GoogleCloudApi, AKeyFileThatCannotServeIsRefusedBeforeAnythingIsSent)
{
    for (const auto& [what, text, words] : {
             std::tuple<std::string, std::string, std::string>{
                 "no service account's key", keyFile(key.pem(), url("/token"), "authorized_user"),
                 "is no service account's JSON key"},
             {"not JSON", "-----BEGIN PRIVATE KEY-----", "is no service account's JSON key"},
             {"a token endpoint without TLS", keyFile(key.pem(), "http://127.0.0.1/token"),
              "names a token_uri that is no https:// URL"},
             {"a key that is no key",
              keyFile("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
                      url("/token")),
              "holds a private key that cannot sign"},
         }) {
        useGoogle(text);
        const RunResult r = freshUpdate();
        EXPECT_EQ(r.exitCode, 9) << what << ": " << r.errors;
        EXPECT_NE(r.errors.find("The service account's key file (password) " + words),
                  std::string::npos)
            << r.errors;
        EXPECT_EQ(r.errors.find(dir.file("key.json")), std::string::npos) << r.errors;
        EXPECT_TRUE(updates().empty()) << what;
    }
    std::filesystem::remove(dir.file("key.json"));
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 9) << r.errors;
    EXPECT_NE(r.errors.find("cannot be read (No such file or directory)"), std::string::npos)
        << r.errors;
}

TEST_F(GoogleCloudApi, RefusalsPauseTroubleWaits)
{
    expectEndings(
        "/token",
        {
            Ending{"a key Google no longer takes",
                   json(400, "{\"error\":\"invalid_grant\",\"error_description\":"
                             "\"Invalid JWT Signature.\"}"),
                   9, "Google refused the service account's key (Invalid JWT Signature.)"},
            Ending{"its trouble", httpResponse(503, "", "Retry-After: 60\r\n"), 11, "HTTP 503"},
        },
        "POST");
    SetUp();
    respondAt(Zones,
              json(403, "{\"error\":{\"code\":403,\"message\":\"Forbidden\",\"status\":"
                        "\"PERMISSION_DENIED\"}}"),
              "GET");
    expectEnding(freshUpdate(), 9,
                 "Google Cloud DNS refused the service account (it needs the DNS Administrator "
                 "role, roles/dns.admin, in the project) (Forbidden)");
    SetUp();
    respondAt(Zones,
              json(200, "{\"managedZones\":[{\"name\":\"example-org-inside\",\"dnsName\":"
                        "\"example.org.\",\"visibility\":\"private\"}]}"),
              "GET");
    expectEnding(freshUpdate(), 9, "Google Cloud DNS has no public managed zone for home");
}

TEST_F(GoogleCloudApi, ARecordSetThatHoldsTheAddressAlreadyIsNotWritten)
{
    respondAt(Rrsets + "/home.example.org./A",
              json(200, "{\"name\":\"home.example.org.\",\"type\":\"A\",\"ttl\":600,"
                        "\"rrdatas\":[\"203.0.113.7\"]}"),
              "GET");
    ASSERT_EQ(freshUpdate().exitCode, 0);
    for (const std::string& line : lines()) {
        EXPECT_NE(line.rfind("PATCH ", 0), 0u) << line;
    }
    EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos) << state();
}

TEST_F(GoogleCloudApi, WhatItHoldsIsReadBackAfterTheChange)
{
    changesAfter("PATCH " + Rrsets + "/home.example.org./A", Rrsets + "/home.example.org./A",
                 json(200, "{\"name\":\"home.example.org.\",\"type\":\"A\",\"ttl\":600,"
                           "\"rrdatas\":[\"203.0.113.7\"]}"));
    changesAfter("POST " + Rrsets, Rrsets + "/home.example.org./AAAA",
                 json(200, "{\"name\":\"home.example.org.\",\"type\":\"AAAA\",\"ttl\":300,"
                           "\"rrdatas\":[\"2001:db8:1::5\"]}"));
    verifyOn();
    ASSERT_EQ(freshUpdate().exitCode, 0);
    expectHeld("Google Cloud DNS", {"203.0.113.7", "2001:db8:1::5"});
}

} // namespace
} // namespace vrex::test
