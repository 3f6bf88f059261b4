// Vultr's DNS API.

#include "ServiceFixture.h"

#include <regex>

namespace vrex::test {
namespace {

/// The test server plays the Vultr API (v2): the domain example.org whose records, on two pages
/// joined by a cursor, hold an A record of home among another name's, and none for AAAA.
class VultrApi : public ApiFixture {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("vultr", "/v2", "ipv6 = on\n");
        respondAt("/v2/domains/example.org",
                  json(200, "{\"domain\":{\"domain\":\"example.org\",\"date_created\":"
                            "\"2024-01-01T00:00:00+00:00\",\"dns_sec\":\"disabled\"}}"),
                  "GET");
        respondAt("/v2/domains/example.org/records?per_page=500",
                  json(200, "{\"records\":[{\"id\":\"1c8f\",\"type\":\"A\",\"name\":\"www\","
                            "\"data\":\"192.0.2.1\",\"priority\":-1,\"ttl\":300}],\"meta\":{"
                            "\"total\":2,\"links\":{\"next\":\"bmV4dA==\",\"prev\":\"\"}}}"),
                  "GET");
        respondAt("/v2/domains/example.org/records?per_page=500&cursor=bmV4dA%3d%3d",
                  json(200, "{\"records\":[{\"id\":\"cb676a46-66fd-4dfb-b839-443f2e6c0b60\","
                            "\"type\":\"A\",\"name\":\"home\",\"data\":\"198.51.100.1\","
                            "\"priority\":-1,\"ttl\":3600}],\"meta\":{\"total\":2,\"links\":{"
                            "\"next\":\"\",\"prev\":\"cHJldg==\"}}}"),
                  "GET");
        respondAt("/v2/domains/example.org/records/cb676a46-66fd-4dfb-b839-443f2e6c0b60",
                  httpResponse(204, ""), "PATCH");
        respondAt("/v2/domains/example.org/records",
                  json(201, "{\"record\":{\"id\":\"new\",\"type\":\"AAAA\"}}"), "POST");
    }
};

TEST_F(VultrApi, ChangesTheRecordFoundThroughTheCursorAndCreatesAMissingOne)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    const std::string first = "GET /v2/domains/example.org/records?per_page=500";
    const std::string second = first + "&cursor=bmV4dA%3d%3d";
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "GET /v2/domains/example.org", first, second,
                  "PATCH /v2/domains/example.org/records/cb676a46-66fd-4dfb-b839-443f2e6c0b60",
                  first, second, "POST /v2/domains/example.org/records"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[3].body, "{\"data\":\"203.0.113.7\"}") << "the time to live stays";
    EXPECT_EQ(all[6].body,
              "{\"name\":\"home\",\"type\":\"AAAA\",\"data\":\"2001:db8:1::5\",\"ttl\":300}");
    for (const Request& request : all) {
        EXPECT_EQ(request.headers.at("authorization"), "Bearer " + Password);
    }
}

TEST_F(VultrApi, TheDomainItselfIsTheRecordWithoutAName)
{
    respondAt("/v2/domains/example.org/records?per_page=500",
              json(200, "{\"records\":[{\"id\":\"www\",\"type\":\"A\",\"name\":\"www\","
                        "\"data\":\"192.0.2.1\"},{\"id\":\"apex\",\"type\":\"A\",\"name\":\"\","
                        "\"data\":\"198.51.100.1\"}],\"meta\":{\"links\":{\"next\":\"\"}}}"),
              "GET");
    respondAt("/v2/domains/example.org/records/apex", httpResponse(204, ""), "PATCH");
    writeFile(dir.file("vrex.conf"),
              std::regex_replace(readFile(dir.file("vrex.conf")), std::regex("ipv6 = on\n"), ""),
              0600);
    const RunResult r = freshUpdate("example.org");
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines().back(), "PATCH /v2/domains/example.org/records/apex");
}

TEST_F(VultrApi, RefusalsPauseAndTheRateLimitBacksOff)
{
    expectEndings("/v2/domains/example.org",
                  {
                      Ending{"a key Vultr does not take",
                             json(401, "{\"error\":\"Invalid API token.\",\"status\":401}"), 9,
                             "Vultr refused the API key"},
                      Ending{"a domain the account does not hold",
                             json(404, "{\"error\":\"Domain not found.\",\"status\":404}"), 9,
                             "Vultr has no zone for home.example.org"},
                      Ending{"more than the key's requests a second",
                             httpResponse(429, "{\"error\":\"Rate limit exceeded\",\"status\":429}",
                                          "Content-Type: application/json\r\n"),
                             11, "HTTP 429"},
                  });
}

TEST_F(VultrApi, WhatItHoldsIsReadBackAfterTheChange)
{
    changesAfter("PATCH /v2/domains/example.org/records/",
                 "/v2/domains/example.org/records?per_page=500&cursor=bmV4dA%3d%3d",
                 json(200, "{\"records\":[{\"id\":\"a\",\"type\":\"A\",\"name\":\"home\","
                           "\"data\":\"203.0.113.7\"},{\"id\":\"b\",\"type\":\"AAAA\",\"name\":"
                           "\"home\",\"data\":\"2001:db8:1::5\"}],\"meta\":{\"links\":{\"next\":"
                           "\"\"}}}"));
    verifyOn();
    ASSERT_EQ(freshUpdate().exitCode, 0);
    expectHeld("Vultr", {"203.0.113.7", "2001:db8:1::5"});
}

} // namespace
} // namespace vrex::test
