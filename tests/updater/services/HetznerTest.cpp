// Hetzner's DNS API.

#include "ServiceFixture.h"

#include <tuple>

namespace vrex::test {
namespace {

/// The test server plays the Hetzner Cloud API's DNS: the zone example.org with an A record set
/// of home, and none for AAAA.
class HetznerApi : public ApiFixture {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("hetzner", "/v1", "ipv6 = on\n");
        respondAt("/v1/zones/example.org",
                  json(200, "{\"zone\":{\"id\":42,\"name\":"
                            "\"example.org\"}}"),
                  "GET");
        respondAt("/v1/zones/example.org/rrsets/home/A",
                  json(200, "{\"rrset\":{\"name\":\"home\",\"type\":\"A\",\"ttl\":600,"
                            "\"records\":[{\"value\":\"198.51.100.1\"}]}}"),
                  "GET");
        respondAt("/v1/zones/example.org/rrsets/home/AAAA",
                  json(404, "{\"error\":{\"code\":\"not_found\",\"message\":\"rrset not "
                            "found\"}}"),
                  "GET");
        respondAt("/v1/zones/example.org/rrsets", json(201, "{\"action\":{\"id\":1}}"), "POST");
    }
};

TEST_F(HetznerApi, SetsTheRecordsOfEachSetAndCreatesAMissingOne)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "GET /v1/zones/example.org", "GET /v1/zones/example.org/rrsets/home/A",
                           "POST /v1/zones/example.org/rrsets/home/A/actions/set_records",
                           "GET /v1/zones/example.org/rrsets/home/AAAA",
                           "POST /v1/zones/example.org/rrsets"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[2].body, "{\"records\":[{\"value\":\"203.0.113.7\"}]}")
        << "the set's time to live is not touched";
    EXPECT_EQ(all[4].body, "{\"name\":\"home\",\"type\":\"AAAA\",\"records\":[{\"value\":"
                           "\"2001:db8:1::5\"}]}");
    EXPECT_EQ(all[0].headers.at("authorization"), "Bearer " + Password);

    // A set that holds the address beside another one is given the address alone.
    respondAt("/v1/zones/example.org/rrsets/home/A",
              json(200, "{\"rrset\":{\"ttl\":600,\"records\":[{\"value\":\"203.0.113.7\"},"
                        "{\"value\":\"192.0.2.9\"}]}}"),
              "GET");
    useProvider("hetzner", "/v1");
    ASSERT_EQ(freshUpdate().exitCode, 0);
    EXPECT_EQ(lines().back(), "POST /v1/zones/example.org/rrsets/home/A/actions/set_records");

    for (const auto& [response, code, words] : {
             std::tuple<std::string, int, std::string>{
                 json(401, "{\"error\":{\"code\":\"unauthorized\",\"message\":\"unable to "
                           "authenticate\"}}"),
                 9,
                 "Hetzner refused the API token, or it may not change the project's zones "
                 "(unable to authenticate)"},
             {json(404, "{}"), 9, "Hetzner has no zone for home.example.org"},
             {httpResponse(429, "{}", "Retry-After: 10\r\n"), 11,
              "did not find the zone (HTTP 429)"},
         }) {
        respondAt("/v1/zones/example.org", response, "GET");
        const RunResult refused = freshUpdate();
        expectEnding(refused, code, words);
    }
}

} // namespace
} // namespace vrex::test
