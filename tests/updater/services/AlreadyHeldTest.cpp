// The rule every service with an API keeps: a record that already holds the address is not
// written again. One row per service, its stand-in answering as the service documents a host
// whose A record holds 203.0.113.7 already.

#include "ServiceFixture.h"

#include <regex>

namespace vrex::test {
namespace {

// Runs the updater once per DNS service against a test server with canned answers and looks at
// what it sent. A HeldCase row carries the service's name, the answers to its reading calls and
// the text that would betray a write. The single test body turns the row into a config file and
// registered answers, which have to be in place before the run, then checks the exit code, the
// saved state and the recorded requests. REST services fill routes; those that name the method in
// the body fill rpc and rpcMember instead.
struct Route {
    std::string method; ///< "*" for any
    // Counted from the server's root, query string included, not from HeldCase::path: linode's
    // base /v4 is repeated in /v4/domains/7/records?page=1&page_size=500, and azure's token route
    // lies outside its base.
    std::string path;
    // A complete HTTP response with status and headers, so a row can also answer with a failure:
    // dnsimple gets a 404 for home.example.org as a zone, while example.org is found.
    std::string response;
};

struct HeldCase {
    // Picks the service, labels failures and becomes the last part of the test's name, so it has
    // to be unique among the rows and made of letters, digits or underscores.
    const char* provider;
    // Empty where the routes begin at the server's root, as for godaddy; may carry a query, as for
    // netcup.
    std::string path;                                     ///< the API's base on the test server
    std::vector<Route> routes;                            ///< for REST APIs: the calls that read
    // The answer is the bare body, unlike Route::response, which already has its status and
    // headers.
    std::vector<std::pair<std::string, std::string>> rpc; ///< for JSON-RPC APIs: method, answer
    // Filled in exactly the rows that fill rpc: netcup, inwx and dreamhost.
    std::string rpcMember; ///< the body's member that names the method ("cmd=": a form's field)
    std::string password;  ///< "" for the fixture's own
    // Plain substrings looked for in the request line and the body. The space in "PUT " ties it to
    // the method at the start of a request line; services that read by POST need a path or a
    // command name here instead.
    std::vector<std::string> writes; ///< what any write of the record would show in a request
    // Last and with a default, so that rows can leave it out. Only azure sets it: "t/client",
    // whose "t" is also the first part of its token route.
    std::string user = {};           ///< "" for the fixture's own
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in HeldCase's namespace.
// Without it, a failing row would be printed as a dump of the struct's bytes.
void PrintTo(const HeldCase& c, std::ostream* os)
{
    *os << c.provider;
}

// The header argument is raw header text, so it has to bring its own CRLF.
std::string json(const std::string& body)
{
    return httpResponse(200, body, "Content-Type: application/json\r\n");
}

// Puts the XML declaration in front, so a row gives only the root element.
std::string xml(const std::string& body)
{
    return httpResponse(200, "<?xml version=\"1.0\"?>\n" + body, "Content-Type: text/xml\r\n");
}

// GoogleTest builds a new fixture object for each row, and GetParam() returns that object's row.
class AlreadyHeld : public ApiFixture, public testing::WithParamInterface<HeldCase> {};

// Traced for digitalocean: the two GET routes report the domain and an A record with 203.0.113.7.
// The run has to exit with 0 and save that address, and none of its requests may contain "PATCH ",
// "POST " or "DELETE ".
TEST_P(AlreadyHeld, NothingIsWritten)
{
    const HeldCase& c = GetParam();
    // Comes first because both edits below read vrex.conf back and change single lines of it.
    useProvider(c.provider, c.path);
    if (!c.password.empty()) {
        // In the regex "." does not match a line break, so the match ends with the password's line
        // and the rest of the config stays. The new value is a regex_replace format, where "$" has
        // a special meaning. Mode 0600 leaves the file, which holds a password, to its owner
        // alone.
        writeFile(dir.file("vrex.conf"),
                  std::regex_replace(readFile(dir.file("vrex.conf")), std::regex("password = .*"),
                                     "password = " + c.password),
                  0600);
    }
    if (!c.user.empty()) {
        // Reads the file anew, so a password put in just above is kept when a row sets both.
        writeFile(dir.file("vrex.conf"),
                  std::regex_replace(readFile(dir.file("vrex.conf")), std::regex("user = .*"),
                                     "user = " + c.user),
                  0600);
    }
    for (const Route& r : c.routes) {
        // The order here is path, response, method, while Route starts with the method. All three
        // are strings, so a mix-up would still compile.
        respondAt(r.path, r.response, r.method);
    }
    // Does nothing for REST rows, just as the loop above does nothing for rows with an empty
    // routes list.
    for (const auto& [method, answer] : c.rpc) {
        answerTo(method, answer);
    }
    // The last character tells the two kinds of body apart: "cmd=" is a form field, "action" and
    // "method" are body members. The empty check has to come first, since back() on an empty
    // string is undefined; a REST row takes neither branch.
    if (!c.rpcMember.empty() && c.rpcMember.back() == '=') {
        // Drops the "=" marker: "cmd=" has 4 characters, the first 3 are kept, and the field is
        // "cmd".
        answerByFormField(c.rpcMember.substr(0, c.rpcMember.size() - 1));
    } else if (!c.rpcMember.empty()) {
        answerByBodyMember(c.rpcMember);
    }
    const RunResult r = freshUpdate();
    // An ASSERT, not an EXPECT: after a failed run the state and the requests would say nothing
    // about the rule, so the row ends here with the updater's own errors.
    ASSERT_EQ(r.exitCode, 0) << c.provider << ": " << r.errors;
    // Finding the record up to date has to count as success: the address is saved although nothing
    // was written. Each row's answers use this same address, so a new row must too.
    EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos) << state();
    const std::vector<Request> sent = updates();
    // Guards the loop below, which would pass without checking anything if no request had been
    // sent.
    EXPECT_FALSE(sent.empty()) << c.provider << ": the record was read";
    for (const Request& request : sent) {
        for (const std::string& write : c.writes) {
            // The line break between request line and body keeps a match from running across the
            // two. Both are searched because REST writes show in the method or path, while RPC
            // writes such as updateDnsRecords show in the body.
            EXPECT_EQ((request.line + "\n" + request.body).find(write), std::string::npos)
                << c.provider << ": " << request.line << "\n"
                << request.body;
        }
    }
}

// HeldCase is filled by position, so the empty braces and strings hold the places of unused
// members. The writes list must not match a call that only reads: azure fetches its token by POST
// and so leaves "POST " out, cloudns reads records by POST and lists mod-record and its kin, and
// porkbun lists paths because its routes accept any method. For route53 "POST " alone is enough,
// as both of its reads are GETs. The lambda at the end names each test after its provider, as in
// Services/AlreadyHeld.NothingIsWritten/gandi, so one service can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(
    Services, AlreadyHeld,
    testing::Values(
        HeldCase{"cloudflare",
                 "/client/v4",
                 {{"GET", "/client/v4/zones?name=example.org",
                   json("{\"success\":true,\"errors\":[],\"result\":[{\"id\":\"zone-1\","
                        "\"name\":\"example.org\"}]}")},
                  {"GET", "/client/v4/zones/zone-1/dns_records?type=A&name=home.example.org",
                   json("{\"success\":true,\"errors\":[],\"result\":[{\"id\":\"rec-A\",\"type\":"
                        "\"A\",\"name\":\"home.example.org\",\"content\":\"203.0.113.7\","
                        "\"proxied\":false,\"ttl\":300}]}")}},
                 {},
                 "",
                 "",
                 {"PATCH ", "POST ", "DELETE "}},
        HeldCase{
            "digitalocean",
            "/v2",
            {{"GET", "/v2/domains/example.org", json("{\"domain\":{\"name\":\"example.org\"}}")},
             {"GET", "/v2/domains/example.org/records?type=A&name=home.example.org",
              json("{\"domain_records\":[{\"id\":3352896,\"type\":\"A\",\"name\":\"home\","
                   "\"data\":\"203.0.113.7\",\"ttl\":1800}]}")}},
            {},
            "",
            "",
            {"PATCH ", "POST ", "DELETE "}},
        HeldCase{"gandi",
                 "/v5/livedns",
                 {{"GET", "/v5/livedns/domains/example.org", json("{\"fqdn\":\"example.org\"}")},
                  {"GET", "/v5/livedns/domains/example.org/records/home/A",
                   json("{\"rrset_name\":\"home\",\"rrset_type\":\"A\",\"rrset_ttl\":1800,"
                        "\"rrset_values\":[\"203.0.113.7\"]}")}},
                 {},
                 "",
                 "",
                 {"PUT ", "POST ", "DELETE "}},
        HeldCase{"godaddy",
                 "",
                 {{"GET", "/v1/domains/example.org", json("{\"domain\":\"example.org\"}")},
                  {"GET", "/v1/domains/example.org/records/A/home",
                   json("[{\"data\":\"203.0.113.7\",\"name\":\"home\",\"ttl\":3600,\"type\":"
                        "\"A\"}]")}},
                 {},
                 "",
                 "",
                 {"PUT ", "PATCH ", "DELETE "}},
        HeldCase{"hetzner",
                 "/v1",
                 {{"GET", "/v1/zones/example.org",
                   json("{\"zone\":{\"id\":42,\"name\":\"example.org\"}}")},
                  {"GET", "/v1/zones/example.org/rrsets/home/A",
                   json("{\"rrset\":{\"name\":\"home\",\"type\":\"A\",\"ttl\":600,\"records\":"
                        "[{\"value\":\"203.0.113.7\"}]}}")}},
                 {},
                 "",
                 "",
                 {"POST ", "PUT ", "DELETE "}},
        HeldCase{"ionos",
                 "",
                 {{"GET", "/v1/zones",
                   json("[{\"name\":\"example.org\",\"id\":\"z-1\",\"type\":\"NATIVE\"}]")},
                  {"GET", "/v1/zones/z-1?suffix=home.example.org&recordType=A",
                   json("{\"id\":\"z-1\",\"records\":[{\"name\":\"home.example.org\",\"type\":"
                        "\"A\",\"content\":\"203.0.113.7\",\"ttl\":600,\"id\":\"r-1\"}]}")}},
                 {},
                 "",
                 "",
                 {"PUT ", "POST ", "DELETE "}},
        HeldCase{"porkbun",
                 "/api/json/v3",
                 {{"*", "/api/json/v3/domain/listAll",
                   json("{\"status\":\"SUCCESS\",\"domains\":[{\"domain\":\"example.org\"}]}")},
                  {"*", "/api/json/v3/dns/retrieveByNameType/example.org/A/home",
                   json("{\"status\":\"SUCCESS\",\"records\":[{\"id\":\"106926652\",\"name\":"
                        "\"home.example.org\",\"type\":\"A\",\"content\":\"203.0.113.7\","
                        "\"ttl\":\"3600\"}]}")}},
                 {},
                 "",
                 "",
                 {"/dns/edit", "/dns/create", "/dns/delete"}},
        HeldCase{"route53",
                 "",
                 {{"GET", "/2013-04-01/hostedzonesbyname?dnsname=example.org",
                   xml("<ListHostedZonesByNameResponse><HostedZones><HostedZone><Id>/hostedzone/"
                       "Z1D633PJN98FT9</Id><Name>example.org.</Name></HostedZone></HostedZones>"
                       "</ListHostedZonesByNameResponse>")},
                  {"GET",
                   "/2013-04-01/hostedzone/Z1D633PJN98FT9/rrset?maxitems=1&name=home.example.org."
                   "&type=A",
                   xml("<ListResourceRecordSetsResponse><ResourceRecordSets><ResourceRecordSet>"
                       "<Name>home.example.org.</Name><Type>A</Type><TTL>60</TTL>"
                       "<ResourceRecords><ResourceRecord><Value>203.0.113.7</Value>"
                       "</ResourceRecord></ResourceRecords></ResourceRecordSet>"
                       "</ResourceRecordSets></ListResourceRecordSetsResponse>")}},
                 {},
                 "",
                 "",
                 {"POST "}},
        HeldCase{
            "dnsimple",
            "/v2",
            {{"GET", "/v2/whoami", json("{\"data\":{\"user\":null,\"account\":{\"id\":1010}}}")},
             {"GET", "/v2/1010/zones/example.org", json("{\"data\":{\"name\":\"example.org\"}}")},
             {"GET", "/v2/1010/zones/home.example.org", httpResponse(404, "{}", "")},
             {"GET", "/v2/1010/zones/example.org/records?name=home&type=A",
              json("{\"data\":[{\"id\":64779,\"name\":\"home\",\"content\":"
                   "\"203.0.113.7\",\"ttl\":3600,\"type\":\"A\"}]}")}},
            {},
            "",
            "",
            {"PATCH ", "POST ", "DELETE "}},
        HeldCase{"linode",
                 "/v4",
                 {{"GET", "/v4/domains",
                   json("{\"data\":[{\"id\":7,\"domain\":\"example.org\"}],\"pages\":1}")},
                  {"GET", "/v4/domains/7/records?page=1&page_size=500",
                   json("{\"data\":[{\"id\":12,\"type\":\"A\",\"name\":\"home\",\"target\":"
                        "\"203.0.113.7\"}],\"page\":1,\"pages\":1}")}},
                 {},
                 "",
                 "",
                 {"PUT ", "POST ", "DELETE "}},
        HeldCase{
            "vultr",
            "/v2",
            {{"GET", "/v2/domains/example.org", json("{\"domain\":{\"domain\":\"example.org\"}}")},
             {"GET", "/v2/domains/example.org/records?per_page=500",
              json("{\"records\":[{\"id\":\"a\",\"type\":\"A\",\"name\":\"home\",\"data\":"
                   "\"203.0.113.7\",\"ttl\":300}],\"meta\":{\"links\":{\"next\":\"\"}}}")}},
            {},
            "",
            "",
            {"PATCH ", "POST ", "DELETE "}},
        HeldCase{"namecom",
                 "/v4",
                 {{"GET", "/v4/domains/example.org", json("{\"domainName\":\"example.org\"}")},
                  {"GET", "/v4/domains/example.org/records?perPage=1000&page=1",
                   json("{\"records\":[{\"id\":12345,\"host\":\"home\",\"type\":\"A\","
                        "\"answer\":\"203.0.113.7\",\"ttl\":300}],\"lastPage\":1}")}},
                 {},
                 "",
                 "",
                 {"PUT ", "POST ", "DELETE "}},
        HeldCase{"luadns",
                 "/v1",
                 {{"GET", "/v1/zones", json("[{\"id\":5,\"name\":\"example.org\"}]")},
                  {"GET", "/v1/zones/5/records",
                   json("[{\"id\":101,\"name\":\"home.example.org.\",\"type\":\"A\","
                        "\"content\":\"203.0.113.7\",\"ttl\":3600}]")}},
                 {},
                 "",
                 "",
                 {"PUT ", "POST ", "DELETE "}},
        HeldCase{"cloudns",
                 "/dns",
                 {{"POST", "/dns/records.json",
                   json("{\"12\":{\"id\":\"12\",\"type\":\"A\",\"host\":\"home\",\"record\":"
                        "\"203.0.113.7\",\"ttl\":\"3600\",\"status\":1}}")}},
                 {},
                 "",
                 "",
                 {"mod-record", "add-record", "delete-record"}},
        HeldCase{"netcup",
                 "/run/webservice/servers/endpoint.php?JSON",
                 {},
                 {{"login", "{\"status\":\"success\",\"statuscode\":2000,\"responsedata\":{"
                            "\"apisessionid\":\"s-1\"}}"},
                  {"infoDnsRecords",
                   "{\"status\":\"success\",\"statuscode\":2000,\"responsedata\":{\"dnsrecords\":"
                   "[{\"id\":\"8\",\"hostname\":\"home\",\"type\":\"A\",\"destination\":"
                   "\"203.0.113.7\"}]}}"},
                  {"logout", "{\"status\":\"success\",\"statuscode\":2000}"}},
                 "action",
                 "the-key:the-password",
                 {"updateDnsRecords"}},
        HeldCase{"inwx",
                 "/jsonrpc/",
                 {},
                 {{"account.login", "{\"code\":1000,\"resData\":{\"customerId\":1,\"tfa\":\"0\"}}"},
                  {"nameserver.info",
                   "{\"code\":1000,\"resData\":{\"roId\":5,\"domain\":\"example.org\",\"record\":"
                   "[{\"id\":12,\"name\":\"home.example.org\",\"type\":\"A\",\"content\":"
                   "\"203.0.113.7\",\"ttl\":300}]}}"},
                  {"account.logout", "{\"code\":1500,\"msg\":\"ending session\"}"}},
                 "method",
                 "",
                 {"nameserver.updateRecord", "nameserver.createRecord", "nameserver.deleteRecord"}},
        HeldCase{"dreamhost",
                 "/",
                 {},
                 {{"dns-list_records",
                   "{\"result\":\"success\",\"data\":[{\"zone\":\"example.org\",\"record\":"
                   "\"home.example.org\",\"type\":\"A\",\"value\":\"203.0.113.7\","
                   "\"editable\":\"1\"}]}"}},
                 "cmd=",
                 "",
                 {"dns-add_record", "dns-remove_record"}},
        HeldCase{"mythicbeasts",
                 "/dns/v2",
                 {{"GET", "/dns/v2/zones", json("{\"zones\":[\"example.org\"]}")},
                  {"GET", "/dns/v2/zones/example.org/records/home/A",
                   json("{\"records\":[{\"data\":\"203.0.113.7\",\"host\":\"home\",\"ttl\":"
                        "300,\"type\":\"A\"}]}")}},
                 {},
                 "",
                 "",
                 {"PUT ", "POST ", "DELETE "}},
        HeldCase{"azure",
                 "/subscriptions/sub-1/resourceGroups/dns-rg",
                 {{"POST", "/t/oauth2/v2.0/token", json("{\"access_token\":\"the-token\"}")},
                  {"GET",
                   "/subscriptions/sub-1/resourceGroups/dns-rg/providers/Microsoft.Network/"
                   "dnsZones/example.org?api-version=2018-05-01",
                   json("{\"name\":\"example.org\"}")},
                  {"GET",
                   "/subscriptions/sub-1/resourceGroups/dns-rg/providers/Microsoft.Network/"
                   "dnsZones/example.org/A/home?api-version=2018-05-01",
                   json("{\"etag\":\"e\",\"properties\":{\"TTL\":300,\"ARecords\":[{"
                        "\"ipv4Address\":\"203.0.113.7\"}]}}")}},
                 {},
                 "",
                 "",
                 {"PUT ", "PATCH ", "DELETE "},
                 "t/client"}),
    [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.provider); });

} // namespace
} // namespace vrex::test
