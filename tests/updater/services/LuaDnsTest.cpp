// LuaDNS's REST API.

#include "ServiceFixture.h"

namespace vrex::test {
namespace {

/// The test server plays LuaDNS's REST API (v1): the zones of the account, example.org among
/// them, whose records hold an A record of home among another name's, and none for AAAA.
class LuaDnsApi : public ApiFixture {
protected:
    // Sets up the path of a run: the zone list gives id 5, the records of that zone give id 101
    // for the PUT, and the lack of an AAAA record leads to the POST.
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("luadns", "/v1", "ipv6 = on\n");
        // The zone of another name comes first, so the id must be chosen by name. The null
        // "records" member offers nothing to use, which leaves the separate records request as the
        // source.
        respondAt("/v1/zones",
                  json(200, "[{\"id\":3,\"name\":\"other.example\"},{\"id\":5,\"name\":"
                            "\"example.org\",\"records\":null}]"),
                  "GET");
        // Names here end in a dot, so the host home.example.org has to match "home.example.org.",
        // and the bodies sent back carry the dot as well.
        respondAt("/v1/zones/5/records",
                  json(200, "[{\"id\":100,\"name\":\"www.example.org.\",\"type\":\"A\","
                            "\"content\":\"192.0.2.1\",\"ttl\":300,\"zone_id\":5},{\"id\":101,"
                            "\"name\":\"home.example.org.\",\"type\":\"A\",\"content\":"
                            "\"198.51.100.1\",\"ttl\":3600,\"zone_id\":5}]"),
                  "GET");
        respondAt("/v1/zones/5/records/101", json(200, "{\"id\":101}"), "PUT");
        // The records path serves both the GET of the list and this POST, so the method is what
        // keeps the two answers apart.
        respondAt("/v1/zones/5/records", json(200, "{\"id\":102}"), "POST");
    }
};

TEST_F(LuaDnsApi, ChangesTheRecordInPlaceAndCreatesAMissingOne)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"GET /v1/zones", "GET /v1/zones/5/records",
                                        "PUT /v1/zones/5/records/101", "GET /v1/zones/5/records",
                                        "POST /v1/zones/5/records"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 5u);
    // The PUT sends name and type along with the address. Its 3600 comes from the record listed
    // for home, not from www with 300.
    EXPECT_EQ(all[2].body, "{\"name\":\"home.example.org.\",\"type\":\"A\",\"content\":"
                           "\"203.0.113.7\",\"ttl\":3600}")
        << "the whole record, its time to live kept";
    EXPECT_EQ(all[4].body, "{\"name\":\"home.example.org.\",\"type\":\"AAAA\",\"content\":"
                           "\"2001:db8:1::5\",\"ttl\":300}");
    for (const Request& request : all) {
        EXPECT_EQ(request.headers.at("authorization"), "Basic " + base64("dyn-user:" + Password));
        EXPECT_EQ(request.headers.at("accept"), "application/json");
    }
}

// IPv4 is written by a PUT that succeeds, then the POST for IPv6 is refused. The run as a whole
// ends with 9, but the state must still show the half that was done.
TEST_F(LuaDnsApi, TheAddressWrittenStaysRegisteredWhenTheNextFamilyFails)
{
    respondAt("/v1/zones/5/records", json(403, "{\"message\":\"Forbidden\"}"), "POST");
    expectEnding(freshUpdate(), 9, "(Forbidden)");
    EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos) << state();
    // The two searches cannot be mistaken for each other: "address=" does not occur within
    // "address6=", because the digit stands before the equals sign.
    EXPECT_EQ(state().find("address6="), std::string::npos) << state();
}

// The first answer is plain text rather than JSON, so the refusal has to be recognised without a
// message to read from the body. The zone list in the second case is well formed and differs from
// that of SetUp by lacking example.org.
TEST_F(LuaDnsApi, RefusalsPauseAndTheRateLimitBacksOff)
{
    expectEndings(
        "/v1/zones",
        {
            Ending{"an API key LuaDNS does not take", httpResponse(401, "Unauthorized\n"), 9,
                   "LuaDNS refused the e-mail address or the API key"},
            Ending{"no zone of the host", json(200, "[{\"id\":3,\"name\":\"other.example\"}]"), 9,
                   "LuaDNS has no zone for home.example.org"},
            Ending{"more requests than the limit allows",
                   httpResponse(429, "{\"message\":\"Too many requests\"}",
                                "Content-Type: application/json\r\nRetry-After: 300\r\n"),
                   11, "HTTP 429"},
        });
}

TEST_F(LuaDnsApi, WhatItHoldsIsReadBackAfterTheChange)
{
    // The POST is the trigger here because it is the last write of the run. Until then the list
    // shows no AAAA record, so the updater does create one, and the new list with both addresses
    // is what it reads back afterwards.
    changesAfter("POST /v1/zones/5/records", "/v1/zones/5/records",
                 json(200, "[{\"id\":101,\"name\":\"home.example.org.\",\"type\":\"A\","
                           "\"content\":\"203.0.113.7\",\"ttl\":3600},{\"id\":102,\"name\":"
                           "\"home.example.org.\",\"type\":\"AAAA\",\"content\":"
                           "\"2001:db8:1::5\",\"ttl\":300}]"));
    verifyOn();
    ASSERT_EQ(freshUpdate().exitCode, 0);
    expectHeld("LuaDNS", {"203.0.113.7", "2001:db8:1::5"});
}

} // namespace
} // namespace vrex::test
