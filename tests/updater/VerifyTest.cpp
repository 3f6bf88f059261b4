// Whether the world sees what was registered: a real Knot DNS in the test's network namespace is
// the authoritative server of example.test on 127.0.0.1:53 and the namespace's resolver; the test
// HTTPS server plays a dyndns2 service that changes the zone (through DNS UPDATE) before it
// answers, or answers "good" and changes nothing.

#include "updater/dns/Verify.h"
#include "UpdaterFixture.h"
#include "updater/model/Status.h"
#include "updater/net/Https.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>

namespace vrex::test {
namespace {

// The zone files and update scripts below spell this name out again as "home" or
// "home.example.test.", so a change here must be made there too.
constexpr const char* Host = "home.example.test";

// Runs the updater against one name server that is both resolver and authority. A test decides
// what the service does by placing or leaving out the "on-request" script, then reads the outcome
// from the state file, the status command and the number of update requests. Recorded times are
// moved instead of waiting for them to pass.
class Verification : public UpdaterTest {
protected:
    void SetUp() override
    {
        // A skip in SetUp returns at once and keeps the test body from running, so both checks
        // come before any file is written or process started.
        if (!net.isolated()) {
            GTEST_SKIP() << "a name server on port 53 needs a network namespace (root and ip(8))";
        }
        if (!std::filesystem::exists("/usr/sbin/knotd") ||
            !std::filesystem::exists("/usr/bin/knsupdate")) {
            GTEST_SKIP() << "Knot DNS (knot, knot-dnsutils) is not installed";
        }
        // A fresh TSIG secret for each test: the low byte of 32 random values, 256 bits in all,
        // which base64 turns into 44 characters.
        std::random_device random;
        std::string bytes;
        for (int i = 0; i < 32; ++i) {
            bytes += static_cast<char>(random() & 0xFF);
        }
        // Has to be set before knot.conf is written and before any update script is built: the
        // server and knsupdate must hold the same secret, or the server refuses the update.
        m_secret = base64(bytes);
        const std::string d = dir.path();
        std::filesystem::create_directory(dir.file("knot-db"));
        writeFile(dir.file("example.test.zone"),
                  "$TTL 60\n"
                  "@ IN SOA ns1.example.test. admin.example.test. 1 3600 600 86400 60\n"
                  "@ IN NS ns1.example.test.\n"
                  "ns1 IN A 127.0.0.1\n"
                  "home IN A 10.1.1.1\n");
        // Knot replaces %s with the zone's name, which makes the file example.test.zone in the
        // storage directory. The acl ties updates to the key, so the scripts must sign theirs.
        // Logging at info level is needed because the wait below looks for a line in server.log.
        writeFile(dir.file("knot.conf"), "server:\n    listen: 127.0.0.1@53\n    rundir: " + d +
                                             "\n    pidfile: " + d +
                                             "/knot.pid\n"
                                             "log:\n  - target: " +
                                             d +
                                             "/server.log\n    any: info\n"
                                             "database:\n    storage: " +
                                             d +
                                             "/knot-db\n"
                                             "key:\n  - id: test-key.\n    algorithm: "
                                             "hmac-sha256\n    secret: " +
                                             m_secret +
                                             "\n"
                                             "acl:\n  - id: update\n    key: test-key.\n"
                                             "    action: update\n"
                                             "template:\n  - id: default\n    storage: " +
                                             d +
                                             "\n    file: \"%s.zone\"\n"
                                             "zone:\n  - domain: example.test\n    acl: update\n");
        m_knot = std::make_unique<Child>(net.wrap({"/usr/sbin/knotd", "-c", dir.file("knot.conf")}),
                                         std::vector<std::string>{}, dir.path());
        // The updater must not run before the server is up, or its first check could find nobody
        // to ask. A failed assertion in SetUp also keeps the test body from running.
        ASSERT_TRUE(waitForText(dir.file("server.log"), "control, binding"))
            << readFile(dir.file("server.log"));
        net.useResolvConf("nameserver 127.0.0.1\n");
        verifying = true;
        writeConfig("address = local\n"); // the namespace's address, 10.9.8.7
        // The default service answers "good" without touching the zone. Tests that want a working
        // service call serviceRegisters first.
        respond(httpResponse(200, "good 10.9.8.7"));
    }

    /// Sets the host's A record at the name server, as a service or somebody else does.
    void setRecord(const std::string& address)
    {
        // Goes to the name server directly and not through the service, so updateRequests does not
        // count it. A failed ASSERT leaves only this helper: the test is marked failed but carries
        // on.
        const RunResult r =
            runProgram(net.wrap({"/bin/sh", writeUpdateScript(address)}), dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.errors;
    }

    /// The service changes the zone to address before each answer.
    void serviceRegisters(const std::string& address)
    {
        // The service runs this script for each request for as long as the file exists, so it also
        // repairs the record when the updater registers again. Overwriting lets a test switch the
        // address halfway through.
        std::filesystem::copy_file(writeUpdateScript(address), dir.file("on-request"),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // env carries extra variables for the updater, such as the address of a test's own D-Bus
    // session bus.
    RunResult run(const std::vector<std::string>& env = {}) { return update(Host, env); }

    // Counts what reached the dyndns2 service. Checks at the name servers are not in it, which
    // lets a test tell "asked again" from "registered again".
    std::size_t updateRequests() const { return updates().size(); }

    // Takes away the resolver and the authoritative server at once, since one Knot plays both.
    void stopNameServer() { m_knot.reset(); }

protected:
    std::string writeUpdateScript(const std::string& address)
    {
        // Naming the vector type selects the overload for several addresses, which does the work.
        return writeUpdateScript(std::vector<std::string>{address});
    }

    /// A script that makes the host's records of the addresses' type hold exactly addresses.
    std::string writeUpdateScript(const std::vector<std::string>& addresses)
    {
        const std::string type = addresses.front().find(':') == std::string::npos ? "A" : "AAAA";
        std::string file =
            "set-" + addresses.front() + "-" + std::to_string(addresses.size()) + ".sh";
        // Keeps colons out of the file name: 2001:db8:1::5 becomes set-2001_db8_1__5-1.sh.
        std::replace(file.begin(), file.end(), ':', '_');
        std::string adds;
        for (const std::string& address : addresses) {
            adds += "update add home.example.test. 60 " + type + " " + address + "\n";
        }
        const std::string path = dir.file(file);
        // The delete and the adds travel in one DNS UPDATE message, which a server applies as a
        // whole, so nobody sees the name without its records in between. The delete names only a
        // type, which removes all of the name's records of that type and leaves the other family
        // alone.
        writeFile(path, "/usr/bin/knsupdate <<EOF\n"
                        "server 127.0.0.1 53\n"
                        "zone example.test.\n"
                        "key hmac-sha256:test-key. " +
                            m_secret +
                            "\n"
                            "update delete home.example.test. " +
                            type + "\n" + adds + "send\nEOF\n");
        return path;
    }

    // Shared by knot.conf and each update script of the test, in base64.
    std::string m_secret;
    // Held by pointer so that a test can end the server before the fixture goes away.
    std::unique_ptr<Child> m_knot;
};

// The zone changes before the service answers, so the check that follows in the same run already
// finds the new address and no waiting is needed.
TEST_F(Verification, AServiceThatRegistersIsVerifiedAtTheZonesNameServers)
{
    serviceRegisters("10.9.8.7");
    const RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    // "by" names the server by its name in the zone and the address it was asked at.
    EXPECT_NE(state().find("verify=verified answer=10.9.8.7 by=ns1.example.test@127.0.0.1"),
              std::string::npos)
        << state();
    const RunResult shown = status();
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_NE(shown.output.find("IPv4: 10.9.8.7, registered"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("name servers: verified at"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("ns1.example.test (127.0.0.1) answer 10.9.8.7"), std::string::npos)
        << shown.output;
    EXPECT_NE(shown.output.find("last result: registered"), std::string::npos) << shown.output;
    EXPECT_EQ(status(Host).output, shown.output);
    // The exit codes of status seen in these tests: 0 for verified or not checkable, 12 while
    // nothing is confirmed (pending, unverified, or verification turned off), 13 for a different
    // answer, and 15 here for a name that was never updated.
    EXPECT_EQ(status("other.example.test").exitCode, 15);

    // Within the answer's time to live nothing is asked: with the name server gone, the next run
    // keeps its verdict and the time it was asked.
    const std::string before = state();
    stopNameServer();
    EXPECT_EQ(run().exitCode, 0);
    // Comparing the whole text shows that nobody was asked: with the server stopped, a question
    // would have turned the verdict into "unverified".
    EXPECT_EQ(state(), before);
    // Once it is over, the name servers are asked again; none answers: unverified, and the
    // update itself is no failure.
    movePast("checked", 61);
    const RunResult unanswered = run();
    EXPECT_EQ(unanswered.exitCode, 0) << unanswered.errors;
    EXPECT_NE(state().find("verify=unverified"), std::string::npos) << state();
    EXPECT_EQ(status().exitCode, 12);
    // Three runs but one request: a new check, even a failed one, does not register an unchanged
    // address again.
    EXPECT_EQ(updateRequests(), 1u);
}

TEST_F(Verification, AServiceThatSaysGoodButChangesNothingIsToldOnceAndRegisteredOnceAgain)
{
    NotificationBus bus;
    ASSERT_TRUE(bus.ready);
    // Points the updater at the test's own bus, where the shown notifications can be read back.
    const std::vector<std::string> session{"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    const RunResult first = run(session);
    ASSERT_EQ(first.exitCode, 0) << first.errors;
    // The name servers may lag behind the service: pending, no word yet.
    EXPECT_NE(state().find("verify=pending answer=10.1.1.1"), std::string::npos) << state();
    EXPECT_EQ(bus.shown().find("name servers answer"), std::string::npos) << bus.shown();
    const RunResult pending = status();
    EXPECT_EQ(pending.exitCode, 12);
    EXPECT_NE(pending.output.find("not yet updated"), std::string::npos) << pending.output;

    // Still different after ten minutes: told once, and registered once again.
    movePast("since", 601);
    const RunResult late = run(session);
    EXPECT_EQ(late.exitCode, 0) << late.errors;
    EXPECT_NE(late.errors.find("home.example.test is registered with 10.9.8.7, but its name "
                               "servers answer 10.1.1.1; registered it again"),
              std::string::npos)
        << late.errors;
    EXPECT_EQ(updateRequests(), 2u);
    EXPECT_NE(bus.shown().find("but its name servers answer 10.1.1.1"), std::string::npos)
        << bus.shown();
    // The verdict stays "different" because the repeated update changed nothing. "refreshed"
    // records when it was sent, which later runs need in order not to send it again.
    EXPECT_NE(state().find("verify=different"), std::string::npos) << state();
    EXPECT_NE(state().find("refreshed="), std::string::npos) << state();
    const RunResult different = status();
    EXPECT_EQ(different.exitCode, 13);
    EXPECT_NE(different.output.find("DIFFERENT since"), std::string::npos) << different.output;

    // Later runs ask the name servers when the answer's time to live is over, but neither tell
    // the user again nor register again.
    const std::string shown = bus.shown();
    movePast("checked", 61);
    EXPECT_EQ(run(session).exitCode, 0);
    EXPECT_EQ(updateRequests(), 2u);
    // The complete text is compared, so an added notification of whatever wording would fail here.
    EXPECT_EQ(bus.shown(), shown);
    // Nor after an hour: a service that ignores the update would only be sent the same again,
    // which dyndns2 services count as abuse.
    movePast("refreshed", 3601);
    movePast("checked", 61);
    EXPECT_EQ(run(session).exitCode, 0);
    EXPECT_EQ(updateRequests(), 2u);
    EXPECT_EQ(bus.shown(), shown);
}

TEST_F(Verification, ARecordChangedBehindTheUpdatersBackIsRegisteredAgain)
{
    serviceRegisters("10.9.8.7");
    ASSERT_EQ(run().exitCode, 0);
    ASSERT_NE(state().find("verify=verified"), std::string::npos) << state();
    setRecord("198.51.100.1"); // somebody edits the record in the service's web page
    movePast("checked", 61);
    // No ten minutes have to pass here, unlike after a fresh update: the right address had already
    // been verified, so another answer cannot be a name server lagging behind.
    const RunResult r = run();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_NE(r.errors.find("registered with 10.9.8.7, but its name servers answer 198.51.100.1"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(updateRequests(), 2u) << "registered once again";
    EXPECT_NE(state().find("verify=verified answer=10.9.8.7"), std::string::npos) << state();
    EXPECT_EQ(status().exitCode, 0);

    // Edited again within the hour: not registered again before the hour is over, and not told
    // again within the day.
    setRecord("198.51.100.2");
    movePast("checked", 61);
    const RunResult again = run();
    EXPECT_EQ(again.errors.find("198.51.100.2"), std::string::npos) << again.errors;
    EXPECT_EQ(updateRequests(), 2u);
    EXPECT_EQ(status().exitCode, 13);

    // A day later: told, and registered over once more.
    setRecord("10.9.8.7");
    movePast("checked", 61);
    ASSERT_EQ(run().exitCode, 0);
    ASSERT_NE(state().find("verify=verified"), std::string::npos) << state();
    setRecord("198.51.100.2");
    // Three separate times must have run out: "checked" for asking again, "told" for another
    // message after a day (86400 seconds), and "refreshed" for another registration after an hour
    // (3600 seconds).
    movePast("checked", 4000);
    movePast("told", 86401);
    movePast("refreshed", 4000);
    const RunResult daily = run();
    EXPECT_NE(daily.errors.find("but its name servers answer 198.51.100.2"), std::string::npos)
        << daily.errors;
    EXPECT_EQ(updateRequests(), 3u) << "registered over 198.51.100.2 once";

    // The same address comes back after that: another updater writes it, and is not fought.
    setRecord("198.51.100.2");
    movePast("checked", 4000);
    movePast("told", 86401);
    movePast("refreshed", 4000);
    const RunResult fought = run();
    EXPECT_NE(fought.errors.find("another updater writes 198.51.100.2 for home.example.test"),
              std::string::npos)
        << fought.errors << state();
    EXPECT_EQ(updateRequests(), 3u) << "not registered over it again";
}

TEST_F(Verification, AnAliasAtTheHostIsSaidToBeNotCheckable)
{
    // Written by hand because writeUpdateScript handles only A and AAAA. The A record is deleted
    // first, since a CNAME cannot stand beside other data at the same name. www gets exactly the
    // registered address, and the verdict is still "uncheckable": the alias is reported, not
    // followed.
    writeFile(dir.file("alias.sh"),
              "/usr/bin/knsupdate <<EOF\nserver 127.0.0.1 53\nzone example.test.\n"
              "key hmac-sha256:test-key. " +
                  m_secret +
                  "\nupdate delete home.example.test. A\n"
                  "update add home.example.test. 60 CNAME www.example.test.\n"
                  "update add www.example.test. 60 A 10.9.8.7\nsend\nEOF\n");
    const RunResult set = runProgram(net.wrap({"/bin/sh", dir.file("alias.sh")}), dir.path());
    ASSERT_EQ(set.exitCode, 0) << set.errors;
    const RunResult r = run();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_NE(state().find("verify=uncheckable answer=alias:www.example.test."), std::string::npos)
        << state();
    const RunResult shown = status();
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_NE(shown.output.find("not checkable, the name is an alias (CNAME) of www.example.test."),
              std::string::npos)
        << shown.output;
}

TEST_F(Verification, AResolverThatIsGoneLeavesTheNextToAnswer)
{
    net.useResolvConf("nameserver 127.0.0.9\nnameserver 127.0.0.1\n"); // nothing at the first
    serviceRegisters("10.9.8.7");
    const RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_NE(state().find("verify=verified answer=10.9.8.7"), std::string::npos) << state();
}

TEST_F(Verification, ARoundRobinSetTooLargeForADatagramIsVerified)
{
    // 150 addresses, the registered one among them: the answer comes only over TCP, and the
    // state keeps a few of them.
    std::vector<std::string> set;
    for (int i = 0; i < 149; ++i) {
        set.push_back("198.51." + std::to_string(100 + i / 200) + "." + std::to_string(i % 200));
    }
    set.push_back("10.9.8.7");
    // Sets the zone directly: the service changes nothing in this test, so the set is still
    // complete when the name servers are asked.
    const RunResult added = runProgram(net.wrap({"/bin/sh", writeUpdateScript(set)}), dir.path());
    ASSERT_EQ(added.exitCode, 0) << added.errors;
    const RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_NE(state().find("verify=verified answer=10.9.8.7,198.51.100.0,198.51.100.1,"
                           "198.51.100.10,+146 "),
              std::string::npos)
        << state();
    const RunResult shown = status();
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_NE(shown.output.find("and 146 more"), std::string::npos) << shown.output;
}

TEST_F(Verification, ALocalResolversInternalViewIsNotCheckable)
{
    // The service registers the public address; the name servers the local resolver names
    // answer an address of the network inside.
    respond(httpResponse(200, "good 203.0.113.7"));
    const RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_NE(state().find("verify=uncheckable answer=internal:10.1.1.1"), std::string::npos)
        << state();
    movePast("checked", 3600);
    ASSERT_EQ(run().exitCode, 0);
    EXPECT_EQ(updateRequests(), 1u) << "no fresh update over an internal view";
    const RunResult shown = status();
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_NE(shown.output.find("your local resolver answers with an internal view (10.1.1.1)"),
              std::string::npos)
        << shown.output;
}

TEST_F(Verification, AnAnswerThatFlipsIsToldOnceADay)
{
    NotificationBus bus;
    ASSERT_TRUE(bus.ready);
    const std::vector<std::string> session{"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    serviceRegisters("10.9.8.7");
    ASSERT_EQ(run(session).exitCode, 0);
    // From here on a registration changes nothing, so the foreign records stay until the loop
    // replaces them.
    std::filesystem::remove(dir.file("on-request"));
    // Two other updaters take turns with the record, hour after hour.
    for (int hour = 0; hour < 8; ++hour) {
        setRecord(hour % 2 == 0 ? "198.51.100.1" : "198.51.100.2");
        movePast("checked", 3600);
        // These three fields are not in the state at all times, so each is moved only if present.
        // The leading space makes the search match a whole field name. Each round makes everything
        // an hour older, and eight rounds stay below the day after which the user may be told
        // again.
        if (state().find(" since=") != std::string::npos) {
            movePast("since", 3600);
        }
        if (state().find(" refreshed=") != std::string::npos) {
            movePast("refreshed", 3600);
        }
        if (state().find(" told=") != std::string::npos) {
            movePast("told", 3600);
        }
        ASSERT_EQ(run(session).exitCode, 0);
    }
    const std::string shown = bus.shown();
    std::size_t told = 0;
    // Counts the messages by a phrase each of them contains. Starting at + 1 moves the search past
    // the match just found.
    for (std::size_t at = shown.find("name servers answer"); at != std::string::npos;
         at = shown.find("name servers answer", at + 1)) {
        ++told;
    }
    EXPECT_EQ(told, 1u) << shown;
    // One request for the first registration and at most one over each of the two foreign
    // addresses.
    EXPECT_LE(updateRequests(), 3u) << "registered over each address once at most";
}

TEST_F(Verification, TheAAAARecordIsVerifiedToo)
{
    writeConfig("address = local\nipv6 = only\n"); // the namespace's 2001:db8:1::5
    respond(httpResponse(200, "good 2001:db8:1::5"));
    serviceRegisters("2001:db8:1::5");
    ASSERT_EQ(run().exitCode, 0);
    EXPECT_NE(state().find("verify6=verified answer6=2001:db8:1::5"), std::string::npos) << state();
    EXPECT_EQ(state().find("verify="), std::string::npos) << "no IPv4 asked for: " << state();
    const RunResult shown = status();
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_NE(shown.output.find("IPv6: 2001:db8:1::5"), std::string::npos) << shown.output;
}

// The service does change the zone here; only the way to check it is gone. The run therefore ends
// with 0 and prints nothing, and it is status that reports the missing confirmation with 12.
TEST_F(Verification, UnreachableNameServersLeaveTheUpdateASuccess)
{
    net.useResolvConf("nameserver 192.0.2.53\n"); // nobody answers there
    serviceRegisters("10.9.8.7");
    const RunResult r = run();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    EXPECT_NE(state().find("verify=unverified"), std::string::npos) << state();
    const RunResult shown = status();
    EXPECT_EQ(shown.exitCode, 12);
    EXPECT_NE(shown.output.find("unverified, none could be asked"), std::string::npos)
        << shown.output;
}

TEST_F(Verification, AResolverThatSwallowsEveryQueryEndsTheRunWithinItsBudget)
{
    // The namespace's resolver is a port that takes every question and never answers.
    stopNameServer();
    // Declared before the child so that it is destroyed after it: the process writes into this
    // directory as long as it lives.
    TempDir responder;
    Child silent(net.wrap({VREX_TEST_DNS_RESPONDER, responder.file("port"),
                           responder.file("queries"), "silent", "test-key", base64("secret")}),
                 {"DNS_RESPONDER_PORT=53"}, responder.path());
    ASSERT_TRUE(waitForFile(responder.file("port")));
    // A steady clock, so that a change of the system time cannot distort the measurement. It
    // covers the whole run, including the start of the program and the update request.
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = run();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    EXPECT_NE(state().find("verify=unverified"), std::string::npos) << state();
    // Without this, a run that skipped the check would pass the time limit as well.
    EXPECT_NE(readFile(responder.file("queries")), "") << "the resolver was asked";
}

TEST_F(Verification, VerifyOffAsksNoNameServer)
{
    writeConfig("address = local\nverify = off\n");
    const RunResult r = run();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // Turned off, verification leaves no verdict in the state at all, not even "unverified".
    EXPECT_EQ(state().find("verify="), std::string::npos) << state();
    EXPECT_EQ(status().exitCode, 12) << "nothing verified";
}

/// A zone as the world sees it: Knot at 127.0.0.5 serves the parent zone "test" and delegates
/// example.test to ns1 (127.0.0.2) and ns2 (127.0.0.3), two Knot servers that each serve
/// example.test from a zone file of their own (a primary and a secondary out of step); the zone's
/// own NS records also name ns3 (127.0.0.4), a server left behind that the parent no longer
/// delegates to, serving a newer version of the zone with another address. BIND at 127.0.0.1 is
/// the namespace's recursive resolver.
class Delegation : public UpdaterTest {
protected:
    void SetUp() override
    {
        if (!net.isolated()) {
            GTEST_SKIP() << "name servers on port 53 need a network namespace (root and ip(8))";
        }
        if (!std::filesystem::exists("/usr/sbin/knotd") ||
            !std::filesystem::exists("/usr/sbin/named")) {
            GTEST_SKIP() << "Knot DNS (knot) or BIND 9 (bind9) is not installed";
        }
        // ns1 and ns2 lie inside the zone they serve, so the parent must supply their addresses as
        // glue or a resolver could not reach them. ns3 is left out of the delegation on purpose.
        // The servers of example.test are started by each test, which chooses their versions.
        startKnot("parent", "127.0.0.5", "test",
                  "@ IN SOA ns.test. admin.test. 1 3600 600 86400 60\n"
                  "@ IN NS ns.test.\n"
                  "ns IN A 127.0.0.5\n"
                  "example IN NS ns1.example.test.\n"
                  "example IN NS ns2.example.test.\n"
                  "ns1.example IN A 127.0.0.2\n"
                  "ns2.example IN A 127.0.0.3\n");
        startResolver();
        verifying = true;
        writeConfig("address = local\n"); // the namespace's address, 10.9.8.7
        respond(httpResponse(200, "good 10.9.8.7"));
    }

    /// example.test as one of its servers serves it: the version (serial) and home's address.
    void startZoneServer(const std::string& name, const std::string& address, int serial,
                         const std::string& home)
    {
        // The NS and address records are the same at each server; only serial and home differ.
        // address must be the one these records give for name, or the server runs where nobody
        // looks for it.
        startKnot(name, address, "example.test",
                  "@ IN SOA ns1.example.test. admin.example.test. " + std::to_string(serial) +
                      " 3600 600 86400 60\n"
                      "@ IN NS ns1.example.test.\n@ IN NS ns2.example.test.\n"
                      "@ IN NS ns3.example.test.\n"
                      "ns1 IN A 127.0.0.2\nns2 IN A 127.0.0.3\nns3 IN A 127.0.0.4\n"
                      "home IN A " +
                      home + "\n");
    }

    void startResolver()
    {
        const std::string d = dir.file("resolver");
        std::filesystem::create_directories(d);
        writeFile(d + "/named.conf",
                  "options {\n  directory \"" + d + "\";\n  pid-file \"" + d +
                      "/named.pid\";\n  session-keyfile \"" + d +
                      "/session.key\";\n  managed-keys-directory \"" + d +
                      "\";\n  listen-on port 53 { 127.0.0.1; };\n  listen-on-v6 { none; };\n"
                      "  recursion yes;\n  allow-recursion { any; };\n"
                      "  dnssec-validation no;\n};\ncontrols { };\nlogging {\n"
                      "  channel file { file \"" +
                      d +
                      "/server.log\"; severity info; };\n  category default { file; };\n};\n"
                      "zone \"test\" { type static-stub; server-addresses { 127.0.0.5; }; };\n");
        // -f keeps named in the foreground, so the process held here is the server itself and not
        // a parent that has already exited.
        servers.push_back(std::make_unique<Child>(
            net.wrap({"/usr/sbin/named", "-f", "-4", "-c", d + "/named.conf"}),
            std::vector<std::string>{}, d));
        ASSERT_TRUE(waitForText(d + "/server.log", "running")) << readFile(d + "/server.log");
        net.useResolvConf("nameserver 127.0.0.1\n");
    }
};

TEST_F(Delegation, ASecondaryOutOfStepIsPropagatingAndAServerLeftBehindIsNamedNotAsked)
{
    startZoneServer("ns1", "127.0.0.2", 2, "10.9.8.7");
    startZoneServer("ns2", "127.0.0.3", 1, "10.1.1.1");
    // The highest serial and an address of its own make ns3 easy to detect: had it been asked,
    // version 9 would be the newest and its address would appear in the state.
    startZoneServer("ns3", "127.0.0.4", 9, "198.51.100.99");
    NotificationBus bus;
    ASSERT_TRUE(bus.ready);
    const std::vector<std::string> session{"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    const RunResult r = update(Host, session);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_NE(state().find("verify=pending answer=10.9.8.7,10.1.1.1 "
                           "by=ns1.example.test@127.0.0.2,ns2.example.test@127.0.0.3"),
              std::string::npos)
        << state();
    // 2 is the newest version among the servers asked. ns2 still serves version 1, which explains
    // its other address.
    EXPECT_NE(state().find("serial=2 "), std::string::npos) << state();
    EXPECT_NE(state().find("behind=1"), std::string::npos) << state();
    EXPECT_NE(state().find("zoneonly=ns3.example.test"), std::string::npos) << state();
    EXPECT_EQ(state().find("198.51.100.99"), std::string::npos) << "ns3 was asked: " << state();
    const RunResult shown = status();
    EXPECT_EQ(shown.exitCode, 12) << shown.output;
    EXPECT_NE(shown.output.find("name servers: propagating at"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("; ns2.example.test still serve an older version of the zone"),
              std::string::npos)
        << shown.output;
    EXPECT_NE(shown.output.find("name servers ns3.example.test: listed by the zone but not by "
                                "its parent's delegation, so nobody asks them"),
              std::string::npos)
        << shown.output;

    // Hours later the secondary is still behind: no word of a difference, and nothing sent
    // again, since registering again cannot help it.
    movePast("since", 4 * 3600);
    movePast("checked", 3600);
    // Four hours are far beyond the ten minutes allowed for lag. The verdict stays "pending"
    // because the newest version already holds the right address and only an older one disagrees.
    const RunResult later = update(Host, session);
    EXPECT_EQ(later.exitCode, 0) << later.errors;
    EXPECT_NE(state().find("verify=pending"), std::string::npos) << state();
    EXPECT_EQ(updates().size(), 1u);
    EXPECT_EQ(bus.shown().find("name servers answer"), std::string::npos) << bus.shown();
}

TEST_F(Delegation, AZoneTheServiceHasNotYetPublishedIsPendingPastTheLag)
{
    startZoneServer("ns1", "127.0.0.2", 7, "10.1.1.1");
    startZoneServer("ns2", "127.0.0.3", 7, "10.1.1.1");
    // A run before this one verified the old address in version 7 of the zone.
    updater::State before;
    updater::HostState& host = before.entry(Host);
    host.v4.address = "10.1.1.1";
    host.v4.updated = 1000;
    host.v4.verification.verdict = updater::Verification::Verdict::Verified;
    host.v4.verification.answer = "10.1.1.1";
    host.v4.verification.servers = "ns1.example.test@127.0.0.2";
    host.v4.verification.checked = 1000;
    host.v4.verification.ttl = 60;
    host.v4.verification.serial = 7;
    writeFile(dir.file("vrex.state"), updater::stateText(before), 0600);

    ASSERT_EQ(update(Host).exitCode, 0);
    EXPECT_NE(state().find("address=10.9.8.7"), std::string::npos) << state();
    EXPECT_NE(state().find("verify=pending answer=10.1.1.1"), std::string::npos) << state();
    // Twenty minutes on, past the lag of a zone that changed, the same version is still served.
    movePast("since", 20 * 60);
    movePast("checked", 60);
    ASSERT_EQ(update(Host).exitCode, 0);
    EXPECT_NE(state().find("verify=pending"), std::string::npos) << state();
    // Version 7 is remembered as the one from before the update. Without such a memory the same
    // answer counts as different after ten minutes; with it, an unchanged serial means the service
    // has yet to publish.
    EXPECT_NE(state().find("before=7"), std::string::npos) << state();
    const RunResult shown = status();
    EXPECT_NE(shown.output.find("name servers: not yet published at"), std::string::npos)
        << shown.output;
    EXPECT_NE(shown.output.find("still serve the zone as it was before the update"),
              std::string::npos)
        << shown.output;
    EXPECT_EQ(updates().size(), 1u) << "nothing sent again";
    // An hour without a new version: the service did not publish it.
    movePast("since", 45 * 60);
    movePast("checked", 60);
    ASSERT_EQ(update(Host).exitCode, 0);
    EXPECT_NE(state().find("verify=different"), std::string::npos) << state();
}

TEST_F(Delegation, ASilentNameServerLeavesTimeForTheOthers)
{
    if (!std::filesystem::exists("/usr/bin/dig")) {
        GTEST_SKIP() << "dig (bind9-dnsutils) is not installed";
    }
    // ns1 takes every question and never answers.
    servers.push_back(std::make_unique<Child>(
        net.wrap({VREX_TEST_DNS_RESPONDER, dir.file("silent-port"), dir.file("silent-queries"),
                  "silent", "test-key", base64("secret")}),
        std::vector<std::string>{"DNS_RESPONDER_ADDRESS=127.0.0.2", "DNS_RESPONDER_PORT=53"},
        dir.path()));
    ASSERT_TRUE(waitForFile(dir.file("silent-port")));
    startZoneServer("ns2", "127.0.0.3", 2, "10.9.8.7");
    // The resolver suffers from the silent server too, and is given its time first: what the
    // updater asks it comes from its cache.
    for (const auto& [name, type] :
         std::vector<std::pair<std::string, std::string>>{{Host, "SOA"},
                                                          {"example.test", "NS"},
                                                          {"test", "SOA"},
                                                          {"test", "NS"},
                                                          {"ns.test", "A"},
                                                          {"ns1.example.test", "A"},
                                                          {"ns2.example.test", "A"}}) {
        // The result is not checked, since a lookup may fail because of the silent server. Three
        // tries of three seconds give the resolver time to get past ns1.
        runProgram(net.wrap({"/usr/bin/dig", "+time=3", "+tries=3", "@127.0.0.1", name, type}),
                   dir.path());
    }
    const RunResult r = update(Host);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    // The space after the address closes the list, so the test fails if a second server is named
    // as having answered.
    EXPECT_NE(state().find("verify=verified answer=10.9.8.7 by=ns2.example.test@127.0.0.3 "),
              std::string::npos)
        << state();
    EXPECT_NE(readFile(dir.file("silent-queries")), "") << "ns1 was asked first";
}

// Needs no network namespace: the responder writes the port it listens on to a file, and
// givenServer takes server and port directly, with no resolver involved.
TEST(NameServerAnswers, OnlyAnAuthoritativeAnswerForTheNameAskedCounts)
{
    struct Case {
        const char* mode;
        std::vector<std::string> servers;
        std::vector<std::string> addresses;
    };
    for (const Case& c : {
             // An answer without the authoritative flag does not count, and its server is not
             // listed. One for another owner lists the server but yields no address. In the two
             // forged modes the false reply is passed over and the real address is still found.
             Case{"lookup", {"127.0.0.1@127.0.0.1"}, {"10.9.8.7"}},
             Case{"lookup-not-authoritative", {}, {}},
             Case{"lookup-other-owner", {"127.0.0.1@127.0.0.1"}, {}},
             Case{"lookup-forged-id", {"127.0.0.1@127.0.0.1"}, {"10.9.8.7"}},
             Case{"lookup-forged-first", {"127.0.0.1@127.0.0.1"}, {"10.9.8.7"}},
             Case{"silent", {}, {}},
         }) {
        TempDir dir;
        Child responder({VREX_TEST_DNS_RESPONDER, dir.file("port"), dir.file("queries"), c.mode,
                         "test-key", base64("secret")},
                        {}, dir.path());
        ASSERT_TRUE(waitForFile(dir.file("port")));
        const auto port = static_cast<std::uint16_t>(std::stoi(readFile(dir.file("port"))));
        // One deadline covers all the questions of a case, so the silent mode ends after three
        // seconds at the latest.
        const updater::Deadline deadline(std::chrono::seconds(3));
        const auto zone = updater::givenServer("example.test", "127.0.0.1", port, deadline);
        ASSERT_TRUE(zone) << zone.error();
        ASSERT_EQ(zone->servers.size(), 1u);
        const updater::Looked looked =
            updater::askServers(*zone, Host, updater::RecordType::A, deadline);
        EXPECT_EQ(looked.servers, c.servers) << c.mode;
        EXPECT_EQ(looked.addresses, c.addresses) << c.mode;
        const std::string queries = readFile(dir.file("queries"));
        // The zone's version is asked of a server that answered.
        EXPECT_EQ(queries,
                  c.servers.empty() ? "other flags=0000\n" : "other flags=0000\nother flags=0000\n")
            << c.mode << ": recursion off";
    }
}

TEST(NameServerAnswers, ServersThatDisagreeAreShownWithAllTheyAnswered)
{
    // Each responder needs a directory of its own, as both write files called "port" and
    // "queries". EXPECT is used because ASSERT cannot stand in a function that returns a value.
    const auto start = [](TempDir& dir, const char* mode) {
        auto responder = std::make_unique<Child>(
            std::vector<std::string>{VREX_TEST_DNS_RESPONDER, dir.file("port"), dir.file("queries"),
                                     mode, "test-key", base64("secret")},
            std::vector<std::string>{}, dir.path());
        EXPECT_TRUE(waitForFile(dir.file("port")));
        return responder;
    };
    TempDir one;
    TempDir two;
    const auto first = start(one, "lookup");
    const auto second = start(two, "lookup-other");
    const updater::Deadline deadline(std::chrono::seconds(5));
    updater::ZoneServers zone;
    // givenServer yields a zone with a single server, so the two results are joined by hand into
    // one zone whose servers differ only in their port.
    for (TempDir* dir : {&one, &two}) {
        const auto port = static_cast<std::uint16_t>(std::stoi(readFile(dir->file("port"))));
        const auto found = updater::givenServer("example.test", "127.0.0.1", port, deadline);
        ASSERT_TRUE(found) << found.error();
        zone.servers.push_back(found->servers.at(0));
    }
    const updater::Looked looked =
        updater::askServers(zone, Host, updater::RecordType::A, deadline);
    // Both servers count as having answered. Their addresses are joined and not put to a vote, and
    // only "agreed" tells that they differ.
    EXPECT_FALSE(looked.agreed);
    EXPECT_EQ(looked.addresses, (std::vector<std::string>{"10.9.8.7", "198.51.100.66"}));
    EXPECT_EQ(looked.servers.size(), 2u);
    // listText turns the comma-separated form kept in the state into words for the user, with
    // "and" before the last address. A single "-" stands for an empty answer.
    EXPECT_EQ(updater::listText("10.9.8.7,198.51.100.66,203.0.113.7"),
              "10.9.8.7, 198.51.100.66 and 203.0.113.7");
    EXPECT_EQ(updater::listText("-"), "no address");
    EXPECT_EQ(updater::listText("10.9.8.7"), "10.9.8.7");
}

} // namespace
} // namespace vrex::test
