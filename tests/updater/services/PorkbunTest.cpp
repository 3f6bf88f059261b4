// Porkbun's API.

#include "ServiceFixture.h"

namespace vrex::test {
namespace {

/// The test server plays Porkbun's API (v3): an account with two domains, an A record of home
/// with a time to live of 3600 seconds, and no AAAA record.
class PorkbunApi : public ApiFixture {
protected:
    // Sets up the answers for both ways a record can go: home has an A record to edit and no AAAA
    // record, which leads to a create. No method is named for the answers, as the requests the
    // tests expect are all POSTs.
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("porkbun", "/api/json/v3", "ipv6 = on\n");
        // The domain is spelled "Example.org" here, while the host is in lower case and so are the
        // paths expected later. The comparison must therefore ignore case.
        respondAt("/api/json/v3/domain/listAll",
                  json(200, "{\"status\":\"SUCCESS\",\"domains\":[{\"domain\":"
                            "\"other.example\"},{\"domain\":\"Example.org\"}]}"));
        respondAt("/api/json/v3/dns/retrieveByNameType/example.org/A/home",
                  json(200, "{\"status\":\"SUCCESS\",\"records\":[{\"id\":\"106926652\","
                            "\"name\":\"home.example.org\",\"type\":\"A\",\"content\":"
                            "\"198.51.100.1\",\"ttl\":\"3600\",\"prio\":\"0\"}]}"));
        respondAt("/api/json/v3/dns/retrieveByNameType/example.org/AAAA/home",
                  json(200, "{\"status\":\"SUCCESS\",\"records\":[]}"));
        // This path stops before domain, type and host, yet it answers the edit sent to
        // "editByNameType/example.org/A/home".
        respondAt("/api/json/v3/dns/editByNameType/", json(200, "{\"status\":\"SUCCESS\"}"));
        respondAt("/api/json/v3/dns/create/example.org",
                  json(200, "{\"status\":\"SUCCESS\",\"id\":\"106926659\"}"));
    }

    // Gives the start of a request body with both keys and leaves the object open, so that a test
    // can add members. For the domain list the body is keys() followed by the closing brace, and
    // for an edit the content and the time to live come in between.
    static std::string keys()
    {
        return "{\"apikey\":\"dyn-user\",\"secretapikey\":\"" + Password + "\"";
    }
};

TEST_F(PorkbunApi, EditsTheRecordKeepingItsTimeToLiveAndCreatesAMissingOne)
{
    // One request a second: the A record fits in this run, the AAAA record is left whole for
    // the next, and only what was done is recorded.
    const RunResult r = freshUpdate();
    // A run that leaves the second family for later still counts as a success.
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "POST /api/json/v3/domain/listAll",
                           "POST /api/json/v3/dns/retrieveByNameType/example.org/A/home",
                           "POST /api/json/v3/dns/editByNameType/example.org/A/home"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].body, keys() + "}");
    // The time to live is a string, as it was in the answer. Name and type are missing from the
    // body because the path of the edit has them already.
    EXPECT_EQ(all[2].body, keys() + ",\"content\":\"203.0.113.7\",\"ttl\":\"3600\"}")
        << "the time to live is kept";
    EXPECT_EQ(all[0].line.find(Password), std::string::npos) << "the keys are in the body only";
    EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos) << state();
    // The state must not claim the IPv6 address yet, since its absence is what makes the next run
    // take up that family.
    EXPECT_EQ(state().find("address6="), std::string::npos) << state();

    // The next run asks only about the family left.
    EXPECT_EQ(update().exitCode, 0);
    // The list of requests goes on from the first run: the first three lines are the old ones and
    // the last three are new. The domain is looked up again, but the A record is not.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "POST /api/json/v3/domain/listAll",
                           "POST /api/json/v3/dns/retrieveByNameType/example.org/A/home",
                           "POST /api/json/v3/dns/editByNameType/example.org/A/home",
                           "POST /api/json/v3/domain/listAll",
                           "POST /api/json/v3/dns/retrieveByNameType/example.org/AAAA/home",
                           "POST /api/json/v3/dns/create/example.org"}));
    // Index 5 is the create, the last of the six requests. Its path ends with the domain, so host
    // and type go into the body, and there is no earlier time to live to keep.
    EXPECT_EQ(updates()[5].body, keys() + ",\"name\":\"home\",\"type\":\"AAAA\",\"content\":"
                                          "\"2001:db8:1::5\",\"ttl\":\"600\"}");
    EXPECT_NE(state().find("address6=2001:db8:1::5"), std::string::npos) << state();
    EXPECT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().size(), 6u) << "unchanged: nothing asked";
}

TEST_F(PorkbunApi, ItsAnswerToTooManyRequestsBacksOffAndKeepsWhatWasDone)
{
    // With "zone" set, the domain is not looked up; the A record holds the address already.
    useProvider("porkbun", "/api/json/v3", "ipv6 = on\nzone = example.org\n");
    // The address listed is the one the updater would set, so no edit is needed and the run can go
    // on to AAAA without having written anything.
    respondAt("/api/json/v3/dns/retrieveByNameType/example.org/A/home",
              json(200, "{\"status\":\"SUCCESS\",\"records\":[{\"id\":\"106926652\","
                        "\"name\":\"home.example.org\",\"type\":\"A\",\"content\":"
                        "\"203.0.113.7\",\"ttl\":\"3600\",\"prio\":\"0\"}]}"));
    // The limit shows itself as an HTML page with status 503, not as JSON and without a
    // Retry-After header. It must lead to a back-off and not to an error about an unreadable
    // answer.
    respondAt("/api/json/v3/dns/retrieveByNameType/example.org/AAAA/home",
              httpResponse(503,
                           "<html><head><title>503 Service Temporarily Unavailable</title>"
                           "</head><body><center><h1>503 Service Temporarily Unavailable"
                           "</h1></center><hr><center>openresty</center></body></html>",
                           "Content-Type: text/html\r\n"));
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 11) << r.errors;
    EXPECT_EQ(lines().front(), "POST /api/json/v3/dns/retrieveByNameType/example.org/A/home");
    // An address found in place is recorded just like one that was written, and the failure of the
    // next family does not take it back.
    EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos)
        << "the A record holds the address: " << state();
    // Two requests make up the run, one lookup for each family: no domain list because of the
    // "zone" setting, and no edit because of the matching address.
    EXPECT_EQ(lines().size(), 2u);
    EXPECT_NE(state().find("pause=backoff"), std::string::npos) << state();
}

TEST_F(PorkbunApi, RefusalsAreExplainedAndTroublePauses)
{
    // One answer to the domain list, with the exit code and the words the run must end with.
    struct Case {
        std::string response;
        int exitCode;
        std::string words;
    };
    // Status and body count together. An "ERROR" in the body of an HTTP 200 still fails with 11,
    // and a "SUCCESS" without the domain ends in 9. A 500 gives 10, while a 503 gives 11.
    for (const Case& c : {
             Case{json(400, "{\"status\":\"ERROR\",\"message\":\"Invalid API key. (002)\"}"), 9,
                  "Porkbun refused the API keys, or the domain's API access is off (Invalid "
                  "API key. (002))"},
             Case{json(200, "{\"status\":\"SUCCESS\",\"domains\":[{\"domain\":"
                            "\"other.example\"}]}"),
                  9, "Porkbun has no domain for home.example.org in this account"},
             Case{json(500, "{}"), 10, "trouble"},
             Case{httpResponse(503, "busy", "Retry-After: 60\r\n"), 11,
                  "did not list the account's domains (HTTP 503)"},
             Case{json(200, "{\"status\":\"ERROR\",\"message\":\"Something\"}"), 11,
                  "did not list the account's domains (HTTP 200) (Something)"},
         }) {
        // The domain list is the first request when no zone is set, so each of these runs ends
        // before a record is asked for.
        respondAt("/api/json/v3/domain/listAll", c.response);
        const RunResult r = freshUpdate();
        expectEnding(r, c.exitCode, c.words);
    }
}

} // namespace
} // namespace vrex::test
