// Which addresses are public, address literals in replies, the stable IPv6 address.

#include "updater/model/Address.h"
#include "updater/model/State.h"
#include "updater/net/CheckIp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>

namespace vrex::updater {
namespace {

// Checks the address rules against tables of inputs and expected results, from telling public from
// private IPv4 to finding literals in replies, picking an interface's IPv6 address and joining a
// prefix with a suffix. Two helpers turn text into the values under test, one giving a host-order
// IPv4 number and the other an IPv6 candidate with interface and flags. A text they can't parse
// fails the test but lets it run on with zero bytes. The cached-answer test makes no real request:
// its deadline has already passed, so an answer can come from the prepared State alone.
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
        {"198.18.0.1", false},      {"198.19.255.254", false}, {"198.17.255.255", true},
        {"198.20.0.0", true},       {"192.0.0.8", false},      {"192.0.1.1", true},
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
    // Results come back in the short lower-case form, so 2001:DB8:0:0::1 is expected as
    // 2001:db8::1. A label joined by a colon, as in ip:2001:db8::5, must not spoil the address,
    // and a time such as 12:30 must not pass for one.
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

Ipv6Candidate candidate(const char* text, int interface, std::uint32_t flags = 0)
{
    Ipv6Candidate c;
    in6_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET6, text, &a), 1) << text;
    // The 16 bytes are copied in network order, so the prefix comes first in the candidate's
    // address.
    std::copy(a.s6_addr, a.s6_addr + 16, c.address.begin());
    c.interfaceIndex = interface;
    c.flags = flags;
    return c;
}

TEST(Addresses, TheStableGlobalIPv6OfTheDefaultRouteInterface)
{
    // The unwanted candidate stands first wherever a good one follows, so taking the first entry
    // of the list would fail. nullopt means that no candidate will do, which is also the result
    // for an empty list.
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
        // 2 is the index of the wanted interface; the candidates on interface 3 must be passed
        // over even when nothing else is left.
        EXPECT_EQ(chooseStableIPv6(c.candidates, 2), c.chosen) << c.name;
    }
}

TEST(Addresses, ACheckIpPageIsReadByItsServicesForm)
{
    // Cloudflare's trace holds other numbers beside the client's address (a browser's version in
    // "uag="): only its "ip=" line counts; any other page is read for all its literals.
    const std::string trace = "fl=123f45\nh=cloudflare.com\nip=203.0.113.7\nts=1703431234.567\n"
                              "uag=Mozilla/5.0 Chrome/120.0.0.0\ncolo=FRA\n";
    EXPECT_EQ(addressesInReply("https://cloudflare.com/cdn-cgi/trace", trace, 4),
              std::vector<std::string>{"203.0.113.7"});
    // The ip= line holds an IPv4 address, so a question for family 6 gets an empty list rather
    // than an address of the other family.
    EXPECT_EQ(addressesInReply("https://cloudflare.com/cdn-cgi/trace", trace, 6),
              std::vector<std::string>{});
    EXPECT_EQ(addressesInReply("https://cloudflare.com/cdn-cgi/trace",
                               "h=cloudflare.com\nip=2001:db8::7\n", 6),
              std::vector<std::string>{"2001:db8::7"});
    EXPECT_EQ(addressesInReply("https://checkip.example/", trace, 4),
              (std::vector<std::string>{"203.0.113.7", "120.0.0.0"}));
    // The host is matched without regard to case, and the path and query do not matter. The result
    // is in seconds; 0 means that no limit is known for the service.
    EXPECT_EQ(publishedCheckIpInterval("https://WWW.WhatIsMyIP.com/api?x=1"), 300);
    EXPECT_EQ(publishedCheckIpInterval("https://api.ipify.org/"), 0);
}

} // namespace
} // namespace vrex::updater

namespace vrex::updater {
namespace {

TEST(Addresses, ACheckIpServicesPublishedLimitIsKeptWithItsOwnFamilysAnswer)
{
    // No time for a request: whatever is not taken from the state fails at once.
    const Deadline none(std::chrono::milliseconds(0));
    // The context holds a pointer to the deadline, so the deadline must be declared first and
    // outlive it.
    const HttpsContext context{"", "test", &none};
    const std::string url = "https://www.whatismyip.com/";
    State state;
    // The stored answer belongs to this URL and was received at second 1000; the times asked about
    // below are measured from there.
    state.checkip(url) = {url, "203.0.113.7", 1000};
    // A failure is turned into "asked": with no time left, an error means that the stored answer
    // was not used and a request was tried.
    const auto asked = [&](int family, std::int64_t now) {
        const Expected<std::string> answer = askCheckIp(url, family, context, state, now);
        return answer ? *answer : std::string("asked");
    };
    // At 1299 the answer is 299 seconds old and still kept; at 1300 its age reaches the limit of
    // 300 and it no longer counts.
    EXPECT_EQ(asked(4, 1000 + 299), "203.0.113.7") << "within the limit: not asked again";
    EXPECT_EQ(asked(6, 1000 + 10), "asked") << "an IPv4 answer is no IPv6 address";
    EXPECT_EQ(asked(4, 1000 + 300), "asked") << "the limit is over";
    // The age would be -1 here. A bare test for less than 300 would accept it, so a negative age
    // has to be ruled out as well.
    EXPECT_EQ(asked(4, 999), "asked") << "an answer from the future was written by another clock";
    EXPECT_EQ(askCheckIp("https://api.ipify.org/", 4, context, state, 1010) ? "kept" : "asked",
              std::string("asked"))
        << "another service's answer is not this one's";
}

} // namespace
} // namespace vrex::updater

namespace vrex::updater {
namespace {

TEST(Addresses, AnotherDevicesAddressIsThisPrefixWithItsSuffix)
{
    struct Case {
        const char* own;
        const char* suffix;
        int length;
        std::optional<std::string> joined;
    };
    // With /56, the fourth group of the own address, 02ff, keeps its upper eight bits and takes
    // the lower eight from the suffix, whose fourth group is 1: the result is 0201. With /64 that
    // whole group belongs to the prefix, so the same suffix does not fit and is refused. A suffix
    // that is no IPv6 literal and a length of 0 are refused too.
    for (const Case& c : {
             Case{"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "::1234", 64, "2001:db8:1:2::1234"},
             Case{"2001:db8:1:2::5", "::a:b:c:d", 64, "2001:db8:1:2:a:b:c:d"},
             Case{"2001:db8:1:2ff::5", "::1:0:0:0:1234", 56, "2001:db8:1:201::1234"},
             Case{"2001:db8:1:2::5", "::1:0:0:0:1234", 64, std::nullopt}, // longer than /64's host
             Case{"2001:db8:1:2::5", "1234", 64, std::nullopt},
             Case{"2001:db8:1:2::5", "::1234", 0, std::nullopt},
         }) {
        EXPECT_EQ(joinedIPv6(c.own, c.suffix, c.length), c.joined)
            << c.own << " " << c.suffix << "/" << c.length;
    }
}

} // namespace
} // namespace vrex::updater
