// DNSimple's API.

#include "ServiceFixture.h"

namespace vrex::test {
namespace {

/// The test server plays DNSimple's API (v2): an account token of account 1010, the zone
/// example.org with an A record of home (time to live 3600) among another name's, and none for
/// AAAA.
class DnsimpleApi : public ApiFixture {
protected:
    // Prepares the answers in the order in which a run asks for them: the account, the zone, the
    // records of a type, then the write.
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("dnsimple", "/v2", "ipv6 = on\n");
        // The account id 1010 given here becomes part of the later paths. A wrong id would lead to
        // paths that have no prepared answer.
        respondAt("/v2/whoami",
                  json(200, "{\"data\":{\"user\":null,\"account\":{\"id\":1010,\"email\":"
                            "\"owner@example.org\",\"plan_identifier\":\"solo-v2-monthly\"}}}"),
                  "GET");
        respondAt("/v2/1010/zones/example.org",
                  json(200, "{\"data\":{\"id\":1,\"account_id\":1010,\"name\":\"example.org\"}}"),
                  "GET");
        respondAt("/v2/1010/zones/home.example.org",
                  json(404, "{\"message\":\"Zone `home.example.org` not found\"}"), "GET");
        // The first entry, homex, begins with the name searched for. A comparison by prefix would
        // choose id 5; the exact one chooses 64779.
        respondAt("/v2/1010/zones/example.org/records?name=home&type=A",
                  json(200, "{\"data\":[{\"id\":5,\"zone_id\":\"example.org\",\"name\":\"homex\","
                            "\"content\":\"192.0.2.1\",\"ttl\":60,\"type\":\"A\"},{\"id\":64779,"
                            "\"zone_id\":\"example.org\",\"name\":\"home\",\"content\":"
                            "\"198.51.100.1\",\"ttl\":3600,\"type\":\"A\"}],\"pagination\":{"
                            "\"current_page\":1,\"per_page\":30,\"total_entries\":2,"
                            "\"total_pages\":1}}"),
                  "GET");
        // No entries, though total_pages is still 1. The update takes this as a missing record and
        // creates it.
        respondAt("/v2/1010/zones/example.org/records?name=home&type=AAAA",
                  json(200, "{\"data\":[],\"pagination\":{\"current_page\":1,\"per_page\":30,"
                            "\"total_entries\":0,\"total_pages\":1}}"),
                  "GET");
        respondAt("/v2/1010/zones/example.org/records/64779",
                  json(200, "{\"data\":{\"id\":64779,\"content\":\"203.0.113.7\"}}"), "PATCH");
        respondAt("/v2/1010/zones/example.org/records",
                  json(201, "{\"data\":{\"id\":64780,\"type\":\"AAAA\"}}"), "POST");
    }
};

TEST_F(DnsimpleApi, ChangesTheRecordInPlaceAndCreatesAMissingOne)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // One look at the account and one at the zone serve both families. After that A goes from
    // search to PATCH, and AAAA from search to POST.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "GET /v2/whoami", "GET /v2/1010/zones/example.org",
                           "GET /v2/1010/zones/example.org/records?name=home&type=A",
                           "PATCH /v2/1010/zones/example.org/records/64779",
                           "GET /v2/1010/zones/example.org/records?name=home&type=AAAA",
                           "POST /v2/1010/zones/example.org/records"}))
        << "the record of another name is left alone";
    const auto all = updates();
    // Must hold before entries 3 and 5 are read below.
    ASSERT_EQ(all.size(), 6u);
    // The address is all that is sent, so the record's 3600 seconds are left as they are.
    EXPECT_EQ(all[3].body, "{\"content\":\"203.0.113.7\"}") << "the time to live stays";
    // A new record needs the full description: the name relative to the zone, the type, the
    // address and a time to live of 3600.
    EXPECT_EQ(all[5].body,
              "{\"name\":\"home\",\"type\":\"AAAA\",\"content\":\"2001:db8:1::5\",\"ttl\":3600}");
    for (const Request& request : all) {
        EXPECT_EQ(request.headers.at("authorization"), "Bearer " + Password);
    }
    // Nothing changed since the run above, so not even the account is asked again.
    EXPECT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().size(), 6u) << "unchanged: nothing asked";
}

TEST_F(DnsimpleApi, RefusalsPauseAndTheRateLimitBacksOff)
{
    // The path tells which step of a run goes wrong; the other steps keep the good answers of
    // SetUp.
    struct Case {
        const char* what;
        std::string path;
        std::string response;
        int exitCode;
        std::string words;
    };
    // The cases move along the run: the account call twice, then the zone, then the search for the
    // A record. The second one has status 200 and still ends with 9, because the account in it is
    // null and no later path can be built without its id.
    for (const Case& c : {
             Case{"a token DNSimple does not know", "/v2/whoami",
                  json(401, "{\"message\":\"Authentication failed\"}"), 9,
                  "DNSimple refused the access token"},
             Case{"a user token, which names no account", "/v2/whoami",
                  json(200, "{\"data\":{\"user\":{\"id\":1,\"email\":\"u@example.org\"},"
                            "\"account\":null}}"),
                  9, "not an account access token"},
             Case{"no zone of the host in the account", "/v2/1010/zones/example.org",
                  json(404, "{\"message\":\"Zone `example.org` not found\"}"), 9,
                  "DNSimple has no zone for home.example.org"},
             Case{"the hourly limit of requests",
                  "/v2/1010/zones/example.org/records?name=home&type=A",
                  httpResponse(429, "{\"message\":\"Your rate limit has been reached\"}",
                               "Content-Type: application/json\r\nRetry-After: 1800\r\n"
                               "X-RateLimit-Limit: 2400\r\nX-RateLimit-Remaining: 0\r\n"),
                  11, "HTTP 429"},
         }) {
        // Needed because the cases replace different paths. Without it the refused account call of
        // the first case would still be in place, and the zone and record cases would not get as
        // far as their own answer.
        SetUp();
        respondAt(c.path, c.response, "GET");
        const RunResult r = freshUpdate();
        expectEnding(r, c.exitCode, c.words);
        // Exit code 11 belongs to the rate limit case, which must leave a backoff pause in the
        // state. The other three end with 9 and are checked by their message.
        if (c.exitCode == 11) {
            EXPECT_NE(state().find("pause=backoff"), std::string::npos) << c.what << state();
        }
        // A position of 0 from rfind with start 0 means that the line begins with GET. A family is
        // read before it is written, so a last request that is a GET shows that the run stopped at
        // the read.
        EXPECT_EQ(lines().back().rfind("GET ", 0), 0u) << c.what << ": nothing written";
    }
}

TEST_F(DnsimpleApi, WhatItHoldsIsReadBackAfterTheChange)
{
    // The search for A gives the old address until the PATCH is seen and the new one from then on.
    // The read back can succeed only when it asks after the write.
    changesAfter("PATCH /v2/1010/zones/example.org/records/64779",
                 "/v2/1010/zones/example.org/records?name=home&type=A",
                 json(200, "{\"data\":[{\"id\":64779,\"name\":\"home\",\"content\":"
                           "\"203.0.113.7\",\"ttl\":3600,\"type\":\"A\"}]}"));
    // Same for AAAA, whose list is empty before the POST. The id 64780 is the one that the POST
    // answered with.
    changesAfter("POST /v2/1010/zones/example.org/records",
                 "/v2/1010/zones/example.org/records?name=home&type=AAAA",
                 json(200, "{\"data\":[{\"id\":64780,\"name\":\"home\",\"content\":"
                           "\"2001:db8:1::5\",\"ttl\":3600,\"type\":\"AAAA\"}]}"));
    // Turns on the read back, which the other tests of this fixture do without. It has to come
    // before the run.
    verifyOn();
    ASSERT_EQ(freshUpdate().exitCode, 0);
    expectHeld("DNSimple", {"203.0.113.7", "2001:db8:1::5"});
}

} // namespace
} // namespace vrex::test
