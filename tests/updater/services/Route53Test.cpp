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
    // Sets up the replies for one complete update, in the order of its calls: find the zone, read
    // the A set, read the AAAA set, send the change. A test replaces a single reply by calling
    // respondAt() again for the same path, and the others stay in force.
    void SetUp() override
    {
        Presets::SetUp();
        // A skip in the base class returns from that function only, so it has to be asked for
        // here; otherwise the set-up would carry on for a test that is not going to run.
        if (IsSkipped()) {
            return;
        }
        useProvider("route53", "", "ipv6 = on\n");
        // The path is the beginning of the one requested, which goes on with "&maxitems=100". The
        // Id in the reply carries "/hostedzone/" in front, and the program has to use it without
        // doubling that part in the paths that follow.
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
        // The 900 seconds belong to another name and must not find their way into the change: the
        // AAAA set is created with 300.
        respondAt("/2013-04-01/hostedzone/Z1D633PJN98FT9/rrset?maxitems=1&name=home.example.org."
                  "&type=AAAA",
                  xml(200, "<ListResourceRecordSetsResponse><ResourceRecordSets>"
                           "<ResourceRecordSet><Name>www.example.org.</Name><Type>A</Type><TTL>"
                           "900</TTL></ResourceRecordSet></ResourceRecordSets>"
                           "</ListResourceRecordSetsResponse>"),
                  "GET");
        // This path is also the beginning of the two listings above, so the method is what tells
        // the change from them.
        respondAt("/2013-04-01/hostedzone/Z1D633PJN98FT9/rrset",
                  xml(200, "<ChangeResourceRecordSetsResponse><ChangeInfo><Status>PENDING"
                           "</Status></ChangeInfo></ChangeResourceRecordSetsResponse>"),
                  "POST");
    }

    // Static, so that the lambdas of the tests can call it without capturing the fixture.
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
    // Both sets are read before the single POST, so the two families change together or not at
    // all. The query parameters are in alphabetical order, which is the order in which the
    // signature takes them.
    EXPECT_EQ(
        lines(),
        (std::vector<std::string>{
            "GET /2013-04-01/hostedzonesbyname?dnsname=example.org&maxitems=100",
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
        // regex_match() has to cover the whole header. The user setting is the access key's ID,
        // and the signature is an HMAC-SHA256 of 32 bytes, hence 64 hexadecimal digits. The region
        // is us-east-1 because Route 53 is a global service that is signed for there.
        EXPECT_TRUE(std::regex_match(
            authorization,
            std::regex("AWS4-HMAC-SHA256 Credential=dyn-user/[0-9]{8}/us-east-1/route53/"
                       "aws4_request, SignedHeaders=host;x-amz-date, Signature=[0-9a-f]{64}")))
            << authorization;
        // The date in the credential has to be the day of x-amz-date, or the signature would not
        // be accepted. It is the eight characters after the first slash, so after "dyn-user/"; a
        // user name with a slash would break this check.
        EXPECT_EQ(request.headers.at("x-amz-date").substr(0, 8),
                  authorization.substr(authorization.find('/') + 1, 8));
        EXPECT_EQ(authorization.find(Password), std::string::npos) << "the secret only signs";
    }
}

// Each of these replies comes at the first call, the search for the zone. The HTTP status alone
// does not decide: a 403 pauses with 9, but a 400 with the code Throttling backs off with 11, and
// a 200 ends with 9 when the zone listed is another one.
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
              9, "Route 53 has no public hosted zone for home.example.org"},
             {xml(500, "<ErrorResponse/>"), 10, "trouble"},
         }) {
        // Takes the place of the reply that SetUp() gave for the same path, so each row starts
        // from its own answer.
        respondAt("/2013-04-01/hostedzonesbyname?dnsname=example.org", response, "GET");
        const RunResult r = freshUpdate();
        expectEnding(r, code, words);
    }
}

TEST_F(Route53Api, OnlyThePublicHostedZoneOfTheNameIsChanged)
{
    const auto zone = [](const std::string& id, const std::string& name, bool isPrivate) {
        return "<HostedZone><Id>/hostedzone/" + id + "</Id><Name>" + name +
               "</Name><CallerReference>x</CallerReference><Config><Comment>c</Comment>"
               "<PrivateZone>" +
               (isPrivate ? "true" : "false") + "</PrivateZone></Config></HostedZone>";
    };
    // With a next ID the page is marked as truncated and names where the list goes on; the program
    // has to send both values back, as dnsname and hostedzoneid, to get the following page.
    const auto list = [](const std::string& zones, const std::string& next) {
        return xml(200, "<ListHostedZonesByNameResponse><HostedZones>" + zones + "</HostedZones>" +
                            (next.empty() ? "<IsTruncated>false</IsTruncated>"
                                          : "<IsTruncated>true</IsTruncated><NextDNSName>"
                                            "example.org.</NextDNSName><NextHostedZoneId>" +
                                                next + "</NextHostedZoneId>") +
                            "<MaxItems>100</MaxItems></ListHostedZonesByNameResponse>");
    };
    // Leaves ipv6 out, so there is one set to read instead of two and the counts of requests below
    // are lower by one.
    useProvider("route53", "");
    // Spelled out up to maxitems so that it does not fit the second page as well, whose dnsname
    // goes on with a dot.
    const std::string first = "/2013-04-01/hostedzonesbyname?dnsname=example.org&maxitems=100";
    const std::string second =
        "/2013-04-01/hostedzonesbyname?dnsname=example.org.&hostedzoneid=ZPUB";

    // A private zone of the name listed first, the public one on the next page.
    respondAt(first, list(zone("ZPRIV", "example.org.", true), "ZPUB"), "GET");
    respondAt(second, list(zone("Z1D633PJN98FT9", "example.org.", false), ""), "GET");
    RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // Four requests: two pages of zones, the A set and the change. ZPRIV has the right name on the
    // first page but must be passed over, and the search must not stop there.
    ASSERT_EQ(lines().size(), 4u);
    EXPECT_EQ(lines()[1], "GET " + second + "&maxitems=100");
    EXPECT_EQ(lines()[3], "POST /2013-04-01/hostedzone/Z1D633PJN98FT9/rrset/");

    // Only a private zone: none the internet sees, and the refusal says so.
    respondAt(
        first,
        list(zone("ZPRIV", "example.org.", true) + zone("ZX", "example.org.evil.", false), ""),
        "GET");
    // Neither zone in this list may be taken. ZPRIV is private, and ZX is public but is called
    // "example.org.evil.", which merely begins with the name wanted, so names have to be compared
    // whole.
    r = freshUpdate();
    expectEnding(r, 9,
                 "Route 53 has no public hosted zone for home.example.org (only a private "
                 "one, which the internet does not see)");
    // The page is not truncated, so the search ends after one request and nothing is read or
    // changed in either zone.
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(Route53Api, ASetThatHoldsTheAddressIsLeftAloneAndOnlyTheHostsSetCounts)
{
    // Without IPv6 a full update is three requests: the zone, the A set and the change. Two of
    // them therefore mean that the record was left as it was.
    useProvider("route53", "");
    const std::string a =
        "/2013-04-01/hostedzone/Z1D633PJN98FT9/rrset?maxitems=1&name=home.example.org.&type=A";
    const auto set = [](const std::string& name, const std::string& type, const std::string& ttl,
                        const std::string& value) {
        return xml(200, "<ListResourceRecordSetsResponse><ResourceRecordSets><ResourceRecordSet>"
                        "<Name>" +
                            name + "</Name><Type>" + type + "</Type><TTL>" + ttl +
                            "</TTL><ResourceRecords><ResourceRecord><Value>" + value +
                            "</Value></ResourceRecord></ResourceRecords></ResourceRecordSet>"
                            "</ResourceRecordSets></ListResourceRecordSetsResponse>");
    };
    respondAt(a, set("home.example.org.", "A", "60", "203.0.113.7"), "GET");
    EXPECT_EQ(freshUpdate().exitCode, 0);
    EXPECT_EQ(lines().size(), 2u) << "no change batch: it would be empty";

    // Both sets hold the right address but are not the host's A record, one by its name and the
    // other by its type. Taking either for the host's would skip a change that is needed; the 300
    // shows that its 60 seconds were not taken over either.
    for (const auto& [name, type] : {std::pair<std::string, std::string>{"www.example.org.", "A"},
                                     {"home.example.org.", "TXT"}}) {
        respondAt(a, set(name, type, "60", "203.0.113.7"), "GET");
        EXPECT_EQ(freshUpdate().exitCode, 0);
        ASSERT_EQ(lines().size(), 3u) << name << " " << type << " is not the host's A set";
        EXPECT_NE(updates()[2].body.find("<Name>home.example.org.</Name><Type>A</Type><TTL>300"),
                  std::string::npos)
            << updates()[2].body;
    }

    // The longest time to live Route 53 takes is kept as it is.
    respondAt(a, set("home.example.org.", "A", "2147483647", "198.51.100.1"), "GET");
    // 2147483647 is 2^31 - 1, the largest signed 32-bit integer, so it still has to be read
    // without overflowing or falling back to 300. The address differs here, so that a change is
    // sent at all.
    EXPECT_EQ(freshUpdate().exitCode, 0);
    EXPECT_NE(updates().back().body.find("<TTL>2147483647</TTL>"), std::string::npos)
        << updates().back().body;

    // A wildcard's set is listed with its "*" escaped.
    const std::string wild =
        "/2013-04-01/hostedzone/Z1D633PJN98FT9/rrset?maxitems=1&name=%2A.example.org.&type=A";
    // "\\052" is the text \052 in the reply, the octal code of "*" (42), while the request has it
    // as %2A. The program has to undo the escape before it compares the names; otherwise the set
    // would look like another host's and a third request would follow.
    respondAt(wild, set("\\052.example.org.", "A", "60", "203.0.113.7"), "GET");
    EXPECT_EQ(freshUpdate("*.example.org").exitCode, 0);
    EXPECT_EQ(lines().size(), 2u) << "the wildcard's set holds the address";
}

} // namespace
} // namespace vrex::test
