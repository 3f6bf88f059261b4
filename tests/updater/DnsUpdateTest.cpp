// The updater's DNS UPDATE against a real BIND 9 that the test starts on a loopback port, with a
// test zone that takes updates signed by a test key; the records are checked with dig.

#include "HostAddress.h"
#include "UpdaterFixture.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <random>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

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

class DnsUpdate : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists("/usr/sbin/named") || !std::filesystem::exists("/usr/bin/dig")) {
            GTEST_SKIP() << "BIND 9 (bind9, bind9-dnsutils) is not installed";
        }
        port = freeLoopbackPort();
        const std::string d = dir.path();
        writeFile(dir.file("example.test.zone"),
                  "$TTL 300\n"
                  "@ IN SOA ns.example.test. admin.example.test. 1 3600 600 86400 300\n"
                  "@ IN NS ns.example.test.\n"
                  "ns IN A 127.0.0.1\n"
                  "home IN A 10.1.1.1\n"
                  "home IN A 10.1.1.2\n");
        writeFile(dir.file("named.conf"),
                  "options {\n"
                  "  directory \"" + d + "\";\n"
                  "  pid-file \"" + d + "/named.pid\";\n"
                  "  session-keyfile \"" + d + "/session.key\";\n"
                  "  managed-keys-directory \"" + d + "\";\n"
                  "  listen-on port " + std::to_string(port) + " { 127.0.0.1; };\n"
                  "  listen-on-v6 { none; };\n"
                  "  recursion no;\n"
                  "  dnssec-validation no;\n"
                  "};\n"
                  "controls { };\n"
                  "logging {\n"
                  "  channel file { file \"" + d + "/named.log\"; print-time yes; severity info; };\n"
                  "  category default { file; };\n"
                  "  category update { file; };\n"
                  "};\n"
                  "key \"test-key.\" { algorithm hmac-sha256; secret \"" + secret + "\"; };\n"
                  "key \"weak-key.\" { algorithm hmac-sha256; secret \"" + randomSecret() + "\"; };\n"
                  "zone \"example.test\" {\n"
                  "  type primary;\n"
                  "  file \"" + d + "/example.test.zone\";\n"
                  "  update-policy { grant test-key. zonesub A; };\n"
                  "};\n");
        m_named = std::make_unique<Child>(
            std::vector<std::string>{"/usr/sbin/named", "-f", "-4", "-c", dir.file("named.conf")},
            std::vector<std::string>{}, dir.path());
        ASSERT_TRUE(waitForText(dir.file("named.log"), "running")) << readFile(dir.file("named.log"));
    }

    void configure(const std::string& keyName, const std::string& keySecret,
                   const std::string& server = {})
    {
        writeFile(dir.file("vrex.conf"),
                  "user = " + keyName + "\npassword = " + keySecret + "\nusers = " +
                      localUserName() + "\nprotocol = rfc2136\nserver = " +
                      (server.empty() ? "127.0.0.1:" + std::to_string(port) : server) +
                      "\nzone = example.test\nttl = 120\naddress = local\n",
                  0600);
    }

    RunResult update(const std::string& host = "home.example.test")
    {
        return runProgram({UpdaterPath, "--host", host}, dir.path(),
                          {"DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + dir.file("none")});
    }

    std::string lookUp(const std::string& name)
    {
        const RunResult r = runProgram({"/usr/bin/dig", "@127.0.0.1", "-p", std::to_string(port),
                                        "+short", "+norecurse", name, "A"},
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

    int approvedUpdates() const
    {
        const std::string log = readFile(dir.file("named.log"));
        int count = 0;
        for (std::size_t at = log.find("adding an RR at"); at != std::string::npos;
             at = log.find("adding an RR at", at + 1)) {
            ++count;
        }
        return count;
    }

    TempDir dir;
    int port = 0;
    const std::string secret = randomSecret();

private:
    std::unique_ptr<Child> m_named;
};

TEST_F(DnsUpdate, ReplacesTheHostsARecordsWithTheLocalAddress)
{
    configure("test-key", secret);
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    const std::string local = formatHostId(SystemAddressSource().hostId()).str();
    EXPECT_EQ(lookUp("home.example.test"), local + "\n") << "both old records are gone";
    ASSERT_TRUE(waitForText(dir.file("named.log"), "adding an RR at 'home.example.test' A " + local));
    EXPECT_NE(readFile(dir.file("named.log")).find("deleting rrset at 'home.example.test' A"),
              std::string::npos);
    const RunResult ttl = runProgram({"/usr/bin/dig", "@127.0.0.1", "-p", std::to_string(port),
                                      "+noall", "+answer", "home.example.test", "A"},
                                     dir.path());
    EXPECT_NE(ttl.output.find("\t120\t"), std::string::npos) << ttl.output;
    EXPECT_EQ(readFile(dir.file("vrex.state")).find(secret), std::string::npos);
}

TEST_F(DnsUpdate, AnUnchangedAddressSendsNothing)
{
    configure("test-key", secret);
    ASSERT_EQ(update().exitCode, 0);
    ASSERT_EQ(update().exitCode, 0);
    // A third update, of another host, is logged after anything the second could have sent.
    ASSERT_EQ(update("new.example.test").exitCode, 0);
    ASSERT_TRUE(waitForText(dir.file("named.log"), "adding an RR at 'new.example.test'"));
    EXPECT_EQ(approvedUpdates(), 2) << readFile(dir.file("named.log"));
}

TEST_F(DnsUpdate, AWrongKeyIsRefusedAndPausesTheHost)
{
    struct Case {
        std::string name, key, words, reason;
    };
    for (const Case& c : {Case{"test-key", randomSecret(), "the key's secret is wrong", "BADSIG"},
                          Case{"unknown-key", secret, "does not know this key", "BADKEY"}}) {
        std::filesystem::remove(dir.file("vrex.state"));
        configure(c.name, c.key);
        const RunResult r = update();
        EXPECT_EQ(r.exitCode, 9) << r.errors;
        EXPECT_NE(r.errors.find(c.words), std::string::npos) << r.errors;
        const std::string state = readFile(dir.file("vrex.state"));
        EXPECT_NE(state.find("pause=fatal"), std::string::npos) << state;
        EXPECT_NE(state.find("reason=" + c.reason), std::string::npos) << state;
        EXPECT_EQ(update().exitCode, 8) << "paused: no second try";
        EXPECT_EQ(lookUp("home.example.test"), "10.1.1.1\n10.1.1.2\n");
    }
}

TEST_F(DnsUpdate, AKeyWithoutTheRightIsRefused)
{
    const std::string named = readFile(dir.file("named.conf"));
    // The weak key's own secret, so the message is signed right but not allowed.
    const std::size_t at = named.find("key \"weak-key.\"");
    const std::size_t start = named.find("secret \"", at) + 8;
    configure("weak-key", named.substr(start, named.find('"', start) - start));
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, 9) << r.errors;
    EXPECT_NE(r.errors.find("refused the update"), std::string::npos) << r.errors;
    EXPECT_NE(readFile(dir.file("vrex.state")).find("reason=REFUSED"), std::string::npos);
    EXPECT_EQ(lookUp("home.example.test"), "10.1.1.1\n10.1.1.2\n");
}

TEST_F(DnsUpdate, NoAnswerWithinAFewSecondsIsAFailureThatBacksOff)
{
    // A socket that is bound but never read: the messages arrive and nothing answers.
    const int silent = bindLoopback(SOCK_DGRAM);
    configure("test-key", secret, "127.0.0.1:" + std::to_string(portOf(silent)));
    const RunResult r = update();
    ::close(silent);
    EXPECT_EQ(r.exitCode, 11) << r.errors;
    EXPECT_NE(r.errors.find("did not answer"), std::string::npos) << r.errors;
    EXPECT_NE(readFile(dir.file("vrex.state")).find("pause=backoff"), std::string::npos)
        << "a name server that cannot be reached is not asked again for a while";
}

} // namespace
} // namespace vrex::test
