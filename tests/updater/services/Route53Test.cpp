// Amazon Route 53 and its signed requests.

#include "ServiceFixture.h"

#include <regex>
#include <tuple>

namespace vrex::test {
namespace {

/// The test server plays Route 53's API: the hosted zone example.org, an A record set of home
/// with a time to live of 60 seconds, and a list that starts at the next name for AAAA.
class Route53Api : public ApiFixture {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("route53", "", "ipv6 = on\n");
        respondAt("/2013-04-01/hostedzonesbyname?dnsname=example.org",
                  xml(200, "<ListHostedZonesByNameResponse><HostedZones><HostedZone><Id>"
                           "/hostedzone/Z1D633PJN98FT9</Id><Name>example.org.</Name>"
                           "</HostedZone></HostedZones></ListHostedZonesByNameResponse>"),
                  "GET");
        respondAt("/2013-04-01/hostedzone/Z1D633PJN98FT9/rrset?maxitems=1&name=home.example.org."
                  "&type=A",
                  xml(200, "<ListResourceRecordSetsResponse><ResourceRecordSets>"
                           "<ResourceRecordSet><Name>home.example.org.</Name><Type>A</Type><TTL>"
                           "60</TTL><ResourceRecords><ResourceRecord><Value>198.51.100.1</Value>"
                           "</ResourceRecord></ResourceRecords></ResourceRecordSet>"
                           "</ResourceRecordSets></ListResourceRecordSetsResponse>"),
                  "GET");
        respondAt("/2013-04-01/hostedzone/Z1D633PJN98FT9/rrset?maxitems=1&name=home.example.org."
                  "&type=AAAA",
                  xml(200, "<ListResourceRecordSetsResponse><ResourceRecordSets>"
                           "<ResourceRecordSet><Name>www.example.org.</Name><Type>A</Type><TTL>"
                           "900</TTL></ResourceRecordSet></ResourceRecordSets>"
                           "</ListResourceRecordSetsResponse>"),
                  "GET");
        respondAt("/2013-04-01/hostedzone/Z1D633PJN98FT9/rrset",
                  xml(200, "<ChangeResourceRecordSetsResponse><ChangeInfo><Status>PENDING"
                           "</Status></ChangeInfo></ChangeResourceRecordSetsResponse>"),
                  "POST");
    }

    static std::string xml(int status, const std::string& body)
    {
        return httpResponse(status, "<?xml version=\"1.0\"?>\n" + body,
                            "Content-Type: text/xml\r\n");
    }
};

TEST_F(Route53Api, ChangesTheRecordSetsInOneSignedBatchKeepingTheirTimeToLive)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(
        lines(),
        (std::vector<std::string>{
            "GET /2013-04-01/hostedzonesbyname?dnsname=example.org&maxitems=1",
            "GET /2013-04-01/hostedzone/Z1D633PJN98FT9/rrset?maxitems=1&name=home.example.org."
            "&type=A",
            "GET /2013-04-01/hostedzone/Z1D633PJN98FT9/rrset?maxitems=1&name=home.example.org."
            "&type=AAAA",
            "POST /2013-04-01/hostedzone/Z1D633PJN98FT9/rrset/"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_NE(all[3].body.find("<Change><Action>UPSERT</Action><ResourceRecordSet><Name>"
                               "home.example.org.</Name><Type>A</Type><TTL>60</TTL>"
                               "<ResourceRecords><ResourceRecord><Value>203.0.113.7</Value>"),
              std::string::npos)
        << all[3].body;
    EXPECT_NE(all[3].body.find("<Type>AAAA</Type><TTL>300</TTL><ResourceRecords><ResourceRecord>"
                               "<Value>2001:db8:1::5</Value>"),
              std::string::npos)
        << "another name's set is not the host's: " << all[3].body;
    for (const Request& request : all) {
        const std::string authorization = request.headers.at("authorization");
        EXPECT_TRUE(std::regex_match(
            authorization,
            std::regex("AWS4-HMAC-SHA256 Credential=dyn-user/[0-9]{8}/us-east-1/route53/"
                       "aws4_request, SignedHeaders=host;x-amz-date, Signature=[0-9a-f]{64}")))
            << authorization;
        EXPECT_EQ(request.headers.at("x-amz-date").substr(0, 8),
                  authorization.substr(authorization.find('/') + 1, 8));
        EXPECT_EQ(authorization.find(Password), std::string::npos) << "the secret only signs";
    }
}

TEST_F(Route53Api, ErrorsAreExplainedAndThrottlingWaits)
{
    for (const auto& [response, code, words] : {
             std::tuple<std::string, int, std::string>{
                 xml(403, "<ErrorResponse><Error><Type>Sender</Type><Code>SignatureDoesNotMatch"
                          "</Code><Message>The request signature we calculated does not match"
                          "</Message></Error></ErrorResponse>"),
                 9,
                 "Route 53 refused the access key, its secret or their rights to the zone "
                 "(SignatureDoesNotMatch: The request signature"},
             {xml(400, "<ErrorResponse><Error><Code>Throttling</Code><Message>Rate exceeded"
                       "</Message></Error></ErrorResponse>"),
              11, "Route 53 is busy (Throttling: Rate exceeded)"},
             {xml(200, "<ListHostedZonesByNameResponse><HostedZones><HostedZone><Id>"
                       "/hostedzone/ZOTHER</Id><Name>example.com.</Name></HostedZone>"
                       "</HostedZones></ListHostedZonesByNameResponse>"),
              9, "Route 53 has no hosted zone for home.example.org"},
             {xml(500, "<ErrorResponse/>"), 10, "trouble"},
         }) {
        respondAt("/2013-04-01/hostedzonesbyname?dnsname=example.org", response, "GET");
        const RunResult r = freshUpdate();
        expectEnding(r, code, words);
    }
}

} // namespace
} // namespace vrex::test
