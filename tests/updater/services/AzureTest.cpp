// Azure DNS through Azure Resource Manager, with an app registration's client secret.

#include "ServiceFixture.h"

#include <regex>

namespace vrex::test {
namespace {

// This is the path useAzure puts into the configuration plus the provider part, so the two must
// name the same subscription and resource group. The zone and record set paths below are built on
// it.
const std::string Zones =
    "/subscriptions/sub-1/resourceGroups/dns-rg/providers/Microsoft.Network/dnsZones";
// The Resource Manager requests carry this query and the token request does not. Answers are
// registered with it, so a request for another API version would not find them.
const std::string Version = "?api-version=2018-05-01";
// The tenant in this path is the part before the slash of the user that SetUp configures.
const std::string TokenPath = "/contoso.onmicrosoft.com/oauth2/v2.0/token";

/// The test server plays both the identity platform and Azure Resource Manager: a token for
/// the app, the zone example.org in the resource group, an A record set of home that holds
/// another address (with a time to live and metadata of its own), and no AAAA record set.
class AzureApi : public ApiFixture {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        // A skip in the base SetUp leaves just that function, so it has to be asked about here
        // before anything is configured.
        if (IsSkipped()) {
            return;
        }
        // The user splits at the slash: contoso.onmicrosoft.com goes into the token path, the rest
        // is sent as client_id.
        useAzure("contoso.onmicrosoft.com/11111111-2222-3333-4444-555555555555");
        respondAt(TokenPath,
                  json(200, "{\"token_type\":\"Bearer\",\"expires_in\":3599,\"ext_expires_in\":"
                            "3599,\"access_token\":\"eyJ0eXAi.the-token\"}"),
                  "POST");
        respondAt(Zones + "/example.org" + Version,
                  json(200, "{\"name\":\"example.org\",\"type\":\"Microsoft.Network/dnszones\"}"),
                  "GET");
        // The etag comes back in the If-Match of the PATCH. The TTL of 600 and the metadata are
        // there so that a change that touched them would show in its body.
        respondAt(Zones + "/example.org/A/home" + Version,
                  json(200, "{\"name\":\"home\",\"etag\":\"etag-1\",\"properties\":{\"fqdn\":"
                            "\"home.example.org.\",\"TTL\":600,\"metadata\":{\"owner\":\"me\"},"
                            "\"ARecords\":[{\"ipv4Address\":\"198.51.100.1\"}]}}"),
                  "GET");
        respondAt(Zones + "/example.org/A/home" + Version, json(200, "{\"name\":\"home\"}"),
                  "PATCH");
        // A 404 for a record set is no failure of the run. It says that there is nothing to patch,
        // and the updater goes on to the PUT below.
        respondAt(Zones + "/example.org/AAAA/home" + Version,
                  json(404, "{\"code\":\"NotFound\",\"message\":\"The resource record 'home' "
                            "does not exist in resource group 'dns-rg'.\"}"),
                  "GET");
        respondAt(Zones + "/example.org/AAAA/home" + Version, json(201, "{\"name\":\"home\"}"),
                  "PUT");
    }

    void useAzure(const std::string& user, const std::string& path = "/subscriptions/sub-1/"
                                                                     "resourceGroups/dns-rg")
    {
        // useProvider has to come first: it writes the vrex.conf whose user line is replaced next.
        useProvider("azure", path, "ipv6 = on\n");
        writeFile(dir.file("vrex.conf"),
                  std::regex_replace(readFile(dir.file("vrex.conf")), std::regex("user = dyn-user"),
                                     "user = " + user),
                  0600);
    }
};

// One run covers both ways of writing: A exists and is patched, AAAA is missing and is put. The
// token and the zone are asked for once and serve both.
TEST_F(AzureApi, PatchesTheRecordSetAsReadAndCreatesAMissingOne)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // The order counts. A record set is read right before it is written, since the answer to the
    // read decides between PATCH and PUT and supplies the etag.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "POST " + TokenPath, "GET " + Zones + "/example.org" + Version,
                           "GET " + Zones + "/example.org/A/home" + Version,
                           "PATCH " + Zones + "/example.org/A/home" + Version,
                           "GET " + Zones + "/example.org/AAAA/home" + Version,
                           "PUT " + Zones + "/example.org/AAAA/home" + Version}));
    const auto all = updates();
    // The checks below index up to all[5], so a wrong count has to end the test here.
    ASSERT_EQ(all.size(), 6u);
    // The credentials travel in the form, percent-encoded: the space of the password becomes %20.
    // The scope is the server's own address with /.default behind it, hence the port of this run's
    // test server in the expected text.
    EXPECT_EQ(all[0].body, "grant_type=client_credentials&client_id=11111111-2222-3333-4444-"
                           "555555555555&client_secret=Sekr1t-Marker%20pass&scope=https%3A%2F%"
                           "2F127.0.0.1%3A" +
                               std::to_string(port) + "%2F.default");
    // There is no token yet when one is asked for.
    EXPECT_EQ(all[0].headers.count("authorization"), 0u);
    // The loop starts at 1 because request 0 is the token request, the one place where the client
    // secret belongs. The later ones show the token in its stead.
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_EQ(all[i].headers.at("authorization"), "Bearer eyJ0eXAi.the-token");
        EXPECT_EQ(all[i].body.find("Sekr1t"), std::string::npos) << all[i].body;
    }
    EXPECT_EQ(all[3].body, "{\"properties\":{\"ARecords\":[{\"ipv4Address\":\"203.0.113.7\"}]}}")
        << "its records alone: the time to live and the metadata stay";
    // If-Match makes the PATCH conditional: had somebody changed the set since it was read as
    // etag-1, the server would have to refuse it and not let the other change be overwritten.
    EXPECT_EQ(all[3].headers.at("if-match"), "etag-1");
    // With no set to take it from, the TTL has to be sent along, here 3600.
    EXPECT_EQ(all[5].body, "{\"properties\":{\"TTL\":3600,\"AAAARecords\":[{\"ipv6Address\":"
                           "\"2001:db8:1::5\"}]}}");
    // If-None-Match with a star lets the PUT create a set but not replace one that appeared after
    // the 404.
    EXPECT_EQ(all[5].headers.at("if-none-match"), "*");
    EXPECT_NE(state().find("address6=2001:db8:1::5"), std::string::npos) << state();
}

TEST_F(AzureApi, RefusalsPauseTroubleWaitsAndTheRateLimitBacksOff)
{
    // The token endpoint answers 400 for an unknown tenant and 401 for a wrong secret, and both
    // end with exit code 9. A 500 is the service's trouble and ends with 10. The words expected
    // for the wrong secret stop before the line break and the trace ID of the description.
    expectEndings(
        TokenPath,
        {
            Ending{"a wrong secret",
                   json(401,
                        "{\"error\":\"invalid_client\",\"error_description\":\"AADSTS7000215: "
                        "Invalid client secret provided. Ensure the secret being sent in the "
                        "request is the client secret value.\\r\\nTrace ID: 1\",\"error_codes\":"
                        "[7000215]}"),
                   9,
                   "Azure refused the tenant, the client ID or the client secret (AADSTS7000215: "
                   "Invalid client secret provided."},
            Ending{"a tenant it does not know",
                   json(400, "{\"error\":\"invalid_request\",\"error_description\":\"AADSTS90002: "
                             "Tenant 'contoso.onmicrosoft.com' not found.\"}"),
                   9, "(AADSTS90002: Tenant 'contoso.onmicrosoft.com' not found.)"},
            Ending{"its trouble", httpResponse(500, "Internal Server Error"), 10,
                   "Azure reported trouble on its side (HTTP 500)"},
        },
        "POST");
    // Setting up again restores the good answers, so the token is granted and the refusal now
    // comes from the zone request.
    SetUp();
    respondAt(Zones + "/example.org" + Version,
              json(403, "{\"error\":{\"code\":\"AuthorizationFailed\",\"message\":\"The client "
                        "'1111' does not have authorization to perform action 'Microsoft.Network/"
                        "dnszones/read'.\"}}"),
              "GET");
    // A token was issued, so the secret is right. The message therefore points to the missing role
    // and not to the credentials.
    expectEnding(freshUpdate(), 9,
                 "Azure DNS refused the access token (the app registration needs the DNS Zone "
                 "Contributor role on the zone) (AuthorizationFailed: The client");
    // The A record set written stays registered when the AAAA one is refused after it.
    SetUp();
    respondAt(Zones + "/example.org/AAAA/home" + Version,
              json(403, "{\"error\":{\"code\":\"AuthorizationFailed\",\"message\":\"no\"}}"),
              "PUT");
    expectEnding(freshUpdate(), 9, "(AuthorizationFailed: no)");
    // The state is kept per address family: A was written before AAAA was refused, so address is
    // there and address6 is not.
    EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos) << state();
    EXPECT_EQ(state().find("address6="), std::string::npos) << state();
    SetUp();
    respondAt(Zones + "/example.org" + Version,
              httpResponse(429, "{\"error\":{\"code\":\"TooManyRequests\",\"message\":\"x\"}}",
                           "Content-Type: application/json\r\nRetry-After: 600\r\n"),
              "GET");
    // The wait is taken from Retry-After: 600 seconds are 10 minutes.
    expectEnding(freshUpdate(), 11, "No request for 10 minutes");
}

TEST_F(AzureApi, AppAndSubscriptionAreCheckedBeforeAnythingIsSent)
{
    // The first row has a client ID without a tenant, the second no path at all, the third a
    // subscription without its resource group. The first row spells out its tuple type because the
    // type of the list is deduced from it.
    for (const auto& [user, path, words] :
         {std::tuple<std::string, std::string, std::string>{
              "11111111-2222-3333-4444-555555555555", "/subscriptions/sub-1/resourceGroups/dns-rg",
              "user must be the app registration's tenant ID and client ID as TENANT/CLIENT-ID"},
          {"contoso.onmicrosoft.com/1111", "/", "server must name the zone's subscription"},
          {"contoso.onmicrosoft.com/1111", "/subscriptions/sub-1",
           "server must name the zone's subscription"}}) {
        useAzure(user, path);
        const RunResult r = freshUpdate();
        EXPECT_EQ(r.exitCode, 4) << user << path << ": " << r.errors;
        EXPECT_NE(r.errors.find(words), std::string::npos) << r.errors;
        // Not even a token was asked for: a configuration error ends the run with 4 before the
        // secret leaves the machine.
        EXPECT_TRUE(updates().empty());
    }
}

TEST_F(AzureApi, WhatItHoldsIsReadBackAfterTheChange)
{
    changesAfter("PATCH " + Zones + "/example.org/A/home", Zones + "/example.org/A/home" + Version,
                 json(200, "{\"etag\":\"etag-2\",\"properties\":{\"TTL\":600,\"ARecords\":[{"
                           "\"ipv4Address\":\"203.0.113.7\"}]}}"));
    // For AAAA the answer turns from 404 to a set with the new address once the PUT came.
    changesAfter("PUT " + Zones + "/example.org/AAAA/home",
                 Zones + "/example.org/AAAA/home" + Version,
                 json(200, "{\"etag\":\"etag-3\",\"properties\":{\"TTL\":3600,\"AAAARecords\":[{"
                           "\"ipv6Address\":\"2001:db8:1::5\"}]}}"));
    verifyOn();
    ASSERT_EQ(freshUpdate().exitCode, 0);
    // Both families are read back, so both addresses have to be reported as held.
    expectHeld("Azure DNS", {"203.0.113.7", "2001:db8:1::5"});
}

} // namespace
} // namespace vrex::test
