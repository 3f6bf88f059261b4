// Gandi LiveDNS.

#include "ServiceFixture.h"

#include <ctime>
#include <regex>

namespace vrex::test {
namespace {

/// The test server plays Gandi's LiveDNS API (v5): the domain example.org, and the A record of
/// home with a time to live of 1800 seconds.
class GandiApi : public ApiFixture {
protected:
    // Sets up both ways a record set can begin: A exists with 1800 seconds, AAAA does not exist.
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("gandi", "/v5/livedns", "ipv6 = on\n");
        respondAt("/v5/livedns/domains/example.org", json(200, "{\"fqdn\":\"example.org\"}"),
                  "GET");
        respondAt("/v5/livedns/domains/example.org/records/home/A",
                  json(200, "{\"rrset_name\":\"home\",\"rrset_type\":\"A\",\"rrset_ttl\":1800,"
                            "\"rrset_values\":[\"198.51.100.1\"]}"),
                  "GET");
        // Here a missing record set is a 404, not an empty list. The update must tell it from a
        // real failure and go on to create the set.
        respondAt("/v5/livedns/domains/example.org/records/home/AAAA",
                  json(404, "{\"code\":404,\"message\":\"Record not found\"}"), "GET");
        // The path stops at the slash, so this one answer serves the PUT for A as well as the one
        // for AAAA.
        respondAt("/v5/livedns/domains/example.org/records/home/",
                  json(201, "{\"message\":\"DNS Record Created\"}"), "PUT");
    }
};

TEST_F(GandiApi, WhatItHoldsIsReadBackAfterTheChange)
{
    // The text of this request is also the beginning of the AAAA one. That does no harm, as A is
    // written first and its answer has changed by then.
    changesAfter("PUT /v5/livedns/domains/example.org/records/home/A",
                 "/v5/livedns/domains/example.org/records/home/A",
                 json(200, "{\"rrset_name\":\"home\",\"rrset_type\":\"A\",\"rrset_ttl\":1800,"
                           "\"rrset_values\":[\"203.0.113.7\"]}"));
    // Before the PUT this path gives 404, so the read back depends on the write having happened.
    changesAfter("PUT /v5/livedns/domains/example.org/records/home/AAAA",
                 "/v5/livedns/domains/example.org/records/home/AAAA",
                 json(200, "{\"rrset_name\":\"home\",\"rrset_type\":\"AAAA\",\"rrset_ttl\":300,"
                           "\"rrset_values\":[\"2001:db8:1::5\"]}"));
    verifyOn();
    ASSERT_EQ(freshUpdate().exitCode, 0);
    expectHeld("Gandi LiveDNS", {"203.0.113.7", "2001:db8:1::5"});
}

TEST_F(GandiApi, WritesEachRecordSetKeepingItsTimeToLiveAndCreatesAMissingOne)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // PUT is used both to change and to create. The GET before it supplies the time to live that
    // the PUT has to send along.
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"GET /v5/livedns/domains/example.org",
                                        "GET /v5/livedns/domains/example.org/records/home/A",
                                        "PUT /v5/livedns/domains/example.org/records/home/A",
                                        "GET /v5/livedns/domains/example.org/records/home/AAAA",
                                        "PUT /v5/livedns/domains/example.org/records/home/AAAA"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 5u);
    // A PUT replaces the whole set, so the 1800 seconds just read are sent back with the new
    // address.
    EXPECT_EQ(all[2].body, "{\"rrset_values\":[\"203.0.113.7\"],\"rrset_ttl\":1800}")
        << "the record's time to live is kept";
    EXPECT_EQ(all[4].body, "{\"rrset_values\":[\"2001:db8:1::5\"],\"rrset_ttl\":300}")
        << "a new record set gets Gandi's shortest time to live";
    for (const Request& request : all) {
        EXPECT_EQ(request.headers.at("authorization"), "Bearer " + Password);
    }
    EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos) << state();
    // Both addresses match the stored ones, so the count below stays at five.
    EXPECT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().size(), 5u) << "unchanged: nothing asked";

    // The record set already holds the address: nothing is written.
    respondAt("/v5/livedns/domains/example.org/records/home/A",
              json(200, "{\"rrset_ttl\":1800,\"rrset_values\":[\"203.0.113.7\"]}"), "GET");
    // Drops ipv6 and names the zone in the settings. The domain is still looked up, then the A set
    // is read, and the run ends there because the address is already in it.
    useProvider("gandi", "/v5/livedns", "zone = example.org\n");
    ASSERT_EQ(freshUpdate().exitCode, 0);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"GET /v5/livedns/domains/example.org",
                                        "GET /v5/livedns/domains/example.org/records/home/A"}));
}

TEST_F(GandiApi, RefusalsAreExplainedAndTroublePauses)
{
    // The state text is the pause that the run must leave behind, besides its exit code and
    // message.
    struct Case {
        std::string response;
        int exitCode;
        std::string words;
        std::string state;
    };
    // Exit code and pause go together: 9 with fatal, 10 with trouble, 11 with backoff. The 429 has
    // a body that is not JSON, so its message consists of the status alone.
    for (const Case& c : {
             Case{json(401, "{\"message\":\"The server could not verify that you authorized\"}"), 9,
                  "Gandi refused the personal access token", "pause=fatal"},
             Case{json(403, "{\"message\":\"Access was denied to this resource.\"}"), 9,
                  "(Access was denied to this resource.)", "pause=fatal"},
             Case{json(404, "{\"message\":\"Domain not found\"}"), 9,
                  "Gandi has no zone for home.example.org", "pause=fatal"},
             Case{json(500, "{}"), 10, "trouble", "pause=trouble"},
             Case{httpResponse(429, "slow down", "Retry-After: 120\r\n"), 11,
                  "did not find the domain (HTTP 429)", "pause=backoff"},
         }) {
        respondAt("/v5/livedns/domains/example.org", c.response, "GET");
        const RunResult r = freshUpdate();
        expectEnding(r, c.exitCode, c.words);
        EXPECT_NE(state().find(c.state), std::string::npos) << c.words << ": " << state();
    }
    // A record that cannot be read is not written blindly.
    respondAt("/v5/livedns/domains/example.org", json(200, "{}"), "GET");
    // A 500 does not say whether the set exists or what its time to live is. Were it treated like
    // the 404, the PUT would overwrite an existing set with the 300 seconds of a new one.
    respondAt("/v5/livedns/domains/example.org/records/home/A", json(500, "{}"), "GET");
    EXPECT_EQ(freshUpdate().exitCode, 10);
    EXPECT_EQ(lines().size(), 2u) << "nothing written after a failed read";
    // Makes the A set a missing one for the rest of this test, so the later runs get past the read
    // and reach the PUT.
    respondAt("/v5/livedns/domains/example.org/records/home/A",
              json(404, "{\"code\":404,\"message\":\"Record not found\"}"), "GET");

    // A service in trouble that says how long to wait is left alone that long (up to a day).
    respondAt("/v5/livedns/domains/example.org", httpResponse(503, "down", "Retry-After: 7200\r\n"),
              "GET");
    // Taken before the run, so the end of the pause cannot lie earlier than this time plus 7200,
    // however long the run takes.
    const auto before = std::time(nullptr);
    // 7200 seconds are 120 minutes. With Retry-After the 503 ends with 11, where the 500 without
    // it ended with 10.
    expectEnding(freshUpdate(), 11, "No request for 120 minutes");
    std::smatch until;
    // The match refers to positions inside this string, so it needs a named copy that lives as
    // long as until does.
    const std::string text = state();
    // Has to hold before until[1], the digits, is converted to a number.
    ASSERT_TRUE(std::regex_search(text, until, std::regex("until=([0-9]+)"))) << text;
    EXPECT_GE(std::stoll(until[1]), before + 7200);
    respondAt("/v5/livedns/domains/example.org", json(200, "{}"), "GET");

    // A record that cannot be written is no success.
    respondAt("/v5/livedns/domains/example.org", json(200, "{}"), "GET");
    // Replaces the shared PUT answer. The domain and the read are fine now, so the failure comes
    // from the write.
    respondAt("/v5/livedns/domains/example.org/records/home/",
              json(400, "{\"message\":\"Validation error\"}"), "PUT");
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 11) << r.errors;
    // The message names the record type, the status and then the service's own words.
    EXPECT_NE(r.errors.find("Gandi did not write the A record set (HTTP 400) (Validation error)"),
              std::string::npos)
        << r.errors;

    // The A record set written stays registered when the AAAA one is refused after it.
    respondAt("/v5/livedns/domains/example.org/records/home/A",
              json(201, "{\"message\":\"DNS Record Created\"}"), "PUT");
    // The two full paths give A and AAAA different answers, in place of the shared one that ends
    // in a slash. A is written with 201, then AAAA is refused.
    respondAt("/v5/livedns/domains/example.org/records/home/AAAA",
              json(403, "{\"message\":\"Access was denied to this resource.\"}"), "PUT");
    // The refusal of the second family decides the exit code, although the first was written.
    expectEnding(freshUpdate(), 9, "(Access was denied to this resource.)");
    EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos) << state();
    // Without an entry for the refused address, a later run can still see that it is not
    // registered.
    EXPECT_EQ(state().find("address6="), std::string::npos) << state();
}

} // namespace
} // namespace vrex::test
