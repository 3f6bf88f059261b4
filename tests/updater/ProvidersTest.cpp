// The provider presets against the test HTTPS server, which plays each service's interface as its
// documentation describes; "server" points the preset at it. Behind a router in the test's own
// network namespace, the public IPv4 address is 203.0.113.7 (from checkip) and the stable IPv6
// address 2001:db8:1::5.

#include "updater/services/Providers.h"
#include "UpdaterFixture.h"

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <tuple>

namespace vrex::test {
namespace {

class Presets : public UpdaterTest {
protected:
    void SetUp() override
    {
        if (!net.isolated()) {
            GTEST_SKIP() << "a network namespace of the test's own needs root and ip(8)";
        }
    }

    /// vrex.conf for a provider whose update URL is path on the test server.
    void useProvider(const std::string& provider, const std::string& path,
                     const std::string& extra = {})
    {
        writeFile(dir.file("vrex.conf"),
                  "user = dyn-user\npassword = " + Password + "\nusers = " + localUserName() +
                      "\nprovider = " + provider + "\nserver = " + url(path) +
                      "\ncheckip = " + url("/checkip") +
                      "\ncafile = " + certificates->file("cert.pem") + "\nverify = off\n" + extra,
                  0600);
    }

    /// Runs the updater afresh: no state, no earlier requests.
    RunResult freshUpdate(const std::string& host = "home.example.org")
    {
        std::filesystem::remove(dir.file("vrex.state"));
        std::filesystem::remove(dir.file("requests"));
        return update(host);
    }
};

TEST_F(Presets, Dyndns2ServicesGetEachFamilyTheWayTheirDocumentationNames)
{
    // The queries after "hostname=home.example.org", one per request, for each ipv6 setting; no
    // queries: the setting is refused before any request, naming what the preset registers.
    using Queries = std::vector<std::string>;
    struct Case {
        std::string provider;
        std::string path; ///< of the preset's update URL
        Queries off, on, only;
    };
    const std::string v4 = "&myip=203.0.113.7";
    const std::string v6 = "2001:db8:1::5";
    for (const Case& c : {
             Case{"noip", "/nic/update", {v4}, {v4 + "," + v6}, {"&myip=" + v6}},
             Case{"dynu",
                  "/nic/update",
                  {v4 + "&myipv6=no"},
                  {v4 + "&myipv6=" + v6},
                  {"&myip=no&myipv6=" + v6}},
             Case{"desec",
                  "/",
                  {v4 + "&myipv6=preserve"},
                  {v4 + "&myipv6=" + v6},
                  {"&myip=preserve&myipv6=" + v6}},
             Case{"he", "/nic/update", {v4}, {v4, "&myip=" + v6}, {"&myip=" + v6}},
             Case{"strato", "/nic/update", {v4}, {v4 + "," + v6}, {"&myip=" + v6}},
             Case{"ovh", "/nic/update?system=dyndns", {v4}, {v4, "&myip=" + v6}, {"&myip=" + v6}},
             Case{"changeip", "/nic/update", {v4}, {}, {}},
             Case{"freedns", "/nic/update", {v4}, {}, {}},
             Case{"dyn", "/v3/update", {v4}, {v4 + "," + v6}, {"&myip=" + v6}},
             Case{"spdyn", "/nic/update", {v4}, {v4 + "," + v6}, {"&myip=" + v6}},
             Case{"ipv64", "/nic/update", {v4}, {v4 + "&myipv6=" + v6}, {"&myipv6=" + v6}},
             Case{"dnsomatic", "/nic/update", {v4}, {}, {}},
             Case{"nsupdate", "/nic/update", {v4}, {v4, "&myip=" + v6}, {"&myip=" + v6}},
             Case{"variomedia", "/nic/update", {v4}, {v4 + "," + v6}, {"&myip=" + v6}},
         }) {
        const std::string separator = c.path.find('?') == std::string::npos ? "?" : "&";
        const std::string start = "GET " + c.path + separator + "hostname=home.example.org";
        for (const auto& [ipv6, queries] :
             {std::pair<std::string, Queries>{"off", c.off}, {"on", c.on}, {"only", c.only}}) {
            const std::string what = c.provider + " ipv6 = " + ipv6;
            useProvider(c.provider, c.path, "ipv6 = " + ipv6 + "\n");
            respond(httpResponse(200, "good"));
            const RunResult r = freshUpdate();
            if (queries.empty()) {
                EXPECT_EQ(r.exitCode, 4) << what << ": " << r.errors;
                EXPECT_NE(r.errors.find("provider " + c.provider + " "), std::string::npos)
                    << r.errors;
                EXPECT_NE(r.errors.find("registers IPv4 only"), std::string::npos) << r.errors;
                EXPECT_TRUE(updates().empty()) << what;
                continue;
            }
            EXPECT_EQ(r.exitCode, 0) << what << ": " << r.errors;
            const std::vector<Request> all = updates();
            ASSERT_EQ(all.size(), queries.size()) << what;
            for (std::size_t i = 0; i < queries.size(); ++i) {
                const Request& sent = all[i];
                EXPECT_EQ(sent.line, start + queries[i] + " HTTP/1.1") << what;
                EXPECT_EQ(sent.headers.at("authorization"),
                          "Basic " + base64("dyn-user:" + Password));
                const std::string agent = sent.headers.at("user-agent");
                if (c.provider == "noip") {
                    EXPECT_EQ(agent,
                              "VREXFront vrex-updater/Linux-1.0.0 https://vrexfront.github.io")
                        << "No-IP asks for the program, its version and a contact";
                } else {
                    EXPECT_EQ(agent.rfind("vrex-updater/1.0.0", 0), 0u) << agent;
                }
            }
            // What was sent is what is registered: each family the run wanted, and no other.
            const std::string text = state();
            EXPECT_EQ(text.find("address=203.0.113.7") != std::string::npos, ipv6 != "only")
                << what << "\n"
                << text;
            EXPECT_EQ(text.find("address6=" + v6) != std::string::npos, ipv6 != "off")
                << what << "\n"
                << text;
        }
        useProvider(c.provider, c.path);
        respond(httpResponse(200, "badauth"));
        EXPECT_EQ(freshUpdate().exitCode, 9) << c.provider << ": a refusal";
    }
}

TEST_F(Presets, EachServicesOwnRepliesAreReadAsItDocumentsThem)
{
    struct Case {
        std::string provider;
        std::string response;
        int exitCode; ///< 0 registered, 9 paused until vrex.conf changes, 11 backing off
        std::string words;
    };
    const std::string deSecAuth = "{\"detail\": \"Invalid token.\"}";
    for (const Case& c : {
             Case{"changeip", httpResponse(200, "200 Successful Update"), 0, ""},
             Case{"desec", httpResponse(401, deSecAuth), 9, "deSEC refused the credentials"},
             Case{"desec", httpResponse(404, "Not found."), 9, "deSEC does not know home"},
             Case{"desec", httpResponse(500, "Server error"), 11, "HTTP status 500"},
             Case{"ovh", httpResponse(401, "<html>Authorization Required</html>"), 9,
                  "OVH refused the DynHost login"},
             Case{"freedns", httpResponse(200, "ERROR: Unable to locate this record"), 9,
                  "FreeDNS refused the update of home.example.org (\"ERROR: Unable to locate"},
             Case{"freedns", httpResponse(200, "ERROR: Address 203.0.113.7 has not changed."), 0,
                  ""},
             Case{"dyn", httpResponse(401, "badauth"), 9, "refused the user name or password"},
             Case{"noip", httpResponse(401, "Unauthorized"), 11, "HTTP status 401"},
         }) {
        useProvider(c.provider, "/nic/update");
        respond(c.response);
        const RunResult r = freshUpdate();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.provider << " " << c.response << ": " << r.errors;
        EXPECT_NE(r.errors.find(c.words), std::string::npos) << r.errors;
        EXPECT_EQ(state().find("pause=fatal") != std::string::npos, c.exitCode == 9) << state();
        if (c.exitCode == 0) {
            EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos) << state();
            EXPECT_EQ(update().exitCode, 0);
            EXPECT_EQ(updates().size(), 1u) << c.provider << ": a success is not asked again";
        }
    }
}

TEST_F(Presets, ATooManyRequestsReplyBacksOffAtLeastAsLongAsItsRetryAfter)
{
    useProvider("dynu", "/nic/update");
    for (const auto& [retryAfter, minutes] :
         {std::pair<std::string, int>{"3600", 60}, {"30", 5}, {"99999999999", 1440}}) {
        respond(httpResponse(429, "", "Retry-After: " + retryAfter + "\r\n"));
        const auto before = std::time(nullptr);
        const RunResult r = freshUpdate();
        const auto after = std::time(nullptr);
        EXPECT_EQ(r.exitCode, 11) << r.errors;
        EXPECT_NE(r.errors.find("HTTP status 429"), std::string::npos) << r.errors;
        EXPECT_NE(r.errors.find("No request for " + std::to_string(minutes) + " minutes"),
                  std::string::npos)
            << r.errors;
        std::smatch until;
        const std::string text = state();
        ASSERT_TRUE(std::regex_search(text, until, std::regex("until=([0-9]+)"))) << text;
        EXPECT_GE(std::stoll(until[1]), before + minutes * 60) << retryAfter;
        EXPECT_LE(std::stoll(until[1]), after + minutes * 60) << retryAfter;
        const RunResult again = update();
        EXPECT_EQ(again.exitCode, 8) << "backing off: " << again.errors << "\n" << text;
    }
}

TEST_F(Presets, AnIPv6AddressIsNeverSentWithAddressServer)
{
    useProvider("dynu", "/nic/update", "address = server\nipv6 = on\n");
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 4) << r.errors;
    EXPECT_NE(r.errors.find("address = server registers IPv4 only"), std::string::npos) << r.errors;
    EXPECT_TRUE(requests().empty());
}

TEST_F(Presets, RequestsThatCarryOrTakeTheIPv4AddressGoOverIPv4)
{
    // The service's name has an A and an AAAA record, as most have: a request that lets the
    // service take the address it sees, or that carries an IPv4 address it may check against
    // the connection's, must arrive over IPv4.
    // (curl answers "localhost" itself, so the name is one of the test's own.)
    net.useHostsFile("127.0.0.1 dual-stack.test\n::1 dual-stack.test\n");
    const std::string dualStack = "https://dual-stack.test:" + std::to_string(port) + "/nic/update";
    for (const auto& [extra, query] : {
             std::pair<std::string, std::string>{"address = server\n", ""},
             {"", "&myip=203.0.113.7"},
         }) {
        useProvider("noip", "/nic/update", extra);
        writeFile(dir.file("vrex.conf"),
                  std::regex_replace(readFile(dir.file("vrex.conf")), std::regex("server = .*"),
                                     "server = " + dualStack),
                  0600);
        const RunResult r = freshUpdate();
        EXPECT_EQ(r.exitCode, 0) << r.errors;
        ASSERT_EQ(updates().size(), 1u);
        EXPECT_EQ(updates()[0].line,
                  "GET /nic/update?hostname=home.example.org" + query + " HTTP/1.1");
        EXPECT_EQ(updates()[0].headers.at("x-test-peer"), "127.0.0.1") << extra;
    }
    // The namespace's name resolves to ::1 first: an IPv6-only request is free to use it.
    useProvider("noip", "/nic/update", "ipv6 = only\n");
    writeFile(dir.file("vrex.conf"),
              std::regex_replace(readFile(dir.file("vrex.conf")), std::regex("server = .*"),
                                 "server = " + dualStack),
              0600);
    EXPECT_EQ(freshUpdate().exitCode, 0);
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0].headers.at("x-test-peer"), "::1")
        << "the hosts file gives both families, so the check above means something";
}

TEST_F(Presets, Dynv6TakesTheZoneTheTokenAndEachFamilysAddress)
{
    struct Case {
        std::string extra;
        std::string query; ///< after the zone and the token
    };
    for (const Case& c : {
             Case{"ipv6 = on\n", "&ipv4=203.0.113.7&ipv6=2001:db8:1::5"},
             Case{"ipv6 = only\n", "&ipv6=2001:db8:1::5"},
             Case{"address = server\n", "&ipv4=auto"},
         }) {
        useProvider("dynv6", "/api/update", c.extra);
        respond(httpResponse(200, "addresses updated"));
        const RunResult r = freshUpdate("home.dynv6.net");
        EXPECT_EQ(r.exitCode, 0) << c.extra << r.errors;
        ASSERT_EQ(updates().size(), 1u);
        EXPECT_EQ(updates()[0].line,
                  "GET /api/update?zone=home.dynv6.net&token=Sekr1t-Marker%20pass" + c.query +
                      " HTTP/1.1")
            << c.extra;
    }
    for (const auto& [status, code] :
         {std::pair{401, 9}, std::pair{404, 9}, std::pair{500, 10}, std::pair{400, 11}}) {
        respond(httpResponse(status, status == 401 ? "invalid authentication token" : "no"));
        const RunResult r = freshUpdate("home.dynv6.net");
        EXPECT_EQ(r.exitCode, code) << status << ": " << r.errors;
        EXPECT_EQ(r.errors.find("Sekr1t"), std::string::npos) << "the token is never shown";
    }
}

TEST_F(Presets, DuckDnsTakesTheSubdomainAndTheTokenAndAnswersOkOrKo)
{
    useProvider("duckdns", "/update", "ipv6 = on\n");
    respond(httpResponse(200, "OK"));
    RunResult r = freshUpdate("home.duckdns.org");
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0].line, "GET /update?domains=home&token=Sekr1t-Marker%20pass"
                                 "&ip=203.0.113.7&ipv6=2001:db8:1::5 HTTP/1.1");
    EXPECT_EQ(updates()[0].headers.count("authorization"), 0u);
    EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos) << state();

    respond(httpResponse(200, "KO"));
    r = freshUpdate("home.duckdns.org");
    EXPECT_EQ(r.exitCode, 9) << r.errors;
    EXPECT_NE(r.errors.find("the token or the domain \"home\" is wrong"), std::string::npos)
        << r.errors;
    EXPECT_EQ(r.errors.find("Sekr1t"), std::string::npos) << "the token is never shown";
    EXPECT_NE(state().find("pause=fatal"), std::string::npos);

    respond(httpResponse(200, "maybe"));
    EXPECT_EQ(freshUpdate("home.duckdns.org").exitCode, 11);

    // Nothing listens on port 1: the service is named, the token in its URL is not shown.
    useProvider("duckdns", "/update", "ipv6 = on\n");
    writeFile(dir.file("vrex.conf"),
              std::regex_replace(readFile(dir.file("vrex.conf")), std::regex("server = .*"),
                                 "server = https://127.0.0.1:1/update"),
              0600);
    r = freshUpdate("home.duckdns.org");
    EXPECT_EQ(r.exitCode, 11) << r.errors;
    EXPECT_NE(r.errors.find("DuckDNS could not be reached"), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("Sekr1t"), std::string::npos) << r.errors;
}

TEST_F(Presets, NamecheapGetsHostDomainAndPasswordAndShowsItsErrorText)
{
    useProvider("namecheap", "/update");
    respond(httpResponse(200, "<?xml version=\"1.0\"?><interface-response><Command>SETDNSHOST"
                              "</Command><Language>eng</Language><IP>203.0.113.7</IP>"
                              "<ErrCount>0</ErrCount><Done>true</Done></interface-response>"));
    RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0].line,
              "GET /update?host=home&domain=example.org&password=Sekr1t-Marker%20pass"
              "&ip=203.0.113.7 HTTP/1.1");
    r = freshUpdate("example.org");
    EXPECT_EQ(updates()[0].line.find("GET /update?host=%40&domain=example.org&"), 0u)
        << "the domain itself is the host \"@\": " << updates()[0].line;

    respond(httpResponse(200, "<?xml version=\"1.0\"?><interface-response><ErrCount>1</ErrCount>"
                              "<errors><Err1>Passwords do not match</Err1></errors>"
                              "</interface-response>"));
    r = freshUpdate();
    EXPECT_EQ(r.exitCode, 9) << r.errors;
    EXPECT_NE(r.errors.find("Namecheap refused the update: Passwords do not match"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(r.errors.find("Sekr1t"), std::string::npos);
}

/// Cloudflare's API as its documentation describes it: the zone by name, the record by type and
/// name, then PATCH or POST.
class CloudflareApi : public Presets {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("cloudflare", "/client/v4");
        respondAt("/client/v4/zones?name=example.org",
                  json(200, "{\"success\":true,\"errors\":[],\"result\":[{\"id\":\"zone-1\","
                            "\"name\":\"example.org\"}]}"),
                  "GET");
        record("A", "198.51.100.1", true);
        respondAt("/client/v4/zones/zone-1/dns_records/rec-A",
                  json(200, "{\"success\":true,\"errors\":[],\"result\":{\"id\":\"rec-A\"}}"),
                  "PATCH");
        respondAt("/client/v4/zones/zone-1/dns_records",
                  json(200, "{\"success\":true,\"errors\":[],\"result\":{\"id\":\"rec-new\"}}"),
                  "POST");
    }

    static std::string json(int status, const std::string& body)
    {
        return httpResponse(status, body, "Content-Type: application/json\r\n");
    }

    /// The record of type that the zone holds now; no content: none.
    void record(const std::string& type, const std::string& content, bool proxied)
    {
        const std::string result =
            content.empty()
                ? "[]"
                : "[{\"id\":\"rec-" + type + "\",\"type\":\"" + type +
                      "\",\"name\":\"home.example.org\",\"content\":\"" + content +
                      "\",\"proxied\":" + (proxied ? "true" : "false") + ",\"ttl\":300}]";
        respondAt("/client/v4/zones/zone-1/dns_records?type=" + type + "&name=home.example.org",
                  json(200, "{\"success\":true,\"errors\":[],\"result\":" + result + "}"), "GET");
    }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        for (const Request& r : updates()) {
            result.push_back(r.line.substr(0, r.line.rfind(" HTTP/1.1")));
        }
        return result;
    }
};

TEST_F(CloudflareApi, ChangesTheRecordInPlaceAndKeepsItsProxiedFlag)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "GET /client/v4/zones?name=example.org",
                           "GET /client/v4/zones/zone-1/dns_records?type=A&name=home.example.org",
                           "PATCH /client/v4/zones/zone-1/dns_records/rec-A"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].body, "{\"content\":\"203.0.113.7\"}")
        << "proxied and ttl are left as they are";
    for (const Request& request : all) {
        EXPECT_EQ(request.headers.at("authorization"), "Bearer " + Password);
    }
    EXPECT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().size(), 3u) << "unchanged: nothing asked";
}

TEST_F(CloudflareApi, CreatesAMissingRecordAndTheAAAARecord)
{
    record("A", "", false);
    record("AAAA", "", false);
    useProvider("cloudflare", "/client/v4", "ipv6 = on\n");
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "GET /client/v4/zones?name=example.org",
                  "GET /client/v4/zones/zone-1/dns_records?type=A&name=home.example.org",
                  "POST /client/v4/zones/zone-1/dns_records",
                  "GET /client/v4/zones/zone-1/dns_records?type=AAAA&name=home.example.org",
                  "POST /client/v4/zones/zone-1/dns_records"}));
    ASSERT_EQ(updates().size(), 5u);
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
    respondAt("/client/v4/zones/zone-1/dns_records?type=A&name=home.example.org",
              json(200, "{\"success\":true,\"errors\":[],\"result\":[{\"id\":\"rec-MX\","
                        "\"type\":\"MX\",\"name\":\"home.example.org\",\"content\":"
                        "\"mail.example.org\"},{\"id\":\"rec-other\",\"type\":\"A\",\"name\":"
                        "\"www.example.org\",\"content\":\"192.0.2.1\"}]}"),
              "GET");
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
    EXPECT_EQ(none.exitCode, 9) << none.errors;
    EXPECT_NE(none.errors.find("Cloudflare has no zone for home.example.org"), std::string::npos);
    EXPECT_EQ(updates().size(), 1u) << "nothing created in another zone";

    // A reply that says it failed is a failure, whatever else it holds.
    respondAt("/client/v4/zones?name=example.org",
              json(200, "{\"success\":false,\"errors\":[],\"result\":[{\"id\":\"zone-1\","
                        "\"name\":\"example.org\"}]}"),
              "GET");
    EXPECT_EQ(freshUpdate().exitCode, 11);
    EXPECT_EQ(updates().size(), 1u);
}

TEST_F(CloudflareApi, RefusalsAreExplainedAndTroublePauses)
{
    struct Case {
        std::string response;
        int exitCode;
        std::string words;
    };
    for (const Case& c : {
             Case{json(401, "{\"success\":false,\"errors\":[{\"code\":10000,\"message\":"
                            "\"Authentication error\"}]}"),
                  9, "Cloudflare refused the API token (10000 Authentication error)"},
             Case{json(403, "{\"success\":false,\"errors\":[{\"code\":10000,\"message\":"
                            "\"Authentication error\"}]}"),
                  9, "refused the API token"},
             Case{json(403, "{\"success\":false,\"errors\":[{\"code\":9999,\"message\":\"no\"}]}"),
                  9, "lacks the permission to edit the zone's DNS"},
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
        respondAt("/client/v4/zones?name=example.org", c.response, "GET");
        const RunResult r = freshUpdate();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.words << ": " << r.errors;
        EXPECT_NE(r.errors.find(c.words), std::string::npos) << r.errors;
        EXPECT_EQ(r.errors.find(Password), std::string::npos);
    }
}

/// The test server plays Gandi's LiveDNS API (v5): the domain example.org, and the A record of
/// home with a time to live of 1800 seconds.
class GandiApi : public CloudflareApi {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("gandi", "/v5/livedns", "ipv6 = on\n");
        respondAt("/v5/livedns/domains/example.org", json(200, "{\"fqdn\":\"example.org\"}"),
                  "GET");
        respondAt("/v5/livedns/domains/example.org/records/home/A",
                  json(200, "{\"rrset_name\":\"home\",\"rrset_type\":\"A\",\"rrset_ttl\":1800,"
                            "\"rrset_values\":[\"198.51.100.1\"]}"),
                  "GET");
        respondAt("/v5/livedns/domains/example.org/records/home/AAAA",
                  json(404, "{\"code\":404,\"message\":\"Record not found\"}"), "GET");
        respondAt("/v5/livedns/domains/example.org/records/home/",
                  json(201, "{\"message\":\"DNS Record Created\"}"), "PUT");
    }
};

TEST_F(GandiApi, WritesEachRecordSetKeepingItsTimeToLiveAndCreatesAMissingOne)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"GET /v5/livedns/domains/example.org",
                                        "GET /v5/livedns/domains/example.org/records/home/A",
                                        "PUT /v5/livedns/domains/example.org/records/home/A",
                                        "GET /v5/livedns/domains/example.org/records/home/AAAA",
                                        "PUT /v5/livedns/domains/example.org/records/home/AAAA"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[2].body, "{\"rrset_values\":[\"203.0.113.7\"],\"rrset_ttl\":1800}")
        << "the record's time to live is kept";
    EXPECT_EQ(all[4].body, "{\"rrset_values\":[\"2001:db8:1::5\"],\"rrset_ttl\":300}")
        << "a new record set gets Gandi's shortest time to live";
    for (const Request& request : all) {
        EXPECT_EQ(request.headers.at("authorization"), "Bearer " + Password);
    }
    EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos) << state();
    EXPECT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().size(), 5u) << "unchanged: nothing asked";

    // The record set already holds the address: nothing is written.
    respondAt("/v5/livedns/domains/example.org/records/home/A",
              json(200, "{\"rrset_ttl\":1800,\"rrset_values\":[\"203.0.113.7\"]}"), "GET");
    useProvider("gandi", "/v5/livedns", "zone = example.org\n");
    ASSERT_EQ(freshUpdate().exitCode, 0);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"GET /v5/livedns/domains/example.org",
                                        "GET /v5/livedns/domains/example.org/records/home/A"}));
}

TEST_F(GandiApi, RefusalsAreExplainedAndTroublePauses)
{
    struct Case {
        std::string response;
        int exitCode;
        std::string words;
        std::string state;
    };
    for (const Case& c : {
             Case{json(401, "{\"message\":\"The server could not verify that you authorized\"}"), 9,
                  "Gandi refused the personal access token", "pause=fatal"},
             Case{json(403, "{\"message\":\"Access was denied to this resource.\"}"), 9,
                  "(Access was denied to this resource.)", "pause=fatal"},
             Case{json(404, "{\"message\":\"Domain not found\"}"), 9,
                  "Gandi has no zone for home.example.org", "pause=fatal"},
             Case{json(500, "{}"), 10, "trouble", "pause=trouble"},
             Case{httpResponse(429, "slow down", "Retry-After: 120\r\n"), 11,
                  "did not find the domain (HTTP 429)", "pause=backoff"},
         }) {
        respondAt("/v5/livedns/domains/example.org", c.response, "GET");
        const RunResult r = freshUpdate();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.words << ": " << r.errors;
        EXPECT_NE(r.errors.find(c.words), std::string::npos) << r.errors;
        EXPECT_NE(state().find(c.state), std::string::npos) << c.words << ": " << state();
        EXPECT_EQ(r.errors.find(Password), std::string::npos);
    }
    // A record that cannot be written is no success.
    respondAt("/v5/livedns/domains/example.org", json(200, "{}"), "GET");
    respondAt("/v5/livedns/domains/example.org/records/home/",
              json(400, "{\"message\":\"Validation error\"}"), "PUT");
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 11) << r.errors;
    EXPECT_NE(r.errors.find("Gandi did not write the A record (HTTP 400) (Validation error)"),
              std::string::npos)
        << r.errors;
}

/// The test server plays DigitalOcean's API (v2): the domain example.org with an A record of
/// home, and a search that answers with another name's record too.
class DigitalOceanApi : public CloudflareApi {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("digitalocean", "/v2", "ipv6 = on\n");
        respondAt("/v2/domains/example.org", json(200, "{\"domain\":{\"name\":\"example.org\"}}"),
                  "GET");
        respondAt("/v2/domains/example.org/records?type=A&name=home.example.org",
                  json(200, "{\"domain_records\":[{\"id\":11,\"type\":\"A\",\"name\":"
                            "\"www\",\"data\":\"192.0.2.1\",\"ttl\":60},{\"id\":3352896,"
                            "\"type\":\"A\",\"name\":\"home\",\"data\":\"198.51.100.1\","
                            "\"ttl\":1800}],\"meta\":{\"total\":2}}"),
                  "GET");
        respondAt("/v2/domains/example.org/records?type=AAAA&name=home.example.org",
                  json(200, "{\"domain_records\":[],\"meta\":{\"total\":0}}"), "GET");
        respondAt("/v2/domains/example.org/records/3352896",
                  json(200, "{\"domain_record\":{\"id\":3352896}}"), "PATCH");
        respondAt("/v2/domains/example.org/records", json(201, "{\"domain_record\":{\"id\":7}}"),
                  "POST");
    }
};

TEST_F(DigitalOceanApi, ChangesTheRecordInPlaceAndCreatesAMissingOne)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "GET /v2/domains/example.org",
                           "GET /v2/domains/example.org/records?type=A&name=home.example.org",
                           "PATCH /v2/domains/example.org/records/3352896",
                           "GET /v2/domains/example.org/records?type=AAAA&name=home.example.org",
                           "POST /v2/domains/example.org/records"}))
        << "the record of another name is left alone";
    const auto all = updates();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[2].body, "{\"type\":\"A\",\"data\":\"203.0.113.7\"}")
        << "the time to live stays as it is";
    EXPECT_EQ(all[4].body,
              "{\"type\":\"AAAA\",\"name\":\"home\",\"data\":\"2001:db8:1::5\",\"ttl\":30}");
    for (const Request& request : all) {
        EXPECT_EQ(request.headers.at("authorization"), "Bearer " + Password);
    }
    EXPECT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().size(), 5u) << "unchanged: nothing asked";
}

TEST_F(DigitalOceanApi, RefusalsAreExplainedAndTroublePauses)
{
    struct Case {
        std::string response;
        int exitCode;
        std::string words;
    };
    for (const Case& c : {
             Case{json(401, "{\"id\":\"Unauthorized\",\"message\":\"Unable to authenticate "
                            "you\"}"),
                  9, "DigitalOcean refused the access token"},
             Case{json(403, "{\"id\":\"forbidden\",\"message\":\"You do not have access for "
                            "the attempted action.\"}"),
                  9, "(You do not have access for the attempted action.)"},
             Case{json(404, "{\"id\":\"not_found\",\"message\":\"The resource you were "
                            "accessing could not be found.\"}"),
                  9, "DigitalOcean has no zone for home.example.org"},
             Case{json(500, "{}"), 10, "trouble"},
             Case{httpResponse(429, "{\"id\":\"too_many_requests\"}", "Retry-After: 60\r\n"), 11,
                  "did not find the domain (HTTP 429)"},
         }) {
        respondAt("/v2/domains/example.org", c.response, "GET");
        const RunResult r = freshUpdate();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.words << ": " << r.errors;
        EXPECT_NE(r.errors.find(c.words), std::string::npos) << r.errors;
        EXPECT_EQ(r.errors.find(Password), std::string::npos);
    }
}

/// The test server plays Porkbun's API (v3): an account with two domains, an A record of home
/// with a time to live of 3600 seconds, and no AAAA record.
class PorkbunApi : public CloudflareApi {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("porkbun", "/api/json/v3", "ipv6 = on\n");
        respondAt("/api/json/v3/domain/listAll",
                  json(200, "{\"status\":\"SUCCESS\",\"domains\":[{\"domain\":"
                            "\"other.example\"},{\"domain\":\"Example.org\"}]}"));
        respondAt("/api/json/v3/dns/retrieveByNameType/example.org/A/home",
                  json(200, "{\"status\":\"SUCCESS\",\"records\":[{\"id\":\"106926652\","
                            "\"name\":\"home.example.org\",\"type\":\"A\",\"content\":"
                            "\"198.51.100.1\",\"ttl\":\"3600\",\"prio\":\"0\"}]}"));
        respondAt("/api/json/v3/dns/retrieveByNameType/example.org/AAAA/home",
                  json(200, "{\"status\":\"SUCCESS\",\"records\":[]}"));
        respondAt("/api/json/v3/dns/editByNameType/", json(200, "{\"status\":\"SUCCESS\"}"));
        respondAt("/api/json/v3/dns/create/example.org",
                  json(200, "{\"status\":\"SUCCESS\",\"id\":\"106926659\"}"));
    }

    static std::string keys()
    {
        return "{\"apikey\":\"dyn-user\",\"secretapikey\":\"" + Password + "\"";
    }
};

TEST_F(PorkbunApi, EditsTheRecordKeepingItsTimeToLiveAndCreatesAMissingOne)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "POST /api/json/v3/domain/listAll",
                           "POST /api/json/v3/dns/retrieveByNameType/example.org/A/home",
                           "POST /api/json/v3/dns/editByNameType/example.org/A/home",
                           "POST /api/json/v3/dns/retrieveByNameType/example.org/AAAA/home",
                           "POST /api/json/v3/dns/create/example.org"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].body, keys() + "}");
    EXPECT_EQ(all[2].body, keys() + ",\"content\":\"203.0.113.7\",\"ttl\":\"3600\"}")
        << "the time to live is kept";
    EXPECT_EQ(all[4].body, keys() + ",\"name\":\"home\",\"type\":\"AAAA\",\"content\":"
                                    "\"2001:db8:1::5\",\"ttl\":\"600\"}");
    EXPECT_EQ(all[0].line.find(Password), std::string::npos) << "the keys are in the body only";
    EXPECT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().size(), 5u) << "unchanged: nothing asked";
}

TEST_F(PorkbunApi, RefusalsAreExplainedAndTroublePauses)
{
    struct Case {
        std::string response;
        int exitCode;
        std::string words;
    };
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
        respondAt("/api/json/v3/domain/listAll", c.response);
        const RunResult r = freshUpdate();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.words << ": " << r.errors;
        EXPECT_NE(r.errors.find(c.words), std::string::npos) << r.errors;
        EXPECT_EQ(r.errors.find(Password), std::string::npos);
    }
}

/// The test server plays GoDaddy's Domains API (v1): the domain example.org with an A record of
/// home whose time to live is 3600 seconds.
class GoDaddyApi : public CloudflareApi {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("godaddy", "", "ipv6 = on\n");
        respondAt("/v1/domains/example.org", json(200, "{\"domain\":\"example.org\"}"), "GET");
        respondAt("/v1/domains/example.org/records/A/home",
                  json(200, "[{\"data\":\"198.51.100.1\",\"name\":\"home\",\"ttl\":3600,"
                            "\"type\":\"A\"}]"),
                  "GET");
        respondAt("/v1/domains/example.org/records/AAAA/home", json(200, "[]"), "GET");
        respondAt("/v1/domains/example.org/records/", json(200, ""), "PUT");
    }
};

TEST_F(GoDaddyApi, ReplacesEachRecordKeepingItsTimeToLive)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(), (std::vector<std::string>{"GET /v1/domains/example.org",
                                                 "GET /v1/domains/example.org/records/A/home",
                                                 "PUT /v1/domains/example.org/records/A/home",
                                                 "GET /v1/domains/example.org/records/AAAA/home",
                                                 "PUT /v1/domains/example.org/records/AAAA/home"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[2].body, "[{\"data\":\"203.0.113.7\",\"ttl\":3600}]");
    EXPECT_EQ(all[4].body, "[{\"data\":\"2001:db8:1::5\",\"ttl\":600}]");
    EXPECT_EQ(all[0].headers.at("authorization"), "sso-key dyn-user:" + Password);

    for (const auto& [response, code, words] : {
             std::tuple<std::string, int, std::string>{
                 json(403, "{\"code\":\"ACCESS_DENIED\",\"message\":\"Authenticated user is "
                           "not allowed access\"}"),
                 9, "needs 10 or more domains or a Discount Domain Club plan"},
             {json(401, "{\"code\":\"UNABLE_TO_AUTHENTICATE\",\"message\":\"Unauthorized\"}"), 9,
              "GoDaddy refused the API key or its secret (Unauthorized)"},
             {json(404, "{\"code\":\"NOT_FOUND\"}"), 9, "GoDaddy has no zone for"},
             {httpResponse(429, "{\"code\":\"TOO_MANY_REQUESTS\"}", "Retry-After: 30\r\n"), 11,
              "did not find the domain (HTTP 429)"},
         }) {
        respondAt("/v1/domains/example.org", response, "GET");
        const RunResult refused = freshUpdate();
        EXPECT_EQ(refused.exitCode, code) << words << ": " << refused.errors;
        EXPECT_NE(refused.errors.find(words), std::string::npos) << refused.errors;
        EXPECT_EQ(refused.errors.find(Password), std::string::npos);
    }
}

/// The test server plays Route 53's API: the hosted zone example.org, an A record set of home
/// with a time to live of 60 seconds, and a list that starts at the next name for AAAA.
class Route53Api : public CloudflareApi {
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
        EXPECT_EQ(r.exitCode, code) << words << ": " << r.errors;
        EXPECT_NE(r.errors.find(words), std::string::npos) << r.errors;
    }
}

/// The test server plays the Hetzner Cloud API's DNS: the zone example.org with an A record set
/// of home, and none for AAAA.
class HetznerApi : public CloudflareApi {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("hetzner", "/v1", "ipv6 = on\n");
        respondAt("/v1/zones/example.org",
                  json(200, "{\"zone\":{\"id\":42,\"name\":"
                            "\"example.org\"}}"),
                  "GET");
        respondAt("/v1/zones/example.org/rrsets/home/A",
                  json(200, "{\"rrset\":{\"name\":\"home\",\"type\":\"A\",\"ttl\":600,"
                            "\"records\":[{\"value\":\"198.51.100.1\"}]}}"),
                  "GET");
        respondAt("/v1/zones/example.org/rrsets/home/AAAA",
                  json(404, "{\"error\":{\"code\":\"not_found\",\"message\":\"rrset not "
                            "found\"}}"),
                  "GET");
        respondAt("/v1/zones/example.org/rrsets", json(201, "{\"action\":{\"id\":1}}"), "POST");
    }
};

TEST_F(HetznerApi, SetsTheRecordsOfEachSetAndCreatesAMissingOne)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "GET /v1/zones/example.org", "GET /v1/zones/example.org/rrsets/home/A",
                           "POST /v1/zones/example.org/rrsets/home/A/actions/set_records",
                           "GET /v1/zones/example.org/rrsets/home/AAAA",
                           "POST /v1/zones/example.org/rrsets"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[2].body, "{\"records\":[{\"value\":\"203.0.113.7\"}]}")
        << "the set's time to live is not touched";
    EXPECT_EQ(all[4].body, "{\"name\":\"home\",\"type\":\"AAAA\",\"records\":[{\"value\":"
                           "\"2001:db8:1::5\"}]}");
    EXPECT_EQ(all[0].headers.at("authorization"), "Bearer " + Password);

    // A set that holds the address beside another one is given the address alone.
    respondAt("/v1/zones/example.org/rrsets/home/A",
              json(200, "{\"rrset\":{\"ttl\":600,\"records\":[{\"value\":\"203.0.113.7\"},"
                        "{\"value\":\"192.0.2.9\"}]}}"),
              "GET");
    useProvider("hetzner", "/v1");
    ASSERT_EQ(freshUpdate().exitCode, 0);
    EXPECT_EQ(lines().back(), "POST /v1/zones/example.org/rrsets/home/A/actions/set_records");

    for (const auto& [response, code, words] : {
             std::tuple<std::string, int, std::string>{
                 json(401, "{\"error\":{\"code\":\"unauthorized\",\"message\":\"unable to "
                           "authenticate\"}}"),
                 9,
                 "Hetzner refused the API token, or it may not change the project's zones "
                 "(unable to authenticate)"},
             {json(404, "{}"), 9, "Hetzner has no zone for home.example.org"},
             {httpResponse(429, "{}", "Retry-After: 10\r\n"), 11,
              "did not find the zone (HTTP 429)"},
         }) {
        respondAt("/v1/zones/example.org", response, "GET");
        const RunResult refused = freshUpdate();
        EXPECT_EQ(refused.exitCode, code) << words << ": " << refused.errors;
        EXPECT_NE(refused.errors.find(words), std::string::npos) << refused.errors;
    }
}

/// The test server plays IONOS's DNS API: two zones, an A record of home (time to live 600)
/// among other records, and none for AAAA.
class IonosApi : public CloudflareApi {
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
        EXPECT_EQ(refused.exitCode, code) << words << ": " << refused.errors;
        EXPECT_NE(refused.errors.find(words), std::string::npos) << refused.errors;
    }
}

/// The test server plays netcup's CCP API, where every action is a POST to one URL: a hook of the
/// server answers each request with the file of the action its body names.
class NetcupApi : public CloudflareApi {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("netcup", "/run/webservice/servers/endpoint.php?JSON", "ipv6 = on\n");
        writeConfigPassword("the-key:the-password");
        answer("login", "{\"status\":\"success\",\"statuscode\":2000,\"shortmessage\":"
                        "\"Login successful\",\"responsedata\":{\"apisessionid\":\"s-1\"}}");
        answer("infoDnsRecords",
               "{\"status\":\"success\",\"statuscode\":2000,\"responsedata\":{\"dnsrecords\":"
               "[{\"id\":\"7\",\"hostname\":\"www\",\"type\":\"A\",\"destination\":"
               "\"192.0.2.1\"},{\"id\":\"8\",\"hostname\":\"home\",\"type\":\"A\","
               "\"destination\":\"198.51.100.1\"}]}}");
        answer("updateDnsRecords", "{\"status\":\"success\",\"statuscode\":2000}");
        answer("logout", "{\"status\":\"success\",\"statuscode\":2000}");
        writeFile(dir.file("on-request"),
                  "cd '" + dir.path() +
                      "'\naction=$(grep -o '\"action\":\"[A-Za-z]*\"' requests | tail -n 1 | "
                      "cut -d'\"' -f4)\ncp \"netcup-$action\" response\n");
    }

    void answer(const std::string& action, const std::string& body)
    {
        writeFile(dir.file("netcup-" + action), json(200, body));
    }

    void writeConfigPassword(const std::string& password)
    {
        writeFile(dir.file("vrex.conf"),
                  std::regex_replace(readFile(dir.file("vrex.conf")), std::regex("password = .*"),
                                     "password = " + password),
                  0600);
    }
};

TEST_F(NetcupApi, ChangesTheRecordAddsTheMissingOneAndLogsOut)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    const auto all = updates();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].body, "{\"action\":\"login\",\"param\":{\"customernumber\":\"dyn-user\","
                           "\"apikey\":\"the-key\",\"apipassword\":\"the-password\"}}");
    EXPECT_EQ(all[1].body, "{\"action\":\"infoDnsRecords\",\"param\":{\"customernumber\":"
                           "\"dyn-user\",\"apikey\":\"the-key\",\"domainname\":\"example.org\","
                           "\"apisessionid\":\"s-1\"}}");
    EXPECT_EQ(all[2].body,
              "{\"action\":\"updateDnsRecords\",\"param\":{\"customernumber\":\"dyn-user\","
              "\"apikey\":\"the-key\",\"domainname\":\"example.org\",\"dnsrecordset\":{"
              "\"dnsrecords\":[{\"id\":\"8\",\"hostname\":\"home\",\"type\":\"A\","
              "\"destination\":\"203.0.113.7\"},{\"hostname\":\"home\",\"type\":\"AAAA\","
              "\"destination\":\"2001:db8:1::5\"}]},\"apisessionid\":\"s-1\"}}")
        << "the www record is left alone";
    EXPECT_NE(all[3].body.find("\"action\":\"logout\""), std::string::npos);
    EXPECT_EQ(r.errors.find("the-password"), std::string::npos);
}

TEST_F(NetcupApi, AWrongLoginAndAMissingDomainAreRefusals)
{
    answer("login", "{\"status\":\"error\",\"statuscode\":4013,\"shortmessage\":\"The "
                    "login failed\"}");
    RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 9) << r.errors;
    EXPECT_NE(r.errors.find("netcup refused the customer number, API key or API password (The "
                            "login failed)"),
              std::string::npos)
        << r.errors;
    answer("login", "{\"status\":\"success\",\"responsedata\":{\"apisessionid\":\"s-1\"}}");
    answer("infoDnsRecords", "{\"status\":\"error\",\"statuscode\":5029,\"shortmessage\":"
                             "\"Can not get DNS records for zone\"}");
    r = freshUpdate();
    EXPECT_EQ(r.exitCode, 9) << r.errors;
    EXPECT_NE(r.errors.find("netcup has no domain for home.example.org"), std::string::npos)
        << r.errors;
    EXPECT_NE(updates().back().body.find("\"action\":\"logout\""), std::string::npos)
        << "the session ends";
    writeConfigPassword("no-colon");
    r = freshUpdate();
    EXPECT_EQ(r.exitCode, 9) << r.errors;
    EXPECT_NE(r.errors.find("separated by \":\""), std::string::npos) << r.errors;
    EXPECT_TRUE(updates().empty()) << "nothing is sent";
}

/// The test server plays INWX's JSON-RPC API, where every method is a POST to one URL: a hook of
/// the server answers each request with the file of the method its body names. The login sets
/// the session's cookie.
class InwxApi : public CloudflareApi {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("inwx", "/jsonrpc/", "ipv6 = on\n");
        answerAsUsual();
        writeFile(dir.file("on-request"),
                  "cd '" + dir.path() +
                      "'\nmethod=$(grep -o '\"method\":\"[A-Za-z.]*\"' requests | tail -n 1 | "
                      "cut -d'\"' -f4)\n[ -z \"$method\" ] || cp \"inwx-$method\" response\n");
    }

    void answerAsUsual()
    {
        answer("account.login",
               "{\"code\":1000,\"msg\":\"Command completed successfully\","
               "\"resData\":{\"customerId\":1,\"tfa\":\"0\"}}",
               "Set-Cookie: domrobot=s-1; path=/; secure; HttpOnly\r\n");
        answer("nameserver.info",
               "{\"code\":1000,\"msg\":\"Command completed successfully\",\"resData\":{"
               "\"roId\":5,\"domain\":\"example.org\",\"record\":[{\"id\":11,\"name\":"
               "\"www.example.org\",\"type\":\"A\",\"content\":\"192.0.2.1\",\"ttl\":3600},"
               "{\"id\":12,\"name\":\"home.example.org\",\"type\":\"A\",\"content\":"
               "\"198.51.100.1\",\"ttl\":300}]}}");
        answer("nameserver.updateRecord", "{\"code\":1000,\"msg\":\"Command completed\"}");
        answer("nameserver.createRecord", "{\"code\":1000,\"resData\":{\"id\":13}}");
        answer("account.logout", "{\"code\":1500,\"msg\":\"Command completed successfully; "
                                 "ending session\"}");
    }

    void answer(const std::string& method, const std::string& body, const std::string& headers = {})
    {
        writeFile(dir.file("inwx-" + method),
                  httpResponse(200, body, "Content-Type: application/json\r\n" + headers));
    }

    std::vector<std::string> methods() const
    {
        std::vector<std::string> result;
        for (const Request& r : updates()) {
            const std::size_t at = r.body.find("\"method\":\"");
            result.push_back(at == std::string::npos
                                 ? r.body
                                 : r.body.substr(at + 10, r.body.find('"', at + 10) - at - 10));
        }
        return result;
    }
};

TEST_F(InwxApi, ChangesTheRecordAddsTheMissingOneInTheSessionAndLogsOut)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(methods(), (std::vector<std::string>{"account.login", "nameserver.info",
                                                   "nameserver.updateRecord",
                                                   "nameserver.createRecord", "account.logout"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].body, "{\"method\":\"account.login\",\"params\":{\"lang\":\"en\",\"user\":"
                           "\"dyn-user\",\"pass\":\"" +
                               Password + "\"}}");
    EXPECT_EQ(all[0].headers.count("cookie"), 0u);
    EXPECT_EQ(all[1].body, "{\"method\":\"nameserver.info\",\"params\":{\"domain\":"
                           "\"example.org\"}}");
    EXPECT_EQ(all[2].body, "{\"method\":\"nameserver.updateRecord\",\"params\":{\"id\":12,"
                           "\"content\":\"203.0.113.7\"}}")
        << "only the address changes: the record keeps its time to live; www is left alone";
    EXPECT_EQ(all[3].body, "{\"method\":\"nameserver.createRecord\",\"params\":{\"domain\":"
                           "\"example.org\",\"type\":\"AAAA\",\"name\":\"home\",\"content\":"
                           "\"2001:db8:1::5\"}}");
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_EQ(all[i].headers.at("cookie"), "domrobot=s-1") << all[i].body;
    }
    EXPECT_EQ(r.errors.find(Password), std::string::npos);
}

TEST_F(InwxApi, ARecordThatHoldsTheAddressIsLeftAlone)
{
    useProvider("inwx", "/jsonrpc/");
    answer("nameserver.info",
           "{\"code\":1000,\"resData\":{\"record\":[{\"id\":12,\"name\":\"home.example.org\","
           "\"type\":\"A\",\"content\":\"203.0.113.7\",\"ttl\":300}]}}");
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(methods(),
              (std::vector<std::string>{"account.login", "nameserver.info", "account.logout"}));
}

TEST_F(InwxApi, RefusalsPauseTheHostAndOtherErrorsBackOff)
{
    struct Case {
        std::string method;
        std::string body;
        int exitCode;
        std::string words;
        std::vector<std::string> asked;
    };
    const std::vector<std::string> all = {"account.login", "nameserver.info",
                                          "nameserver.updateRecord", "nameserver.createRecord",
                                          "account.logout"};
    for (const Case& c : {
             Case{"account.login",
                  "{\"code\":2200,\"msg\":\"Authentication error\"}",
                  9,
                  "INWX refused the user name or the password (2200 Authentication error)",
                  {"account.login"}},
             Case{"account.login",
                  "{\"code\":1000,\"resData\":{\"tfa\":\"GOOGLE-AUTH\"}}",
                  9,
                  "INWX asks this account for a second factor",
                  {"account.login", "account.logout"}},
             Case{"nameserver.info",
                  "{\"code\":2303,\"msg\":\"Object does not exist\"}",
                  9,
                  "INWX has no name server domain for home.example.org",
                  {"account.login", "nameserver.info", "account.logout"}},
             Case{"nameserver.info",
                  "{\"code\":2400,\"msg\":\"Command failed\"}",
                  11,
                  "INWX did not read the domain's records (2400 Command failed)",
                  {"account.login", "nameserver.info", "account.logout"}},
             Case{
                 "nameserver.updateRecord",
                 "{\"code\":2308,\"msg\":\"Data management policy "
                 "violation\"}",
                 11,
                 "INWX did not change the A record (2308 Data management policy violation)",
                 {"account.login", "nameserver.info", "nameserver.updateRecord", "account.logout"}},
             Case{"nameserver.createRecord", "not json", 11,
                  "INWX did not create the AAAA record (HTTP 200)", all},
         }) {
        answerAsUsual();
        answer(c.method, c.body,
               c.method == "account.login" ? "Set-Cookie: domrobot=s-2; path=/\r\n" : "");
        const RunResult r = freshUpdate();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.body << ": " << r.errors;
        EXPECT_NE(r.errors.find(c.words), std::string::npos) << r.errors;
        EXPECT_EQ(methods(), c.asked) << c.body;
    }
}

TEST(UpdaterProviders, AreListedByTheUpdaterAndInANewConfiguration)
{
    TempDir dir;
    const RunResult list = runProgram({UpdaterPath, "--providers"}, dir.path());
    EXPECT_EQ(list.exitCode, 0);
    for (const char* name : {"noip", "dynu", "desec", "he", "strato", "ovh", "changeip", "freedns",
                             "dyn", "spdyn", "ipv64", "dnsomatic", "nsupdate", "duckdns",
                             "cloudflare", "digitalocean", "gandi", "porkbun", "namecheap"}) {
        EXPECT_NE(list.output.find(std::string("\n") + name + " "), std::string::npos) << name;
    }
    EXPECT_NE(list.output.find("your DuckDNS token"), std::string::npos) << list.output;

    ASSERT_EQ(runProgram({UpdaterPath, "--makeconf"}, dir.path(), {}, "u\np\nroot\n").exitCode, 0);
    const std::string text = readFile(dir.file("vrex.conf"));
    const std::size_t duck = text.find("\n# provider = duckdns ");
    EXPECT_NE(duck, std::string::npos) << text;
    EXPECT_LT(duck, text.find("\n# server = https://")) << "the presets come first";
}

TEST(UpdaterProviders, TheReadmeAndTheManPageShowTheUpdatersOwnTable)
{
    // Both documents hold the table the updater makes of its presets, word for word, so that
    // neither can drift from what the updater does. VREX_WRITE_DOCS=1 writes them there first.
    const std::string source = VREX_TEST_SOURCE_DIR;
    if (const char* write = std::getenv("VREX_WRITE_DOCS"); write != nullptr && *write == '1') {
        const auto replace = [](const std::string& path, const std::string& start,
                                const std::string& end, const std::string& text) {
            std::string document = readFile(path);
            const std::size_t from = document.find(start);
            ASSERT_NE(from, std::string::npos) << path << ": " << start;
            const std::size_t to = document.find(end, from + start.size());
            ASSERT_NE(to, std::string::npos) << path << ": " << end;
            document.replace(from + start.size(), to - from - start.size(), text);
            writeFile(path, document);
        };
        const std::string header =
            updater::presetMarkdown().substr(0, updater::presetMarkdown().find("| --- |"));
        replace(source + "/README.md", "\n" + header, "\n\n",
                updater::presetMarkdown().substr(header.size(), updater::presetMarkdown().size() -
                                                                    header.size() - 1));
        replace(source + "/dist/vrex.exe.1", ".SH PROVIDERS\n", ".SH ", updater::presetManPage());
        replace(source + "/dist/vrex.exe.1", "(a service known by name: ", "), ",
                updater::presetNames());
    }
    EXPECT_NE(readFile(source + "/README.md").find(updater::presetMarkdown()), std::string::npos)
        << "README.md must hold:\n"
        << updater::presetMarkdown();
    EXPECT_NE(readFile(source + "/dist/vrex.exe.1")
                  .find(".SH PROVIDERS\n" + updater::presetManPage() + ".SH "),
              std::string::npos)
        << "dist/vrex.exe.1 must hold:\n"
        << updater::presetManPage();
    EXPECT_NE(readFile(source + "/dist/vrex.exe.1")
                  .find("(a service known by name: " + updater::presetNames() + "), "),
              std::string::npos)
        << "the man page's list of names must be: " << updater::presetNames();
}

} // namespace
} // namespace vrex::test
