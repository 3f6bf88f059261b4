// Name.com's core API.

#include "ServiceFixture.h"

namespace vrex::test {
namespace {

/// The test server plays Name.com's core API (v4): the domain example.org whose records, on two
/// pages, hold an A record of home among another host's, and none for AAAA.
class NameComApi : public ApiFixture {
protected:
    // Sets up the path of a run: a lookup of the domain by name, two pages of records, then a PUT
    // to the record found or a POST for the one that is missing.
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("namecom", "/v4", "ipv6 = on\n");
        respondAt("/v4/domains/example.org",
                  json(200, "{\"domainName\":\"example.org\",\"locked\":true}"), "GET");
        // Page one names its successor in "nextPage", and page two has no such member, which marks
        // the end of the list. The www record is an A record as well, so type alone does not pick
        // the right one.
        respondAt("/v4/domains/example.org/records?perPage=1000&page=1",
                  json(200, "{\"records\":[{\"id\":11,\"domainName\":\"example.org\",\"host\":"
                            "\"www\",\"fqdn\":\"www.example.org.\",\"type\":\"A\",\"answer\":"
                            "\"192.0.2.1\",\"ttl\":300}],\"nextPage\":2,\"lastPage\":2}"),
                  "GET");
        respondAt("/v4/domains/example.org/records?perPage=1000&page=2",
                  json(200, "{\"records\":[{\"id\":12345,\"domainName\":\"example.org\",\"host\":"
                            "\"home\",\"fqdn\":\"home.example.org.\",\"type\":\"A\",\"answer\":"
                            "\"198.51.100.1\",\"ttl\":3600}],\"lastPage\":2}"),
                  "GET");
        respondAt("/v4/domains/example.org/records/12345", json(200, "{\"id\":12345}"), "PUT");
        respondAt("/v4/domains/example.org/records", json(200, "{\"id\":12346}"), "POST");
    }
};

// Seven requests are expected. After the domain lookup, both pages are read for A and the PUT
// follows as index 3, then both pages are read again for AAAA and the POST follows as index 6.
TEST_F(NameComApi, ChangesTheRecordFoundOnALaterPageAndCreatesAMissingOne)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    const std::string first = "GET /v4/domains/example.org/records?perPage=1000&page=1";
    const std::string second = "GET /v4/domains/example.org/records?perPage=1000&page=2";
    EXPECT_EQ(lines(), (std::vector<std::string>{"GET /v4/domains/example.org", first, second,
                                                 "PUT /v4/domains/example.org/records/12345", first,
                                                 second, "POST /v4/domains/example.org/records"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 7u);
    // The body repeats host and type besides the new address. The 3600 comes from record 12345 on
    // page two, while the new AAAA record below has none to copy and is sent with 300.
    EXPECT_EQ(all[3].body,
              "{\"host\":\"home\",\"type\":\"A\",\"answer\":\"203.0.113.7\",\"ttl\":3600}")
        << "the whole record, its time to live kept";
    EXPECT_EQ(all[6].body,
              "{\"host\":\"home\",\"type\":\"AAAA\",\"answer\":\"2001:db8:1::5\",\"ttl\":300}");
    for (const Request& request : all) {
        EXPECT_EQ(request.headers.at("authorization"), "Basic " + base64("dyn-user:" + Password));
    }
}

// The domain is asked for by name, so one that the account lacks shows up as a 404 and not as an
// entry absent from a list. The 429 answer carries no Retry-After header, and the run must still
// end with 11, as a limit and not as a refusal.
TEST_F(NameComApi, RefusalsPauseAndTheRateLimitBacksOff)
{
    expectEndings(
        "/v4/domains/example.org",
        {
            Ending{"a token Name.com does not take", json(401, "{\"message\":\"Unauthenticated\"}"),
                   9, "Name.com refused the user name or the API token"},
            Ending{"a domain of another account", json(404, "{\"message\":\"Not Found\"}"), 9,
                   "Name.com has no zone for home.example.org"},
            Ending{"more than 20 requests a second",
                   httpResponse(429, "{\"message\":\"Too Many Requests\"}",
                                "Content-Type: application/json\r\n"),
                   11, "HTTP 429"},
        });
}

TEST_F(NameComApi, WhatItHoldsIsReadBackAfterTheChange)
{
    // The PUT for IPv4 sets off the change, after which page two lists both records of home. Page
    // one still answers as in SetUp and points to page two, so the addresses are found only if the
    // reading back goes on to the second page.
    changesAfter("PUT /v4/domains/example.org/records/12345",
                 "/v4/domains/example.org/records?perPage=1000&page=2",
                 json(200, "{\"records\":[{\"id\":12345,\"host\":\"home\",\"type\":\"A\","
                           "\"answer\":\"203.0.113.7\",\"ttl\":3600},{\"id\":12346,\"host\":"
                           "\"home\",\"type\":\"AAAA\",\"answer\":\"2001:db8:1::5\",\"ttl\":300}"
                           "],\"lastPage\":2}"));
    verifyOn();
    ASSERT_EQ(freshUpdate().exitCode, 0);
    expectHeld("Name.com", {"203.0.113.7", "2001:db8:1::5"});
}

} // namespace
} // namespace vrex::test
