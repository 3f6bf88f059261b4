// Mythic Beasts' DNS API (v2).

#include "ServiceFixture.h"

namespace vrex::test {
namespace {

/// The test server plays Mythic Beasts' DNS API: the zones the key may use, example.org among
/// them; home holds two A records and no AAAA record.
class MythicBeastsApi : public ApiFixture {
protected:
    // Sets up a zone list and, for each record type, a GET and a PUT on the same path. No ids are
    // involved: zone, host and type in the path name the set of records.
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("mythicbeasts", "/dns/v2", "ipv6 = on\n");
        // Zones are bare strings, and the one that fits stands second, so the updater must compare
        // names instead of taking the first entry.
        respondAt("/dns/v2/zones", json(200, "{\"zones\":[\"other.example\",\"example.org\"]}"),
                  "GET");
        // Two A records for one host show whether the change replaces the whole set. Both have 600
        // as their time to live, so the value kept does not depend on which one is read.
        respondAt("/dns/v2/zones/example.org/records/home/A",
                  json(200, "{\"records\":[{\"data\":\"198.51.100.1\",\"host\":\"home\",\"ttl\":"
                            "600,\"type\":\"A\"},{\"data\":\"198.51.100.2\",\"host\":\"home\","
                            "\"ttl\":600,\"type\":\"A\"}]}"),
                  "GET");
        respondAt("/dns/v2/zones/example.org/records/home/AAAA", json(200, "{\"records\":[]}"),
                  "GET");
        for (const char* type : {"A", "AAAA"}) {
            respondAt("/dns/v2/zones/example.org/records/home/" + std::string(type),
                      json(200, "{\"message\":\"1 records added\",\"records_added\":1}"), "PUT");
        }
    }
};

// The expected order is the zone list once, then a GET and a PUT for A, then a GET and a PUT for
// AAAA. The GET comes before its PUT because the time to live sent is taken from what is there.
TEST_F(MythicBeastsApi, ReplacesTheHostsRecordsOfEachTypeWithTheAddress)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "GET /dns/v2/zones", "GET /dns/v2/zones/example.org/records/home/A",
                           "PUT /dns/v2/zones/example.org/records/home/A",
                           "GET /dns/v2/zones/example.org/records/home/AAAA",
                           "PUT /dns/v2/zones/example.org/records/home/AAAA"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[2].body, "{\"records\":[{\"host\":\"home\",\"ttl\":600,\"type\":\"A\",\"data\":"
                           "\"203.0.113.7\"}]}")
        << "one record in place of both, the time to live kept";
    // With an empty list there is no time to live to keep, so the new record gets 300 where the A
    // record kept 600.
    EXPECT_EQ(all[4].body, "{\"records\":[{\"host\":\"home\",\"ttl\":300,\"type\":\"AAAA\","
                           "\"data\":\"2001:db8:1::5\"}]}");
    for (const Request& request : all) {
        EXPECT_EQ(request.headers.at("authorization"), "Basic " + base64("dyn-user:" + Password));
    }
    EXPECT_NE(state().find("address6=2001:db8:1::5"), std::string::npos) << state();
}

// When the host equals the zone, no label is left over, and "@" takes its place both in the path
// and in the "host" member of the body.
TEST_F(MythicBeastsApi, TheZoneItselfIsTheAtSign)
{
    respondAt("/dns/v2/zones/example.org/records/@/A", json(200, "{\"records\":[]}"), "GET");
    respondAt("/dns/v2/zones/example.org/records/@/A", json(200, "{\"records_added\":1}"), "PUT");
    // Choosing the provider again without "ipv6 = on" leaves IPv4 alone, so the last request is
    // the PUT of the A record.
    useProvider("mythicbeasts", "/dns/v2");
    const RunResult r = freshUpdate("example.org");
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines().back(), "PUT /dns/v2/zones/example.org/records/@/A");
    EXPECT_EQ(
        updates().back().body,
        "{\"records\":[{\"host\":\"@\",\"ttl\":300,\"type\":\"A\",\"data\":\"203.0.113.7\"}]}");
}

// The first three endings answer the zone list, so those runs fail before a record is read. The
// last part lets the run get as far as the write.
TEST_F(MythicBeastsApi, RefusalsPauseAndItsTroubleWaits)
{
    expectEndings(
        "/dns/v2/zones",
        {
            Ending{"a key Mythic Beasts does not take",
                   json(401, "{\"error\":\"Authentication failed\"}"), 9,
                   "Mythic Beasts refused the API key, or it has no access to the "
                   "host's records (Authentication failed)"},
            Ending{"no zone of the host the key may use",
                   json(200, "{\"zones\":[\"other.example\"]}"), 9,
                   "Mythic Beasts has no zone for home.example.org"},
            Ending{"its trouble", httpResponse(503, "", "Retry-After: 120\r\n"), 11, "HTTP 503"},
        });
    // A key that may read the records but not write them.
    SetUp();
    // With the other answers back as SetUp gives them, the zone and the records can be read and
    // the PUT alone fails. The refusal must then leave no address in the state.
    respondAt("/dns/v2/zones/example.org/records/home/A",
              json(403, "{\"error\":\"Permission denied\"}"), "PUT");
    expectEnding(freshUpdate(), 9, "(Permission denied)");
    EXPECT_EQ(state().find("address="), std::string::npos) << state();
}

TEST_F(MythicBeastsApi, WhatItHoldsIsReadBackAfterTheChange)
{
    // Each type has a path of its own, so two changes are needed, each set off by the PUT to that
    // same path. The reading back therefore has to ask for both types to find both addresses.
    changesAfter("PUT /dns/v2/zones/example.org/records/home/A",
                 "/dns/v2/zones/example.org/records/home/A",
                 json(200, "{\"records\":[{\"data\":\"203.0.113.7\",\"host\":\"home\",\"ttl\":600,"
                           "\"type\":\"A\"}]}"));
    changesAfter("PUT /dns/v2/zones/example.org/records/home/AAAA",
                 "/dns/v2/zones/example.org/records/home/AAAA",
                 json(200, "{\"records\":[{\"data\":\"2001:db8:1::5\",\"host\":\"home\",\"ttl\":"
                           "300,\"type\":\"AAAA\"}]}"));
    verifyOn();
    ASSERT_EQ(freshUpdate().exitCode, 0);
    expectHeld("Mythic Beasts", {"203.0.113.7", "2001:db8:1::5"});
}

} // namespace
} // namespace vrex::test
