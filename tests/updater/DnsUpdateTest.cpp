// The updater's DNS UPDATE against real name servers that the test starts on a loopback port,
// BIND 9 and Knot DNS, each with a test zone that takes updates signed by a test key; the records
// are checked with dig. Where the test may make a network namespace of its own, both run in it,
// and the machine's addresses are those the namespace gives (see UpdaterFixture.h). A responder of
// the tests sends what no real name server sends on demand: forged, unsigned and wrongly signed
// replies.

#include "UpdaterFixture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <sys/resource.h>

namespace vrex::test {
namespace {

std::string randomSecret()
{
    std::random_device random;
    std::string bytes;
    for (int i = 0; i < 32; ++i) {
        bytes += static_cast<char>(random() & 0xFF);
    }
    return base64(bytes);
}

/// The zone both name servers start with: two A records for the host and a TXT beside them.
const char* const ZoneText = "$TTL 300\n"
                             "@ IN SOA ns.example.test. admin.example.test. 1 3600 600 86400 300\n"
                             "@ IN NS ns.example.test.\n"
                             "ns IN A 127.0.0.1\n"
                             "home IN A 10.1.1.1\n"
                             "home IN A 10.1.1.2\n"
                             "home IN TXT \"kept\"\n";

/// What the updater works against, and a way to look at what it did.
class DnsTest : public testing::Test {
protected:
    void configure(const std::string& keyName, const std::string& keySecret, int serverPort,
                   const std::string& extra = {})
    {
        writeFile(dir.file("vrex.conf"),
                  "user = " + keyName + "\npassword = " + keySecret +
                      "\nusers = " + localUserName() +
                      "\nprotocol = rfc2136\nserver = 127.0.0.1:" + std::to_string(serverPort) +
                      "\nzone = example.test\nttl = 120\n" + "address = local\n" + extra,
                  0600);
    }

    RunResult update(const std::string& host = "home.example.test",
                     std::vector<std::string> prefix = {}, std::vector<std::string> env = {})
    {
        prefix.insert(prefix.end(), {UpdaterPath, "--host", host});
        env.insert(env.begin(),
                   {"DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + dir.file("none")});
        return runProgram(net.wrap(prefix), dir.path(), env);
    }

    /// What the A record holds after an update: the namespace's address, or, without a namespace
    /// of the test's own, one address that is none of the zone's old ones.
    ::testing::AssertionResult holdsTheMachinesAddress(const std::string& records) const
    {
        if (net.isolated() ? records == "10.9.8.7\n"
                           : std::count(records.begin(), records.end(), '\n') == 1 &&
                                 records.find("10.1.1.") == std::string::npos) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the A records are " << records;
    }

    TempDir dir;
    NetworkNamespace net;
    const std::string secret = randomSecret();
};

enum class Software { Bind, Knot };

class DnsUpdate : public DnsTest, public testing::WithParamInterface<Software> {
protected:
    void SetUp() override
    {
        writeFile(dir.file("example.test.zone"), ZoneText);
        port = freeLoopbackPort();
        if (GetParam() == Software::Bind) {
            startBind();
        } else {
            startKnot();
        }
    }

    void startBind()
    {
        if (!std::filesystem::exists("/usr/sbin/named") ||
            !std::filesystem::exists("/usr/bin/dig")) {
            GTEST_SKIP() << "BIND 9 (bind9, bind9-dnsutils) is not installed";
        }
        const std::string d = dir.path();
        writeFile(
            dir.file("named.conf"),
            "options {\n"
            "  directory \"" +
                d +
                "\";\n"
                "  pid-file \"" +
                d +
                "/named.pid\";\n"
                "  session-keyfile \"" +
                d +
                "/session.key\";\n"
                "  managed-keys-directory \"" +
                d +
                "\";\n"
                "  listen-on port " +
                std::to_string(port) +
                " { 127.0.0.1; };\n"
                "  listen-on-v6 { none; };\n"
                "  recursion no;\n"
                "  dnssec-validation no;\n"
                "};\n"
                "controls { };\n"
                "logging {\n"
                "  channel file { file \"" +
                d +
                "/server.log\"; print-time yes; severity info; };\n"
                "  category default { file; };\n"
                "  category update { file; };\n"
                "};\n"
                "key \"test-key.\" { algorithm hmac-sha256; secret \"" +
                secret +
                "\"; };\n"
                "key \"weak-key.\" { algorithm hmac-sha256; secret \"" +
                weakSecret + "\"; };\n" +
                otherAlgorithms("key \"%s-key.\" { algorithm %s; secret \"" + secret + "\"; };\n") +
                "zone \"example.test\" {\n"
                "  type primary;\n"
                "  file \"" +
                d +
                "/example.test.zone\";\n"
                "  update-policy { grant test-key. zonesub A AAAA; grant weak-key. zonesub "
                "TXT; " +
                otherAlgorithms("grant %s-key. zonesub A AAAA; ") +
                "};\n"
                "};\n");
        m_server = std::make_unique<Child>(
            net.wrap({"/usr/sbin/named", "-f", "-4", "-c", dir.file("named.conf")}),
            std::vector<std::string>{}, dir.path());
        ASSERT_TRUE(waitForText(dir.file("server.log"), "running"))
            << readFile(dir.file("server.log"));
        updateMarker = "adding an RR at";
    }

    void startKnot()
    {
        if (!std::filesystem::exists("/usr/sbin/knotd") ||
            !std::filesystem::exists("/usr/bin/dig")) {
            GTEST_SKIP() << "Knot DNS (knot) or dig (bind9-dnsutils) is not installed";
        }
        const std::string d = dir.path();
        std::filesystem::create_directory(dir.file("knot-db"));
        writeFile(
            dir.file("knot.conf"),
            "server:\n"
            "    listen: 127.0.0.1@" +
                std::to_string(port) +
                "\n"
                "    rundir: " +
                d +
                "\n"
                "    pidfile: " +
                d +
                "/knot.pid\n"
                "log:\n"
                "  - target: " +
                d +
                "/server.log\n"
                "    any: info\n"
                "database:\n"
                "    storage: " +
                d +
                "/knot-db\n"
                "key:\n"
                "  - id: test-key.\n"
                "    algorithm: hmac-sha256\n"
                "    secret: " +
                secret +
                "\n"
                "  - id: weak-key.\n"
                "    algorithm: hmac-sha256\n"
                "    secret: " +
                weakSecret + "\n" +
                otherAlgorithms("  - id: %s-key.\n    algorithm: %s\n    secret: " + secret +
                                "\n") +
                "acl:\n"
                "  - id: update\n"
                "    key: test-key.\n"
                "    action: update\n"
                "    update-type: [A, AAAA]\n"
                "  - id: weak\n"
                "    key: weak-key.\n"
                "    action: update\n"
                "    update-type: [TXT]\n"
                "  - id: algorithms\n"
                "    key: [" +
                otherAlgorithms("%s-key., ").substr(0, otherAlgorithms("%s-key., ").size() - 2) +
                "]\n"
                "    action: update\n"
                "    update-type: [A, AAAA]\n"
                "template:\n"
                "  - id: default\n"
                "    storage: " +
                d +
                "\n"
                "    file: \"%s.zone\"\n"
                "zone:\n"
                "  - domain: example.test\n"
                "    acl: [update, weak, algorithms]\n");
        m_server =
            std::make_unique<Child>(net.wrap({"/usr/sbin/knotd", "-c", dir.file("knot.conf")}),
                                    std::vector<std::string>{}, dir.path());
        ASSERT_TRUE(waitForText(dir.file("server.log"), "control, binding"))
            << readFile(dir.file("server.log"));
        updateMarker = "DDNS, processing";
    }

    /// pattern once for each HMAC algorithm besides hmac-sha256, each "%s" its name.
    static std::string otherAlgorithms(const std::string& pattern)
    {
        std::string out;
        for (const std::string algorithm : {"hmac-sha512", "hmac-sha384"}) {
            std::string line = pattern;
            for (std::size_t at = line.find("%s"); at != std::string::npos;
                 at = line.find("%s", at + algorithm.size())) {
                line.replace(at, 2, algorithm);
            }
            out += line;
        }
        return out;
    }

    /// The records of name and type, sorted, one per line.
    std::string lookUp(const std::string& name, const std::string& type = "A")
    {
        const RunResult r =
            runProgram(net.wrap({"/usr/bin/dig", "@127.0.0.1", "-p", std::to_string(port), "+short",
                                 "+norecurse", name, type}),
                       dir.path());
        std::vector<std::string> lines;
        std::istringstream in(r.output);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        std::sort(lines.begin(), lines.end());
        std::string sorted;
        for (const std::string& line : lines) {
            sorted += line + "\n";
        }
        return sorted;
    }

    /// How many updates the name server has taken in.
    int updatesSeen() const
    {
        const std::string log = readFile(dir.file("server.log"));
        int count = 0;
        for (std::size_t at = log.find(updateMarker); at != std::string::npos;
             at = log.find(updateMarker, at + 1)) {
            ++count;
        }
        return count;
    }

    int port = 0;
    const std::string weakSecret = randomSecret();
    std::string updateMarker;

private:
    std::unique_ptr<Child> m_server;
};

TEST_P(DnsUpdate, ReplacesTheHostsAddressRecordsAndKeepsTheRest)
{
    configure("test-key", secret, port);
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_TRUE(holdsTheMachinesAddress(lookUp("home.example.test")))
        << "both old records are gone";
    EXPECT_EQ(lookUp("home.example.test", "TXT"), "\"kept\"\n");
    const RunResult ttl =
        runProgram(net.wrap({"/usr/bin/dig", "@127.0.0.1", "-p", std::to_string(port), "+noall",
                             "+answer", "home.example.test", "A"}),
                   dir.path());
    EXPECT_NE(ttl.output.find("\t120\t"), std::string::npos) << ttl.output;
    const std::string state = readFile(dir.file("vrex.state"));
    EXPECT_EQ(state.find(secret), std::string::npos);
    // Verified at the name server updated, at its port, with the record's time to live.
    EXPECT_TRUE(std::regex_search(
        state, std::regex("verify=verified answer=[0-9.]+ by=127\\.0\\.0\\.1@127\\.0\\.0\\.1 "
                          "checked=[0-9]+ ttl=120")))
        << state;
}

TEST_P(DnsUpdate, AnUnchangedAddressSendsNothingUntilVrexConfChanges)
{
    configure("test-key", secret, port);
    ASSERT_EQ(update().exitCode, 0);
    ASSERT_EQ(update().exitCode, 0);
    ASSERT_TRUE(holdsTheMachinesAddress(lookUp("home.example.test")));
    EXPECT_EQ(updatesSeen(), 1) << readFile(dir.file("server.log"));
    configure("test-key", secret, port, "# edited\n");
    ASSERT_EQ(update().exitCode, 0);
    EXPECT_EQ(updatesSeen(), 2) << "one more after the edit: " << readFile(dir.file("server.log"));
    ASSERT_EQ(update().exitCode, 0);
    EXPECT_EQ(updatesSeen(), 2);
}

TEST_P(DnsUpdate, WithIPv6TheAAAARecordsAreReplacedToo)
{
    if (!net.isolated()) {
        GTEST_SKIP() << "a network namespace of the test's own needs root and ip(8)";
    }
    for (const auto& [mode, a] :
         {std::pair<std::string, std::string>{"on", "10.9.8.7\n"}, {"only", "10.9.8.7\n"}}) {
        std::filesystem::remove(dir.file("vrex.state"));
        configure("test-key", secret, port, "ipv6 = " + mode + "\n");
        const RunResult r = update();
        EXPECT_EQ(r.exitCode, 0) << r.errors;
        EXPECT_EQ(lookUp("home.example.test", "AAAA"), "2001:db8:1::5\n") << mode;
        EXPECT_EQ(lookUp("home.example.test"), a)
            << mode << ": the A record as the last run left it";
        EXPECT_EQ(lookUp("home.example.test", "TXT"), "\"kept\"\n");
    }
}

TEST_P(DnsUpdate, AWrongKeyIsNamedButNeverPausesTheHost)
{
    // The name server cannot sign its refusal with a key it does not know or cannot verify, and
    // anybody could send such an unsigned answer: it is told, never believed.
    struct Case {
        std::string name, key, words;
    };
    for (const Case& c : {Case{"test-key", randomSecret(), "the key's secret is wrong"},
                          Case{"unknown-key", secret, "it does not know this key"}}) {
        std::filesystem::remove(dir.file("vrex.state"));
        configure(c.name, c.key, port);
        const RunResult r = update();
        EXPECT_EQ(r.exitCode, 11) << r.errors;
        EXPECT_NE(r.errors.find(c.words), std::string::npos) << r.errors;
        EXPECT_NE(r.errors.find("probably wrong"), std::string::npos) << r.errors;
        const std::string state = readFile(dir.file("vrex.state"));
        EXPECT_EQ(state.find("pause=fatal"), std::string::npos) << state;
        EXPECT_EQ(state.find("pause=backoff"), std::string::npos) << state;
        EXPECT_EQ(update().exitCode, 11) << "not paused: the next run asks again";
        EXPECT_EQ(lookUp("home.example.test"), "10.1.1.1\n10.1.1.2\n");
    }
}

TEST_P(DnsUpdate, EachHmacAlgorithmTheUpdaterSignsWithWorks)
{
    std::filesystem::remove(dir.file("vrex.state"));
    configure("hmac-sha512-key", secret, port, "algorithm = hmac-sha512\n");
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_TRUE(holdsTheMachinesAddress(lookUp("home.example.test")));
    // The name server knows an hmac-sha384 key, but the updater cannot sign with it: vrex.conf
    // is refused before anything is sent.
    configure("hmac-sha384-key", secret, port, "algorithm = hmac-sha384\n");
    const RunResult refused = update();
    EXPECT_EQ(refused.exitCode, 4) << refused.errors;
    EXPECT_NE(refused.errors.find("hmac-sha256 or hmac-sha512"), std::string::npos)
        << refused.errors;
}

TEST_P(DnsUpdate, AKeyWithoutTheRightIsRefused)
{
    configure("weak-key", weakSecret, port);
    const RunResult r = update();
    if (GetParam() == Software::Bind) {
        // BIND signs its REFUSED: a refusal that pauses until vrex.conf changes.
        EXPECT_EQ(r.exitCode, 9) << r.errors;
        EXPECT_NE(readFile(dir.file("vrex.state")).find("pause=fatal"), std::string::npos);
    } else {
        // Knot answers an update its ACL denies with an unsigned BADKEY, which anybody could
        // send: it is told as a hint and pauses nothing.
        EXPECT_EQ(r.exitCode, 11) << r.errors;
        EXPECT_NE(r.errors.find("probably wrong"), std::string::npos) << r.errors;
        EXPECT_EQ(readFile(dir.file("vrex.state")).find("pause=fatal"), std::string::npos);
    }
    EXPECT_EQ(lookUp("home.example.test"), "10.1.1.1\n10.1.1.2\n");
}

TEST_P(DnsUpdate, AClockThatIsOffIsNamedAndHealsByItself)
{
    if (!std::filesystem::exists("/usr/bin/faketime")) {
        GTEST_SKIP() << "faketime is not installed";
    }
    configure("test-key", secret, port);
    // The file times stay real, so that only the clock differs between the runs.
    const RunResult r = update("home.example.test", {"/usr/bin/faketime", "-f", "-20m"},
                               {"NO_FAKE_STAT=1", "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(r.exitCode, 10) << r.errors;
    EXPECT_NE(r.errors.find("clock off by more than the 300 seconds"), std::string::npos)
        << r.errors;
    EXPECT_NE(r.errors.find("seconds behind"), std::string::npos) << r.errors;
    const std::string state = readFile(dir.file("vrex.state"));
    EXPECT_NE(state.find("pause=trouble"), std::string::npos) << state;
    EXPECT_NE(state.find("reason=BADTIME"), std::string::npos) << state;
    EXPECT_EQ(lookUp("home.example.test"), "10.1.1.1\n10.1.1.2\n");

    // The clock is right again: once the pause has passed, without any edit, the update goes in.
    EXPECT_EQ(update().exitCode, 8);
    std::string moved = state;
    const std::size_t until = moved.find(" until=") + 7;
    moved.replace(until, moved.find(' ', until) - until, std::to_string(std::time(nullptr) - 1));
    writeFile(dir.file("vrex.state"), moved, 0600);
    const RunResult healed = update();
    EXPECT_EQ(healed.exitCode, 0) << healed.errors;
    EXPECT_TRUE(holdsTheMachinesAddress(lookUp("home.example.test")));
}

INSTANTIATE_TEST_SUITE_P(NameServers, DnsUpdate, testing::Values(Software::Bind, Software::Knot),
                         [](const auto& info) {
                             return std::string(info.param == Software::Bind ? "Bind" : "Knot");
                         });

/// The updater against the test's responder.
class DnsReplies : public DnsTest {
protected:
    /// Starts a responder in mode and points vrex.conf at it.
    void answer(const std::string& mode, std::vector<std::string> env = {})
    {
        std::filesystem::remove(dir.file("port"));
        m_responder =
            std::make_unique<Child>(net.wrap({VREX_TEST_DNS_RESPONDER, dir.file("port"),
                                              dir.file("queries"), mode, "test-key", secret}),
                                    env, dir.path());
        ASSERT_TRUE(waitForFile(dir.file("port")));
        // The responder answers updates only; the name servers are asked in tests of their own.
        configure("test-key", secret, std::stoi(readFile(dir.file("port"))), "verify = off\n");
    }

    std::vector<std::string> queries() const
    {
        std::vector<std::string> lines;
        std::istringstream in(readFile(dir.file("queries")));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::unique_ptr<Child> m_responder;
};

TEST_F(DnsReplies, EachMessageHasARandomIdAndAsksForNoRecursion)
{
    answer("forged");
    std::set<std::string> ids;
    for (int run = 0; run < 4; ++run) {
        std::filesystem::remove(dir.file("vrex.state"));
        ASSERT_EQ(update().exitCode, 0);
    }
    const auto all = queries();
    ASSERT_EQ(all.size(), 4u);
    for (const std::string& line : all) {
        const std::string id = line.substr(3, line.find(' ') - 3);
        EXPECT_NE(id, "0") << line;
        ids.insert(id);
        const unsigned flags = std::stoul(line.substr(line.find("flags=") + 6), nullptr, 16);
        EXPECT_EQ(flags & 0x7800, 0x2800u) << "an UPDATE: " << line;
        EXPECT_EQ(flags & 0x0100, 0u) << "recursion not desired: " << line;
    }
    EXPECT_GE(ids.size(), 3u) << "the IDs differ from run to run";
}

struct ForgedCase {
    const char* mode;
    int exitCode;
    std::string words;
    std::string state; ///< in vrex.state afterwards
};

void PrintTo(const ForgedCase& c, std::ostream* os)
{
    *os << c.mode;
}

/// Each row in a test of its own, so that the rows run side by side.
class ForgedReplies : public DnsReplies, public testing::WithParamInterface<ForgedCase> {};

TEST_P(ForgedReplies, OnlyARepliesSignedWithTheKeyDecide)
{
    const ForgedCase& c = GetParam();
    answer(c.mode);
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, c.exitCode) << c.mode << ": " << r.errors;
    EXPECT_NE(r.errors.find(c.words), std::string::npos) << c.mode << ": " << r.errors;
    const std::string state = readFile(dir.file("vrex.state"));
    EXPECT_NE(state.find(c.state), std::string::npos) << c.mode << ": " << state;
    const std::string mode = c.mode;
    EXPECT_EQ(queries().back() == "tcp",
              mode.rfind("truncated", 0) == 0 && mode != "truncated-unsigned")
        << c.mode << ": only a signed truncated reply is asked for again over TCP";
    if (c.exitCode == 11) {
        EXPECT_EQ(state.find("address="), std::string::npos) << "no success recorded";
        EXPECT_EQ(update().exitCode, 11) << c.mode << ": nothing paused";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ForgedReplies,
    testing::Values(ForgedCase{"forged", 0, "", "address="},
                    ForgedCase{"unsigned-first", 0, "", "address="},
                    ForgedCase{"badkey-then-signed", 0, "", "address="},
                    ForgedCase{"truncated", 0, "", "address="},
                    ForgedCase{"truncated-unsigned", 11, "could not be verified", "pause=none"},
                    ForgedCase{"unsigned-badkey", 11, "it does not know this key", "pause=none"},
                    ForgedCase{"unsigned-badsig", 11, "the key's secret is wrong", "pause=none"},
                    ForgedCase{"refused-then-badkey", 11, "it does not know this key",
                               "pause=none"},
                    ForgedCase{"signed-stale", 11, "too long before or after", "pause=none"},
                    ForgedCase{"stale-then-signed", 0, "", "address="},
                    ForgedCase{"icmp-then-signed", 0, "", "address="},
                    ForgedCase{"truncated-long", 0, "", "address="},
                    ForgedCase{"unsigned-refused", 11, "could not be verified", "pause=none"},
                    ForgedCase{"unsigned-noerror", 11, "could not be verified", "pause=none"},
                    ForgedCase{"other-key", 11, "could not be verified", "pause=none"},
                    ForgedCase{"signed-servfail", 10, "SERVFAIL", "pause=trouble"}),
    [](const testing::TestParamInfo<ForgedCase>& info) {
        std::string name = info.param.mode;
        std::erase(name, '-');
        return name;
    });

TEST_F(DnsReplies, ALostDatagramIsSentOnceMore)
{
    answer("lost-first");
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(queries().size(), 2u);
}

TEST_F(DnsReplies, AConnectionClosedWithoutAnAnswerEndsTheWaitAtOnce)
{
    answer("truncated-eof");
    rusage before{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    const RunResult r = update();
    rusage after{};
    ::getrusage(RUSAGE_CHILDREN, &after);
    EXPECT_EQ(r.exitCode, 11) << r.errors;
    EXPECT_EQ(readFile(dir.file("vrex.state")).find("address="), std::string::npos);
    // The end of the stream is an answer of its own: reading on would only spin on it.
    const auto cpu = [](const rusage& u) {
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec +
               u.ru_stime.tv_usec;
    };
    EXPECT_LT(cpu(after) - cpu(before), 1000000) << "microseconds of CPU the run took";
}

TEST_F(DnsReplies, NoAnswerWithinAFewSecondsIsAFailureThatBacksOff)
{
    answer("silent");
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, 11) << r.errors;
    EXPECT_NE(r.errors.find("did not answer"), std::string::npos) << r.errors;
    EXPECT_NE(readFile(dir.file("vrex.state")).find("pause=backoff"), std::string::npos)
        << "a name server that cannot be reached is not asked again for a while";
}

TEST_F(DnsReplies, AResolverThatNeverAnswersEndsTheRunWithinItsBudget)
{
    if (!net.isolated()) {
        GTEST_SKIP() << "a network namespace of the test's own needs root and ip(8)";
    }
    // The namespace's resolver is a port 53 that swallows every query.
    net.useResolvConf("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    answer("silent", {"DNS_RESPONDER_PORT=53"});
    configure("test-key", secret, 53, "verify = off\n");
    writeFile(dir.file("vrex.conf"),
              std::regex_replace(readFile(dir.file("vrex.conf")), std::regex("server = .*"),
                                 "server = ns.unanswered.test"),
              0600);
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = update();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.exitCode, 11) << r.errors;
    EXPECT_NE(r.errors.find("looking up the name server ns.unanswered.test took too long"),
              std::string::npos)
        << r.errors;
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    EXPECT_FALSE(queries().empty()) << "the lookup went to the silent resolver";
}

} // namespace
} // namespace vrex::test
