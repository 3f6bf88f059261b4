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

constexpr const char* Host = "home.example.test";

class Verification : public UpdaterTest {
protected:
    void SetUp() override
    {
        if (!net.isolated()) {
            GTEST_SKIP() << "a name server on port 53 needs a network namespace (root and ip(8))";
        }
        if (!std::filesystem::exists("/usr/sbin/knotd") ||
            !std::filesystem::exists("/usr/bin/knsupdate")) {
            GTEST_SKIP() << "Knot DNS (knot, knot-dnsutils) is not installed";
        }
        std::random_device random;
        std::string bytes;
        for (int i = 0; i < 32; ++i) {
            bytes += static_cast<char>(random() & 0xFF);
        }
        m_secret = base64(bytes);
        const std::string d = dir.path();
        std::filesystem::create_directory(dir.file("knot-db"));
        writeFile(dir.file("example.test.zone"),
                  "$TTL 60\n"
                  "@ IN SOA ns1.example.test. admin.example.test. 1 3600 600 86400 60\n"
                  "@ IN NS ns1.example.test.\n"
                  "ns1 IN A 127.0.0.1\n"
                  "home IN A 10.1.1.1\n");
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
        ASSERT_TRUE(waitForText(dir.file("server.log"), "control, binding"))
            << readFile(dir.file("server.log"));
        net.useResolvConf("nameserver 127.0.0.1\n");
        verifying = true;
        writeConfig("address = local\n"); // the namespace's address, 10.9.8.7
        respond(httpResponse(200, "good 10.9.8.7"));
    }

    /// Sets the host's A record at the name server, as a service or somebody else does.
    void setRecord(const std::string& address)
    {
        const RunResult r =
            runProgram(net.wrap({"/bin/sh", writeUpdateScript(address)}), dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.errors;
    }

    /// The service changes the zone to address before each answer.
    void serviceRegisters(const std::string& address)
    {
        std::filesystem::copy_file(writeUpdateScript(address), dir.file("on-request"),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    RunResult run(const std::vector<std::string>& env = {}) { return update(Host, env); }

    RunResult status(const std::string& host = {})
    {
        std::vector<std::string> args{UpdaterPath, "--status"};
        if (!host.empty()) {
            args.insert(args.end(), {"--host", host});
        }
        return runProgram(args, dir.path());
    }

    /// Moves each "key=SECONDS" of vrex.state by seconds into the past.
    void movePast(const std::string& key, std::int64_t seconds)
    {
        const std::string text = state();
        const std::regex item(" " + key + "=([0-9]+)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, item)) << key << " in " << text;
        const std::string moved = std::regex_replace(
            text, item, " " + key + "=" + std::to_string(std::stoll(m[1]) - seconds));
        writeFile(dir.file("vrex.state"), moved, 0600);
    }

    std::size_t updateRequests() const { return updates().size(); }

    void stopNameServer() { m_knot.reset(); }

protected:
    std::string writeUpdateScript(const std::string& address)
    {
        const std::string type = address.find(':') == std::string::npos ? "A" : "AAAA";
        std::string file = "set-" + address + ".sh";
        std::replace(file.begin(), file.end(), ':', '_');
        const std::string path = dir.file(file);
        writeFile(path, "/usr/bin/knsupdate <<EOF\n"
                        "server 127.0.0.1 53\n"
                        "zone example.test.\n"
                        "key hmac-sha256:test-key. " +
                            m_secret +
                            "\n"
                            "update delete home.example.test. " +
                            type + "\nupdate add home.example.test. 60 " + type + " " + address +
                            "\nsend\nEOF\n");
        return path;
    }

    std::string m_secret;
    std::unique_ptr<Child> m_knot;
};

TEST_F(Verification, AServiceThatRegistersIsVerifiedAtTheZonesNameServers)
{
    serviceRegisters("10.9.8.7");
    const RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.errors;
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
    EXPECT_EQ(status("other.example.test").exitCode, 15);

    // Within the answer's time to live nothing is asked: with the name server gone, the next run
    // keeps its verdict and the time it was asked.
    const std::string before = state();
    stopNameServer();
    EXPECT_EQ(run().exitCode, 0);
    EXPECT_EQ(state(), before);
    // Once it is over, the name servers are asked again; none answers: unverified, and the
    // update itself is no failure.
    movePast("checked", 61);
    const RunResult unanswered = run();
    EXPECT_EQ(unanswered.exitCode, 0) << unanswered.errors;
    EXPECT_NE(state().find("verify=unverified"), std::string::npos) << state();
    EXPECT_EQ(status().exitCode, 12);
    EXPECT_EQ(updateRequests(), 1u);
}

TEST_F(Verification, AServiceThatSaysGoodButChangesNothingIsToldOnceAndRegisteredOnceAgain)
{
    NotificationBus bus;
    ASSERT_TRUE(bus.ready);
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
    TempDir responder;
    Child silent(net.wrap({VREX_TEST_DNS_RESPONDER, responder.file("port"),
                           responder.file("queries"), "silent", "test-key", base64("secret")}),
                 {"DNS_RESPONDER_PORT=53"}, responder.path());
    ASSERT_TRUE(waitForFile(responder.file("port")));
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = run();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    EXPECT_NE(state().find("verify=unverified"), std::string::npos) << state();
    EXPECT_NE(readFile(responder.file("queries")), "") << "the resolver was asked";
}

TEST_F(Verification, VerifyOffAsksNoNameServer)
{
    writeConfig("address = local\nverify = off\n");
    const RunResult r = run();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(state().find("verify="), std::string::npos) << state();
    EXPECT_EQ(status().exitCode, 12) << "nothing verified";
}

TEST(NameServerAnswers, OnlyAnAuthoritativeAnswerForTheNameAskedCounts)
{
    struct Case {
        const char* mode;
        std::vector<std::string> servers;
        std::vector<std::string> addresses;
    };
    for (const Case& c : {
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
        const updater::Deadline deadline(std::chrono::seconds(3));
        const auto zone = updater::givenServer("example.test", "127.0.0.1", port, deadline);
        ASSERT_TRUE(zone) << zone.error();
        ASSERT_EQ(zone->servers.size(), 1u);
        const updater::Looked looked =
            updater::askServers(*zone, Host, updater::RecordType::A, deadline);
        EXPECT_EQ(looked.servers, c.servers) << c.mode;
        EXPECT_EQ(looked.addresses, c.addresses) << c.mode;
        const std::string queries = readFile(dir.file("queries"));
        EXPECT_EQ(queries, "other flags=0000\n") << c.mode << ": one question, recursion off";
    }
}

TEST(NameServerAnswers, ServersThatDisagreeAreShownWithAllTheyAnswered)
{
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
    for (TempDir* dir : {&one, &two}) {
        const auto port = static_cast<std::uint16_t>(std::stoi(readFile(dir->file("port"))));
        const auto found = updater::givenServer("example.test", "127.0.0.1", port, deadline);
        ASSERT_TRUE(found) << found.error();
        zone.servers.push_back(found->servers.at(0));
    }
    const updater::Looked looked =
        updater::askServers(zone, Host, updater::RecordType::A, deadline);
    EXPECT_FALSE(looked.agreed);
    EXPECT_EQ(looked.addresses, (std::vector<std::string>{"10.9.8.7", "198.51.100.66"}));
    EXPECT_EQ(looked.servers.size(), 2u);
    EXPECT_EQ(updater::listText("10.9.8.7,198.51.100.66,203.0.113.7"),
              "10.9.8.7, 198.51.100.66 and 203.0.113.7");
    EXPECT_EQ(updater::listText("-"), "no address");
    EXPECT_EQ(updater::listText("10.9.8.7"), "10.9.8.7");
}

} // namespace
} // namespace vrex::test
