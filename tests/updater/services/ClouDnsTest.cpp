// ClouDNS's HTTP API.

#include "ServiceFixture.h"

namespace vrex::test {
namespace {

/// The test server plays ClouDNS's HTTP API: every call a POST of a form with the API user's
/// credentials; the zone example.org, whose A record of home holds 198.51.100.1. ClouDNS lists
/// records as an object keyed by their ids, no records as an empty array, and answers its own
/// failures with HTTP 200.
class ClouDnsApi : public ApiFixture {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The API paths below start with this /dns. The user and password of the configuration
        // become auth-id and auth-password in the form.
        useProvider("cloudns", "/dns");
        // The key 12 is the record's id, which the change has to name. The TTL is a string here,
        // as are the id and the address.
        respondAt("/dns/records.json",
                  json(200, "{\"12\":{\"id\":\"12\",\"type\":\"A\",\"host\":\"home\",\"record\":"
                            "\"198.51.100.1\",\"dynamicurl_status\":0,\"failover\":\"0\",\"ttl\":"
                            "\"3600\",\"status\":1}}"),
                  "POST");
        // Success and failure both come with HTTP 200, so the updater has to go by the status
        // word.
        respondAt("/dns/mod-record.json",
                  json(200, "{\"status\":\"Success\",\"statusDescription\":\"The record was "
                            "modified successfully.\"}"),
                  "POST");
        respondAt("/dns/add-record.json",
                  json(200, "{\"status\":\"Success\",\"statusDescription\":\"The record was "
                            "added successfully.\",\"data\":{\"id\":13}}"),
                  "POST");
    }
};

TEST_F(ClouDnsApi, ChangesTheRecordKeepingItsTimeToLiveAndCreatesOneWhereThereIsNone)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // The list is asked for twice before the change. The body checked below is that of the second
    // request, which names the zone, the host and the type.
    EXPECT_EQ(lines(), (std::vector<std::string>{"POST /dns/records.json", "POST /dns/records.json",
                                                 "POST /dns/mod-record.json"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 3u);
    const std::string credentials = "auth-id=dyn-user&auth-password=Sekr1t-Marker%20pass";
    EXPECT_EQ(all[1].body, credentials + "&domain-name=example.org&host=home&type=A&rows-per-page="
                                         "100&page=1");
    // The id 12 and the TTL of 3600 are those of the listed record. The TTL goes along with the
    // new address, as the form describes the record as a whole.
    EXPECT_EQ(all[2].body, credentials + "&domain-name=example.org&record-id=12&host=home&record="
                                         "203.0.113.7&ttl=3600");
    EXPECT_EQ(all[2].headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(all[2].line.find("Sekr1t"), std::string::npos) << "no secret in the URL";

    // No records is an empty array where a list would be an object. It must be taken as an answer
    // and not as a failure, and it leads to add-record.json.
    respondAt("/dns/records.json", json(200, "[]"), "POST");
    EXPECT_EQ(freshUpdate().exitCode, 0);
    EXPECT_EQ(lines().back(), "POST /dns/add-record.json");
    // A new record has no id to send. Its type goes under record-type, while the list request
    // calls it type.
    EXPECT_EQ(updates().back().body, credentials + "&domain-name=example.org&record-type=A&host="
                                                   "home&record=203.0.113.7&ttl=3600");
}

TEST_F(ClouDnsApi, ItsFailuresInWordsAreReadAsSuch)
{
    // Both answers have HTTP 200 and the status Failed, so the description alone tells a refused
    // login from a missing zone. Either one ends with exit code 9.
    expectEndings("/dns/records.json",
                  {
                      Ending{"credentials ClouDNS does not know",
                             json(200, "{\"status\":\"Failed\",\"statusDescription\":\"Invalid "
                                       "authentication, incorrect auth-id or auth-password.\"}"),
                             9, "ClouDNS refused the API user or its password"},
                      Ending{"no zone of the host",
                             json(200, "{\"status\":\"Failed\",\"statusDescription\":\"Missing "
                                       "domain-name\"}"),
                             9, "ClouDNS has no zone for home.example.org"},
                  },
                  "POST");
    // A change refused in words, with HTTP 200, is no success.
    SetUp();
    respondAt("/dns/mod-record.json",
              json(200, "{\"status\":\"Failed\",\"statusDescription\":\"Invalid TTL. Choose from "
                        "the list of the values we support.\"}"),
              "POST");
    const RunResult r = freshUpdate();
    // The list was granted, so neither the login nor the zone is at fault: the code is 11 and not
    // 9, and the service's reason is shown.
    expectEnding(r, 11, "ClouDNS did not change the A record (Invalid TTL.");
    // Had the address been stored as registered, later runs would take it for done and send
    // nothing.
    EXPECT_EQ(state().find("address=203.0.113.7"), std::string::npos) << state();
}

TEST_F(ClouDnsApi, WhatItHoldsIsReadBackAfterTheChange)
{
    changesAfter("POST /dns/mod-record.json", "/dns/records.json",
                 json(200, "{\"12\":{\"id\":\"12\",\"type\":\"A\",\"host\":\"home\",\"record\":"
                           "\"203.0.113.7\",\"ttl\":\"3600\",\"status\":1}}"),
                 "", "POST");
    verifyOn();
    ASSERT_EQ(freshUpdate().exitCode, 0);
    // The address reported has to come from the list read after the change, as the one before it
    // held 198.51.100.1.
    expectHeld("ClouDNS", {"203.0.113.7"});
}

} // namespace
} // namespace vrex::test
