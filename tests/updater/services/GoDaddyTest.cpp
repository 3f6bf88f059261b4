// GoDaddy's API.

#include "ServiceFixture.h"

#include <tuple>

namespace vrex::test {
namespace {

/// The test server plays GoDaddy's Domains API (v1): the domain example.org with an A record of
/// home whose time to live is 3600 seconds.
class GoDaddyApi : public ApiFixture {
protected:
    // Gives home an A record and no AAAA record, so that one run covers a replacement and a
    // creation.
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The base path is empty, so the /v1 in the requests comes from the updater itself.
        useProvider("godaddy", "", "ipv6 = on\n");
        respondAt("/v1/domains/example.org", json(200, "{\"domain\":\"example.org\"}"), "GET");
        respondAt("/v1/domains/example.org/records/A/home",
                  json(200, "[{\"data\":\"198.51.100.1\",\"name\":\"home\",\"ttl\":3600,"
                            "\"type\":\"A\"}]"),
                  "GET");
        // An empty array with status 200 stands for a missing record.
        respondAt("/v1/domains/example.org/records/AAAA/home", json(200, "[]"), "GET");
        // One answer for the PUTs of both types, whose paths continue after this slash. Its body
        // is empty, so success has to be read from the status.
        respondAt("/v1/domains/example.org/records/", json(200, ""), "PUT");
    }
};

TEST_F(GoDaddyApi, WhatItHoldsIsReadBackAfterTheChange)
{
    changesAfter("PUT /v1/domains/example.org/records/A/home",
                 "/v1/domains/example.org/records/A/home",
                 json(200, "[{\"data\":\"203.0.113.7\",\"name\":\"home\",\"ttl\":3600,"
                           "\"type\":\"A\"}]"));
    // The 600 seconds are what the update sends for a new record.
    changesAfter("PUT /v1/domains/example.org/records/AAAA/home",
                 "/v1/domains/example.org/records/AAAA/home",
                 json(200, "[{\"data\":\"2001:db8:1::5\",\"name\":\"home\",\"ttl\":600,"
                           "\"type\":\"AAAA\"}]"));
    verifyOn();
    ASSERT_EQ(freshUpdate().exitCode, 0);
    expectHeld("GoDaddy", {"203.0.113.7", "2001:db8:1::5"});
}

TEST_F(GoDaddyApi, ReplacesEachRecordKeepingItsTimeToLive)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // As type and name are in the path, the same PUT replaces the A record and creates the AAAA
    // one.
    EXPECT_EQ(lines(), (std::vector<std::string>{"GET /v1/domains/example.org",
                                                 "GET /v1/domains/example.org/records/A/home",
                                                 "PUT /v1/domains/example.org/records/A/home",
                                                 "GET /v1/domains/example.org/records/AAAA/home",
                                                 "PUT /v1/domains/example.org/records/AAAA/home"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 5u);
    // The 3600 seconds read from the old record are sent back. The AAAA record below had none to
    // keep and gets 600.
    EXPECT_EQ(all[2].body, "[{\"data\":\"203.0.113.7\",\"ttl\":3600}]");
    EXPECT_EQ(all[4].body, "[{\"data\":\"2001:db8:1::5\",\"ttl\":600}]");
    // The user name and the password travel together, joined by a colon, after the scheme sso-key.
    EXPECT_EQ(all[0].headers.at("authorization"), "sso-key dyn-user:" + Password);

    // GoDaddy refuses a time to live below 600 seconds: such a record gets 600.
    respondAt("/v1/domains/example.org/records/A/home",
              json(200, "[{\"data\":\"198.51.100.1\",\"name\":\"home\",\"ttl\":300,"
                        "\"type\":\"A\"}]"),
              "GET");
    ASSERT_EQ(freshUpdate().exitCode, 0);
    // The 300 seconds read are raised to 600, while the 3600 above stayed. Entry 2 is the PUT,
    // after the domain and the A record were read.
    EXPECT_EQ(updates()[2].body, "[{\"data\":\"203.0.113.7\",\"ttl\":600}]");

    // The first element names the tuple type in full, because the loop takes the type of the list
    // from it. The others can then be plain braces. For the 403 the message explains which
    // accounts may use the API, as GoDaddy's own words do not say it.
    for (const auto& [response, code, words] : {
             std::tuple<std::string, int, std::string>{
                 json(403, "{\"code\":\"ACCESS_DENIED\",\"message\":\"Authenticated user is "
                           "not allowed access\"}"),
                 9, "needs 10 or more domains or a Discount Domain Club plan"},
             {json(401, "{\"code\":\"UNABLE_TO_AUTHENTICATE\",\"message\":\"Unauthorized\"}"), 9,
              "GoDaddy refused the API key or its secret (Unauthorized)"},
             {json(404, "{\"code\":\"NOT_FOUND\"}"), 9, "GoDaddy has no zone for"},
             {httpResponse(429, "{\"code\":\"TOO_MANY_REQUESTS\"}", "Retry-After: 30\r\n"), 11,
              "did not find the domain (HTTP 429)"},
         }) {
        // The domain is the first thing a run asks for, so a refusal there ends it before a record
        // is read or written.
        respondAt("/v1/domains/example.org", response, "GET");
        const RunResult refused = freshUpdate();
        expectEnding(refused, code, words);
    }
}

} // namespace
} // namespace vrex::test
