// Linode's DNS Manager API.

#include "ServiceFixture.h"

namespace vrex::test {
namespace {

/// The test server plays the Linode API (v4): the domain example.org (id 7) whose records, on
/// two pages, hold an A record of home among another name's, and none for AAAA.
class LinodeApi : public ApiFixture {
protected:
    // Sets up one full exchange for both address families: the domain list gives id 7, the record
    // pages below that id give record 12 for the A change, and a POST creates the AAAA record.
    // Tests then replace single answers of this exchange.
    void SetUp() override
    {
        Presets::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to check for
        // it and stop before it registers answers.
        if (IsSkipped()) {
            return;
        }
        useProvider("linode", "/v4", "ipv6 = on\n");
        domains("{\"data\":[{\"id\":7,\"domain\":\"example.org\",\"type\":\"master\"}],"
                "\"page\":1,\"pages\":1,\"results\":1}");
        // The www record has the right type but the wrong name, so a client that took the first A
        // record would change id 11. "pages" of 2 is what tells the updater to ask for the next
        // page.
        respondAt("/v4/domains/7/records?page=1&page_size=500",
                  json(200, "{\"data\":[{\"id\":11,\"type\":\"A\",\"name\":\"www\",\"target\":"
                            "\"192.0.2.1\",\"ttl_sec\":300}],\"page\":1,\"pages\":2,"
                            "\"results\":2}"),
                  "GET");
        respondAt("/v4/domains/7/records?page=2&page_size=500",
                  json(200, "{\"data\":[{\"id\":12,\"type\":\"A\",\"name\":\"home\",\"target\":"
                            "\"198.51.100.1\",\"ttl_sec\":3600}],\"page\":2,\"pages\":2,"
                            "\"results\":2}"),
                  "GET");
        respondAt("/v4/domains/7/records/12", json(200, "{\"id\":12}"), "PUT");
        respondAt("/v4/domains/7/records", json(200, "{\"id\":13}"), "POST");
    }

    void domains(const std::string& body) { respondAt("/v4/domains", json(200, body), "GET"); }
};

// Seven requests are expected: the domain list, two pages and the PUT for IPv4, then the same two
// pages again and the POST for IPv6. The records are read anew for each family, while the domain
// id is kept.
TEST_F(LinodeApi, ChangesTheRecordFoundOnALaterPageAndCreatesAMissingOne)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "GET /v4/domains", "GET /v4/domains/7/records?page=1&page_size=500",
                  "GET /v4/domains/7/records?page=2&page_size=500", "PUT /v4/domains/7/records/12",
                  "GET /v4/domains/7/records?page=1&page_size=500",
                  "GET /v4/domains/7/records?page=2&page_size=500", "POST /v4/domains/7/records"}));
    const auto all = updates();
    // Stops the test here on a wrong count, as the indexes 0, 3 and 6 used below would otherwise
    // run past the end.
    ASSERT_EQ(all.size(), 7u);
    // The domain is asked for in a header, so the request line stays a plain "GET /v4/domains".
    EXPECT_EQ(all[0].headers.at("x-filter"), "{\"domain\":\"example.org\"}");
    EXPECT_EQ(all[3].body, "{\"target\":\"203.0.113.7\"}") << "the time to live stays";
    EXPECT_EQ(all[6].body,
              "{\"type\":\"AAAA\",\"name\":\"home\",\"target\":\"2001:db8:1::5\",\"ttl_sec\":0}");
    for (const Request& request : all) {
        EXPECT_EQ(request.headers.at("authorization"), "Bearer " + Password);
    }
}

// Each ending is the answer to the domain list, the first request of a run. Refusals give exit
// code 9 and the rate limit gives 11. An empty list comes with HTTP 200 but still counts as a
// refusal, as there is no id to go on with.
TEST_F(LinodeApi, RefusalsPauseAndTheRateLimitBacksOff)
{
    expectEndings(
        "/v4/domains",
        {
            Ending{"a token Linode does not know",
                   json(401, "{\"errors\":[{\"reason\":\"Invalid Token\"}]}"), 9,
                   "Linode refused the personal access token"},
            Ending{"a token without the domains scope",
                   json(403, "{\"errors\":[{\"reason\":\"Unauthorized\"}]}"), 9, "(Unauthorized)"},
            Ending{"no domain of the host",
                   json(200, "{\"data\":[],\"page\":1,\"pages\":1,\"results\":0}"), 9,
                   "Linode has no domain for home.example.org"},
            Ending{"too many requests",
                   httpResponse(429, "{\"errors\":[{\"reason\":\"Too many requests\"}]}",
                                "Content-Type: application/json\r\nRetry-After: 60\r\n"),
                   11, "HTTP 429"},
        });
}

TEST_F(LinodeApi, WhatItHoldsIsReadBackAfterTheChange)
{
    // The PUT is the trigger, and page two then shows both addresses. Page one keeps the answer of
    // SetUp with www alone, so reading back has to follow the pages too.
    changesAfter("PUT /v4/domains/7/records/12", "/v4/domains/7/records?page=2&page_size=500",
                 json(200, "{\"data\":[{\"id\":12,\"type\":\"A\",\"name\":\"home\",\"target\":"
                           "\"203.0.113.7\"},{\"id\":13,\"type\":\"AAAA\",\"name\":\"home\","
                           "\"target\":\"2001:db8:1::5\"}],\"page\":2,\"pages\":2}"));
    verifyOn();
    ASSERT_EQ(freshUpdate().exitCode, 0);
    expectHeld("Linode", {"203.0.113.7", "2001:db8:1::5"});
}

} // namespace
} // namespace vrex::test
