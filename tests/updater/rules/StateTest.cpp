// vrex.state: host names, pauses, back-off, what is recorded and read back.

#include "updater/model/State.h"
#include "updater/model/Config.h"
#include "updater/model/Outcome.h"
#include "updater/model/Status.h"

#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>

namespace vrex::updater {
namespace {

/// text read as vrex.state; a text that does not read fails the test.
State readState(std::string_view text)
{
    auto state = parseState(text);
    EXPECT_TRUE(state) << text << ": " << (state ? "" : state.error().message);
    return state ? *state : State{};
}

TEST(HostNames, FollowTheRulesOfTheDns)
{
    const std::string label63(63, 'a');
    for (const std::string& good : {std::string("home.example.org"), std::string("a"),
                                    std::string("x-1.example.org."), label63 + ".org"}) {
        EXPECT_TRUE(isValidHostName(good)) << good;
    }
    for (const std::string& bad :
         {std::string(""), std::string("."), std::string("-a.org"), std::string("a-.org"),
          std::string("a..org"), std::string("a_b.org"), std::string("a b.org"),
          std::string("$(id).org"), label63 + "a.org", std::string(254, 'a'),
          std::string("h\xC3\xA4.org")}) {
        EXPECT_FALSE(isValidHostName(bad)) << bad;
    }
}

TEST(State, WhatTheNameServersSayIsBoundedSoThatTheNextRunReadsIt)
{
    struct Case {
        const char* what;
        std::size_t addresses, servers, nameLength;
        std::string answer; ///< as kept
    };
    for (const Case& c : {
             Case{"a round-robin set of 150", 150, 2, 20,
                  "10.0.0.0,10.0.0.1,10.0.0.10,10.0.0.100,+146"},
             Case{"names of DNS's longest", 1, 4, 250, "10.0.0.0"},
             Case{"many servers", 2, 40, 60, "10.0.0.0,10.0.0.1"},
             Case{"nothing", 0, 1, 10, "-"},
         }) {
        Looked looked;
        for (std::size_t i = 0; i < c.addresses; ++i) {
            looked.addresses.push_back("10.0." + std::to_string(i / 256) + "." +
                                       std::to_string(i % 256));
        }
        std::sort(looked.addresses.begin(), looked.addresses.end());
        for (std::size_t i = 0; i < c.servers; ++i) {
            looked.servers.push_back(
                std::string(c.nameLength - 4, 'n') + std::to_string(1000 + i) +
                "@2001:db8:ffff:ffff:ffff:ffff:ffff:" + std::to_string(1000 + i));
        }
        looked.ttl = 300;
        State state;
        HostState& host = state.entry(std::string(60, 'h') + "." + std::string(60, 'h') + "." +
                                      std::string(60, 'h') + ".example.org");
        host.v4.address = "203.0.113.7";
        host.v6.address = "2001:db8::7";
        recordLookup(host.v4, looked, 1000);
        recordLookup(host.v6, looked, 1000);
        const std::string text = stateText(state);
        const auto back = parseState(text);
        ASSERT_TRUE(back) << c.what << ": " << back.error().message;
        EXPECT_EQ(back->hosts.at(0).v4.verification.answer, c.answer) << c.what;
        EXPECT_LE(std::count(back->hosts.at(0).v4.verification.servers.begin(),
                             back->hosts.at(0).v4.verification.servers.end(), '@'),
                  4)
            << c.what;
        EXPECT_EQ(stateText(*back), text) << c.what;
    }
    EXPECT_EQ(listText("a,b,+146"), "a, b and 146 more");

    // Everything at its longest at once, a pause's words too: the line still reads back.
    Looked longest;
    longest.addresses = {
        "2001:db8:ffff:ffff:ffff:ffff:ffff:1", "2001:db8:ffff:ffff:ffff:ffff:ffff:2",
        "2001:db8:ffff:ffff:ffff:ffff:ffff:3", "2001:db8:ffff:ffff:ffff:ffff:ffff:4"};
    for (int i = 0; i < 4; ++i) {
        longest.servers.push_back(std::string(60, 'a') + "." + std::string(60, 'b') + "." +
                                  std::string(60, 'c') + "." + std::string(60, 'd') +
                                  std::to_string(i) +
                                  "@2001:db8:ffff:ffff:ffff:ffff:ffff:" + std::to_string(i));
    }
    longest.ttl = 300;
    State state;
    HostState& host = state.entry(std::string(63, 'h') + "." + std::string(63, 'i') + "." +
                                  std::string(63, 'j') + "." + std::string(55, 'k') + ".org");
    host.v4.address = "203.0.113.7";
    host.v6.address = "2001:db8::7";
    host.pause = HostState::Pause::Fatal;
    host.reason = "badauth";
    host.why = std::string(200, '%');
    recordLookup(host.v4, longest, 1000);
    recordLookup(host.v6, longest, 1000);
    const auto back = parseState(stateText(state));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->hosts.at(0).why, host.why);
}

TEST(State, ADifferenceIsRegisteredOverOnlyWhenThatCanHelp)
{
    struct Case {
        const char* what;
        std::string answer;     ///< what the name servers answer
        std::string other;      ///< the address registered over last
        std::int64_t refreshed; ///< seconds ago; 0: never
        bool due;
    };
    for (const Case& c : {
             Case{"another address", "198.51.100.1", "", 0, true},
             Case{"within the hour after the last", "198.51.100.1", "", 1800, false},
             Case{"an hour after the last", "198.51.100.2", "198.51.100.1", 3600, true},
             Case{"some servers answer the registered one", "198.51.100.1,203.0.113.7", "", 0,
                  false},
             Case{"the address registered over comes back", "198.51.100.1", "198.51.100.1", 7200,
                  false},
         }) {
        HostState host;
        host.other = c.other;
        host.refreshed = c.refreshed > 0 ? 1800000000 - c.refreshed : 0;
        host.v4.address = "203.0.113.7";
        host.v4.verification.verdict = Verification::Verdict::Different;
        host.v4.verification.answer = c.answer;
        EXPECT_EQ(isRefreshDue(host, host.v4, 1800000000), c.due) << c.what;
        EXPECT_EQ(isAnotherUpdaters(host, host.v4), c.other == c.answer) << c.what;
    }
}

TEST(State, HoldsTenThousandHostsAndNeverWritesWhatItCannotRead)
{
    State state;
    Looked looked;
    for (int i = 0; i < 4; ++i) {
        looked.addresses.push_back("198.51.100." + std::to_string(i));
        looked.servers.push_back(std::string(240, 'n') + std::to_string(i) + ".example@192.0.2." +
                                 std::to_string(i));
    }
    for (int i = 0; i < 10000; ++i) {
        HostState& host = state.entry("host" + std::to_string(i) + "." + std::string(60, 'z') +
                                      "." + std::string(60, 'y') + ".org");
        host.v4.address = "203.0.113.7";
        host.v6.address = "2001:db8::7";
        recordLookup(host.v4, looked, 1000);
        recordLookup(host.v6, looked, 1000);
    }
    const std::string text = stateText(state);
    EXPECT_LE(text.size(), MaxStateSize);
    const auto back = parseState(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->hosts.size(), 10000u);
}

TEST(State, NeverWritesWhatItCannotReadBack)
{
    State state;
    state.entry("a.example.org").v4 = {"203.0.113.7", 1000, "", {}};
    const std::string longUrl = "https://www.whatismyip.com/?" + std::string(3000, 'q');
    state.checkip(longUrl) = {longUrl, "203.0.113.9", 3000};
    state.checkip("https://myip.dk/") = {"https://myip.dk/", "203.0.113.8", 3000};
    State back = readState(stateText(state));
    EXPECT_EQ(back.hosts.size(), 1u);
    ASSERT_EQ(back.checkips.size(), 1u) << "the answer of a URL too long for the file is dropped";
    EXPECT_EQ(back.checkips[0].address, "203.0.113.8");

    // Many hosts, and one given twice: its last line counts.
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += "h" + std::to_string(i) + ".example.org updated=" + std::to_string(i) + "\n";
    }
    text += "h7.example.org updated=99\n";
    back = readState(text);
    EXPECT_EQ(back.hosts.size(), 2000u);
    EXPECT_EQ(back.entry("h7.example.org").v4.updated, 99);
}

TEST(State, ReadsBackWhatItWrote)
{
    State state;
    HostState& a = state.entry("a.example.org");
    a.v4 = {"203.0.113.7", 1000, "198.51.100.1", {}};
    a.v6 = {"2001:db8::7", 2000, "", {}};
    a.configStamp = "1:2:3.4";
    HostState& b = state.entry("b.example.org");
    b.pause = HostState::Pause::Backoff;
    b.until = 5000;
    b.reason = "failure";
    b.failures = 3;
    b.notified = 4000;
    b.refreshed = 4500;
    // By index: making b may have moved a.
    state.hosts[0].v4.verification = {Verification::Verdict::Different,
                                      "198.51.100.1,203.0.113.7",
                                      "ns1.example.org@192.0.2.1,ns2.example.org@2001:db8::53",
                                      4100,
                                      60,
                                      3900,
                                      4294967295,
                                      2026122501,
                                      "1"};
    state.hosts[0].v6.verification = {
        Verification::Verdict::Unverified, "-", "", 4200, 300, 0, -1, -1, ""};
    state.hosts[0].zoneOnly = "ns3.example.org,+2";
    state.hosts[0].parentOnly = "ns4.example.net";
    state.checkip("https://www.whatismyip.com/?a=b") = {"https://www.whatismyip.com/?a=b",
                                                        "203.0.113.9", 3000};
    const State back = readState(stateText(state));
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
    EXPECT_EQ(back.hosts[1].refreshed, 4500);
    const Verification& v4 = back.hosts[0].v4.verification;
    EXPECT_EQ(v4.verdict, Verification::Verdict::Different);
    EXPECT_EQ(v4.answer, "198.51.100.1,203.0.113.7");
    EXPECT_EQ(v4.servers, "ns1.example.org@192.0.2.1,ns2.example.org@2001:db8::53");
    EXPECT_EQ(v4.checked, 4100);
    EXPECT_EQ(v4.ttl, 60);
    EXPECT_EQ(v4.since, 3900);
    EXPECT_EQ(v4.serial, 4294967295);
    EXPECT_EQ(v4.before, 2026122501);
    EXPECT_EQ(v4.behind, "1");
    EXPECT_EQ(back.hosts[0].zoneOnly, "ns3.example.org,+2");
    EXPECT_EQ(back.hosts[0].parentOnly, "ns4.example.net");
    EXPECT_EQ(back.hosts[0].v6.verification.verdict, Verification::Verdict::Unverified);
    EXPECT_EQ(back.hosts[0].v6.verification.serial, -1);
    EXPECT_EQ(back.hosts[0].v6.verification.checked, 4200);
    ASSERT_EQ(back.checkips.size(), 1u);
    EXPECT_EQ(back.checkips[0].address, "203.0.113.9");
    EXPECT_EQ(back.checkips[0].at, 3000);
    EXPECT_EQ(stateText(back), stateText(state));
}

TEST(State, AFileOfTheEarlierFormIsRead)
{
    State state = readState("h.example.org address=10.0.0.5 updated=1000 pause=fatal until=0 "
                            "reason=badauth config=1:2:3.4\n");
    ASSERT_EQ(state.hosts.size(), 1u);
    EXPECT_EQ(state.hosts[0].v4.address, "10.0.0.5");
    EXPECT_EQ(state.hosts[0].pause, HostState::Pause::Fatal);
}

constexpr std::int64_t Now = 1'800'000'000;

TEST(State, WhatTheNameServersAnswerDecidesTheVerdict)
{
    using Verdict = Verification::Verdict;
    const Looked registered{{"203.0.113.7"}, true, {"ns1@192.0.2.1", "ns2@192.0.2.2"}, 300};
    const Looked other{{"198.51.100.1"}, true, {"ns1@192.0.2.1"}, 300};
    const Looked disagreeing{{"198.51.100.1", "203.0.113.7"}, false, {"a@1", "b@2"}, 300};
    const Looked nobody{};
    const Looked roundRobin{{"192.0.2.9", "203.0.113.7"}, true, {"ns1@192.0.2.1"}, 300};
    const Looked alias{{}, true, {"ns1@192.0.2.1"}, 300, "cdn.example.net."};
    const Looked internal{{"10.0.0.7"}, true, {"ns1@10.0.0.1"}, 300, "", true};
    // Two servers, each with what it answered and the version of the zone it served.
    const auto versions = [](std::vector<std::string> first, std::int64_t firstSerial,
                             std::vector<std::string> second, std::int64_t secondSerial) {
        Looked l;
        l.addresses = first;
        l.addresses.insert(l.addresses.end(), second.begin(), second.end());
        std::sort(l.addresses.begin(), l.addresses.end());
        l.addresses.erase(std::unique(l.addresses.begin(), l.addresses.end()), l.addresses.end());
        l.agreed = first == second;
        l.servers = {"ns1@192.0.2.1", "ns2@192.0.2.2"};
        l.ttl = 300;
        l.each = {first, second};
        l.serials = {firstSerial, secondSerial};
        return l;
    };
    const Looked secondaryBehind = versions({"203.0.113.7"}, 5, {"198.51.100.1"}, 4);
    const Looked primaryBehind = versions({"198.51.100.1"}, 4, {"203.0.113.7"}, 5);
    const Looked behindTheNewest = versions({"198.51.100.1"}, 5, {"203.0.113.7"}, 4);
    const Looked oldVersion = versions({"198.51.100.1"}, 4, {"198.51.100.1"}, 4);
    const Looked newVersion = versions({"198.51.100.1"}, 5, {"198.51.100.1"}, 5);
    const Looked wrapped = versions({"198.51.100.1"}, 0, {"198.51.100.1"}, 0);
    const Looked noVersion = versions({"198.51.100.1"}, -1, {"198.51.100.1"}, -1);
    struct Case {
        const char* what;
        Verdict before;
        std::int64_t since; ///< seconds before now that the difference was first seen; 0: never
        Looked looked;
        Verdict after;
        bool told;
        std::int64_t serialBefore = -1; ///< the zone's version when the address was registered
        std::string behind = {};
    };
    for (const Case& c : {
             Case{"the registered address", Verdict::None, 0, registered, Verdict::Verified, false},
             Case{"another, just after the update", Verdict::None, 0, other, Verdict::Pending,
                  false},
             Case{"another, within the lag", Verdict::Pending, 599, other, Verdict::Pending, false},
             Case{"another, within three times to live", Verdict::Pending, 600, other,
                  Verdict::Pending, false},
             Case{"another, after the lag", Verdict::Pending, 900, other, Verdict::Different, true},
             Case{"a round-robin set that holds it", Verdict::None, 0, roundRobin,
                  Verdict::Verified, false},
             Case{"an alias", Verdict::Verified, 0, alias, Verdict::Uncheckable, false},
             Case{"an internal view", Verdict::None, 0, internal, Verdict::Uncheckable, false},
             Case{"another, after it was verified", Verdict::Verified, 0, other, Verdict::Different,
                  true},
             Case{"another, already told", Verdict::Different, 5000, other, Verdict::Different,
                  false},
             Case{"servers that disagree", Verdict::Verified, 0, disagreeing, Verdict::Different,
                  true},
             Case{"caught up after all", Verdict::Different, 5000, registered, Verdict::Verified,
                  false},
             Case{"nobody answers", Verdict::Verified, 0, nobody, Verdict::Unverified, false},
             Case{"nobody answers, still different", Verdict::Different, 5000, nobody,
                  Verdict::Different, false},
             Case{"a secondary behind the primary, for long", Verdict::Pending, 5000,
                  secondaryBehind, Verdict::Pending, false, 4, "1"},
             Case{"the primary behind the secondary", Verdict::Pending, 5000, primaryBehind,
                  Verdict::Pending, false, 4, "0"},
             Case{"the newest version answers another", Verdict::Pending, 900, behindTheNewest,
                  Verdict::Different, true, 4},
             Case{"not yet published, after the lag", Verdict::Pending, 900, oldVersion,
                  Verdict::Pending, false, 4},
             Case{"not yet published, after an hour", Verdict::Pending, 3600, oldVersion,
                  Verdict::Different, true, 4},
             Case{"not yet published, but verified before", Verdict::Verified, 0, oldVersion,
                  Verdict::Different, true, 4},
             Case{"published without it", Verdict::Pending, 900, newVersion, Verdict::Different,
                  true, 4},
             Case{"published, the serial wrapped", Verdict::Pending, 900, wrapped,
                  Verdict::Different, true, 4294967295},
             Case{"no version named", Verdict::Pending, 900, noVersion, Verdict::Different, true,
                  4},
         }) {
        FamilyState f{"203.0.113.7", Now - 100, "", {}};
        f.verification.verdict = c.before;
        f.verification.since = c.since > 0 ? Now - c.since : 0;
        f.verification.before = c.serialBefore;
        f.verification.serial = c.serialBefore;
        EXPECT_EQ(recordLookup(f, c.looked, Now), c.told) << c.what;
        EXPECT_EQ(f.verification.verdict, c.after) << c.what;
        EXPECT_EQ(f.verification.checked, Now) << c.what;
        EXPECT_EQ(f.verification.behind, c.behind) << c.what;
        if (c.after != Verdict::Verified && c.before != Verdict::Different && c.since > 0) {
            EXPECT_EQ(f.verification.since, Now - c.since) << c.what << ": different since then";
        }
    }

    // Asked again while pending, when the time to live is over, and after a registration.
    FamilyState f{"203.0.113.7", Now - 100, "", {}};
    EXPECT_TRUE(isLookupDue(f, Now)) << "never asked";
    recordLookup(f, registered, Now);
    EXPECT_EQ(f.verification.ttl, 300);
    EXPECT_FALSE(isLookupDue(f, Now + 299));
    EXPECT_TRUE(isLookupDue(f, Now + 300));
    EXPECT_TRUE(isLookupDue(f, Now - 10)) << "a clock set back";
    recordLookup(f, other, Now);
    EXPECT_FALSE(isLookupDue(f, Now + 1)) << "a difference told waits for its time to live";
    HostState h;
    h.host = "h.example.org";
    h.v4 = f;
    recordOutcome(h, Outcome::success("good"), {"203.0.113.7", {}}, Now + 5, "s");
    EXPECT_TRUE(isLookupDue(h.v4, Now + 6)) << "asked after each registration";
    EXPECT_EQ(h.v4.verification.verdict, Verdict::Different) << "the same address: still told";
    h.v4.verification.serial = 41;
    recordHeld(h.v4, {"203.0.113.7"}, Now + 5);
    EXPECT_TRUE(serviceHolds(h.v4));
    recordOutcome(h, Outcome::success("good"), {"203.0.113.9", {}}, Now + 7, "s");
    EXPECT_EQ(h.v4.held, "") << "what the service held is that of the address before";
    EXPECT_EQ(h.v4.verification.verdict, Verdict::None) << "a new address starts afresh";
    EXPECT_EQ(h.v4.verification.before, 41) << "the zone's version before the registration";
    EXPECT_FALSE(isLookupDue(FamilyState{}, Now)) << "nothing registered";
    FamilyState proxied{"203.0.113.7", Now - 100, "", {}};
    proxied.proxied = true;
    EXPECT_FALSE(isLookupDue(proxied, Now)) << "behind a proxy the name servers tell nothing";
}

HostState registeredAt(std::int64_t when)
{
    HostState h;
    h.host = "h.example.org";
    h.v4 = {"203.0.113.7", when, "", {}};
    h.configStamp = "stamp";
    return h;
}

TEST(State, PausesHoldForTheirTimeOrUntilTheConfigurationChanges)
{
    const auto paused = [](HostState::Pause pause, std::int64_t until) {
        HostState h = registeredAt(Now - 60);
        h.pause = pause;
        h.until = until;
        return h;
    };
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
    both.v6 = {"2001:db8::7", Now - 60, "", {}};
    HostState seen = registeredAt(Now - 60);
    seen.v4.seen = "198.51.100.1";
    HostState v6Old = both;
    v6Old.v6.updated = Now - 28 * day;
    const std::optional<std::string> v4 = "203.0.113.7";
    const std::optional<std::string> v6 = "2001:db8::7";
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
    const std::pair<int, std::int64_t> steps[] = {{1, 300},  {2, 600},  {3, 1200}, {4, 2400},
                                                  {5, 4800}, {6, 7200}, {7, 7200}, {1000, 7200}};
    for (const auto& [failures, seconds] : steps) {
        EXPECT_EQ(backoffDelay(failures), seconds) << failures;
    }
}

TEST(State, OutcomesAreRecorded)
{
    const Addresses sent{"203.0.113.8", "2001:db8::8"};
    HostState h = registeredAt(Now - 600);
    h.failures = 2;
    h.pause = HostState::Pause::Backoff;

    Outcome failure{ReplyClass::Error, "", "down", {}, {}};
    Recorded r = recordOutcome(h, failure, sent, Now, "stamp");
    EXPECT_TRUE(r.pauseStarted);
    EXPECT_EQ(h.failures, 3);
    EXPECT_EQ(h.until, Now + 1200);
    EXPECT_EQ(h.notified, Now);
    EXPECT_EQ(h.v4.address, "203.0.113.7") << "a failure registers nothing";

    const HostState before = h;
    r = recordOutcome(h, {ReplyClass::Inconclusive, "UNVERIFIED", "?", {}, {}}, sent, Now, "stamp");
    EXPECT_FALSE(r.pauseStarted);
    EXPECT_EQ(stateText({{h}, {}}), stateText({{before}, {}})) << "decides nothing";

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
        const State read = readState(stateText({{h}, {}}));
        ASSERT_EQ(read.hosts.size(), 1u);
        EXPECT_EQ(stateText(read), stateText({{h}, {}}));
    }
}

TEST(State, WhateverAServiceAnswersTheFileCanBeReadBack)
{
    // The first word of a reply becomes the reason of a pause: a word the file cannot hold must
    // not leave a state file that every later run refuses as damaged.
    const Addresses sent{"203.0.113.8", {}};
    for (const std::string& code :
         std::vector<std::string>{"status=error", "Ungültig", std::string(65, 'x'),
                                  "a\x01"
                                  "b"}) {
        for (const ReplyClass kind : {ReplyClass::Error, ReplyClass::Trouble, ReplyClass::Fatal}) {
            HostState h = registeredAt(Now - 600);
            recordOutcome(h, {kind, code, "message", {}, {}}, sent, Now, "stamp");
            EXPECT_TRUE(parseState(stateText({{h}, {}}))) << code;
            EXPECT_NE(h.pause, HostState::Pause::None) << code;
        }
    }
}

TEST(State, RemindersComeOnceADay)
{
    HostState h = registeredAt(Now);
    h.notified = Now - 24 * 3600 + 1;
    EXPECT_FALSE(isReminderDue(h, Now));
    h.notified = Now - 24 * 3600;
    EXPECT_TRUE(isReminderDue(h, Now));
    h.notified = Now + 3600;
    EXPECT_TRUE(isReminderDue(h, Now)) << "a clock set back";
}

} // namespace
} // namespace vrex::updater
