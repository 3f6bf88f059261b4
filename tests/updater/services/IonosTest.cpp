// IONOS's DNS API.

#include "ServiceFixture.h"

#include <tuple>

namespace vrex::test {
namespace {

/// The test server plays IONOS's DNS API: two zones, an A record of home (time to live 600)
/// among other records, and none for AAAA.
class IonosApi : public ApiFixture {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("ionos", "", "ipv6 = on\n");
        respondAt("/v1/zones",
                  json(200, "[{\"name\":\"other.example\",\"id\":\"z-0\",\"type\":\"NATIVE\"},"
                            "{\"name\":\"example.org\",\"id\":\"z-1\",\"type\":\"NATIVE\"}]"),
                  "GET");
        respondAt("/v1/zones/z-1?suffix=home.example.org&recordType=A",
                  json(200, "{\"id\":\"z-1\",\"records\":[{\"name\":\"www.example.org\","
                            "\"type\":\"A\",\"content\":\"192.0.2.1\",\"ttl\":60,\"id\":"
                            "\"r-9\"},{\"name\":\"home.example.org\",\"type\":\"A\","
                            "\"content\":\"198.51.100.1\",\"ttl\":600,\"id\":\"r-1\"}]}"),
                  "GET");
        respondAt("/v1/zones/z-1?suffix=home.example.org&recordType=AAAA",
                  json(200, "{\"id\":\"z-1\",\"records\":[]}"), "GET");
        respondAt("/v1/zones/z-1/records/r-1", json(200, "{}"), "PUT");
        respondAt("/v1/zones/z-1/records", json(201, "[{\"id\":\"r-2\"}]"), "POST");
    }
};

TEST_F(IonosApi, WhatItHoldsIsReadBackAfterTheChange)
{
    changesAfter("PUT /v1/zones/z-1/records/r-1",
                 "/v1/zones/z-1?suffix=home.example.org&recordType=A",
                 json(200, "{\"id\":\"z-1\",\"records\":[{\"name\":\"home.example.org\","
                           "\"type\":\"A\",\"content\":\"203.0.113.7\",\"id\":\"r-1\"}]}"));
    changesAfter("POST /v1/zones/z-1/records",
                 "/v1/zones/z-1?suffix=home.example.org&recordType=AAAA",
                 json(200, "{\"id\":\"z-1\",\"records\":[{\"name\":\"home.example.org\","
                           "\"type\":\"AAAA\",\"content\":\"2001:db8:1::5\",\"id\":"
                           "\"r-2\"}]}"));
    verifyOn();
    ASSERT_EQ(freshUpdate().exitCode, 0);
    expectHeld("IONOS", {"203.0.113.7", "2001:db8:1::5"});
}

TEST_F(IonosApi, ChangesTheRecordInPlaceAndCreatesAMissingOne)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"GET /v1/zones",
                                        "GET /v1/zones/z-1?suffix=home.example.org&recordType=A",
                                        "PUT /v1/zones/z-1/records/r-1",
                                        "GET /v1/zones/z-1?suffix=home.example.org&recordType=AAAA",
                                        "POST /v1/zones/z-1/records"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[2].body, "{\"content\":\"203.0.113.7\",\"ttl\":600,\"disabled\":false}");
    EXPECT_EQ(all[4].body, "[{\"name\":\"home.example.org\",\"type\":\"AAAA\",\"content\":"
                           "\"2001:db8:1::5\",\"ttl\":3600,\"disabled\":false}]");
    EXPECT_EQ(all[0].headers.at("x-api-key"), Password);

    for (const auto& [response, code, words] : {
             std::tuple<std::string, int, std::string>{
                 json(401, "[{\"code\":\"UNAUTHORIZED\",\"message\":\"The customer is not "
                           "authorized to do this operation.\"}]"),
                 9, "IONOS refused the API key (The customer is not authorized"},
             {json(200, "[]"), 9, "IONOS has no zone for home.example.org"},
             {json(500, "[]"), 10, "trouble"},
         }) {
        respondAt("/v1/zones", response, "GET");
        const RunResult refused = freshUpdate();
        expectEnding(refused, code, words);
    }
}

TEST_F(IonosApi, TheOtherRecordsOfTheTypeAreDeleted)
{
    respondAt("/v1/zones/z-1?suffix=home.example.org&recordType=A",
              json(200, "{\"id\":\"z-1\",\"records\":[{\"name\":\"home.example.org\","
                        "\"type\":\"A\",\"content\":\"203.0.113.7\",\"ttl\":600,\"id\":\"r-1\"},"
                        "{\"name\":\"home.example.org\",\"type\":\"A\",\"content\":"
                        "\"198.51.100.1\",\"ttl\":600,\"id\":\"r-3\"}]}"),
              "GET");
    respondAt("/v1/zones/z-1/records/r-3", json(200, ""), "DELETE");
    useProvider("ionos", "");
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"GET /v1/zones",
                                        "GET /v1/zones/z-1?suffix=home.example.org&recordType=A",
                                        "DELETE /v1/zones/z-1/records/r-3"}));
}

} // namespace
} // namespace vrex::test
