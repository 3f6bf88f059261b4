// Cloudflare's API.

#include "ServiceFixture.h"

namespace vrex::test {
namespace {

/// Cloudflare's API as its documentation describes it: the zone by name, the record by type and
/// name, then PATCH or POST.
class CloudflareApi : public ApiFixture {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("cloudflare", "/client/v4");
        // The id zone-1 is what the later paths are built from. A request with the zone's name in
        // its path would meet no answer.
        respondAt("/client/v4/zones?name=example.org",
                  json(200, "{\"success\":true,\"errors\":[],\"result\":[{\"id\":\"zone-1\","
                            "\"name\":\"example.org\"}]}"),
                  "GET");
        // The record starts with an address other than the one to register, so a run has something
        // to change. It is proxied, so a run that dropped the flag would show it.
        record("A", "198.51.100.1", true);
        // The id rec-A is the one that record() makes from the type A.
        respondAt("/client/v4/zones/zone-1/dns_records/rec-A",
                  json(200, "{\"success\":true,\"errors\":[],\"result\":{\"id\":\"rec-A\"}}"),
                  "PATCH");
        // Listing and creating share this path. They differ in the method and in the query that
        // the list request has.
        respondAt("/client/v4/zones/zone-1/dns_records",
                  json(200, "{\"success\":true,\"errors\":[],\"result\":{\"id\":\"rec-new\"}}"),
                  "POST");
    }

    /// Cloudflare as it is: once the record was changed, it is read back changed.
    void appliesChanges(bool proxied);

    /// The record of type that the zone holds now; no content: none.
    void record(const std::string& type, const std::string& content, bool proxied)
    {
        const std::string result =
            content.empty()
                ? "[]"
                : "[{\"id\":\"rec-" + type + "\",\"type\":\"" + type +
                      "\",\"name\":\"home.example.org\",\"content\":\"" + content +
                      "\",\"proxied\":" + (proxied ? "true" : "false") + ",\"ttl\":300}]";
        // The type is part of the query, so A and AAAA are answered independently. A later call
        // for the same type replaces the earlier answer.
        respondAt("/client/v4/zones/zone-1/dns_records?type=" + type + "&name=home.example.org",
                  json(200, "{\"success\":true,\"errors\":[],\"result\":" + result + "}"), "GET");
    }
};

TEST_F(CloudflareApi, ChangesTheRecordInPlaceAndKeepsItsProxiedFlag)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // The zone leads to zone-1, the list to rec-A, and the PATCH names both.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "GET /client/v4/zones?name=example.org",
                           "GET /client/v4/zones/zone-1/dns_records?type=A&name=home.example.org",
                           "PATCH /client/v4/zones/zone-1/dns_records/rec-A"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 3u);
    // A PATCH changes the fields it names, so sending the content alone is what keeps the rest.
    EXPECT_EQ(all[2].body, "{\"content\":\"203.0.113.7\"}")
        << "proxied and ttl are left as they are";
    // The password of the configuration serves as the API token, and the two reads need it as much
    // as the change does.
    for (const Request& request : all) {
        EXPECT_EQ(request.headers.at("authorization"), "Bearer " + Password);
    }
    EXPECT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().size(), 3u) << "unchanged: nothing asked";
}

TEST_F(CloudflareApi, CreatesAMissingRecordAndTheAAAARecord)
{
    // Both lists are emptied, so neither family has a record to patch and both have to be created.
    record("A", "", false);
    record("AAAA", "", false);
    useProvider("cloudflare", "/client/v4", "ipv6 = on\n");
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // The zone is looked up once for both families. A is finished, list and POST, before AAAA is
    // begun.
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "GET /client/v4/zones?name=example.org",
                  "GET /client/v4/zones/zone-1/dns_records?type=A&name=home.example.org",
                  "POST /client/v4/zones/zone-1/dns_records",
                  "GET /client/v4/zones/zone-1/dns_records?type=AAAA&name=home.example.org",
                  "POST /client/v4/zones/zone-1/dns_records"}));
    // The indexes 2 and 4 below are the two POSTs, so the count has to be right first.
    ASSERT_EQ(updates().size(), 5u);
    // A new record has nothing to keep, so type, name, TTL and the proxied flag are sent in full,
    // unlike in a PATCH.
    EXPECT_EQ(updates()[2].body, "{\"type\":\"A\",\"name\":\"home.example.org\",\"content\":"
                                 "\"203.0.113.7\",\"ttl\":1,\"proxied\":false}");
    EXPECT_EQ(updates()[4].body, "{\"type\":\"AAAA\",\"name\":\"home.example.org\",\"content\":"
                                 "\"2001:db8:1::5\",\"ttl\":1,\"proxied\":false}");
}

TEST_F(CloudflareApi, OnlyTheZoneAndTheRecordAskedForAreUsed)
{
    // The search answers with another zone first, and a record of another type of the name.
    respondAt("/client/v4/zones?name=example.org",
              json(200, "{\"success\":true,\"errors\":[],\"result\":[{\"id\":\"zone-x\","
                        "\"name\":\"example.org.evil\"},{\"id\":\"zone-1\",\"name\":"
                        "\"Example.Org\"}]}"),
              "GET");
    // Either record misses in one point: rec-MX has the name but not the type, rec-other the type
    // but not the name. Both have to match, so the list counts as empty.
    respondAt("/client/v4/zones/zone-1/dns_records?type=A&name=home.example.org",
              json(200, "{\"success\":true,\"errors\":[],\"result\":[{\"id\":\"rec-MX\","
                        "\"type\":\"MX\",\"name\":\"home.example.org\",\"content\":"
                        "\"mail.example.org\"},{\"id\":\"rec-other\",\"type\":\"A\",\"name\":"
                        "\"www.example.org\",\"content\":\"192.0.2.1\"}]}"),
              "GET");
    // The first zone merely begins with example.org and has to be passed over. The second is
    // spelled Example.Org and still matches, as DNS names ignore case.
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "GET /client/v4/zones?name=example.org",
                           "GET /client/v4/zones/zone-1/dns_records?type=A&name=home.example.org",
                           "POST /client/v4/zones/zone-1/dns_records"}))
        << "neither the MX record nor another name's record is changed";

    // Only another zone: none of the host's.
    respondAt("/client/v4/zones?name=example.org",
              json(200, "{\"success\":true,\"errors\":[],\"result\":[{\"id\":\"zone-x\","
                        "\"name\":\"evil.example\"}]}"),
              "GET");
    const RunResult none = freshUpdate();
    // A missing zone is for the user to put right, so it ends with 9 like a refusal.
    EXPECT_EQ(none.exitCode, 9) << none.errors;
    EXPECT_NE(none.errors.find("Cloudflare has no zone for home.example.org"), std::string::npos);
    // The one request is the zone search. The log starts anew with a fresh update, so the earlier
    // runs do not count.
    EXPECT_EQ(updates().size(), 1u) << "nothing created in another zone";
    // Unlike freshUpdate, this keeps the state that the failed run left. The pause is in force,
    // which gives 8, and the reason is told again.
    const RunResult paused = update();
    EXPECT_EQ(paused.exitCode, 8);
    EXPECT_NE(paused.errors.find("paused since \"Cloudflare has no zone for home.example.org"),
              std::string::npos)
        << "the updater's own code is no answer of the service's: " << paused.errors;

    // A reply that says it failed is a failure, whatever else it holds.
    respondAt("/client/v4/zones?name=example.org",
              json(200, "{\"success\":false,\"errors\":[],\"result\":[{\"id\":\"zone-1\","
                        "\"name\":\"example.org\"}]}"),
              "GET");
    // The zone in this reply would match, so a run that looked at the result alone would go on to
    // the record. The success flag has to be checked first.
    EXPECT_EQ(freshUpdate().exitCode, 11);
    EXPECT_EQ(updates().size(), 1u);
}

TEST_F(CloudflareApi, RefusalsAreExplainedAndTroublePauses)
{
    // The words are a part of the error text, not the whole of it.
    struct Case {
        std::string response;
        int exitCode;
        std::string words;
    };
    // The HTTP status alone does not decide. A 403 with code 10000 is a refused token, with 9999 a
    // missing permission; a 400 with 6003 is a refused token as well, with 16003 an unexplained
    // failure that ends with 11. An empty list of zones is a valid answer, while a body that is no
    // JSON is not.
    for (const Case& c : {
             Case{json(401, "{\"success\":false,\"errors\":[{\"code\":10000,\"message\":"
                            "\"Authentication error\"}]}"),
                  9, "Cloudflare refused the API token (10000 Authentication error)"},
             Case{json(403, "{\"success\":false,\"errors\":[{\"code\":10000,\"message\":"
                            "\"Authentication error\"}]}"),
                  9, "refused the API token"},
             Case{json(403, "{\"success\":false,\"errors\":[{\"code\":9999,\"message\":\"no\"}]}"),
                  9,
                  "lacks the permission to read the zone or edit its DNS (it needs Zone Read and "
                  "DNS Edit)"},
             Case{json(503, "{\"success\":false,\"errors\":[]}"), 10, "trouble"},
             Case{json(400, "{\"success\":false,\"errors\":[{\"code\":6003,\"message\":"
                            "\"Invalid request headers\"}]}"),
                  9, "refused the API token (6003 Invalid request headers)"},
             Case{json(400, "{\"success\":false,\"errors\":[{\"code\":16003,\"message\":"
                            "\"Something else\"}]}"),
                  11, "did not list the zones"},
             Case{json(200, "{\"success\":true,\"errors\":[],\"result\":[]}"), 9,
                  "Cloudflare has no zone for home.example.org"},
             Case{json(200, "not json"), 11, "not updated"},
         }) {
        // The zone search is the first request of a run, so an answer here ends it before a record
        // is touched.
        respondAt("/client/v4/zones?name=example.org", c.response, "GET");
        // A fresh update is needed in each round: the pause that one case leaves would otherwise
        // end the next one with 8.
        const RunResult r = freshUpdate();
        expectEnding(r, c.exitCode, c.words);
    }
}

TEST_F(CloudflareApi, TheOtherRecordsOfTheTypeAreDeletedAndAProxiedRecordIsNoted)
{
    respondAt("/client/v4/zones/zone-1/dns_records?type=A&name=home.example.org",
              json(200, "{\"success\":true,\"errors\":[],\"result\":[{\"id\":\"rec-A\","
                        "\"type\":\"A\",\"name\":\"home.example.org\",\"content\":"
                        "\"198.51.100.1\",\"proxied\":true},{\"id\":\"rec-B\",\"type\":\"A\","
                        "\"name\":\"home.example.org\",\"content\":\"198.51.100.2\","
                        "\"proxied\":false}]}"),
              "GET");
    respondAt("/client/v4/zones/zone-1/dns_records/rec-B",
              json(200, "{\"success\":true,\"errors\":[],\"result\":{\"id\":\"rec-B\"}}"),
              "DELETE");
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // The PATCH comes before the DELETE, so the name has an A record at any moment, and a failed
    // change would not already have cost the other one.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "GET /client/v4/zones?name=example.org",
                           "GET /client/v4/zones/zone-1/dns_records?type=A&name=home.example.org",
                           "PATCH /client/v4/zones/zone-1/dns_records/rec-A",
                           "DELETE /client/v4/zones/zone-1/dns_records/rec-B"}));
    // The flag stored is that of rec-A, the record that stays, and not that of rec-B, which is not
    // proxied.
    EXPECT_NE(state().find("proxied=1"), std::string::npos) << state();
    // The name servers answer with the proxy's addresses for such a record, so comparing them with
    // the registered one would tell nothing. The status uses the stored flag to say so.
    const RunResult status = runProgram(net.wrap({UpdaterPath, "--status"}), dir.path());
    EXPECT_NE(status.output.find("not checkable, Cloudflare answers for it through its proxy"),
              std::string::npos)
        << status.output;
}

/// Cloudflare as it is: once the PATCH of the A record to 203.0.113.7 came, the record holds it.
void CloudflareApi::appliesChanges(bool proxied)
{
    // The last argument ties the switch to the body: a PATCH with another address would not make
    // the list show 203.0.113.7. The proxied flag is passed in so that the record reads back with
    // the flag it had before.
    changesAfter("PATCH /client/v4/zones/zone-1/dns_records/rec-A",
                 "/client/v4/zones/zone-1/dns_records?type=A&name=home.example.org",
                 json(200, "{\"success\":true,\"errors\":[],\"result\":[{\"id\":\"rec-A\","
                           "\"type\":\"A\",\"name\":\"home.example.org\",\"content\":"
                           "\"203.0.113.7\",\"proxied\":" +
                               std::string(proxied ? "true" : "false") + "}]}"),
                 "\"content\":\"203.0.113.7\"");
}

TEST_F(CloudflareApi, WhatTheServiceHoldsIsReadBackAfterTheChange)
{
    // The first round has a service that applies the change, the second one that accepts it with
    // HTTP 200 and still holds the old address.
    for (const bool applied : {true, false}) {
        // The record and the file on-request are reset in every round, so that the change set up
        // in the first does not reach into the second.
        record("A", "198.51.100.1", true);
        std::filesystem::remove(dir.file("on-request"));
        if (applied) {
            appliesChanges(true);
        }
        // Reading back has to be switched on before the update, as it is part of the same run.
        verifyOn();
        const RunResult r = freshUpdate();
        ASSERT_EQ(r.exitCode, 0) << r.errors;
        // Reading back starts over with the zone search, so the two reads appear again after the
        // PATCH. The requests are the same in both rounds: whether the change took shows in the
        // last answer.
        EXPECT_EQ(lines(),
                  (std::vector<std::string>{
                      "GET /client/v4/zones?name=example.org",
                      "GET /client/v4/zones/zone-1/dns_records?type=A&name=home.example.org",
                      "PATCH /client/v4/zones/zone-1/dns_records/rec-A",
                      "GET /client/v4/zones?name=example.org",
                      "GET /client/v4/zones/zone-1/dns_records?type=A&name=home.example.org"}));
        // What was read back is kept with its time, and the status reports it.
        const RunResult shown = status();
        EXPECT_NE(shown.output.find(applied ? "Cloudflare holds 203.0.113.7, read back at"
                                            : "Cloudflare holds 198.51.100.1, read back at"),
                  std::string::npos)
            << shown.output;
        // Behind the proxy the name servers tell nothing: what Cloudflare holds decides.
        EXPECT_NE(shown.output.find("not checkable, Cloudflare answers for it through its proxy"),
                  std::string::npos)
            << shown.output;
        // The update itself ended with 0 in both rounds, as the service accepted it. It is the
        // status that tells them apart, with 13 when another address is held.
        EXPECT_EQ(shown.exitCode, applied ? 0 : 13) << shown.output;
        if (!applied) {
            EXPECT_NE(shown.output.find(": NOT the registered address"), std::string::npos)
                << shown.output;
        }
    }
}

TEST_F(CloudflareApi, NameServersThatLagBehindWhatCloudflareHoldsGetNoFreshUpdate)
{
    // The zone's name servers still answer the old address, which Cloudflare no longer holds.
    startKnot("zone", "127.0.0.1", "example.org",
              "@ IN SOA ns.example.org. admin.example.org. 1 3600 600 86400 60\n"
              "@ IN NS ns.example.org.\nns IN A 127.0.0.1\nhome IN A 198.51.100.1\n");
    net.useResolvConf("nameserver 127.0.0.1\n");
    // The record is not proxied here, so the answers of the name servers count and can contradict
    // what Cloudflare holds.
    record("A", "198.51.100.1", false);
    appliesChanges(false);
    verifyOn();
    net.useResolvConf("nameserver 127.0.0.1\n");
    // The session bus is the test's own, and its address is handed to the updater's environment,
    // so the notification can be looked at afterwards.
    NotificationBus bus;
    ASSERT_TRUE(bus.ready);
    const std::vector<std::string> session{"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    // The log is emptied by hand because update, unlike freshUpdate, is used for both runs. The
    // count of PATCH requests below then covers the two together.
    std::filesystem::remove(dir.file("requests"));
    ASSERT_EQ(update("home.example.org", session).exitCode, 0);
    // Right after the change an old answer is no error yet, so the check is left pending with the
    // address seen.
    EXPECT_NE(state().find("verify=pending answer=198.51.100.1"), std::string::npos) << state();
    const std::size_t sent = updates().size();
    // The stored times are moved by 660 and 61 seconds, so the next run finds the check due and
    // the old answer lasting, without the test having to wait.
    movePast("since", 11 * 60);
    movePast("checked", 61);
    const RunResult late = update("home.example.org", session);
    EXPECT_EQ(late.exitCode, 0) << late.errors;
    EXPECT_NE(late.errors.find("Cloudflare holds 203.0.113.7 for home.example.org, but its name "
                               "servers answer 198.51.100.1"),
              std::string::npos)
        << late.errors;
    // The service already holds the right address, so sending it again could not help. The user is
    // told who lags behind, and no refresh is noted in the state.
    EXPECT_EQ(late.errors.find("registered it again"), std::string::npos) << late.errors;
    EXPECT_EQ(state().find("refreshed="), std::string::npos) << state();
    EXPECT_NE(bus.shown().find("Cloudflare holds 203.0.113.7"), std::string::npos) << bus.shown();
    // Read back, not written again.
    const std::vector<std::string> after = lines();
    // The one PATCH is that of the first run. rfind with position 0 matches at the start of the
    // line alone.
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [](const std::string& l) { return l.rfind("PATCH", 0) == 0; }),
              1);
    // The second run did send something: the message about what Cloudflare holds rests on asking
    // it and not on the first run's memory.
    EXPECT_GT(updates().size(), sent);
    // For the status the name still leads to the old address, so it is 13 although the service
    // holds the new one.
    EXPECT_EQ(status().exitCode, 13);
}

TEST_F(CloudflareApi, InternationalisedNamesAreTheSameNamesInEitherForm)
{
    // Cloudflare names the zone and its records in their own script; the front end gives the
    // name in its 8-bit text (here Latin-1 "b\xfccher").
    respondAt("/client/v4/zones?name=b%c3%bccher.example",
              json(200, "{\"success\":true,\"errors\":[],\"result\":[{\"id\":\"zone-2\","
                        "\"name\":\"b\u00fccher.example\"}]}"),
              "GET");
    respondAt("/client/v4/zones/zone-2/dns_records?type=A&name=home.b%c3%bccher.example",
              json(200, "{\"success\":true,\"errors\":[],\"result\":[{\"id\":\"rec-U\","
                        "\"type\":\"A\",\"name\":\"Home.B\u00fccher.example\",\"content\":"
                        "\"198.51.100.1\",\"proxied\":false}]}"),
              "GET");
    respondAt("/client/v4/zones/zone-2/dns_records/rec-U",
              json(200, "{\"success\":true,\"errors\":[],\"result\":{\"id\":\"rec-U\"}}"), "PATCH");
    // The literal is split because c is a hexadecimal digit: written in one piece, \xfc would
    // swallow it and no longer be one byte.
    const RunResult r = freshUpdate("home.b\xfc"
                                    "cher.example");
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines().back(), "PATCH /client/v4/zones/zone-2/dns_records/rec-U");
    // The state uses the ASCII form, so the same host has one entry whichever way its name was
    // given.
    EXPECT_NE(state().find("home.xn--bcher-kva.example address=203.0.113.7"), std::string::npos)
        << state();

    // A wildcard is a name Cloudflare takes; a dyndns2 service is not asked about one.
    respondAt("/client/v4/zones/zone-1/dns_records?type=A&name=%2a.example.org",
              json(200, "{\"success\":true,\"errors\":[],\"result\":[]}"), "GET");
    // The star goes into the query as %2a. The list is empty, so the wildcard record is created.
    EXPECT_EQ(freshUpdate("*.example.org").exitCode, 0);
    EXPECT_EQ(lines().back(), "POST /client/v4/zones/zone-1/dns_records");
    // The same host name is now tried with another provider, as it depends on the service whether
    // a wildcard is taken.
    useProvider("noip", "/nic/update");
    const RunResult wild = freshUpdate("*.example.org");
    expectEnding(wild, 7, "No-IP takes no wildcard host name (*.example.org)");
    // The name is turned down with 7 before a request is made.
    EXPECT_TRUE(updates().empty());
}

} // namespace
} // namespace vrex::test
