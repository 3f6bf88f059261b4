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
        // Each change is an action that is still running when the call is answered.
        respondAt("/v1/zones/example.org/rrsets",
                  json(201, "{\"rrset\":{\"name\":\"home\",\"type\":\"AAAA\"},\"action\":{"
                            "\"id\":8,\"command\":\"create_rrset\",\"status\":\"running\"}}"),
                  "POST");
        respondAt("/v1/zones/example.org/rrsets/home/A/actions/set_records",
                  json(201, "{\"action\":{\"id\":7,\"command\":\"set_rrset_records\","
                            "\"status\":\"running\",\"progress\":0}}"),
                  "POST");
        actionEnds(7, "success");
        actionEnds(8, "success");
    }

    void actionEnds(int id, const std::string& status)
    {
        respondAt(
            "/v1/zones/actions/" + std::to_string(id),
            json(200, "{\"action\":{\"id\":" + std::to_string(id) + ",\"status\":\"" + status +
                          "\"" +
                          (status == "error" ? ",\"error\":{\"code\":\"action_failed\",\"message\":"
                                               "\"Action failed\"}"
                                             : "") +
                          "}}"),
            "GET");
    }
};

TEST_F(HetznerApi, WhatItHoldsIsReadBackAfterTheChange)
{
    changesAfter("POST /v1/zones/example.org/rrsets/home/A/actions/set_records",
                 "/v1/zones/example.org/rrsets/home/A",
                 json(200, "{\"rrset\":{\"name\":\"home\",\"type\":\"A\",\"ttl\":600,"
                           "\"records\":[{\"value\":\"203.0.113.7\"}]}}"));
    changesAfter("POST /v1/zones/example.org/rrsets ", "/v1/zones/example.org/rrsets/home/AAAA",
                 json(200, "{\"rrset\":{\"name\":\"home\",\"type\":\"AAAA\","
                           "\"records\":[{\"value\":\"2001:db8:1::5\"}]}}"));
    verifyOn();
    ASSERT_EQ(freshUpdate().exitCode, 0);
    expectHeld("Hetzner DNS", {"203.0.113.7", "2001:db8:1::5"});
}

TEST_F(HetznerApi, SetsTheRecordsOfEachSetAndCreatesAMissingOne)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "GET /v1/zones/example.org", "GET /v1/zones/example.org/rrsets/home/A",
                           "POST /v1/zones/example.org/rrsets/home/A/actions/set_records",
                           "GET /v1/zones/actions/7", "GET /v1/zones/example.org/rrsets/home/AAAA",
                           "POST /v1/zones/example.org/rrsets", "GET /v1/zones/actions/8"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[2].body, "{\"records\":[{\"value\":\"203.0.113.7\"}]}")
        << "the set's time to live is not touched";
    EXPECT_EQ(all[5].body, "{\"name\":\"home\",\"type\":\"AAAA\",\"records\":[{\"value\":"
                           "\"2001:db8:1::5\"}]}");
    EXPECT_EQ(all[0].headers.at("authorization"), "Bearer " + Password);

    // A set that holds the address beside another one is given the address alone.
    respondAt("/v1/zones/example.org/rrsets/home/A",
              json(200, "{\"rrset\":{\"ttl\":600,\"records\":[{\"value\":\"203.0.113.7\"},"
                        "{\"value\":\"192.0.2.9\"}]}}"),
              "GET");
    useProvider("hetzner", "/v1");
    ASSERT_EQ(freshUpdate().exitCode, 0);
    EXPECT_EQ(lines().back(), "GET /v1/zones/actions/7");

    // A name in capitals is written in lower case, as Hetzner wants it.
    EXPECT_EQ(freshUpdate("Home.EXAMPLE.org").exitCode, 0);
    EXPECT_EQ(lines()[1], "GET /v1/zones/example.org/rrsets/home/A");

    // An action that ends in an error is no registration.
    actionEnds(7, "error");
    const RunResult failed = freshUpdate();
    expectEnding(failed, 11, "Hetzner could not change the A record set (Action failed)");
    EXPECT_EQ(state().find("address="), std::string::npos) << state();

    // One still running when the run's time is up is not yet confirmed: nothing is recorded,
    // no pause, and the next run looks again.
    actionEnds(7, "running");
    const RunResult running = freshUpdate();
    expectEnding(running, 11, "Hetzner has not yet confirmed the change of the A record set");
    EXPECT_EQ(state().find("address="), std::string::npos) << state();
    EXPECT_EQ(state().find("pause=backoff"), std::string::npos) << state();
    actionEnds(7, "success");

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
