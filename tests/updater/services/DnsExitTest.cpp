// DNSExit's dynamic update API.

#include "ServiceFixture.h"

namespace vrex::test {
namespace {

// Runs the updater against a server that plays DNSExit and checks both the forms it posts and the
// state it stores. The outcome is read from the code in the JSON body, where 0 means success,
// since a refusal can come with HTTP status 200 too. IPv4 is sent before IPv6, and an IPv4 failure
// ends the run before the second request. SetUp gives a success answer that fits both families,
// and tests replace it afterwards.
class DnsExitApi : public ApiFixture {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("dnsexit", "/dns/ud/", "ipv6 = on\n");
        respond(json(200, "{\"code\":0,\"message\":\"Success - 1 hostname(s) updated\"}"));
    }
};

TEST_F(DnsExitApi, OnePostPerFamilyWithTheKeyInTheBody)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    const auto all = updates();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].line, "POST /dns/ud/ HTTP/1.1") << "no key in the URL";
    // The values are percent-encoded: the space in the key becomes %20, and in the IPv6 form below
    // each colon becomes %3A.
    EXPECT_EQ(all[0].body, "apikey=Sekr1t-Marker%20pass&host=home.example.org&ip=203.0.113.7");
    EXPECT_EQ(all[1].body,
              "apikey=Sekr1t-Marker%20pass&host=home.example.org&ip=2001%3Adb8%3A1%3A%3A5");
    EXPECT_EQ(all[0].headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos) << state();
    EXPECT_NE(state().find("address6=2001:db8:1::5"), std::string::npos) << state();
}

TEST_F(DnsExitApi, AnyOtherCodeIsAFailureInItsWords)
{
    struct Case {
        const char* what;
        std::string response;
        int exitCode;
        std::string words;
    };
    for (const Case& c : {
             Case{"a key it does not know",
                  json(200, "{\"code\":2,\"message\":\"Invalid API Key\"}"), 11,
                  "DNSExit did not update home.example.org (code 2: Invalid API Key)"},
             Case{"no code at all", json(200, "{\"message\":\"updated\"}"), 11,
                  "DNSExit did not update home.example.org (HTTP 200: updated)"},
             Case{"not JSON", httpResponse(200, "OK"), 11, "(HTTP 200)"},
             Case{"its trouble", httpResponse(502, "Bad Gateway"), 10,
                  "DNSExit reported trouble on its side (HTTP 502)"},
         }) {
        // Goes back to the default settings and answer, so that a case differs from the success
        // run by its response alone.
        SetUp();
        respond(c.response);
        const RunResult r = freshUpdate();
        expectEnding(r, c.exitCode, c.words);
        // One request, not two: after the refused IPv4 post the IPv6 one is not sent.
        EXPECT_EQ(updates().size(), 1u) << c.what;
        // Finds an IPv4 entry only, as address6= does not contain the text address=.
        EXPECT_EQ(state().find("address="), std::string::npos) << c.what << ": " << state();
    }
    // The IPv4 address it took stays registered when the IPv6 request fails after it.
    SetUp();
    respondAt("/dns/ud/", json(200, "{\"code\":0,\"message\":\"Success\"}"), "POST");
    // Both families post to the same path, so the text ip=2001 is what singles out the IPv6
    // request. The IPv4 post before it still gets code 0.
    changesAfter("POST /dns/ud/", "/dns/ud/",
                 json(200, "{\"code\":3,\"message\":\"Host not found for AAAA\"}"), "ip=2001",
                 "POST");
    // The run as a whole fails although one family succeeded. The two checks below show that the
    // state is kept per family.
    EXPECT_EQ(freshUpdate().exitCode, 11);
    EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos) << state();
    EXPECT_EQ(state().find("address6="), std::string::npos) << state();
}

} // namespace
} // namespace vrex::test
