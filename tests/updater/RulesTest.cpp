/*
 * Feeds literal configuration text, addresses, service replies, state files and DNS datagrams to
 * the updater's rule functions and compares what comes back. Most tests walk a table of cases and
 * stream the input or a case name into each check, so a failing row can be told from its
 * neighbours. Time is passed in as a plain number, which lets limits such as 28 days or 300
 * seconds be tested to the exact second. Text formats are checked by round trip: what the writer
 * produces must be accepted by the reader and give the same values. The small helpers build
 * addresses, host records and signed replies, and several tests change one object step by step, so
 * the order of their statements matters.
 */
#include "updater/Address.h"
#include "updater/Config.h"
#include "updater/DnsMessage.h"
#include "updater/Dyndns2.h"
#include "updater/Https.h"
#include "updater/Json.h"
#include "updater/Providers.h"
#include "updater/Services.h"
#include "updater/State.h"
#include "updater/Text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>

namespace vrex::updater {
namespace {

// Each value is one that a careless writer would lose: an empty string, blanks at either end,
// quotes, backslashes, a tab, or a # that the reader could take for a comment. Any new special
// character in the file's syntax needs a value here.
TEST(ConfigFile, ValuesReadBackAsTheyWereWritten)
{
    for (const std::string& value :
         {std::string("plain"), std::string(""), std::string(" leading"), std::string("trailing "),
          std::string("\"quoted\""), std::string("back\\slash\" mix"), std::string("a # b = c"),
          std::string("\t"), std::string("#start"), std::string("pass #word"),
          std::string("tab\t#x"), std::string("a#b")}) {
        Config config;
        // No quotes are added around the value, because configValue has to decide by itself
        // whether the value needs quoting and escaping. The line is joined just as a writer of the
        // file would join it.
        const auto error = parseConfig("password = " + configValue(value) + "\n", config);
        ASSERT_FALSE(error) << value;
        EXPECT_EQ(config.password, value);
    }
}

TEST(ConfigFile, AHashAfterABlankStartsAComment)
{
    // The blank before the # is what decides. "pa#ss" keeps its # because none comes before it,
    // while "pa #ss" is cut to "pa". Inside quotes a # is plain text, and a comment may still
    // follow the closing quote after a blank.
    const std::pair<std::string, std::string> cases[] = {
        {"provider = duckdns      # DuckDNS", "duckdns"},
        {"provider = duckdns\t# DuckDNS", "duckdns"},
        {"provider = pa#ss", "pa#ss"},
        {"provider = pa #ss", "pa"},
        {"provider = # nothing", ""},
        {"provider = \"pa #ss\"   # quoted, then a comment", "pa #ss"},
    };
    for (const auto& [line, value] : cases) {
        Config config;
        ASSERT_FALSE(parseConfig(line + "\n", config)) << line;
        EXPECT_EQ(config.provider, value) << line;
    }
    Config config;
    EXPECT_TRUE(parseConfig("password = \"closed\"#joined\n", config))
        << "a # right after the closing quote is no comment: the line is unclear";

    // The one step after the first run: the # before a provider line removed, nothing else.
    std::string text = newConfigText("u", "my #secret", "root");
    const std::size_t line = text.find("# provider = duckdns");
    ASSERT_NE(line, std::string::npos) << text;
    // Two characters go, the # and the blank after it, so the line begins with the key. The rest
    // of the generated file has to be valid already, otherwise the single edit would not be enough
    // for a working configuration.
    text.erase(line, 2);
    ASSERT_FALSE(parseConfig(text, config)) << text;
    EXPECT_EQ(config.provider, "duckdns");
    // The generated text must have protected this password, since without quotes the reader would
    // stop at the blank and the # and return "my".
    EXPECT_EQ(config.password, "my #secret");
    // The text after << is evaluated only when the expectation fails, which is exactly when
    // checkConfig returned a problem, so the arrow never meets an empty result.
    EXPECT_FALSE(checkConfig(config)) << checkConfig(config)->message;
}

TEST(ConfigFile, DefaultsAndListOfUsers)
{
    Config config;
    // One input covers several tolerances at once: comment and empty lines are skipped, blanks
    // around the key and the list items are trimmed, the empty item between the two commas is
    // dropped, and a carriage return before the line end does not become part of the last name.
    ASSERT_FALSE(parseConfig("# comment\n\n  users =  root , test,,this  \r\n", config));
    EXPECT_EQ(config.protocol, "dyndns2");
    EXPECT_EQ(config.address, "public");
    EXPECT_EQ(config.ipv6, "off");
    // The URL comes from effectiveCheckIp and not from the field, so code that needs the address
    // to ask has to go through that function. For IPv6 the field itself is compared and stays
    // empty by default.
    EXPECT_EQ(effectiveCheckIp(config), "https://api.ipify.org/");
    EXPECT_EQ(config.checkip6, "");
    EXPECT_EQ(config.ttl, "60");
    EXPECT_EQ(config.allowedUsers(), (std::vector<std::string>{"root", "test", "this"}));
}

TEST(ConfigFile, IsUsedWholeOrNotAtAll)
{
    // The number is the line that the error must name, counted from 1. For a key given twice it is
    // the second occurrence, so "user = a" followed by "user = b" reports 2. The last text is
    // built with an explicit length of 11, because the constructor without a length would stop at
    // the zero byte and the case would test a harmless line.
    const std::pair<std::string, int> bad[] = {
        {"user = a\nuser = b\n", 2},
        {"no equals sign\n", 1},
        {"password = \"open\n", 1},
        {"password = \"closed\" trailing\n", 1},
        {std::string("user = a\0b\n", 11), 1},
    };
    for (const auto& [text, line] : bad) {
        Config config;
        config.user = "kept";
        const auto error = parseConfig(text, config);
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(error->line, line) << text;
        EXPECT_EQ(config.user, "kept") << "nothing of a bad file is taken";
    }
}

TEST(ConfigFile, ChecksGiveTheExitCodeOfTheirProblem)
{
    // The valid start of an rfc2136 configuration, shared by the rows below so that each of them
    // adds just the password, server or ttl that it is about. The last row spells out its lines
    // because it has to lack the zone.
    const std::string dns = "protocol = rfc2136\nzone = example.test\nuser = key\n";
    // Exit code 4 stands for a value that is wrong and 5 for a configuration that names no place
    // to send updates to. Where both apply the wrong value wins: "protocol = ftp" without a server
    // gives 4. Users fix what the message says first, so the order of the checks inside
    // checkConfig is part of what these rows hold.
    const struct {
        std::string text;
        int exitCode; // 0: fine
        // A part of the expected message, not the whole, so wording around it may change freely.
        // Rows with exit code 0 leave it empty, and it is not looked at for them.
        std::string words;
    } cases[] = {
        {"server = https://s.example/u\n", 0, ""},
        {"", 5, "no server or provider is set"},
        {"provider = duckdns\npassword = t\n", 0, ""},
        {"provider = DuckDNS\npassword = t\n", 0, ""},
        {"provider = noip\n", 0, ""},
        {"provider = cloudflare\n", 4, "password must be an API token"},
        {"provider = namecheap\npassword = \"a\rb\"\n", 4, "password must be"},
        {"provider = nosuch\n", 4, "provider must be one of noip, dynu"},
        {"provider = noip\nprotocol = rfc2136\nzone = z\nuser = k\npassword = c2VjcmV0\n", 4,
         "do not go together"},
        {"protocol = ftp\n", 4, "protocol must be"},
        {"protocol = ftp\nserver = https://s/\n", 4, "protocol must be"},
        {"address = router\nserver = https://s/\n", 4, "address must be"},
        {"address = server\nserver = https://s/\n", 0, ""},
        {"address = local\nserver = https://s/\n", 0, ""},
        {"ipv6 = yes\nserver = https://s/\n", 4, "ipv6 must be"},
        {"ipv6 = only\nserver = https://s/\n", 0, ""},
        {"ipv6 = on\nprovider = he\n", 0, ""},
        {"ipv6 = on\nprovider = changeip\n", 4, "provider changeip (ChangeIP) registers IPv4 only"},
        {"ipv6 = only\nprovider = namecheap\npassword = p\n", 4, "registers IPv4 only"},
        {"ipv6 = off\nprovider = freedns\n", 0, ""},
        {"ipv6 = on\naddress = server\nserver = https://s/\n", 4,
         "address = server registers IPv4 only"},
        {"ipv6 = on\naddress = server\nprovider = cloudflare\npassword = t\n", 0, ""},
        {"checkip = http://checkip.example/\nserver = https://s/\n", 4, "checkip must be"},
        {"checkip6 = ftp://x/\nserver = https://s/\n", 4, "checkip6 must be"},
        {"server = http://s.example/\n", 4, "https://"},
        {"server = https://s.example/a b\n", 4, "https://"},
        {"user = a:b\nserver = https://s/\n", 4, "must not contain"},
        {dns + "password = c2VjcmV0\nserver = 127.0.0.1:5353\n", 0, ""},
        {dns + "password = not base64!\nserver = 127.0.0.1\n", 4, "base64"},
        {dns + "password = c2VjcmV0\nserver = ns.example:domain\n", 4, "name server"},
        {dns + "password = c2VjcmV0\nserver = ns.example\nttl = soon\n", 4, "ttl"},
        {dns + "password = c2VjcmV0\n", 5, "no server"},
        {"protocol = rfc2136\npassword = c2VjcmV0\nserver = ns\n", 4, "zone"},
    };
    for (const auto& c : cases) {
        Config config;
        ASSERT_FALSE(parseConfig(c.text, config)) << c.text;
        const auto problem = checkConfig(config);
        if (c.exitCode == 0) {
            EXPECT_FALSE(problem) << c.text << problem->message;
            continue;
        }
        // The checks below read through problem, so the test has to stop here when there is none.
        ASSERT_TRUE(problem) << c.text;
        EXPECT_EQ(problem->exitCode, c.exitCode) << c.text;
        EXPECT_NE(problem->message.find(c.words), std::string::npos) << problem->message;
    }
}

// Padding is required and must be exact. Eight characters without padding give the 6 bytes of
// "secret", and "YQ==" gives one byte, but "YQ" alone, three padding signs, padding in the middle
// and blanks are refused. Empty input is a success with an empty result, which callers must tell
// apart from a refusal.
TEST(ConfigFile, Base64)
{
    EXPECT_EQ(decodeBase64("c2VjcmV0"), "secret");
    EXPECT_EQ(decodeBase64("YQ=="), "a");
    EXPECT_EQ(decodeBase64("YWI="), "ab");
    EXPECT_EQ(decodeBase64(""), "");
    EXPECT_FALSE(decodeBase64("YQ"));
    EXPECT_FALSE(decodeBase64("Y==="));
    EXPECT_FALSE(decodeBase64("YQ==YQ=="));
    EXPECT_FALSE(decodeBase64("c2Vj cmV0"));
}

std::uint32_t ip(const char* text)
{
    in_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &a), 1) << text;
    return ntohl(a.s_addr);
}

TEST(Addresses, WhichIPv4AddressesArePublic)
{
    const std::pair<const char*, bool> cases[] = {
        {"203.0.113.7", true},      {"8.8.8.8", true},         {"100.63.255.255", true},
        {"100.128.0.0", true},      {"172.15.255.255", true},  {"172.32.0.0", true},
        {"192.167.255.255", true},  {"223.255.255.254", true}, {"11.0.0.1", true},
        {"10.0.0.1", false},        {"10.255.255.255", false}, {"172.16.0.1", false},
        {"172.31.255.254", false},  {"192.168.1.20", false},   {"100.64.0.1", false},
        {"100.127.255.254", false}, {"169.254.10.1", false},   {"127.0.0.1", false},
        {"0.0.0.0", false},         {"224.0.0.1", false},      {"255.255.255.255", false},
    };
    for (const auto& [text, isPublic] : cases) {
        EXPECT_EQ(isPublicIPv4(ip(text)), isPublic) << text;
    }
}

TEST(Addresses, TheFirstLiteralInAReplyIsTheAddress)
{
    const std::pair<std::string, std::optional<std::string>> v4[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"203.0.113.7\n", "203.0.113.7"},
        {"<html><body>Current IP Address: 198.51.100.23</body></html>", "198.51.100.23"},
        {"ip=1.2.3.4 and 5.6.7.8", "1.2.3.4"},
        {"version 1.2.3.4.5 then 9.9.9.9", "9.9.9.9"},
        {"256.1.1.1 then 10.0.0.1", "10.0.0.1"},
        {"1234.1.1.1", std::nullopt},
        {"010.001.002.003", std::nullopt},
        {"10.0.0.01", std::nullopt},
        {"0.0.0.0", "0.0.0.0"},
        {"1.2.3", std::nullopt},
        {"no address here", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : v4) {
        EXPECT_EQ(firstIPv4Literal(text), expected) << text;
    }
    // The result is in the canonical form, lower case with the longest run of zeros shortened, so
    // "2001:DB8:0:0::1" comes back as "2001:db8::1" and can be compared as text with a stored
    // address. A label glued on by a colon, as in "ip:2001:db8::5", must not spoil the match, and
    // a time of day such as 12:30 is no address.
    const std::pair<std::string, std::optional<std::string>> v6[] = {
        {"2001:db8::7\n", "2001:db8::7"},
        {"Current IP: 2001:DB8:0:0::1", "2001:db8::1"},
        {"ip:2001:db8::5", "2001:db8::5"},
        {"{\"ip\":\"2a00:1450:4001:82a::200e\"}", "2a00:1450:4001:82a::200e"},
        {"203.0.113.7", std::nullopt},
        {"12:30 today", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : v6) {
        EXPECT_EQ(firstIPv6Literal(text), expected) << text;
    }
}

// Builds one candidate from a literal; flags are the kernel's IFA_F_ bits, and 0 describes an
// ordinary address that is ready for use. The 16 bytes are copied in network order, as inet_pton
// leaves them. A bad literal records a failure and leaves the all-zero address in the candidate.
Ipv6Candidate candidate(const char* text, int interface, std::uint32_t flags = 0)
{
    Ipv6Candidate c;
    in6_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET6, text, &a), 1) << text;
    std::copy(a.s6_addr, a.s6_addr + 16, c.address.begin());
    c.interfaceIndex = interface;
    c.flags = flags;
    return c;
}

TEST(Addresses, TheStableGlobalIPv6OfTheDefaultRouteInterface)
{
    // Where an unsuitable address could win by being first, it is placed before the good one, so a
    // choice by position alone fails. IFA_F_MANAGETEMPADDR needs its own row: it marks the stable
    // address from which temporary ones are made, so treating every flag as a reason for refusal
    // would lose the right address.
    const struct {
        const char* name;
        std::vector<Ipv6Candidate> candidates;
        std::optional<std::string> chosen;
    } cases[] = {
        {"stable global", {candidate("2001:db8:1::5", 2)}, "2001:db8:1::5"},
        {"temporary first",
         {candidate("2001:db8:1::abcd", 2, IFA_F_TEMPORARY), candidate("2001:db8:1::5", 2)},
         "2001:db8:1::5"},
        {"deprecated first",
         {candidate("2001:db8:1::6", 2, IFA_F_DEPRECATED), candidate("2001:db8:1::5", 2)},
         "2001:db8:1::5"},
        {"tentative", {candidate("2001:db8:1::5", 2, IFA_F_TENTATIVE)}, std::nullopt},
        {"failed its duplicate check",
         {candidate("2001:db8:1::5", 2, IFA_F_DADFAILED)},
         std::nullopt},
        {"managed temporary base is stable",
         {candidate("2001:db8:1::5", 2, IFA_F_MANAGETEMPADDR)},
         "2001:db8:1::5"},
        {"unique local", {candidate("fd00::5", 2), candidate("2001:db8:1::5", 2)}, "2001:db8:1::5"},
        {"link-local", {candidate("fe80::1", 2)}, std::nullopt},
        {"loopback", {candidate("::1", 2)}, std::nullopt},
        {"IPv4-mapped", {candidate("::ffff:203.0.113.7", 2)}, std::nullopt},
        {"other interface",
         {candidate("2001:db8:9::9", 3), candidate("2001:db8:1::5", 2)},
         "2001:db8:1::5"},
        {"only on another interface", {candidate("2001:db8:9::9", 3)}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Index 2 plays the interface of the default route throughout. A global address on
        // interface 3 is passed over even when it is the sole candidate, and the result is then
        // empty rather than a second-best choice.
        EXPECT_EQ(chooseStableIPv6(c.candidates, 2), c.chosen) << c.name;
    }
}

TEST(HostNames, FollowTheRulesOfTheDns)
{
    // 63 characters is the longest label that DNS allows. It is accepted as it stands and refused
    // with one more letter added. A single final dot is allowed, but a dot alone is not a name.
    const std::string label63(63, 'a');
    for (const std::string& good : {std::string("home.example.org"), std::string("a"),
                                    std::string("x-1.example.org."), label63 + ".org"}) {
        EXPECT_TRUE(isValidHostName(good)) << good;
    }
    // Besides the length limits these are characters that must not reach a URL or a DNS message:
    // blanks, an underscore, shell syntax and raw UTF-8. A name with non-ASCII letters is not
    // converted, it is refused.
    for (const std::string& bad :
         {std::string(""), std::string("."), std::string("-a.org"), std::string("a-.org"),
          std::string("a..org"), std::string("a_b.org"), std::string("a b.org"),
          std::string("$(id).org"), label63 + "a.org", std::string(254, 'a'),
          std::string("h\xC3\xA4.org")}) {
        EXPECT_FALSE(isValidHostName(bad)) << bad;
    }
}

TEST(Replies, AreSortedByTheirCode)
{
    const struct {
        long status;
        std::string body;
        ReplyClass kind;
        std::optional<std::string> v4;
        std::optional<std::string> v6;
    } cases[] = {
        {200, "good 1.2.3.4\n", ReplyClass::Success, "1.2.3.4", std::nullopt},
        {200, "  nochg\r\n", ReplyClass::Success, std::nullopt, std::nullopt},
        {200, "good 2001:db8::7", ReplyClass::Success, std::nullopt, "2001:db8::7"},
        {200, "good 1.2.3.4,2001:db8::7", ReplyClass::Success, "1.2.3.4", "2001:db8::7"},
        {200, "nochg 1.2.3.4 2001:db8::7", ReplyClass::Success, "1.2.3.4", "2001:db8::7"},
        {200, "good 127.0.0.1", ReplyClass::Fatal, std::nullopt, std::nullopt},
        {200, "!yours", ReplyClass::Fatal, std::nullopt, std::nullopt},
        {200, "badsys", ReplyClass::Fatal, std::nullopt, std::nullopt},
        {403, "abuse", ReplyClass::Fatal, std::nullopt, std::nullopt},
        {200, "911", ReplyClass::Trouble, std::nullopt, std::nullopt},
        {200, "dnserr", ReplyClass::Trouble, std::nullopt, std::nullopt},
        {301, "good", ReplyClass::Error, std::nullopt, std::nullopt},
        {500, "nochg", ReplyClass::Error, std::nullopt, std::nullopt},
        {404, "", ReplyClass::Error, std::nullopt, std::nullopt},
        {200, "goodish", ReplyClass::Error, std::nullopt, std::nullopt},
        {200, "", ReplyClass::Error, std::nullopt, std::nullopt},
        {200, "\nbadauth", ReplyClass::Error, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const Outcome o = replyOutcome(c.status, c.body, "h.example.org");
        EXPECT_EQ(o.kind, c.kind) << c.status << " " << c.body;
        EXPECT_EQ(o.confirmed4, c.v4) << c.body;
        EXPECT_EQ(o.confirmed6, c.v6) << c.body;
        // Success carries no message and each other class must carry one, so a caller can show the
        // message of a failure without testing for an empty text.
        EXPECT_EQ(o.message.empty(), c.kind == ReplyClass::Success) << c.body;
    }
    // The message has to quote the reply itself, since the word good alone would puzzle a reader
    // of a refusal. Without a body there is nothing to quote, and the HTTP status takes its place.
    EXPECT_NE(replyOutcome(200, "good 127.0.0.1", "h.org").message.find("good 127.0.0.1"),
              std::string::npos);
    EXPECT_NE(replyOutcome(503, "", "h.org").message.find("HTTP status 503"), std::string::npos);
}

TEST(Replies, TheUpdateUrlAddsToTheServersQuery)
{
    // Without an address the request carries just the host name. The parameters are joined with ?
    // or, where the server's URL has a query already, with &, and their order is fixed as
    // hostname, myip, myipv6.
    EXPECT_EQ(updateUrl("https://s/nic/update", "h.org", std::nullopt, std::nullopt),
              "https://s/nic/update?hostname=h.org");
    EXPECT_EQ(updateUrl("https://s/u?system=dyndns", "h.org", "1.2.3.4", std::nullopt),
              "https://s/u?system=dyndns&hostname=h.org&myip=1.2.3.4");
    EXPECT_EQ(updateUrl("https://s/u", "h.org", "1.2.3.4", "2001:db8::7"),
              "https://s/u?hostname=h.org&myip=1.2.3.4&myipv6=2001:db8::7");
    EXPECT_EQ(updateUrl("https://s/u", "h.org", std::nullopt, "2001:db8::7"),
              "https://s/u?hostname=h.org&myipv6=2001:db8::7");
    // A service that deletes a family left out is told to keep it, unless the service takes the
    // IPv4 address from the connection.
    EXPECT_EQ(updateUrl("https://s/", "h.org", std::nullopt, "2001:db8::7", Ipv6Style::Parameter,
                        "preserve"),
              "https://s/?hostname=h.org&myip=preserve&myipv6=2001:db8::7");
    EXPECT_EQ(
        updateUrl("https://s/", "h.org", "1.2.3.4", std::nullopt, Ipv6Style::Parameter, "preserve"),
        "https://s/?hostname=h.org&myip=1.2.3.4&myipv6=preserve");
    // The last argument says that the service reads the IPv4 address from the connection. The myip
    // parameter is then left out altogether, where the first of these calls filled it with the
    // word for keeping; sending that word here would stop the service from learning the new
    // address.
    EXPECT_EQ(updateUrl("https://s/", "h.org", std::nullopt, std::nullopt, Ipv6Style::Parameter,
                        "no", true),
              "https://s/?hostname=h.org&myipv6=no");

    // One request per family; over IPv4 where the request carries IPv4 or takes it from there.
    const auto urls = [](const std::vector<Dyndns2Request>& requests) {
        // Reduces each request to its URL and IP version, in order, so that whole lists can be
        // compared with one expectation and a missing or additional request fails as well.
        std::vector<std::pair<std::string, int>> out;
        for (const Dyndns2Request& r : requests) {
            out.emplace_back(r.url, r.ipVersion);
        }
        return out;
    };
    using Urls = std::vector<std::pair<std::string, int>>;
    // With PerRequest both families use the parameter myip, each in its own request, the IPv4 one
    // first. That one is tied to version 4, while the IPv6 request has 0 because its address is
    // written in the URL and the connection it travels on does not matter.
    EXPECT_EQ(urls(dyndns2Requests("https://s/u", "h.org", Addresses{"1.2.3.4", "2001:db8::7"},
                                   false, Ipv6Style::PerRequest, "")),
              (Urls{{"https://s/u?hostname=h.org&myip=1.2.3.4", 4},
                    {"https://s/u?hostname=h.org&myip=2001:db8::7", 0}}));
    EXPECT_EQ(urls(dyndns2Requests("https://s/u", "h.org", Addresses{std::nullopt, "2001:db8::7"},
                                   false, Ipv6Style::PerRequest, "")),
              (Urls{{"https://s/u?hostname=h.org&myip=2001:db8::7", 0}}));
    // Even with no address known one request must come out, and it has to go over IPv4: the
    // service takes the address from the connection, so an IPv6 connection would not show it one.
    EXPECT_EQ(
        urls(dyndns2Requests("https://s/u", "h.org", Addresses{}, true, Ipv6Style::InMyip, "")),
        (Urls{{"https://s/u?hostname=h.org", 4}}));
}

TEST(Messages, WhatIsShownIsShortValidTextWithoutControlOrBidiCharacters)
{
    // Three treatments differ. Every byte that is not valid UTF-8 becomes one replacement
    // character, so the three bytes of an encoded surrogate give three of them. A control
    // character becomes one blank, also when it takes two bytes as \xC2\x85 does. A bidi control
    // is dropped without a blank, so "rlo " and "txt.exe" end up with the one blank they had.
    const std::pair<std::string, std::string> cases[] = {
        {"plain words", "plain words"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"cut \xC3", "cut \xEF\xBF\xBD"},
        {"raw \xFF\xFE", "raw \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"line\nbreak\ttab\x1B[31m", "line break tab [31m"},
        {"c1 \xC2\x85 del \x7F", "c1   del  "},
        {"rlo \xE2\x80\xAE"
         "txt.exe \xE2\x81\xA6x",
         "rlo txt.exe x"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(shownText(in), out) << in;
    }
    // The limit counts bytes and includes the three dots, so a text that is cut has exactly the
    // limit's length when it consists of one-byte characters.
    EXPECT_EQ(shownText(std::string(1000, 'a')).size(), LongestShownText);
    EXPECT_EQ(shownText(std::string(1000, 'a')).substr(LongestShownText - 3), "...");
    // Cut at a character's end: never half of one.
    std::string manyEuros;
    for (int i = 0; i < 200; ++i) {
        manyEuros += "\xE2\x82\xAC";
    }
    // Of 11 bytes the dots take 3, which leaves 8. Two euro signs use 6 and a third would need 9,
    // so the result has 9 bytes and stays below the limit rather than splitting a character.
    const std::string cut = shownText(manyEuros, 11);
    EXPECT_EQ(cut, "\xE2\x82\xAC\xE2\x82\xAC...");
}

TEST(Replies, RetryAfterIsSecondsOrAnHttpDate)
{
    // The time is handed in because a date has to be turned into a distance: 07:28:00 less
    // 07:20:00 is 480 seconds. The result 0 covers a missing, unreadable, negative or past value
    // alike, and a number too long for an integer is capped at 999999999 instead of wrapping
    // round.
    const std::int64_t now = 1445412000; // Wed, 21 Oct 2015 07:20:00 GMT
    EXPECT_EQ(retryAfterSeconds(" 120\r\n", now), 120);
    EXPECT_EQ(retryAfterSeconds("Wed, 21 Oct 2015 07:28:00 GMT\r\n", now), 480);
    EXPECT_EQ(retryAfterSeconds("Wed, 21 Oct 2015 07:00:00 GMT", now), 0) << "in the past";
    EXPECT_EQ(retryAfterSeconds("soon", now), 0);
    EXPECT_EQ(retryAfterSeconds("-5", now), 0);
    EXPECT_EQ(retryAfterSeconds("", now), 0);
    EXPECT_EQ(retryAfterSeconds("123456789012345678901234567890", now), 999999999);
}

TEST(State, NeverWritesWhatItCannotReadBack)
{
    State state;
    state.entry("a.example.org").v4 = {"203.0.113.7", 1000, ""};
    // With 3000 letters after the question mark the URL is longer than a state line may hold. The
    // writer has to leave out this one answer, because a line the reader rejects would make the
    // whole file unreadable.
    const std::string longUrl = "https://www.whatismyip.com/?" + std::string(3000, 'q');
    state.checkip(longUrl) = {longUrl, "203.0.113.9", 3000};
    state.checkip("https://myip.dk/") = {"https://myip.dk/", "203.0.113.8", 3000};
    State back;
    ASSERT_FALSE(parseState(stateText(state), back)) << stateText(state);
    EXPECT_EQ(back.hosts.size(), 1u);
    ASSERT_EQ(back.checkips.size(), 1u) << "the answer of a URL too long for the file is dropped";
    EXPECT_EQ(back.checkips[0].address, "203.0.113.8");

    // Many hosts, and one given twice: its last line counts.
    std::string text;
    // The same object is parsed into again. It still holds a.example.org from the check above, so
    // a count of exactly 2000 also shows that parsing replaces the old content instead of adding
    // to it, and that the repeated h7 did not become a second record.
    for (int i = 0; i < 2000; ++i) {
        text += "h" + std::to_string(i) + ".example.org updated=" + std::to_string(i) + "\n";
    }
    text += "h7.example.org updated=99\n";
    ASSERT_FALSE(parseState(text, back));
    EXPECT_EQ(back.hosts.size(), 2000u);
    EXPECT_EQ(back.entry("h7.example.org").v4.updated, 99);
}

TEST(State, ReadsBackWhatItWrote)
{
    State state;
    // The first host has addresses and no pause, the second a pause and no addresses, so fields
    // that are left empty have to survive the trip as well as filled ones.
    HostState& a = state.entry("a.example.org");
    a.v4 = {"203.0.113.7", 1000, "198.51.100.1"};
    a.v6 = {"2001:db8::7", 2000, ""};
    a.configStamp = "1:2:3.4";
    HostState& b = state.entry("b.example.org");
    b.pause = HostState::Pause::Backoff;
    b.until = 5000;
    b.reason = "failure";
    b.failures = 3;
    b.notified = 4000;
    // The URL contains an = itself, the sign that joins keys to values in the state lines, so a
    // reader that splits at every = would lose part of it.
    state.checkip("https://www.whatismyip.com/?a=b") = {"https://www.whatismyip.com/?a=b",
                                                        "203.0.113.9", 3000};
    State back;
    ASSERT_FALSE(parseState(stateText(state), back)) << stateText(state);
    ASSERT_EQ(back.hosts.size(), 2u);
    EXPECT_EQ(back.hosts[0].v4.address, "203.0.113.7");
    EXPECT_EQ(back.hosts[0].v4.updated, 1000);
    EXPECT_EQ(back.hosts[0].v4.seen, "198.51.100.1");
    EXPECT_EQ(back.hosts[0].v6.address, "2001:db8::7");
    EXPECT_EQ(back.hosts[0].v6.updated, 2000);
    EXPECT_EQ(back.hosts[0].configStamp, "1:2:3.4");
    EXPECT_EQ(back.hosts[1].pause, HostState::Pause::Backoff);
    EXPECT_EQ(back.hosts[1].until, 5000);
    EXPECT_EQ(back.hosts[1].failures, 3);
    EXPECT_EQ(back.hosts[1].notified, 4000);
    ASSERT_EQ(back.checkips.size(), 1u);
    EXPECT_EQ(back.checkips[0].address, "203.0.113.9");
    EXPECT_EQ(back.checkips[0].at, 3000);
    // Comparing the two texts covers what is not checked one by one above, such as the reason of
    // the pause and the URL, and shows that writing a state that was read changes nothing.
    EXPECT_EQ(stateText(back), stateText(state));
}

TEST(State, AFileOfTheEarlierFormIsRead)
{
    State state;
    // The single field address= of this form is taken as the IPv4 registration. The pause has to
    // be carried over too, otherwise the first run after an upgrade would repeat a request that
    // the service had refused.
    ASSERT_FALSE(parseState("h.example.org address=10.0.0.5 updated=1000 pause=fatal until=0 "
                            "reason=badauth config=1:2:3.4\n",
                            state));
    ASSERT_EQ(state.hosts.size(), 1u);
    EXPECT_EQ(state.hosts[0].v4.address, "10.0.0.5");
    EXPECT_EQ(state.hosts[0].pause, HostState::Pause::Fatal);
}

// The fixed time against which the state tests measure. It is signed, so that differences such as
// an age may be negative when a stored time lies in the future.
constexpr std::int64_t Now = 1'800'000'000;

// A host whose IPv4 address was registered at the given time under the configuration stamp
// "stamp", with no IPv6 address and no pause. Tests pass "stamp" for an unchanged configuration
// and another word for an edited one.
HostState registeredAt(std::int64_t when)
{
    HostState h;
    h.host = "h.example.org";
    h.v4 = {"203.0.113.7", when, ""};
    h.configStamp = "stamp";
    return h;
}

TEST(State, PausesHoldForTheirTimeOrUntilTheConfigurationChanges)
{
    // The registration is a minute old in each case, so that the pause and the stamp are all that
    // can make a difference.
    const auto paused = [](HostState::Pause pause, std::int64_t until) {
        HostState h = registeredAt(Now - 60);
        h.pause = pause;
        h.until = until;
        return h;
    };
    // A pause ends when until is reached: until equal to the current time is already over. One
    // that ends later than the longest pause of its kind, 1800 seconds for trouble and 86400 for
    // back-off, must have been written under another clock and is ignored, or a wrong clock could
    // block updates for years. A refusal has until = 0 and is not bound to time. An edited
    // configuration lifts all three kinds.
    const struct {
        const char* name;
        HostState state;
        std::string stamp;
        Decision decision;
    } cases[] = {
        {"no pause", registeredAt(Now - 60), "stamp", Decision::Request},
        {"refusal", paused(HostState::Pause::Fatal, 0), "stamp", Decision::PausedFatal},
        {"refusal, vrex.conf edited", paused(HostState::Pause::Fatal, 0), "edited",
         Decision::Request},
        {"trouble, 1 s left", paused(HostState::Pause::Trouble, Now + 1), "stamp",
         Decision::PausedTrouble},
        {"trouble, 1800 s left", paused(HostState::Pause::Trouble, Now + 1800), "stamp",
         Decision::PausedTrouble},
        {"trouble over", paused(HostState::Pause::Trouble, Now), "stamp", Decision::Request},
        {"trouble from another clock", paused(HostState::Pause::Trouble, Now + 1801), "stamp",
         Decision::Request},
        {"trouble, vrex.conf edited", paused(HostState::Pause::Trouble, Now + 600), "edited",
         Decision::Request},
        {"back-off, 300 s left", paused(HostState::Pause::Backoff, Now + 300), "stamp",
         Decision::BackingOff},
        {"back-off, 7200 s left", paused(HostState::Pause::Backoff, Now + 7200), "stamp",
         Decision::BackingOff},
        {"back-off over", paused(HostState::Pause::Backoff, Now), "stamp", Decision::Request},
        {"back-off a service asked for, a day left", paused(HostState::Pause::Backoff, Now + 86400),
         "stamp", Decision::BackingOff},
        {"back-off from another clock", paused(HostState::Pause::Backoff, Now + 86401), "stamp",
         Decision::Request},
        {"back-off, vrex.conf edited", paused(HostState::Pause::Backoff, Now + 300), "edited",
         Decision::Request},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pauseOf(c.state, Now, c.stamp), c.decision) << c.name;
    }
}

TEST(State, AnUnchangedAddressIsRegisteredAgainAfter28Days)
{
    const std::int64_t day = 24 * 3600;
    HostState both = registeredAt(Now - 60);
    both.v6 = {"2001:db8::7", Now - 60, ""};
    HostState seen = registeredAt(Now - 60);
    seen.v4.seen = "198.51.100.1";
    // Just the IPv6 registration is aged and IPv4 stays fresh, so this case fails if the age of
    // one family is taken for both.
    HostState v6Old = both;
    v6Old.v6.updated = Now - 28 * day;
    const std::optional<std::string> v4 = "203.0.113.7";
    const std::optional<std::string> v6 = "2001:db8::7";
    // A family that is present in now must have the same address on record, registered less than
    // 28 days ago and not in the future. A family that is absent is not compared, so IPv6 alone
    // can be unchanged. With neither present the answer is false, which leads to a request instead
    // of silence.
    const struct {
        const char* name;
        HostState state;
        Addresses now;
        std::string stamp;
        bool unchanged;
    } cases[] = {
        {"a minute ago", registeredAt(Now - 60), {v4, {}}, "stamp", true},
        {"27 days ago", registeredAt(Now - 27 * day), {v4, {}}, "stamp", true},
        {"28 days less a second ago", registeredAt(Now - 28 * day + 1), {v4, {}}, "stamp", true},
        {"28 days ago", registeredAt(Now - 28 * day), {v4, {}}, "stamp", false},
        {"in the future: the clock was set back",
         registeredAt(Now + 3600),
         {v4, {}},
         "stamp",
         false},
        {"another address", registeredAt(Now - 60), {"203.0.113.8", {}}, "stamp", false},
        {"vrex.conf edited", registeredAt(Now - 60), {v4, {}}, "edited", false},
        {"IPv6 wanted, never registered", registeredAt(Now - 60), {v4, v6}, "stamp", false},
        {"both unchanged", both, {v4, v6}, "stamp", true},
        {"IPv6 changed", both, {v4, "2001:db8::8"}, "stamp", false},
        {"IPv6 registered 28 days ago", v6Old, {v4, v6}, "stamp", false},
        {"IPv6 only, unchanged", both, {{}, v6}, "stamp", true},
        {"the address seen when the service confirmed another",
         seen,
         {"198.51.100.1", {}},
         "stamp",
         true},
        {"nothing learned", registeredAt(Now - 60), {{}, {}}, "stamp", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isUnchanged(c.state, c.now, Now, c.stamp), c.unchanged) << c.name;
    }
}

TEST(State, BackOffDoublesFrom5MinutesUpTo2Hours)
{
    // The delay is 300 seconds doubled for each failure after the first: the fifth gives 4800, the
    // sixth would give 9600 and is held at 7200. The row with 1000 failures guards against
    // doubling without a limit, which would overflow long before that count.
    const std::pair<int, std::int64_t> steps[] = {{1, 300},  {2, 600},  {3, 1200}, {4, 2400},
                                                  {5, 4800}, {6, 7200}, {7, 7200}, {1000, 7200}};
    for (const auto& [failures, seconds] : steps) {
        EXPECT_EQ(backoffDelay(failures), seconds) << failures;
    }
}

TEST(State, OutcomesAreRecorded)
{
    const Addresses sent{"203.0.113.8", "2001:db8::8"};
    // One record is carried through all the outcomes below, each starting from what the previous
    // one left. It begins in back-off with two failures, so that the next error has to count on
    // from there instead of starting afresh.
    HostState h = registeredAt(Now - 600);
    h.failures = 2;
    h.pause = HostState::Pause::Backoff;

    // The members are the class, the code, the message and the confirmed IPv4 and IPv6 addresses.
    // An empty code is what a failure without any reply word looks like.
    Outcome failure{ReplyClass::Error, "", "down", {}, {}};
    Recorded r = recordOutcome(h, failure, sent, Now, "stamp");
    EXPECT_TRUE(r.pauseStarted);
    EXPECT_EQ(h.failures, 3);
    // The third failure in a row waits 300 * 2 * 2 = 1200 seconds, which ties the stored end of
    // the pause to the count that was raised just before.
    EXPECT_EQ(h.until, Now + 1200);
    EXPECT_EQ(h.notified, Now);
    EXPECT_EQ(h.v4.address, "203.0.113.7") << "a failure registers nothing";

    // A copy to compare with afterwards. Both records are turned into state text, so a change to
    // any field that is written to the file is noticed.
    const HostState before = h;
    r = recordOutcome(h, {ReplyClass::Inconclusive, "UNVERIFIED", "?", {}, {}}, sent, Now, "stamp");
    EXPECT_FALSE(r.pauseStarted);
    EXPECT_EQ(stateText({{h}, {}}), stateText({{before}, {}})) << "decides nothing";

    // Success does several things together: it stores the addresses, ends the pause, resets the
    // count and takes over the new stamp. For IPv4 the confirmed address is stored and the one
    // sent goes into seen; for IPv6 nothing was confirmed, so the one sent is stored.
    r = recordOutcome(h, {ReplyClass::Success, "good", "", "198.51.100.1", {}}, sent, Now + 5,
                      "edited");
    EXPECT_EQ(h.v4.address, "198.51.100.1") << "the address the service confirmed";
    EXPECT_EQ(h.v4.seen, "203.0.113.8");
    EXPECT_EQ(h.v6.address, "2001:db8::8") << "the one sent, where nothing was confirmed";
    EXPECT_EQ(h.v4.updated, Now + 5);
    EXPECT_EQ(h.pause, HostState::Pause::None);
    EXPECT_EQ(h.failures, 0);
    EXPECT_EQ(h.configStamp, "edited");
    EXPECT_EQ(r.newAddresses, (std::vector<std::string>{"198.51.100.1", "2001:db8::8"}));

    // Only IPv4 is sent, at the address that is already on record, so there is nothing to announce
    // although the registration is renewed.
    r = recordOutcome(h, {ReplyClass::Success, "nochg", "", {}, {}}, {"198.51.100.1", {}}, Now + 9,
                      "edited");
    EXPECT_TRUE(r.newAddresses.empty()) << "registered again at the same address";

    r = recordOutcome(h, {ReplyClass::Trouble, "911", "later", {}, {}}, sent, Now, "edited");
    EXPECT_TRUE(r.pauseStarted);
    EXPECT_EQ(h.pause, HostState::Pause::Trouble);
    EXPECT_EQ(h.until, Now + 1800);
    EXPECT_EQ(h.reason, "911");

    r = recordOutcome(h, {ReplyClass::Fatal, "badauth", "no", {}, {}}, sent, Now, "edited");
    EXPECT_EQ(h.pause, HostState::Pause::Fatal);
    // More than three years later the refusal still holds, because the stamp passed is the one
    // that was stored with it. Changing the configuration is the way out of this pause.
    EXPECT_EQ(pauseOf(h, Now + 99999999, "edited"), Decision::PausedFatal);
}

TEST(State, OnlyAnAddressOfItsFamilyCountsAsConfirmed)
{
    // What a service says it registered is its own text: only an address literal of the family
    // may stand in the state file for the one sent.
    const Addresses sent{"203.0.113.8", "2001:db8::8"};
    const struct {
        std::optional<std::string> confirmed4, confirmed6;
        std::string v4, v6;
    } cases[] = {
        {"198.51.100.1", "2001:DB8:0::9", "198.51.100.1", "2001:db8::9"},
        {"", "", "203.0.113.8", "2001:db8::8"},
        {"198.51.100.1\nother.example.org pause=fatal", "2001:db8::9 until=1", "203.0.113.8",
         "2001:db8::8"},
        {"2001:db8::9", "198.51.100.1", "203.0.113.8", "2001:db8::8"},
        {" 198.51.100.1 ", "2001:db8::9\r", "198.51.100.1", "2001:db8::9"},
        {"198.51.100", "2001:db8::9::1", "203.0.113.8", "2001:db8::8"},
    };
    for (const auto& c : cases) {
        HostState h = registeredAt(Now - 600);
        recordOutcome(h, {ReplyClass::Success, "good", "", c.confirmed4, c.confirmed6}, sent, Now,
                      "stamp");
        EXPECT_EQ(h.v4.address, c.v4) << c.confirmed4.value_or("-");
        EXPECT_EQ(h.v6.address, c.v6) << c.confirmed6.value_or("-");
        // The written text is read again and must contain one host, which proves that no confirmed
        // text broke out of its field or line.
        State read;
        ASSERT_FALSE(parseState(stateText({{h}, {}}), read)) << c.confirmed4.value_or("-");
        ASSERT_EQ(read.hosts.size(), 1u);
        EXPECT_EQ(stateText(read), stateText({{h}, {}}));
    }
}

TEST(State, WhateverAServiceAnswersTheFileCanBeReadBack)
{
    // The first word of a reply becomes the reason of a pause: a word the file cannot hold must
    // not leave a state file that every later run refuses as damaged.
    const Addresses sent{"203.0.113.8", {}};
    // The codes hold an =, non-ASCII letters, one character more than 64, and a control character.
    // The last literal is split in two because b is a hexadecimal digit and would otherwise be
    // read as part of the escape \x01.
    for (const std::string& code :
         std::vector<std::string>{"status=error", "Ungültig", std::string(65, 'x'),
                                  "a\x01"
                                  "b"}) {
        for (const ReplyClass kind : {ReplyClass::Error, ReplyClass::Trouble, ReplyClass::Fatal}) {
            HostState h = registeredAt(Now - 600);
            recordOutcome(h, {kind, code, "message", {}, {}}, sent, Now, "stamp");
            State read;
            EXPECT_FALSE(parseState(stateText({{h}, {}}), read)) << code;
            // Dropping or changing the word must not drop the pause: the service refused or
            // failed, whatever it called it.
            EXPECT_NE(h.pause, HostState::Pause::None) << code;
        }
    }
}

TEST(State, RemindersComeOnceADay)
{
    HostState h = registeredAt(Now);
    // One second short of a day is too early and the full day is due. A time of notification in
    // the future counts as due as well, because waiting for it could silence the reminders for as
    // long as the clock was wrong.
    h.notified = Now - 24 * 3600 + 1;
    EXPECT_FALSE(isReminderDue(h, Now));
    h.notified = Now - 24 * 3600;
    EXPECT_TRUE(isReminderDue(h, Now));
    h.notified = Now + 3600;
    EXPECT_TRUE(isReminderDue(h, Now)) << "a clock set back";
}

TEST(NameServers, TakeAnOptionalPort)
{
    struct Case {
        std::string text;
        std::optional<std::pair<std::string, int>> parsed;
    };
    // A port follows a single colon or a closing bracket, and 53 is used when none is given. "::1"
    // has several colons and is therefore an address without a port, so an IPv6 address with a
    // port needs the brackets, which are not part of the host. Port 0, ports above 65535, an empty
    // port and service names are refused.
    const Case cases[] = {
        {"ns.example.org", {{"ns.example.org", 53}}},
        {"127.0.0.1:5353", {{"127.0.0.1", 5353}}},
        {"[::1]:5300", {{"::1", 5300}}},
        {"[::1]", {{"::1", 53}}},
        {"::1", {{"::1", 53}}},
        {"host:0", std::nullopt},
        {"host:70000", std::nullopt},
        {"host:", std::nullopt},
        {"host:dns", std::nullopt},
        {"[::1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto ns = parseNameServer(c.text);
        // Both sides must agree on whether there is a result before either is opened; this is what
        // allows c.parsed to be read inside the branch below.
        ASSERT_EQ(ns.has_value(), c.parsed.has_value()) << c.text;
        if (ns) {
            EXPECT_EQ(ns->host, c.parsed->first);
            EXPECT_EQ(ns->port, c.parsed->second);
        }
    }
}

/// A reply as a name server builds it: the query's header and zone section with the reply bit
/// and rcode, signed with key unless key is empty.
std::vector<std::uint8_t> replyTo(const UpdateQuery& q, int rcode, const TsigKey* key,
                                  std::uint16_t tsigError = 0,
                                  std::uint64_t timeSigned = 1'800'000'000,
                                  const std::vector<std::uint8_t>& other = {})
{
    // The first 12 bytes are the DNS header. Copying them keeps the query's ID, by which the reply
    // is matched, and the count of one zone in bytes 4 and 5.
    std::vector<std::uint8_t> r(q.wire.begin(), q.wire.begin() + 12);
    r[2] = 0xA8; // reply, opcode UPDATE
    r[3] = static_cast<std::uint8_t>(rcode);
    // Clears the three remaining counts, since the copied header still announces the query's
    // updates and its signature, and none of these records is in the reply yet.
    r[6] = r[7] = r[8] = r[9] = r[10] = r[11] = 0;
    r.insert(r.end(), q.zone.begin(), q.zone.end());
    // Type SOA and class IN complete the zone entry after its name, as an UPDATE message requires.
    r.insert(r.end(), {0, 6, 0, 1});
    std::vector<std::uint8_t> mac;
    if (key != nullptr) {
        // The MAC of the query goes into the signature of the reply, which binds the reply to this
        // one query. Signing comes last because it covers all bytes before it; a caller that
        // alters the result afterwards makes the signature wrong, and some tests do so on purpose.
        EXPECT_TRUE(signMessage(r, *key, timeSigned, q.mac, tsigError, mac, other));
    }
    return r;
}

TEST(DnsMessages, OnlyAReplySignedWithTheKeyDecides)
{
    const TsigKey key{"key.example.", "0123456789abcdef0123456789abcdef"};
    // The name is the same and just the secret differs, so a reader that compared names without
    // checking the MAC would accept this key.
    const TsigKey other{"key.example.", "another secret of the same name!"};
    const auto q = buildUpdate("example.test", "home.example.test", 60,
                               {"203.0.113.7", "2001:db8::7"}, key, 0x1234, 1'800'000'000);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->wire[0], 0x12);
    EXPECT_EQ(q->wire[1], 0x34);
    EXPECT_EQ(q->wire[2] & 0x01, 0) << "recursion not desired";
    EXPECT_EQ(q->wire[2], 0x28) << "an UPDATE query";
    EXPECT_EQ(q->wire[9], 4) << "two deletions and two additions";
    EXPECT_EQ(q->wire[11], 1) << "the signature";

    constexpr std::uint64_t Now = 1'800'000'000;
    // Runs the same two steps for every datagram: reading it against the query and the key, then
    // turning what was read into an outcome. Tests that need a single finding, such as matches,
    // call the first step directly.
    const auto judge = [&](const std::vector<std::uint8_t>& datagram) {
        return judgeUpdateReply(readUpdateReply(datagram, *q, key, Now), "home.example.test",
                                "example.test", Now);
    };
    // The result codes are NOERROR, REFUSED and SERVFAIL. Signed, they lead to three different
    // classes; the unsigned copies of the first two below are both Inconclusive, so without a
    // signature neither a success is recorded nor a pause begun.
    EXPECT_EQ(judge(replyTo(*q, 0, &key)).kind, ReplyClass::Success);
    EXPECT_EQ(judge(replyTo(*q, 5, &key)).kind, ReplyClass::Fatal);
    EXPECT_EQ(judge(replyTo(*q, 2, &key)).kind, ReplyClass::Trouble);
    EXPECT_EQ(judge(replyTo(*q, 0, nullptr)).kind, ReplyClass::Inconclusive) << "unsigned";
    EXPECT_EQ(judge(replyTo(*q, 5, nullptr)).kind, ReplyClass::Inconclusive) << "unsigned";
    EXPECT_EQ(judge(replyTo(*q, 0, &other)).kind, ReplyClass::Inconclusive) << "another secret";
    auto tampered = replyTo(*q, 0, &key);
    // Turns the signed success into a refusal. The header is covered by the MAC, so the signature
    // no longer fits and the new code must not be believed.
    tampered[3] = 5;
    EXPECT_EQ(judge(tampered).kind, ReplyClass::Inconclusive) << "changed after signing";

    // Signed, but at a time that lies more than the fudge from ours: perhaps replayed.
    EXPECT_EQ(judge(replyTo(*q, 0, &key, 0, Now - 301)).kind, ReplyClass::Inconclusive);
    EXPECT_EQ(judge(replyTo(*q, 0, &key, 0, Now + 86400 * 365)).kind, ReplyClass::Inconclusive);
    EXPECT_NE(judge(replyTo(*q, 0, &key, 0, Now - 301)).message.find("too long before or after"),
              std::string::npos);
    // The limit of 300 seconds is inclusive in both directions, where 301 seconds was refused
    // above.
    EXPECT_EQ(judge(replyTo(*q, 0, &key, 0, Now - 300)).kind, ReplyClass::Success);
    EXPECT_EQ(judge(replyTo(*q, 0, &key, 0, Now + 300)).kind, ReplyClass::Success);

    auto wrongId = replyTo(*q, 0, &key);
    // One flipped bit turns the ID 0x1234 into 0x1235, which is enough to make this the answer to
    // some other query.
    wrongId[1] ^= 1;
    EXPECT_FALSE(readUpdateReply(wrongId, *q, key, Now).matches);
    auto notAReply = replyTo(*q, 0, nullptr);
    notAReply[2] &= 0x7F; // the QR bit clear: a query, not its answer
    std::vector<std::uint8_t> mac;
    // Signed after the bit was cleared, so the MAC is correct and the missing reply bit is the
    // sole reason to reject it. Signing first would have tested a broken signature instead.
    ASSERT_TRUE(signMessage(notAReply, key, Now, q->mac, 0, mac));
    EXPECT_FALSE(readUpdateReply(notAReply, *q, key, Now).matches);
    EXPECT_NE(judge(notAReply).kind, ReplyClass::Success);
    auto cutOff = replyTo(*q, 0, &key);
    cutOff.resize(cutOff.size() - 3);
    EXPECT_NE(judge(cutOff).kind, ReplyClass::Success);
    EXPECT_FALSE(readUpdateReply({}, *q, key, Now).matches);
    // A name that points at itself, or two that point at each other, ends the reading.
    for (const std::vector<std::uint8_t>& name :
         {std::vector<std::uint8_t>{0xC0, 0x0C},
          std::vector<std::uint8_t>{0xC0, 0x0E, 0xC0, 0x0C}}) {
        // The name has to start right behind the 12-byte header, because the pointers are offsets
        // from the start of the message. C0 0C at offset 12 points to 12, itself; in the second
        // case offset 12 points to 14 and offset 14 back to 12. A reader that follows pointers
        // without a limit would not return.
        std::vector<std::uint8_t> loop(q->wire.begin(), q->wire.begin() + 12);
        loop[2] = 0xA8;
        loop[4] = 0;
        loop[5] = 1;
        loop[6] = loop[7] = loop[8] = loop[9] = loop[10] = loop[11] = 0;
        loop.insert(loop.end(), name.begin(), name.end());
        loop.insert(loop.end(), {0, 6, 0, 1});
        EXPECT_FALSE(readUpdateReply(loop, *q, key, Now).matches);
    }
    auto truncated = replyTo(*q, 0, nullptr);
    // Sets the TC bit, by which a server says that the answer did not fit. It is reported even
    // though this reply is unsigned.
    truncated[2] |= 0x02;
    EXPECT_TRUE(readUpdateReply(truncated, *q, key, Now).truncated);
}

TEST(DnsMessages, EachHmacAlgorithmSignsAndVerifies)
{
    // The last name is in capitals, so algorithm names have to be matched without regard to case,
    // both when signing and when checking.
    for (const char* algorithm : {"hmac-sha224", "hmac-sha256", "hmac-sha384", "HMAC-SHA512"}) {
        const TsigKey key{"key.example.", "0123456789abcdef0123456789abcdef", algorithm};
        // Picks an algorithm that differs from the one under test, with the same name and secret.
        // hmac-sha256 is paired with hmac-sha512 and the others with hmac-sha256.
        const TsigKey otherAlgorithm{key.name, key.secret,
                                     std::string(algorithm) == "hmac-sha256" ? "hmac-sha512"
                                                                             : "hmac-sha256"};
        const auto q = buildUpdate("example.test", "h.example.test", 60, {"203.0.113.7", {}}, key,
                                   9, 1'800'000'000);
        ASSERT_TRUE(q) << algorithm;
        EXPECT_TRUE(readUpdateReply(replyTo(*q, 0, &key), *q, key, 1'800'000'000).signedByKey)
            << algorithm;
        EXPECT_FALSE(
            readUpdateReply(replyTo(*q, 0, &otherAlgorithm), *q, key, 1'800'000'000).signedByKey)
            << algorithm << ": the algorithm is part of what is checked";
    }
    // An algorithm that is not supported makes buildUpdate return nothing, so no request goes out
    // unsigned or signed in another way.
    EXPECT_FALSE(isTsigAlgorithm("hmac-md5"));
    EXPECT_FALSE(buildUpdate("example.test", "h.example.test", 60, {"203.0.113.7", {}},
                             TsigKey{"k.", "secret", "hmac-md5"}, 9, 1'800'000'000));
}

TEST(DnsMessages, TheUnsignedRefusalsOfAKeyAndTheClock)
{
    const TsigKey key{"key.example.", "0123456789abcdef0123456789abcdef"};
    const auto q = buildUpdate("example.test", "home.example.test", 60, {"203.0.113.7", {}}, key, 7,
                               1'800'000'000);
    ASSERT_TRUE(q);
    // A TSIG record without a MAC, as a name server sends when it cannot verify the request.
    const auto unsignedWithError = [&](std::uint8_t error) {
        // Result code 9 is NOTAUTH. The reason itself is in the error field of the TSIG record
        // that is appended by hand below, and the additional count has to be raised to 1 for that
        // record to be read.
        std::vector<std::uint8_t> r = replyTo(*q, 9, nullptr);
        r[11] = 1;
        const auto name = *wireName("key.example");
        const auto algorithm = *wireName("hmac-sha256");
        std::vector<std::uint8_t> data(algorithm);
        // After the algorithm name come the time 1'800'000'000 in six bytes, the fudge 0x012C =
        // 300, a MAC length of 0, the original ID 7 as given to buildUpdate, the error, and a
        // length of 0 for the other data. These 16 bytes and the 13 of the name make 29, so the
        // record's length fits in its low byte.
        data.insert(data.end(),
                    {0x00, 0x00, 0x6B, 0x49, 0xD2, 0x00, 0x01, 0x2C, 0, 0, 0, 7, 0, error, 0, 0});
        r.insert(r.end(), name.begin(), name.end());
        // The fixed part between name and data: type 250 is TSIG, class 255 is ANY, then four
        // bytes of TTL and two of length.
        r.insert(r.end(), {0, 250, 0, 255, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(data.size())});
        r.insert(r.end(), data.begin(), data.end());
        return r;
    };
    const auto judge = [&](const std::vector<std::uint8_t>& datagram, std::uint64_t now) {
        return judgeUpdateReply(readUpdateReply(datagram, *q, key, now), "h", "example.test", now);
    };
    // Anybody on the path can send these: a hint that the key is wrong, never a pause.
    const Outcome badKey = judge(unsignedWithError(17), 1'800'000'000);
    EXPECT_EQ(badKey.kind, ReplyClass::Inconclusive);
    EXPECT_NE(badKey.message.find("it does not know this key"), std::string::npos);
    EXPECT_NE(badKey.message.find("probably wrong"), std::string::npos);
    const Outcome badSig = judge(unsignedWithError(16), 1'800'000'000);
    EXPECT_EQ(badSig.kind, ReplyClass::Inconclusive);
    EXPECT_NE(badSig.message.find("secret is wrong"), std::string::npos);
    EXPECT_EQ(judge(unsignedWithError(18), 1'800'000'000).kind, ReplyClass::Inconclusive)
        << "the clock's error is only believed when signed";

    // The name server signs BADTIME with the request's time and puts its own clock in the
    // record's other data.
    const std::vector<std::uint8_t> serverClock{0x00, 0x00, 0x6B, 0x49, 0xC3, 0xF0}; // 1.8e9-3600
    // The signature carries the request's time and so passes the check against the fudge; the
    // difference of 3600 seconds can come only from the other data. It is this computer that is
    // ahead, as the server's clock shows the smaller number.
    const Outcome badTime =
        judge(replyTo(*q, 9, &key, 18, 1'800'000'000, serverClock), 1'800'000'000);
    EXPECT_EQ(badTime.kind, ReplyClass::Trouble) << "heals by itself";
    EXPECT_NE(badTime.message.find("clock"), std::string::npos);
    EXPECT_NE(badTime.message.find("3600 seconds ahead"), std::string::npos) << badTime.message;
}

TEST(Json, ReadsWhatWebApisAnswerAndRefusesTheRest)
{
    // The string mixes an escaped quote, a two-byte character and a surrogate pair, and the
    // numbers have a sign, a fraction and an exponent: -1.5e2 is -150.
    const auto value = parseJson(
        " {\"success\": true, \"result\": [{\"id\": \"a\\\"b\\u00e9\\ud83d\\ude00\", \"ttl\": 300, "
        "\"proxied\": false, \"x\": null}], \"n\": -1.5e2} ");
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->get("success")->boolean);
    // This reference points into value, which therefore has to outlive it.
    const Json& first = value->get("result")->items.at(0);
    EXPECT_EQ(first.string("id"), "a\"b\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(first.get("ttl")->number, 300);
    EXPECT_FALSE(first.get("proxied")->boolean);
    EXPECT_EQ(first.get("x")->type, Json::Type::Null);
    EXPECT_EQ(value->get("n")->number, -150);
    // A missing member reads as an empty string, so a caller that must tell absent from empty has
    // to use get instead.
    EXPECT_EQ(first.string("missing"), "");
    // Each text breaks one rule of JSON that lenient readers often forgive: trailing commas,
    // leading zeros or a plus sign, a raw control character, half a surrogate pair, bytes that are
    // not UTF-8, single quotes, or a second value after the first.
    for (const std::string& bad : std::vector<std::string>{
             "",    "{",      "{\"a\":}",   "[1,]", "{\"a\" 1}",           "\"\x01\"",
             "tru", "{} {}",  "\"\\x\"",    "01x",  std::string(100, '['), "01",
             "+1",  ".5",     "1.",         "-",    "\"\\ud800\"",         "\"\xff\"",
             "NaN", "[1,2,]", "{\"a\":1,}", "'a'"}) {
        EXPECT_FALSE(parseJson(bad)) << bad;
    }
    // 64 levels are accepted and 65 are not, although both texts are well formed. The limit keeps
    // a short reply full of brackets from driving the reader arbitrarily deep.
    EXPECT_TRUE(parseJson(std::string(64, '[') + std::string(64, ']'))) << "64 deep";
    EXPECT_FALSE(parseJson(std::string(65, '[') + std::string(65, ']'))) << "65 deep";
    EXPECT_EQ(parseJson("\"\\ud83d\\ude00\"")->text, "\xF0\x9F\x98\x80") << "a pair is one";
    EXPECT_EQ(jsonQuoted("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(parseJson(jsonQuoted("a\"b\\c\n\x01"))->text, "a\"b\\c\n\x01");
}

TEST(Services, RequestsCarryTheirParametersEncoded)
{
    // The encoding works on bytes, so é gives two escapes, and the slash is escaped as well
    // because the result is meant for a single parameter. The tilde belongs to the unreserved
    // characters and stays.
    EXPECT_EQ(percentEncoded("a b&c=d/é~"), "a%20b%26c%3Dd%2F%C3%A9~");
    EXPECT_EQ(duckDnsDomain("home.duckdns.org"), "home");
    EXPECT_EQ(duckDnsDomain("home.duckdns.org."), "home");
    EXPECT_EQ(duckDnsDomain("home"), "home");
    // The parameter ip is present but empty when there is no IPv4 address. The token is escaped,
    // or its & would begin a new parameter, while the colons of the IPv6 address stay as they are.
    EXPECT_EQ(duckDnsUrl("https://d/update", "x.duckdns.org",
                         Addresses{std::nullopt, "2001:db8::1"}, "t&k"),
              "https://d/update?domains=x&token=t%26k&ip=&ipv6=2001:db8::1");
    // Each row holds the host name with the configured zone, then the expected host part and
    // domain; @ stands for the domain itself. For names under co.uk the zone is given, since the
    // number of labels does not tell where the registered domain begins.
    const std::pair<std::string, std::string> names[][2] = {
        {{"home.example.org", ""}, {"home", "example.org"}},
        {{"example.org", ""}, {"@", "example.org"}},
        {{"a.b.example.co.uk", "example.co.uk"}, {"a.b", "example.co.uk"}},
        {{"example.co.uk", "example.co.uk"}, {"@", "example.co.uk"}},
    };
    for (const auto& [in, out] : names) {
        EXPECT_EQ(namecheapNames(in.first, in.second), out) << in.first;
    }
    // With InMyip both addresses share one parameter, separated by a comma, and a lone IPv6
    // address takes the place of the IPv4 one. With None the IPv6 address is silently left out.
    EXPECT_EQ(updateUrl("https://s/u?system=dyndns", "h.example", "192.0.2.1", "2001:db8::1",
                        Ipv6Style::InMyip),
              "https://s/u?system=dyndns&hostname=h.example&myip=192.0.2.1,2001:db8::1");
    EXPECT_EQ(updateUrl("https://s/u", "h.example", std::nullopt, "2001:db8::1", Ipv6Style::InMyip),
              "https://s/u?hostname=h.example&myip=2001:db8::1");
    EXPECT_EQ(updateUrl("https://s/u", "h.example", "192.0.2.1", "2001:db8::1", Ipv6Style::None),
              "https://s/u?hostname=h.example&myip=192.0.2.1");
}

TEST(Services, RepliesMapOntoTheClassesOfDyndns2)
{
    // The outcomes are computed while the table is built. OK has to be the complete reply apart
    // from the line end, so "OKAY" is an Error, and it does not help against status 502. A token
    // error is recognised by status 401 or, with status 400, by the error in the body. Status 429
    // is an Error, which leads to a growing back-off rather than a pause for good.
    const struct {
        Outcome outcome;
        ReplyClass kind;
        std::string words;
    } cases[] = {
        {duckDnsOutcome(200, "OK", "h.duckdns.org"), ReplyClass::Success, ""},
        {duckDnsOutcome(200, "OK\n", "h.duckdns.org"), ReplyClass::Success, ""},
        {duckDnsOutcome(200, "KO", "h.duckdns.org"), ReplyClass::Fatal, "the domain \"h\""},
        {duckDnsOutcome(200, "OKAY", "h.duckdns.org"), ReplyClass::Error, "does not understand"},
        {duckDnsOutcome(502, "OK", "h.duckdns.org"), ReplyClass::Error, "HTTP status 502"},
        {namecheapOutcome(200, "<ErrCount>0</ErrCount><IP>192.0.2.9</IP>", "h"), ReplyClass::Error,
         "does not understand"},
        {namecheapOutcome(200, "<html>", "h"), ReplyClass::Error, "does not understand"},
        {cloudflareFailure(401, readCloudflareReply("{}"), "h", "x"), ReplyClass::Fatal,
         "API token"},
        {cloudflareFailure(400,
                           readCloudflareReply("{\"success\":false,\"errors\":[{\"code\":9109,"
                                               "\"message\":\"Invalid access token\"}]}"),
                           "h", "x"),
         ReplyClass::Fatal, "refused the API token (9109 Invalid access token)"},
        {cloudflareFailure(403, readCloudflareReply("{}"), "h", "x"), ReplyClass::Fatal,
         "permission"},
        {cloudflareFailure(500, readCloudflareReply("oops"), "h", "x"), ReplyClass::Trouble,
         "30 minutes"},
        {cloudflareFailure(429, readCloudflareReply("{}"), "h", "list the zones"),
         ReplyClass::Error, "did not list the zones"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.outcome.kind, c.kind) << c.outcome.message;
        // An empty words is found at position 0 of any text, so the rows for success leave the
        // message unchecked here.
        EXPECT_NE(c.outcome.message.find(c.words), std::string::npos) << c.outcome.message;
    }
}

TEST(Services, ANamecheapReplyIsReadAsXml)
{
    // The declaration claims utf-16 although the bytes are one-byte text. The replies must be read
    // all the same, so the claimed encoding has to be ignored.
    const auto reply = [](const std::string& inside) {
        return "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<interface-response>" + inside +
               "</interface-response>";
    };
    // The count has to be a direct child of the single root element interface-response. One inside
    // a comment, inside an error text, under errors or behind the root is not counted, so a 0
    // quoted in an error cannot become a success. CDATA and blanks around the number are fine, but
    // 0x and -0 are not numbers here, and 10 must not be taken for 0. A document with its own
    // entities is not understood at all.
    const struct {
        std::string body;
        ReplyClass kind;
        std::string words;
    } cases[] = {
        {reply("<ErrCount>0</ErrCount><IP>192.0.2.9</IP>"), ReplyClass::Success, ""},
        {reply("<ErrCount>\n  0\n</ErrCount>"), ReplyClass::Success, ""},
        {reply("<ErrCount><![CDATA[0]]></ErrCount>"), ReplyClass::Success, ""},
        {reply("<ErrCount>10</ErrCount><errors><Err1>Domain name\tnot found</Err1></errors>"),
         ReplyClass::Fatal, "refused the update: Domain name not found"},
        {reply("<ErrCount>2</ErrCount><errors><Err1><![CDATA[Passwords <do> not match]]>"
               "</Err1></errors>"),
         ReplyClass::Fatal, "refused the update: Passwords <do> not match"},
        {reply("<!-- <ErrCount>0</ErrCount> --><ErrCount>1</ErrCount>"), ReplyClass::Fatal,
         "no reason given"},
        {reply("<ErrCount>1</ErrCount><errors><Err1>no<ErrCount>0</ErrCount></Err1></errors>"),
         ReplyClass::Fatal, "refused"},
        {reply("<errors><ErrCount>0</ErrCount></errors>"), ReplyClass::Error,
         "does not understand"},
        {reply("<ErrCount>0x</ErrCount>"), ReplyClass::Error, "does not understand"},
        {reply("<ErrCount>-0</ErrCount>"), ReplyClass::Error, "does not understand"},
        {"<other><ErrCount>0</ErrCount></other>", ReplyClass::Error, "does not understand"},
        {reply("<ErrCount>0</ErrCount>") + "<ErrCount>0</ErrCount>", ReplyClass::Error,
         "does not understand"},
        {"<!DOCTYPE x [<!ENTITY z \"0\">]><interface-response><ErrCount>&z;</ErrCount>"
         "</interface-response>",
         ReplyClass::Error, "does not understand"},
    };
    for (const auto& c : cases) {
        const Outcome o = namecheapOutcome(200, c.body, "h");
        EXPECT_EQ(o.kind, c.kind) << c.body << ": " << o.message;
        EXPECT_NE(o.message.find(c.words), std::string::npos) << o.message;
    }
    // The blanks around the address are removed before it is reported as confirmed.
    EXPECT_EQ(
        namecheapOutcome(200, reply("<ErrCount>0</ErrCount><IP> 192.0.2.9 </IP>"), "h").confirmed4,
        "192.0.2.9");
}

TEST(Providers, PresetsSupplyTheUrlsThatServerAndCheckipOverride)
{
    Config config;
    // The one object is changed step by step from here on, so each expectation depends on the
    // assignments above it.
    ASSERT_FALSE(parseConfig("provider = desec\n", config));
    EXPECT_EQ(effectiveServer(config), "https://update.dedyn.io/");
    EXPECT_EQ(effectiveCheckIp(config), "https://checkipv4.dedyn.io/");
    EXPECT_EQ(apiOf(config), Api::Dyndns2);
    config.server = "https://127.0.0.1:1/x";
    config.checkip = "https://127.0.0.1:1/ip";
    EXPECT_EQ(effectiveServer(config), "https://127.0.0.1:1/x");
    EXPECT_EQ(effectiveCheckIp(config), "https://127.0.0.1:1/ip");
    // The server set by hand is still in place, so the provider's name alone decides which API is
    // spoken, whatever its capitals. Pointing server at another address therefore does not change
    // the protocol used there.
    config.provider = "Cloudflare";
    EXPECT_EQ(apiOf(config), Api::Cloudflare);
    config.provider = "";
    config.checkip = "";
    EXPECT_EQ(effectiveCheckIp(config), "https://api.ipify.org/");
    EXPECT_EQ(apiOf(config), Api::Dyndns2);
    for (const Preset& p : presets()) {
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix. Every preset needs an https server, while its checkip may be empty.
        EXPECT_EQ(std::string(p.server).rfind("https://", 0), 0u) << p.name;
        EXPECT_TRUE(p.checkip.empty() || std::string(p.checkip).rfind("https://", 0) == 0)
            << p.name;
    }
}

} // namespace
} // namespace vrex::updater
