// The dyndns2 presets and the services whose update is one URL (dynv6, DuckDNS, Namecheap).

#include "ServiceFixture.h"

#include <regex>

namespace vrex::test {
namespace {

// Runs the program four times for each provider: once per ipv6 setting against a server that
// answers "good", then once against "badauth". The table holds just what differs between the
// services, so a further preset needs a new row and no new code.
TEST_F(Presets, Dyndns2ServicesGetEachFamilyTheWayTheirDocumentationNames)
{
    // The queries after "hostname=home.example.org", one per request, for each ipv6 setting; no
    // queries: the setting is refused before any request, naming what the preset registers.
    using Queries = std::vector<std::string>;
    struct Case {
        std::string provider;
        std::string path; ///< of the preset's update URL
        // The number of entries is also the number of requests expected, in this order. With ipv6
        // = on, noip has one entry with both addresses joined by a comma, so one request; he has
        // two entries, so an IPv4 request followed by an IPv6 one.
        Queries off, on, only;
    };
    // v4 includes its parameter name and v6 is the bare address, because the IPv6 address turns up
    // after a comma, after "&myip=" or after "&myipv6=" depending on the service.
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
             Case{"spdyn", "/nic/update", {v4}, {v4, "&myip=" + v6}, {"&myip=" + v6}},
             Case{"ipv64", "/nic/update", {v4}, {v4 + "&myipv6=" + v6}, {"&myipv6=" + v6}},
             Case{"dnsomatic", "/nic/update", {v4}, {}, {}},
             Case{"nsupdate", "/nic/update", {v4}, {v4, "&myip=" + v6}, {"&myip=" + v6}},
             Case{"variomedia", "/nic/update", {v4}, {v4 + "," + v6}, {"&myip=" + v6}},
             Case{"itsdns", "/update.php", {v4}, {v4, "&myip=" + v6}, {"&myip=" + v6}},
             Case{"freedyn", "/nic/update", {v4}, {}, {}},
             Case{"nederhost", "/nic/update", {v4}, {}, {}},
             Case{"monny", "/nic/update", {v4}, {}, {}},
         }) {
        // A path may bring a query of its own, and the host name then has to join it with "&". For
        // ovh the line starts "GET /nic/update?system=dyndns&hostname=home.example.org", for noip
        // "GET /nic/update?hostname=home.example.org".
        const std::string separator = c.path.find('?') == std::string::npos ? "?" : "&";
        const std::string start = "GET " + c.path + separator + "hostname=home.example.org";
        // The first pair has to spell out its type: the element type of the list is deduced from
        // it, and the two braced pairs after it are converted to that type.
        for (const auto& [ipv6, queries] :
             {std::pair<std::string, Queries>{"off", c.off}, {"on", c.on}, {"only", c.only}}) {
            const std::string what = c.provider + " ipv6 = " + ipv6;
            useProvider(c.provider, c.path, "ipv6 = " + ipv6 + "\n");
            // One call is enough for runs that send two requests, as both get this reply. It names
            // no address, so it counts for each family that was sent, which the state checks below
            // rely on.
            respond(httpResponse(200, "good"));
            const RunResult r = freshUpdate();
            // A refused setting must stop the whole run with exit code 4, not fall back to IPv4
            // alone. The continue skips the checks of the requests and of the state, which expect
            // addresses that such a run does not register.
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
            // This has to be an ASSERT, since the loop below indexes all[i] up to the number of
            // queries. A wrong count ends the whole test here, so the providers further down the
            // table are then not tried.
            ASSERT_EQ(all.size(), queries.size()) << what;
            for (std::size_t i = 0; i < queries.size(); ++i) {
                const Request& sent = all[i];
                EXPECT_EQ(sent.line, start + queries[i] + " HTTP/1.1") << what;
                // Header names are looked up in lower case. at() throws when the header was not
                // sent, which fails the test as well.
                EXPECT_EQ(sent.headers.at("authorization"),
                          "Basic " + base64("dyn-user:" + Password));
                const std::string agent = sent.headers.at("user-agent");
                if (c.provider == "noip") {
                    EXPECT_EQ(agent,
                              "VREXFront vrex-updater/Linux-1.0.0 https://vrexfront.github.io")
                        << "No-IP asks for the program, its version and a contact";
                } else {
                    // rfind() with position 0 can match at the very start and nowhere else, so
                    // this is a test of the prefix: whatever follows the version is left open.
                    EXPECT_EQ(agent.rfind("vrex-updater/1.0.0", 0), 0u) << agent;
                }
            }
            // What was sent is what is registered: each family the run wanted, and no other.
            const std::string text = state();
            // Comparing two booleans checks both directions at once: the address has to be there
            // unless ipv6 is "only", and has to be absent when it is. "address=" cannot match
            // inside "address6=", because the digit stands before the equals sign.
            EXPECT_EQ(text.find("address=203.0.113.7") != std::string::npos, ipv6 != "only")
                << what << "\n"
                << text;
            EXPECT_EQ(text.find("address6=" + v6) != std::string::npos, ipv6 != "off")
                << what << "\n"
                << text;
        }
        // The run with a refusal leaves the ipv6 line out, so it works for the providers that
        // register IPv4 only as well. With ipv6 = on those would end with exit code 4 before any
        // reply was read.
        useProvider(c.provider, c.path);
        respond(httpResponse(200, "badauth"));
        EXPECT_EQ(freshUpdate().exitCode, 9) << c.provider << ": a refusal";
    }
}

// What gets registered follows the addresses named in the reply, not those in the request. The
// runs go through a reply that names one of two addresses, one that names both, one that names
// none, and a refusal of the second of two requests.
TEST_F(Presets, AnIPv6AddressTheServiceDidNotTakeIsNeitherClaimedNorSentAgain)
{
    // No-IP, Strato and Dyn change an AAAA record only where the host has one, and then name the
    // IPv4 address alone in their answer to a request that carried both.
    useProvider("noip", "/nic/update", "ipv6 = on\n");
    respond(httpResponse(200, "good 203.0.113.7"));
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    const std::string text = state();
    EXPECT_NE(text.find("address=203.0.113.7"), std::string::npos) << text;
    EXPECT_EQ(text.find("address6="), std::string::npos) << "not claimed: " << text;
    EXPECT_NE(text.find("declined6=1"), std::string::npos) << text;
    // The update counted as done, yet the status must not look healthy while a wanted family is
    // unregistered: it ends with exit code 12 and tells the user which record to create.
    const RunResult status = runProgram(net.wrap({UpdaterPath, "--status"}), dir.path());
    EXPECT_EQ(status.exitCode, 12) << status.output;
    EXPECT_NE(status.output.find("IPv6: not registered, No-IP did not take the IPv6 address "
                                 "2001:db8:1::5: create an AAAA record for home.example.org at "
                                 "No-IP first"),
              std::string::npos)
        << status.output;

    // The same addresses again: nothing to send, the service would answer the same.
    EXPECT_EQ(update().exitCode, 0);
    // The count covers both runs since freshUpdate(), so 1 means that the second run sent nothing.
    // Without the declined6 mark the absent address6 would look like a change still to be sent.
    EXPECT_EQ(updates().size(), 1u);

    // Once the AAAA record exists, the answer names both, and both are registered.
    respond(httpResponse(200, "good 203.0.113.7,2001:db8:1::5"));
    // This needs freshUpdate(): a plain update() with the same addresses sends nothing, as was
    // just shown, so the new reply would not be read.
    EXPECT_EQ(freshUpdate().exitCode, 0);
    EXPECT_NE(state().find("address6=2001:db8:1::5"), std::string::npos) << state();
    EXPECT_EQ(state().find("declined6"), std::string::npos) << state();

    // A reply that names no address at all is taken for both, as the protocol says.
    respond(httpResponse(200, "good"));
    EXPECT_EQ(freshUpdate().exitCode, 0);
    EXPECT_NE(state().find("address6=2001:db8:1::5"), std::string::npos) << state();

    // One request per family: the IPv4 address the service took stays registered when the IPv6
    // request is refused after it.
    useProvider("he", "/nic/update", "ipv6 = on\n");
    respond(httpResponse(200, "good 203.0.113.7"));
    respondAt("/nic/update?hostname=home.example.org&myip=2001", httpResponse(200, "nohost"));
    EXPECT_EQ(freshUpdate().exitCode, 9);
    EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos) << state();
    EXPECT_EQ(state().find("address6="), std::string::npos) << state();
}

// The outcome depends on the service and not just on the HTTP status, which is why each row names
// its provider. A 401 pauses desec, ovh, dyn and itsdns with 9 but makes noip back off with 11; a
// 500 gives 11 for desec and 10 for itsdns.
TEST_F(Presets, EachServicesOwnRepliesAreReadAsItDocumentsThem)
{
    struct Case {
        std::string provider;
        std::string response;
        int exitCode; ///< 0 registered, 9 paused until vrex.conf changes, 10 the service's
                      ///< trouble, 11 backing off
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
             Case{"itsdns", httpResponse(401, "Zugangsdaten ungueltig"), 9,
                  "it's DNS refused the e-mail address, the update key or the host name "
                  "home.example.org (HTTP 401) (\"Zugangsdaten ungueltig\")"},
             Case{"itsdns", httpResponse(500, "DNS-Update fehlgeschlagen"), 10,
                  "it's DNS reported trouble on its DNS servers (HTTP 500)"},
             Case{"itsdns", httpResponse(200, "nochg 203.0.113.7"), 0, ""},
         }) {
        // The path is the same for each row, also for desec and itsdns, whose presets use another
        // one: it is the reading of the reply that is tested here, and respond() answers on this
        // path too.
        useProvider(c.provider, "/nic/update");
        respond(c.response);
        const RunResult r = freshUpdate();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.provider << " " << c.response << ": " << r.errors;
        EXPECT_NE(r.errors.find(c.words), std::string::npos) << r.errors;
        // The pause that lasts until the configuration changes belongs to exit code 9 alone. Codes
        // 10 and 11 stand for trouble that can pass by itself, so they must not leave this mark in
        // the state.
        EXPECT_EQ(state().find("pause=fatal") != std::string::npos, c.exitCode == 9) << state();
        if (c.exitCode == 0) {
            EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos) << state();
            EXPECT_EQ(update().exitCode, 0);
            EXPECT_EQ(updates().size(), 1u) << c.provider << ": a success is not asked again";
        }
    }
}

// The wait follows Retry-After within limits. 3600 seconds give 60 minutes and 7200 give 120, 30
// seconds are raised to 5 minutes, and 99999999999 seconds, too many for a 32-bit integer, are cut
// to 1440 minutes, one day. A 503 is treated like a 429.
TEST_F(Presets, ATooManyRequestsReplyBacksOffAtLeastAsLongAsItsRetryAfter)
{
    useProvider("dynu", "/nic/update");
    for (const auto& [retryAfter, minutes, status] :
         {std::tuple<std::string, int, int>{"3600", 60, 429},
          {"30", 5, 429},
          {"99999999999", 1440, 429},
          {"7200", 120, 503}}) {
        respond(httpResponse(status, "", "Retry-After: " + retryAfter + "\r\n"));
        // The program reads the clock somewhere between the two calls of time(), so the end of the
        // wait lies between before + minutes * 60 and after + minutes * 60. A check for one exact
        // value would fail whenever a second passes during the run.
        const auto before = std::time(nullptr);
        const RunResult r = freshUpdate();
        const auto after = std::time(nullptr);
        EXPECT_EQ(r.exitCode, 11) << r.errors;
        EXPECT_NE(r.errors.find("HTTP status " + std::to_string(status)), std::string::npos)
            << r.errors;
        EXPECT_NE(r.errors.find("No request for " + std::to_string(minutes) + " minutes"),
                  std::string::npos)
            << r.errors;
        std::smatch until;
        // The text is kept in a variable because the match refers to its characters: until[1] is
        // valid only as long as the searched string lives.
        const std::string text = state();
        ASSERT_TRUE(std::regex_search(text, until, std::regex("until=([0-9]+)"))) << text;
        EXPECT_GE(std::stoll(until[1]), before + minutes * 60) << retryAfter;
        EXPECT_LE(std::stoll(until[1]), after + minutes * 60) << retryAfter;
        // update() keeps the state with the end of the wait, so this run must stop with exit code
        // 8. The next row starts with freshUpdate() again, which is not held back by the wait of
        // the row before.
        const RunResult again = update();
        EXPECT_EQ(again.exitCode, 8) << "backing off: " << again.errors << "\n" << text;
    }
}

// The combination is refused as a whole with exit code 4 rather than cut down to IPv4, even for
// dynu, which takes both families in one request when the addresses are given.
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
        // "server = .*" matches up to the end of that line, because "." does not match a line
        // break, and leaves "address = server" alone, where no equals sign follows. In the
        // replacement text a "$" would be read as a reference to the match, so the URL must not
        // contain one.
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
    // Stops the test before updates()[0] is read from an empty list.
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0].headers.at("x-test-peer"), "::1")
        << "the hosts file gives both families, so the check above means something";
}

// The host name is sent whole as the zone, and each family has its own parameter in a single
// request. With address = server the program sends "auto" in place of an IPv4 address.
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
        // The password setting serves as the token. It travels in the URL, so its space has to
        // arrive as %20; a raw space would end the path early in the request line.
        EXPECT_EQ(updates()[0].line,
                  "GET /api/update?zone=home.dynv6.net&token=Sekr1t-Marker%20pass" + c.query +
                      " HTTP/1.1")
            << c.extra;
    }
    // These runs keep the configuration of the last row above, address = server, as it is the
    // status that decides: 401 and 404 need the user and end with 9, 500 is the service's trouble
    // and ends with 10, and 400 backs off with 11.
    for (const auto& [status, code] :
         {std::pair{401, 9}, std::pair{404, 9}, std::pair{500, 10}, std::pair{400, 11}}) {
        respond(httpResponse(status, status == 401 ? "invalid authentication token" : "no"));
        const RunResult r = freshUpdate("home.dynv6.net");
        EXPECT_EQ(r.exitCode, code) << status << ": " << r.errors;
        // Just the beginning of the token is searched for. It reads the same in the plain and in
        // the percent-encoded form, so a message that quotes the URL would be caught too.
        EXPECT_EQ(r.errors.find("Sekr1t"), std::string::npos) << "the token is never shown";
    }
}

// A host below the zone can go wrong in two places. A zone line in the configuration is refused
// with 4 before anything is sent; without it the host name itself goes out as the zone, and the
// service's 404 is what reveals the mistake.
TEST_F(Presets, Dynv6UpdatesAZoneItselfAndSaysSo)
{
    useProvider("dynv6", "/api/update", "zone = home.example.org\n");
    RunResult r = freshUpdate("www.home.example.org");
    EXPECT_EQ(r.exitCode, 4) << r.errors;
    EXPECT_NE(r.errors.find("zone must not be set for provider dynv6"), std::string::npos)
        << r.errors;
    EXPECT_TRUE(updates().empty());

    // Writes the configuration anew without the zone line; with it this run would end with exit
    // code 4 again and not reach the service.
    useProvider("dynv6", "/api/update");
    // The text of the reply is quoted in the message, in parentheses after the zone, and the run
    // ends with 9, because asking again cannot help while the name stays the same.
    respond(httpResponse(404, "zone not found"));
    r = freshUpdate("www.home.example.org");
    EXPECT_EQ(r.exitCode, 9) << r.errors;
    EXPECT_NE(r.errors.find("dynv6 knows no zone www.home.example.org (zone not found): its "
                            "update API changes a zone's own addresses"),
              std::string::npos)
        << r.errors;
}

TEST_F(Presets, DnsOMaticsNameForEveryServiceIsNotCheckable)
{
    useProvider("dnsomatic", "/nic/update");
    // The configuration written by useProvider() turns the check off, so it has to be switched on
    // here. regex_replace() returns the text unchanged if nothing matches, so the pattern must
    // agree exactly with the line in that file.
    writeFile(dir.file("vrex.conf"),
              std::regex_replace(readFile(dir.file("vrex.conf")), std::regex("verify = off\n"),
                                 "verify = on\n"),
              0600);
    const RunResult r = freshUpdate("all.dnsomatic.com");
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // The state records that the check cannot be made, which is neither a success nor a failure of
    // it. The status then ends with 0, unlike the 12 for an address that was not taken.
    EXPECT_NE(state().find("verify=uncheckable answer=passed-on"), std::string::npos) << state();
    const RunResult status = runProgram({UpdaterPath, "--status"}, dir.path());
    EXPECT_EQ(status.exitCode, 0) << status.output;
    EXPECT_NE(status.output.find("not checkable, DNS-O-Matic passes the update on"),
              std::string::npos)
        << status.output;
}

// DuckDNS answers with HTTP status 200 in each of these cases, so the text alone decides: "OK"
// registers the address, "KO" pauses with 9, and anything else, like "maybe", backs off with 11.
TEST_F(Presets, DuckDnsTakesTheSubdomainAndTheTokenAndAnswersOkOrKo)
{
    useProvider("duckdns", "/update", "ipv6 = on\n");
    respond(httpResponse(200, "OK"));
    RunResult r = freshUpdate("home.duckdns.org");
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    ASSERT_EQ(updates().size(), 1u);
    // Of home.duckdns.org just the label "home" is sent, while the state and the other checks deal
    // with the full host name.
    EXPECT_EQ(updates()[0].line, "GET /update?domains=home&token=Sekr1t-Marker%20pass"
                                 "&ip=203.0.113.7&ipv6=2001:db8:1::5 HTTP/1.1");
    // The token in the query is the only credential. count() is used because at() would throw for
    // a header that is rightly absent.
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
    // A failed connection backs off with 11, like a reply that cannot be understood: it may work
    // later, so the updates are not paused until the configuration changes.
    EXPECT_EQ(r.exitCode, 11) << r.errors;
    EXPECT_NE(r.errors.find("DuckDNS could not be reached"), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("Sekr1t"), std::string::npos) << r.errors;
}

// The host name is split in two, home.example.org into host=home and domain=example.org. Errors
// come with HTTP status 200 as well, so it is the error count in the XML that tells a refusal from
// a success.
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
    // find() must return 0, so the line has to begin with this text. The "@" for the bare domain
    // arrives percent-encoded as %40.
    EXPECT_EQ(updates()[0].line.find("GET /update?host=%40&domain=example.org&"), 0u)
        << "the domain itself is the host \"@\": " << updates()[0].line;

    // The status is the same as in the success above; ErrCount 1 makes it a refusal, and the text
    // inside Err1 is what the user gets to read.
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

} // namespace
} // namespace vrex::test

namespace vrex::test {
namespace {

TEST_F(Presets, ServicesThatNeedUserAndPasswordRefuseEitherMissingBeforeAnythingIsSent)
{
    for (const auto& [provider, words] : {
             std::pair<std::string, std::string>{"cloudns",
                                                 "user must be the auth-id of a ClouDNS API user"},
             {"luadns", "user must be your LuaDNS e-mail address"},
             {"mythicbeasts", "user must be the ID of a Mythic Beasts API key"},
             {"namecom", "user must be your Name.com user name"},
         }) {
        // The first element is made a std::string explicitly, since both elements of the list need
        // the same type and the second one is the result of a string concatenation.
        for (const std::string& missing :
             {std::string("user = dyn-user"), "password = " + Password}) {
            useProvider(provider, "/");
            // The key is the text before the first space: "user = dyn-user" gives "user", and the
            // line in the configuration becomes "user =". The key is therefore still there, with
            // nothing after it.
            const std::string key = missing.substr(0, missing.find(' '));
            // The line to replace is used as a regular expression, so Password must not contain
            // characters that have a special meaning there, or the line would stay as it is and
            // the run would not be refused.
            writeFile(dir.file("vrex.conf"),
                      std::regex_replace(readFile(dir.file("vrex.conf")), std::regex(missing),
                                         key + " ="),
                      0600);
            const RunResult r = freshUpdate();
            EXPECT_EQ(r.exitCode, 4) << provider << " without " << key << ": " << r.errors;
            // The message about the user is expected in both rounds, also when it is the password
            // that is empty: the program explains the two settings together.
            EXPECT_NE(r.errors.find(words), std::string::npos) << r.errors;
            EXPECT_TRUE(updates().empty()) << provider;
        }
    }
}

} // namespace
} // namespace vrex::test
