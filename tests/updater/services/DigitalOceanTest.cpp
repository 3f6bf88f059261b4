// DigitalOcean's API.

#include "ServiceFixture.h"

namespace vrex::test {
namespace {

/// The test server plays DigitalOcean's API (v2): the domain example.org with an A record of
/// home, and a search that answers with another name's record too.
class DigitalOceanApi : public ApiFixture {
protected:
    // Lets the base preparation run first. A skip raised there does not end this body by itself,
    // so the flag is asked and the method returns before it sets up a provider on a fixture that
    // is not ready. The answers that follow are defaults, and a test replaces the ones it wants
    // different.
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        // With ipv6 on, the update handles two families, A and then AAAA. A test that calls
        // useProvider again without that line gets the A calls alone.
        useProvider("digitalocean", "/v2", "ipv6 = on\n");
        respondAt("/v2/domains/example.org", json(200, "{\"domain\":{\"name\":\"example.org\"}}"),
                  "GET");
        // The foreign record www (id 11) comes first on purpose. Code that took the first entry of
        // the list would patch 11, while the one to change is home, id 3352896.
        respondAt("/v2/domains/example.org/records?type=A&name=home.example.org",
                  json(200, "{\"domain_records\":[{\"id\":11,\"type\":\"A\",\"name\":"
                            "\"www\",\"data\":\"192.0.2.1\",\"ttl\":60},{\"id\":3352896,"
                            "\"type\":\"A\",\"name\":\"home\",\"data\":\"198.51.100.1\","
                            "\"ttl\":1800}],\"meta\":{\"total\":2}}"),
                  "GET");
        // An empty list with status 200 is how a missing record looks here. It leads to the POST,
        // not to an error.
        respondAt("/v2/domains/example.org/records?type=AAAA&name=home.example.org",
                  json(200, "{\"domain_records\":[],\"meta\":{\"total\":0}}"), "GET");
        respondAt("/v2/domains/example.org/records/3352896",
                  json(200, "{\"domain_record\":{\"id\":3352896}}"), "PATCH");
        respondAt("/v2/domains/example.org/records", json(201, "{\"domain_record\":{\"id\":7}}"),
                  "POST");
    }
};

TEST_F(DigitalOceanApi, ChangesTheRecordInPlaceAndCreatesAMissingOne)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // The domain is looked up once. Then each family is finished before the next begins: a search
    // by type and full host name, then the write. A has a record and gets PATCH with its id, AAAA
    // has none and gets POST.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "GET /v2/domains/example.org",
                           "GET /v2/domains/example.org/records?type=A&name=home.example.org",
                           "PATCH /v2/domains/example.org/records/3352896",
                           "GET /v2/domains/example.org/records?type=AAAA&name=home.example.org",
                           "POST /v2/domains/example.org/records"}))
        << "the record of another name is left alone";
    const auto all = updates();
    // Stops the test on a wrong count, because the checks below index entries 2 and 4.
    ASSERT_EQ(all.size(), 5u);
    // The body carries no ttl, so the record's 1800 seconds are not touched.
    EXPECT_EQ(all[2].body, "{\"type\":\"A\",\"data\":\"203.0.113.7\"}")
        << "the time to live stays as it is";
    // A created record has no time to live to keep, so the body must name one, here 30. The name
    // is sent relative to the domain: home, not home.example.org.
    EXPECT_EQ(all[4].body,
              "{\"type\":\"AAAA\",\"name\":\"home\",\"data\":\"2001:db8:1::5\",\"ttl\":30}");
    for (const Request& request : all) {
        EXPECT_EQ(request.headers.at("authorization"), "Bearer " + Password);
    }
    // A plain update, unlike freshUpdate, goes by what the run before it stored. Both addresses
    // are unchanged, so the log stays at five requests.
    EXPECT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().size(), 5u) << "unchanged: nothing asked";
}

TEST_F(DigitalOceanApi, WhatItHoldsIsReadBackAfterTheChange)
{
    // DigitalOcean as it is: a record changed or created is listed so afterwards.
    changesAfter("PATCH ", "/v2/domains/example.org/records?type=A&name=home.example.org",
                 json(200, "{\"domain_records\":[{\"id\":11,\"type\":\"A\",\"name\":"
                           "\"www\",\"data\":\"192.0.2.1\"},{\"id\":3352896,\"type\":\"A\","
                           "\"name\":\"home\",\"data\":\"203.0.113.7\"}]}"));
    // The AAAA list is empty until the POST and holds record 7 after it. A read back that ran
    // before the write would therefore find nothing.
    changesAfter("POST ", "/v2/domains/example.org/records?type=AAAA&name=home.example.org",
                 json(200, "{\"domain_records\":[{\"id\":7,\"type\":\"AAAA\",\"name\":"
                           "\"home\",\"data\":\"2001:db8:1::5\"}]}"));
    verifyOn();
    const RunResult r = freshUpdate();
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    expectHeld("DigitalOcean", {"203.0.113.7", "2001:db8:1::5"});
    // Five calls for the update plus two for each of the two families: 5 + 2 * 2 = 9.
    EXPECT_EQ(updates().size(), 9u) << "the update's five calls and two for each read";
}

TEST_F(DigitalOceanApi, TheOtherRecordsOfTheTypeAreDeleted)
{
    // Two records of home: 5 holds the old address, 6 already holds the current one. The update
    // has to pick 6 by its address, not by its place in the list. No PATCH is needed then, and 5
    // is what remains to delete.
    respondAt("/v2/domains/example.org/records?type=A&name=home.example.org",
              json(200, "{\"domain_records\":[{\"id\":5,\"type\":\"A\",\"name\":\"home\","
                        "\"data\":\"198.51.100.1\"},{\"id\":6,\"type\":\"A\",\"name\":"
                        "\"home\",\"data\":\"203.0.113.7\"}]}"),
              "GET");
    respondAt("/v2/domains/example.org/records/5", httpResponse(204, ""), "DELETE");
    // Sets the provider again without ipv6, so the expected calls below end after the A record.
    useProvider("digitalocean", "/v2");
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "GET /v2/domains/example.org",
                           "GET /v2/domains/example.org/records?type=A&name=home.example.org",
                           "DELETE /v2/domains/example.org/records/5"}))
        << "the record that holds the address is kept, the old one goes";

    // A failed deletion is a failure: the old address would stay published.
    respondAt("/v2/domains/example.org/records/5", json(500, "{}"), "DELETE");
    // The right address is already published by record 6, yet the run ends with 10, the same code
    // as for trouble at the domain lookup.
    EXPECT_EQ(freshUpdate().exitCode, 10);
}

TEST_F(DigitalOceanApi, RefusalsAreExplainedAndTroublePauses)
{
    struct Case {
        std::string response;
        int exitCode;
        std::string words;
    };
    // The answers fall into three exit codes: 401, 403 and 404 give 9, a 500 gives 10 and a 429
    // gives 11. For the 404 the message names the whole host, although the domain was what the
    // request asked for.
    for (const Case& c : {
             Case{json(401, "{\"id\":\"Unauthorized\",\"message\":\"Unable to authenticate "
                            "you\"}"),
                  9, "DigitalOcean refused the access token"},
             Case{json(403, "{\"id\":\"forbidden\",\"message\":\"You do not have access for "
                            "the attempted action.\"}"),
                  9, "(You do not have access for the attempted action.)"},
             Case{json(404, "{\"id\":\"not_found\",\"message\":\"The resource you were "
                            "accessing could not be found.\"}"),
                  9, "DigitalOcean has no zone for home.example.org"},
             Case{json(500, "{}"), 10, "trouble"},
             Case{httpResponse(429, "{\"id\":\"too_many_requests\"}", "Retry-After: 60\r\n"), 11,
                  "did not find the domain (HTTP 429)"},
         }) {
        // Replaces the answer to the first request of a run, so the record calls are not reached
        // and their defaults do not matter. One fixture serves all five cases for that reason.
        respondAt("/v2/domains/example.org", c.response, "GET");
        const RunResult r = freshUpdate();
        expectEnding(r, c.exitCode, c.words);
    }
}

} // namespace
} // namespace vrex::test
