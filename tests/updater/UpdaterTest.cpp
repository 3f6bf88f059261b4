/*
 * Drives the updater program from outside, one process per run, and judges it by its exit code,
 * its standard error, the requests the server recorded and the lines left in vrex.state. A test
 * sets up vrex.conf and the canned reply, runs the program, then often runs it again to see
 * whether the remembered state holds a second request back. State carries over between the runs of
 * a test, so many loops delete vrex.state, or move its pause ends into the past, before the next
 * case. Tests that need root, a private network or a private mount namespace skip themselves where
 * these cannot be had.
 */
#include "UpdaterFixture.h"
#include "core/UniqueFd.h"
#include "updater/model/Config.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <tuple>

namespace vrex::test {
namespace {

/// The state file with every "until=" moved to when.
std::string withPauseEnd(std::string state, std::int64_t when)
{
    // " until=" has seven characters, so at + 7 is the first digit: "until=1700 reason=911"
    // becomes "until=0 reason=911" when the new end is 0. The search goes on from at + 1, past the
    // match just handled, so the loop ends.
    for (std::size_t at = state.find(" until="); at != std::string::npos;
         at = state.find(" until=", at + 1)) {
        const std::size_t end = state.find_first_of(" \n", at + 7);
        state.replace(at + 7, end - at - 7, std::to_string(when));
    }
    return state;
}

TEST_F(UpdaterTest, SendsOneAuthenticatedRequestAndRemembersTheAddress)
{
    writeConfig("address = local\n");
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(r.errors, "") << "success is silent";
    const auto all = updates();
    ASSERT_EQ(all.size(), 1u);
    // rfind() with position 0 can match only at the start, so this is a prefix test. It leaves
    // open what follows myip=, which depends on the machine.
    EXPECT_EQ(all[0].line.rfind("GET /nic/update?hostname=home.example.org&myip=", 0), 0u)
        << all[0].line;
    EXPECT_EQ(all[0].headers.at("authorization"), "Basic " + base64("dyn-user:" + Password));
    EXPECT_EQ(all[0].headers.at("user-agent").rfind("vrex-updater/1.0.0", 0), 0u);
    EXPECT_EQ(checkipRequests(), 0u) << "the local address needs no checkip service";
    EXPECT_NE(state().find("home.example.org address=203.0.113.7 "), std::string::npos)
        << "the address the service confirmed: " << state();
    EXPECT_EQ(modeOf(dir.file("vrex.state")), 0600u);
    EXPECT_EQ(state().find(Password), std::string::npos);
}

// One canned reply with what a run must make of it. Empty words mean that the run has to be
// silent, not that any text will do.
struct ReplyCase {
    const char* name;
    std::string response;
    // 0 for success, 9 for a refusal that lasts until vrex.conf changes, 10 for trouble at the
    // service, 11 for an error that starts a back-off.
    int exitCode;
    std::string pause; ///< what the state file says afterwards
    std::string words; ///< part of the line on standard error
};
void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class Replies : public UpdaterTest, public testing::WithParamInterface<ReplyCase> {};

// Each case runs the updater twice. The first run must send one request and record its outcome;
// the second finds that record and must send none, ending with 0 where the address stands and with
// 8 where a pause or back-off is in force.
TEST_P(Replies, AreSortedIntoSuccessRefusalTroubleAndError)
{
    respond(GetParam().response);
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.errors;
    EXPECT_EQ(updates().size(), 1u);
    EXPECT_NE(state().find(GetParam().pause), std::string::npos) << state();
    EXPECT_NE(r.errors.find(GetParam().words), std::string::npos) << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), GetParam().words.empty() ? 0 : 1);
    EXPECT_EQ(r.errors.find(Password), std::string::npos);
    const RunResult again = update();
    EXPECT_EQ(updates().size(), 1u) << "no second request: unchanged, paused or backing off";
    EXPECT_EQ(again.exitCode, GetParam().exitCode == 0 ? 0 : 8) << again.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Replies,
    testing::Values(
        ReplyCase{"Good", httpResponse(200, "good 203.0.113.7\n"), 0, "pause=none", ""},
        ReplyCase{"NoChange", httpResponse(200, "nochg 203.0.113.7"), 0, "pause=none", ""},
        ReplyCase{"BadAuth", httpResponse(200, "badauth"), 9, "pause=fatal",
                  "The DNS service refused the user name or password; updates of "
                  "home.example.org are paused until the configuration changes"},
        ReplyCase{"BadAuth401", httpResponse(401, "badauth"), 9, "pause=fatal", "refused"},
        ReplyCase{"NotDonator", httpResponse(200, "!donator"), 9, "reason=!donator", "paid"},
        ReplyCase{"NotFqdn", httpResponse(200, "notfqdn"), 9, "pause=fatal", "fully qualified"},
        ReplyCase{"NoHost", httpResponse(200, "nohost"), 9, "reason=nohost", "does not know"},
        ReplyCase{"NumHost", httpResponse(200, "numhost"), 9, "pause=fatal", "too many"},
        ReplyCase{"Abuse", httpResponse(200, "abuse"), 9, "pause=fatal", "abuse"},
        ReplyCase{"BadAgent", httpResponse(200, "badagent"), 9, "pause=fatal", "updater program"},
        ReplyCase{"NotYours", httpResponse(200, "!yours"), 9, "reason=!yours",
                  "does not belong to this account"},
        ReplyCase{"BadSys", httpResponse(200, "badsys"), 9, "reason=badsys", "refused"},
        ReplyCase{"GoodLoopback", httpResponse(200, "good 127.0.0.1"), 9, "reason=good-127.0.0.1",
                  "a client it does not accept"},
        ReplyCase{"DnsError", httpResponse(200, "dnserr"), 10, "pause=trouble",
                  "paused for 30 minutes"},
        ReplyCase{"Trouble911", httpResponse(200, "911"), 10, "reason=911", "trouble"},
        ReplyCase{"Unknown", httpResponse(200, "maybe later"), 11, "pause=backoff",
                  "does not understand"},
        ReplyCase{"Empty", httpResponse(200, ""), 11, "failures=1", "no usable answer"},
        ReplyCase{"Huge", httpResponse(200, "good " + std::string(200000, 'x')), 11,
                  "pause=backoff", "larger than 64 KiB"},
        ReplyCase{"CutOff", "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\ngood 1.2.3.4", 11,
                  "pause=backoff", "could not be reached"},
        ReplyCase{"Redirect",
                  httpResponse(302, "good 1.2.3.4", "Location: https://evil.example/\r\n"), 11,
                  "pause=backoff", "No request for 5 minutes."},
        ReplyCase{"ClientError", httpResponse(404, "good 1.2.3.4"), 11, "pause=backoff",
                  "not updated"},
        ReplyCase{"ServerError", httpResponse(500, "good"), 11, "pause=backoff", "not updated"},
        ReplyCase{"NotHttp", "SSH-2.0-OpenSSH\r\n", 11, "pause=backoff", "not updated"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three of the runs reach the service: the refused one, the one for the other host and the one
// after the edit. The paused run in between does not.
TEST_F(UpdaterTest, AFatalReplyPausesTheHostUntilTheConfigurationChanges)
{
    respond(httpResponse(200, "badauth"));
    EXPECT_EQ(update().exitCode, 9);
    // However old the pause, it lasts.
    writeFile(dir.file("vrex.state"), withPauseEnd(state(), 0), 0600);
    // The pause end was set to 0, long past, and the exit is still 8: a fatal pause does not run
    // out with time.
    const RunResult paused = update();
    EXPECT_EQ(paused.exitCode, 8);
    EXPECT_NE(paused.errors.find("paused"), std::string::npos);
    EXPECT_EQ(updates().size(), 1u) << "no request while paused";
    EXPECT_EQ(update("other.example.org").exitCode, 9) << "other hosts are not paused";
    respond(httpResponse(200, "good 203.0.113.7"));
    // Even a comment line is an edit: what counts is that the text of vrex.conf changed, not that
    // the password did.
    writeConfig("# the password was corrected\n");
    EXPECT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().size(), 3u);
    EXPECT_NE(state().find("home.example.org address=203.0.113.7"), std::string::npos);
}

// Unlike a refusal, a pause for trouble runs out by itself. The test reads its end from the state,
// then moves that end into the past rather than waiting for it.
TEST_F(UpdaterTest, TroubleAtTheServicePausesFor30Minutes)
{
    respond(httpResponse(200, "911"));
    // The updater reads its clock between here and the end of the run, so the pause end must lie
    // between before + 1800 and the later time + 1800, 1800 seconds being 30 minutes.
    const std::int64_t before = std::time(nullptr);
    EXPECT_EQ(update().exitCode, 10);
    const std::size_t until = state().find(" until=");
    ASSERT_NE(until, std::string::npos) << state();
    const std::int64_t end = std::stoll(state().substr(until + 7));
    EXPECT_GE(end, before + 1800);
    EXPECT_LE(end, std::time(nullptr) + 1800);
    EXPECT_EQ(update().exitCode, 8);
    EXPECT_EQ(updates().size(), 1u);
    // One second in the past is enough to end the pause. The mode stays 0600 because a state file
    // that others may write is refused.
    writeFile(dir.file("vrex.state"), withPauseEnd(state(), std::time(nullptr) - 1), 0600);
    respond(httpResponse(200, "good 203.0.113.7"));
    EXPECT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().size(), 2u);
}

// Follows one host through six requests: three failures with their waits expired by hand, a fourth
// after the last wait, a fifth right after an edit and a sixth that succeeds.
TEST_F(UpdaterTest, FailuresBackOffFromFiveMinutesDoublingUntilASuccessOrAnEdit)
{
    respond(httpResponse(503, "down for maintenance"));
    // Each wait is measured from the second before the run; the run may cross into the next
    // second, so the bound above allows for the run's own length.
    std::vector<std::pair<std::int64_t, std::int64_t>> waits; // from before, from after the run
    for (int failure = 1; failure <= 3; ++failure) {
        const std::int64_t before = std::time(nullptr);
        const RunResult r = update();
        const std::int64_t after = std::time(nullptr);
        EXPECT_EQ(r.exitCode, 11) << r.errors;
        EXPECT_NE(state().find("failures=" + std::to_string(failure)), std::string::npos)
            << state();
        const std::size_t until = state().find(" until=");
        ASSERT_NE(until, std::string::npos);
        const std::int64_t end = std::stoll(state().substr(until + 7));
        // With before at 100, the updater's clock at 101 and after at 102, a wait of 300 ends at
        // 401. That is 301 from before and 299 from after, so the first is at least and the second
        // at most the true wait.
        waits.emplace_back(end - before, end - after);
        EXPECT_EQ(update().exitCode, 8) << "no request while backing off";
        // Ends the wait without touching the count, so that the next failure is counted as one
        // more in a row and not as a first.
        writeFile(dir.file("vrex.state"), withPauseEnd(state(), std::time(nullptr) - 1), 0600);
    }
    EXPECT_EQ(updates().size(), 3u);
    ASSERT_EQ(waits.size(), 3u);
    for (const auto& [wait, seconds] :
         {std::pair{waits[0], 300}, {waits[1], 600}, {waits[2], 1200}}) {
        EXPECT_GE(wait.first, seconds);
        EXPECT_LE(wait.second, seconds);
    }
    EXPECT_EQ(update().exitCode, 11) << "the back-off has passed";
    writeConfig("# edited\n");
    EXPECT_EQ(update().exitCode, 11) << "an edit ends the back-off at once";
    // The edit drops the count as well as the wait: four failures lie behind, and the fifth is
    // recorded as the first.
    EXPECT_NE(state().find("failures=1"), std::string::npos) << "and starts counting afresh";
    writeConfig("# edited again\n");
    respond(httpResponse(200, "good 203.0.113.7"));
    EXPECT_EQ(update().exitCode, 0);
    EXPECT_EQ(state().find("failures="), std::string::npos) << state();
    EXPECT_EQ(updates().size(), 6u);
}

TEST_F(UpdaterTest, AnEditOfTheConfigurationRegistersOnceWhateverTheAddress)
{
    ASSERT_EQ(update().exitCode, 0);
    ASSERT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().size(), 1u);
    writeConfig("ttl = 300\n");
    ASSERT_EQ(update().exitCode, 0);
    ASSERT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().size(), 2u) << "one more request, then quiet again";
}

// A vrex.conf, its mode and a host, with the refusal they must meet. An empty config keeps the
// fixture's file and only changes its mode, so a row can test the mode or the host alone.
struct RefusalCase {
    const char* name;
    std::string config; ///< replaces the whole vrex.conf; "<none>" removes it
    mode_t mode;
    std::string host;
    // 2 for a file that is missing or cannot be read, 3 for one that others may read, 4 for a
    // setting that is wrong, 5 for no service, 6 for a user who is not listed, 7 for the host
    // name.
    int exitCode;
    std::string words;
};
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class Refusals : public UpdaterTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, ComeBeforeAnyRequestWithOneLine)
{
    const RefusalCase& c = GetParam();
    if (c.config == "<none>") {
        std::filesystem::remove(dir.file("vrex.conf"));
    } else if (c.config == "<dir>") {
        std::filesystem::remove(dir.file("vrex.conf"));
        std::filesystem::create_directory(dir.file("vrex.conf"));
    } else if (!c.config.empty()) {
        writeFile(dir.file("vrex.conf"), c.config, c.mode);
    } else {
        ::chmod(dir.file("vrex.conf").c_str(), c.mode);
    }
    const RunResult r = update(c.host);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.errors;
    EXPECT_NE(r.errors.find(c.words), std::string::npos) << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(r.errors.find(Password), std::string::npos);
}

// Defined ahead of dnsUpdate, which takes its value: objects of one source file are initialised in
// the order in which they stand.
const std::string me = localUserName();
const std::string dnsUpdate =
    "user = k\npassword = c2VjcmV0\nusers = " + me + "\nprotocol = rfc2136\nzone = example.org\n";

// The rows also fix which refusal wins. NoUsers and NotAllowed name a server, so that their 6 is
// about the user and cannot turn into 5 for a missing service; NoServer lists the present user for
// the converse reason. HugeFile, a comment of 300003 bytes, ends with 2 as a file that cannot be
// read, while HugeLine, one line of 10008 bytes, ends with 4 as a wrong setting.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    testing::Values(
        RefusalCase{"Missing", "<none>", 0600, "home.example.org", 2, "vrex.conf is missing"},
        RefusalCase{"ADirectory", "<dir>", 0600, "home.example.org", 2, "vrex.conf is missing"},
        RefusalCase{"ReadableByOthers", "", 0644, "home.example.org", 3, "chmod 600 vrex.conf"},
        RefusalCase{"ReadableByTheGroup", "", 0640, "home.example.org", 3, "chmod 600 vrex.conf"},
        RefusalCase{"NoServer", "user = a\npassword = b\nusers = " + me + "\n", 0600,
                    "home.example.org", 5, "no server or provider is set: remove the # before"},
        RefusalCase{"NotAllowed",
                    "user = a\npassword = b\nusers = alice,bob\nserver = https://x/\n", 0600,
                    "home.example.org", 6, "may not use the updater"},
        RefusalCase{"BadHostName", "", 0600, "bad_name!.example.org", 7,
                    "not a valid DNS host name"},
        RefusalCase{"EmptyHostName", "", 0600, "", 7,
                    "no host name is set: choose Configuration in VREX Frontend"},
        RefusalCase{"Garbage", "\x01\x02\x03 garbage\n", 0600, "home.example.org", 4,
                    "vrex.conf line 1"},
        RefusalCase{"UnknownKey", "user = a\npasword = b\n", 0600, "home.example.org", 4,
                    "unknown key \"pasword\""},
        RefusalCase{"HugeLine", "user = " + std::string(10000, 'u') + "\n", 0600,
                    "home.example.org", 4, "too long"},
        RefusalCase{"PlainHttp", "users = " + me + "\nserver = http://127.0.0.1/\n", 0600,
                    "home.example.org", 4, "https://"},
        RefusalCase{"PlainHttpCheckIp",
                    "users = " + me + "\nserver = https://x/\ncheckip = http://x/\n", 0600,
                    "home.example.org", 4, "checkip"},
        RefusalCase{"UnknownAddressMode",
                    "users = " + me + "\nserver = https://x/\naddress = lan\n", 0600,
                    "home.example.org", 4, "address"},
        RefusalCase{"UnknownIPv6Mode", "users = " + me + "\nserver = https://x/\nipv6 = yes\n",
                    0600, "home.example.org", 4, "ipv6"},
        RefusalCase{"NoUsers", "user = a\npassword = b\nserver = https://x/\n", 0600,
                    "home.example.org", 6, "may not use the updater"},
        RefusalCase{"HugeFile", "# " + std::string(300000, 'x') + "\n", 0600, "home.example.org", 2,
                    "cannot be read"},
        RefusalCase{"UnknownProtocol", "users = " + me + "\nprotocol = ftp\n", 0600,
                    "home.example.org", 4, "protocol must be"},
        RefusalCase{"NameServerPortNotANumber", dnsUpdate + "server = 127.0.0.1:dns\n", 0600,
                    "home.example.org", 4, "server"}),
    [](const auto& info) { return std::string(info.param.name); });

// Under protocol rfc2136 the password is a key in base64. "*" and "!" are outside that alphabet,
// so the run must stop with 4, the code for a wrong configuration, and say so without quoting the
// value.
TEST_F(UpdaterTest, ASecretThatIsNotBase64IsAConfigurationError)
{
    writeFile(dir.file("vrex.conf"),
              "user = k\npassword = not*base64!\nusers = " + me +
                  "\nprotocol = rfc2136\nzone = example.org\nserver = 127.0.0.1\n",
              0600);
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, 4) << r.errors;
    EXPECT_NE(r.errors.find("base64"), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("not*base64!"), std::string::npos) << "the secret is not shown";
}

// Plants a fatal pause that would end a run with 8 if it were believed, in files that must not be.
// The expected 4 tells a refusal of the file apart from obedience to it.
TEST_F(UpdaterTest, OnlyAStateFileOfOurOwnThatNobodyElseMayWriteIsBelieved)
{
    // A pause planted in a shared directory would stop the updates for good.
    const std::string planted = "home.example.org updated=0 pause=fatal reason=badauth config=x\n";
    // The link's target is in itself an acceptable file, our own and 0600, so that case fails on
    // being a link and on nothing else.
    writeFile(dir.file("elsewhere"), planted, 0600);
    struct Case {
        std::string what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"group-writable", [&] { writeFile(dir.file("vrex.state"), planted, 0620); }},
        {"world-writable", [&] { writeFile(dir.file("vrex.state"), planted, 0606); }},
        {"a symbolic link",
         [&] { std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("vrex.state")); }},
        {"another user's",
         [&] {
             writeFile(dir.file("vrex.state"), planted, 0600);
             // Only root may give a file away. GTEST_SKIP() returns from the lambda alone, so the
             // loop has to ask IsSkipped() and leave the test itself.
             if (::chown(dir.file("vrex.state").c_str(), 65534, 65534) != 0) {
                 GTEST_SKIP() << "chown needs root";
             }
         }},
    };
    for (const Case& c : cases) {
        // The last case's file goes first: a link cannot be made where a file stands, and a later
        // write would pass through the link to its target.
        std::filesystem::remove(dir.file("vrex.state"));
        c.make();
        if (IsSkipped()) {
            return;
        }
        const RunResult r = update();
        EXPECT_EQ(r.exitCode, 4) << c.what << ": " << r.errors;
        EXPECT_NE(r.errors.find("vrex.state"), std::string::npos) << r.errors;
        EXPECT_TRUE(requests().empty()) << c.what;
    }
    std::filesystem::remove(dir.file("vrex.state"));
    writeFile(dir.file("vrex.state"), planted, 0644);
    // Exit 0, not 8: a fatal pause recorded under config=x does not bind the present
    // configuration, so the file is read and the update still goes out.
    EXPECT_EQ(update().exitCode, 0) << "our own file, readable by others, is read";
    EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos) << state();
}

// TLS clients commonly write session secrets to the file SSLKEYLOGFILE names, with which recorded
// traffic can be decrypted. The run has to succeed and leave no such file.
TEST_F(UpdaterTest, TheTlsKeysOfARunAreNeverLogged)
{
    const RunResult r = update("home.example.org", {"SSLKEYLOGFILE=" + dir.file("keys")});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_FALSE(exists(dir.file("keys"))) << "the keys of the password's request were written";
}

// Three kinds of damage: an unknown value of pause, words that are no key=value pairs, and an
// unfinished line whose number has 5000 digits and fits no integer type. None may be taken for an
// empty state, which would let a paused host be asked again.
TEST_F(UpdaterTest, ADamagedStateFileIsAClearRefusal)
{
    for (const std::string& damaged :
         {std::string("home.example.org pause=maybe\n"), std::string("not a host name at all\n"),
          std::string("x.org updated=") + std::string(5000, '9')}) {
        writeFile(dir.file("vrex.state"), damaged, 0600);
        const RunResult r = update();
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_NE(r.errors.find("vrex.state is damaged"), std::string::npos) << r.errors;
    }
    EXPECT_TRUE(requests().empty());
}

// Two servers, two reasons to refuse. The fixture's server has a certificate that no cafile line
// vouches for here; the second one's is trusted but made out to other.example, while the URL names
// 127.0.0.1.
TEST_F(UpdaterTest, CertificatesAreAlwaysVerifiedWithTheHostName)
{
    writeFile(dir.file("vrex.conf"),
              "user = u\npassword = p\nusers = " + me + "\nserver = " + url("/nic/update") +
                  "\naddress = local\n",
              0600);
    RunResult r = update();
    EXPECT_EQ(r.exitCode, 11);
    EXPECT_NE(r.errors.find("could not be reached"), std::string::npos) << r.errors;

    // A certificate that is trusted but made for another name.
    TempDir other;
    ASSERT_EQ(
        runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", other.file("key.pem"),
                    "-out", other.file("cert.pem"), "-days", "2", "-subj", "/CN=other.example",
                    "-addext", "subjectAltName=DNS:other.example"},
                   other.path())
            .exitCode,
        0);
    // Takes its replies from the same file as the fixture's server, so a run that got through
    // would be told "good" and end with 0.
    Child server(net.wrap({VREX_TEST_HTTPS_SERVER, other.file("cert.pem"), other.file("key.pem"),
                           other.file("port"), other.file("requests"), dir.file("response")}),
                 {}, other.path());
    ASSERT_TRUE(waitForFile(other.file("port")));
    writeFile(dir.file("vrex.conf"),
              "user = u\npassword = p\nusers = " + me + "\nserver = https://127.0.0.1:" +
                  readFile(other.file("port")).substr(0, readFile(other.file("port")).find('\n')) +
                  "/nic/update\naddress = local\ncafile = " + other.file("cert.pem") + "\n",
              0600);
    r = update();
    EXPECT_EQ(r.exitCode, 11) << r.errors;
    EXPECT_NE(r.errors.find("could not be reached"), std::string::npos) << r.errors;
    EXPECT_TRUE(requests().empty()) << "nothing was sent over an unverified connection";
    EXPECT_FALSE(exists(other.file("requests"))) << "nor to a server of another name";
}

// The server can be trusted only through the system's certificates here, since cafile names an
// unrelated one. If cafile replaced the system's set, the connection would fail.
TEST_F(UpdaterTest, CafileAddsToTheSystemsCertificatesAndReplacesNone)
{
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/unshare")) {
        GTEST_SKIP() << "a private /etc/ssl/certs needs root and unshare";
    }
    // The system trusts the test server's certificate; cafile names an unrelated one.
    TempDir system;
    // OpenSSL finds a certificate in a directory by the hash of its subject, in a file named by
    // eight hex digits and ".0"; substr(0, 8) takes those digits without the newline printed after
    // them.
    const RunResult hash = runProgram(
        {"/usr/bin/openssl", "x509", "-hash", "-noout", "-in", certificates->file("cert.pem")},
        system.path());
    ASSERT_EQ(hash.exitCode, 0);
    writeFile(system.file(hash.output.substr(0, 8) + ".0"),
              readFile(certificates->file("cert.pem")));
    TempDir other;
    ASSERT_EQ(
        runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", other.file("key.pem"),
                    "-out", other.file("cert.pem"), "-days", "2", "-subj", "/CN=Other CA"},
                   other.path())
            .exitCode,
        0);
    writeFile(dir.file("vrex.conf"),
              "user = u\npassword = p\nusers = " + me + "\nserver = " + url("/nic/update") +
                  "\naddress = local\ncafile = " + other.file("cert.pem") + "\n",
              0600);
    // unshare -m gives the command a mount namespace of its own, so the bind mount over
    // /etc/ssl/certs is seen by this run alone. The "sh" after the script fills $0, which leaves
    // the updater and its arguments for "$@".
    const RunResult r =
        runProgram(net.wrap({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                             "mount --bind " + system.path() + " /etc/ssl/certs && exec \"$@\"",
                             "sh", UpdaterPath, "--host", "home.example.org"}),
                   dir.path(), {"DBUS_SESSION_BUS_ADDRESS="});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(updates().size(), 1u);
}

// The target is the test server itself, which would record a second request if the redirect were
// followed; a foreign host could only show a failure.
TEST_F(UpdaterTest, ARedirectIsNotFollowedEvenToTheSameServer)
{
    writeConfig("address = local\n");
    respond(httpResponse(302, "", "Location: " + url("/nic/update?again=1") + "\r\n"));
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, 11) << r.errors;
    EXPECT_EQ(updates().size(), 1u);
    // Now the detour starts at the checkip service and points to the update URL: following it
    // would raise updates() from 1 to 2.
    respondAt("/checkip", httpResponse(301, "", "Location: " + url("/nic/update") + "\r\n"));
    // The edit also ends the back-off from the first run, so this one does get as far as the
    // checkip service.
    writeConfig("address = server\n");
    EXPECT_EQ(update().exitCode, 11);
    EXPECT_EQ(updates().size(), 1u) << "nor from the checkip service";
}

// Two rounds: first both checkip services keep silent, then the update URL does. Each run must end
// with 11 in under 4.5 seconds, the attempt to tell the desktop included.
TEST_F(UpdaterTest, AServiceThatNeverAnswersEndsTheRunWithinItsBudget)
{
    // The failure is told on a desktop whose notification service does not answer either.
    NotificationBus bus;
    ASSERT_TRUE(bus.ready);
    bus.freeze();
    const std::string checkip6 = "checkip6 = https://[::1]:" + std::to_string(port) + "/checkip6\n";
    for (const std::vector<std::string>& silent :
         {std::vector<std::string>{"/checkip", "/checkip6"},
          std::vector<std::string>{"/nic/update"}}) {
        std::filesystem::remove(dir.file("routes"));
        respondAt("/checkip6", httpResponse(200, "2001:db8:ffff::7\n"));
        respondAt("/checkip", httpResponse(200, "203.0.113.7\n"));
        // Comes after the good answers, so that a path listed as silent ends up silent while the
        // others still answer.
        for (const std::string& path : silent) {
            respondAt(path, "-silent");
        }
        std::filesystem::remove(dir.file("vrex.state"));
        writeConfig("ipv6 = on\n" + checkip6);
        const auto started = std::chrono::steady_clock::now();
        const RunResult r =
            update("home.example.org", {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(r.exitCode, 11) << silent[0] << ": " << r.errors;
        // A desktop takes a window that does not answer for 5 seconds for hung.
        EXPECT_LT(took, std::chrono::milliseconds(4500)) << silent[0];
    }
}

TEST_F(UpdaterTest, AResolverThatNeverAnswersHoldsNoRunBeyondItsBudget)
{
    if (!net.isolated()) {
        GTEST_SKIP() << "a network namespace of the test's own needs root and ip(8)";
    }
    // The system's default timeouts (5 seconds, twice) and a resolver that swallows every query:
    // the service's name cannot be looked up, and the lookup is not waited for.
    net.useResolvConf("nameserver 127.0.0.1\n");
    TempDir responder;
    // A resolver is asked on port 53 unless told otherwise, which is why the responder is put
    // there. In its silent mode it records queries and leaves them unanswered.
    Child silent(net.wrap({VREX_TEST_DNS_RESPONDER, responder.file("port"),
                           responder.file("queries"), "silent", "test-key", base64("secret")}),
                 {"DNS_RESPONDER_PORT=53"}, responder.path());
    ASSERT_TRUE(waitForFile(responder.file("port")));
    writeConfig("address = local\n");
    // Only the server line changes, from an address to a name that has to be looked up. "." does
    // not match a newline in this regex, so the match ends with that line.
    writeFile(dir.file("vrex.conf"),
              std::regex_replace(readFile(dir.file("vrex.conf")), std::regex("server = .*\n"),
                                 "server = https://dyn.example.test:" + std::to_string(port) +
                                     "/nic/update\n"),
              0600);
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = update();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.exitCode, 11) << r.errors;
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    // Guards against a pass for the wrong reason: with no query recorded, the run would have
    // failed before the lookup this test is about.
    EXPECT_NE(readFile(responder.file("queries")), "") << "the name was asked for";
}

// One process serves several hosts in the order of the hosts line, and each keeps its own outcome.
// Host a gets the general reply, host b a refusal set for its query.
TEST_F(UpdaterTest, AllHostsOfTheConfigurationAreRegisteredEachOnItsOwn)
{
    writeConfig("hosts = a.example.org, b.example.org\n");
    respondAt("/nic/update?hostname=b.example.org", httpResponse(200, "nohost"));
    const auto all = [&] { return runProgram(net.wrap({UpdaterPath, "--all"}), dir.path()); };
    RunResult r = all();
    EXPECT_EQ(r.exitCode, 9) << "the most serious outcome: " << r.errors;
    ASSERT_EQ(updates().size(), 2u);
    EXPECT_NE(updates()[0].line.find("hostname=a.example.org"), std::string::npos);
    EXPECT_NE(updates()[1].line.find("hostname=b.example.org"), std::string::npos);
    EXPECT_NE(r.errors.find("vrex.exe: a.example.org: "), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("vrex.exe: b.example.org: The DNS service does not know"),
              std::string::npos)
        << r.errors;
    EXPECT_NE(state().find("a.example.org address=203.0.113.7"), std::string::npos) << state();
    EXPECT_NE(state().find("b.example.org updated=0 pause=fatal"), std::string::npos) << state();

    // The paused host does not stop the other, and is not asked again.
    respondAt("/nic/update?hostname=a.example.org", httpResponse(200, "good 203.0.113.8"));
    respondAt("/checkip", httpResponse(200, "203.0.113.8\n"));
    r = all();
    // Host a is updated and b is skipped in its pause: the skip's 8 outweighs the success's 0.
    EXPECT_EQ(r.exitCode, 8) << r.errors;
    ASSERT_EQ(updates().size(), 3u);
    EXPECT_NE(updates()[2].line.find("hostname=a.example.org&myip=203.0.113.8"), std::string::npos);
    const RunResult status = runProgram({UpdaterPath, "--status"}, dir.path());
    EXPECT_NE(status.output.find("a.example.org\n"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("b.example.org\n"), std::string::npos) << status.output;
    EXPECT_EQ(status.exitCode, 14) << "the worst host's";

    writeConfig();
    EXPECT_EQ(all().exitCode, 7) << "no hosts named";
}

// The state file follows the configuration, not the working directory: etc/home.conf has its state
// in etc/home.state. STATE_DIRECTORY moves it elsewhere under the same name.
TEST_F(UpdaterTest, AnotherConfigurationKeepsItsStateBesideIt)
{
    // Made in a directory of its own, which is made for it.
    TempDir made;
    const RunResult first =
        runProgram({UpdaterPath, "--config", made.file("etc/vrex/home.conf"), "--makeconf"},
                   made.path(), {}, "u\np\nroot\n");
    EXPECT_EQ(first.exitCode, 0) << first.errors;
    EXPECT_EQ(modeOf(made.file("etc/vrex/home.conf")), 0600u);

    std::filesystem::create_directory(dir.file("etc"));
    std::filesystem::rename(dir.file("vrex.conf"), dir.file("etc/home.conf"));
    TempDir elsewhere;
    const RunResult r = runProgram(net.wrap({UpdaterPath, "--config", dir.file("etc/home.conf"),
                                             "--host", "home.example.org"}),
                                   elsewhere.path());
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_NE(readFile(dir.file("etc/home.state")).find("home.example.org address=203.0.113.7"),
              std::string::npos);
    EXPECT_FALSE(exists(elsewhere.file("vrex.state")));
    const RunResult status = runProgram(
        {UpdaterPath, "--config", dir.file("etc/home.conf"), "--status"}, elsewhere.path());
    EXPECT_NE(status.output.find("home.example.org"), std::string::npos) << status.output;
    // A system service's state lies in its state directory.
    TempDir state;
    const RunResult service =
        runProgram(net.wrap({"/usr/bin/env", "STATE_DIRECTORY=" + state.path(), UpdaterPath,
                             "--config", dir.file("etc/home.conf"), "--host", "other.example.org"}),
                   elsewhere.path());
    EXPECT_EQ(service.exitCode, 0) << service.errors;
    EXPECT_TRUE(exists(state.file("home.state")));
}

TEST_F(UpdaterTest, TheSystemServiceRunsAsSystemdRunsIt)
{
    // As vrex@home.service runs it: a user of its own, the configuration as a credential (mode
    // 0400, the service user's), the state in its state directory.
    if (::geteuid() != 0 || !exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "running the updater as another user needs root and setpriv";
    }
    writeConfig("hosts = home.example.org\n");
    // The run is made as user 65534, known as nobody, so the users line has to list that name
    // instead of the account the tests run under.
    std::string conf = readFile(dir.file("vrex.conf"));
    conf = std::regex_replace(conf, std::regex("users = .*\n"), "users = nobody\n");
    std::filesystem::create_directory(dir.file("credentials"));
    std::filesystem::create_directory(dir.file("state"));
    writeFile(dir.file("credentials/home.conf"), conf, 0400);
    // Mode 0400 lets only the owner read the configuration, so it is handed to the service user,
    // together with the directories on its path and the one for the state.
    for (const std::string& path : {dir.path(), dir.file("credentials"),
                                    dir.file("credentials/home.conf"), dir.file("state")}) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
    }
    ::chmod(dir.file("state").c_str(), 0700);
    ::chmod(certificates->path().c_str(), 0755);
    ::chmod(certificates->file("cert.pem").c_str(), 0644);
    // setpriv changes user and group and then replaces itself by env, which sets the two
    // directories systemd would announce and starts the updater. The working directory "/" is not
    // the service user's to write to, so the state must go to STATE_DIRECTORY.
    const RunResult r =
        runProgram(net.wrap({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             "/usr/bin/env", "STATE_DIRECTORY=" + dir.file("state"),
                             "CREDENTIALS_DIRECTORY=" + dir.file("credentials"), UpdaterPath,
                             "--config", dir.file("credentials/home.conf"), "--all"}),
                   "/");
    ::chown(dir.path().c_str(), 0, 0);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_NE(readFile(dir.file("state/home.state")).find("home.example.org address=203.0.113.7"),
              std::string::npos);
    EXPECT_EQ(modeOf(dir.file("state/home.state")), 0600u);
}

TEST_F(UpdaterTest, ARunHeldUpByAnotherGivesUpWithinItsBudget)
{
    // flock() locks belong to the open file, so the updater, which opens vrex.conf anew, meets
    // this lock as it would another process's. O_CLOEXEC keeps the descriptor itself from the
    // child.
    const UniqueFd held(::open(dir.file("vrex.conf").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0); // another run, stuck
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = update();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.exitCode, 11) << r.errors;
    EXPECT_NE(r.errors.find("another run of the updater holds"), std::string::npos) << r.errors;
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    EXPECT_TRUE(updates().empty());
}

// The update reaches the service, but its result cannot be kept. A success then becomes 11, since
// the next run knows nothing of it, while a refusal stays 9 and only gains the second message.
TEST_F(UpdaterTest, AStateThatCannotBeWrittenIsPartOfHowTheRunEnds)
{
    if (!net.isolated() || !exists("/usr/bin/unshare")) {
        GTEST_SKIP() << "a read-only directory for root needs a mount namespace of the test's own";
    }
    // The data directory read-only, as a full or failing disk leaves it.
    const auto run = [&] {
        // The directory is bound onto itself to become a mount that can be set read-only, which
        // stops root as well. The shell still stands in the directory beneath the new mount, so cd
        // "$PWD" steps into it; $0 is the updater's path.
        return runProgram(
            net.wrap(
                {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                 "mount --bind . . && mount -o remount,bind,ro . && cd \"$PWD\" && exec \"$0\" "
                 "--host "
                 "home.example.org",
                 UpdaterPath}),
            dir.path(), {"DBUS_SESSION_BUS_ADDRESS="});
    };
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 11) << r.errors;
    EXPECT_NE(r.errors.find("the update of home.example.org went through, but vrex.state cannot "
                            "be written (Read-only file system)"),
              std::string::npos)
        << r.errors;
    // No state was written, so the host is asked again though its address has not changed, and
    // this time it gets a refusal.
    respond(httpResponse(200, "badauth"));
    r = run();
    EXPECT_EQ(r.exitCode, 9) << r.errors;
    EXPECT_NE(r.errors.find("cannot be written"), std::string::npos) << r.errors;
}

// The two address families are looked up apart. The IPv6 service keeps silent, and the update must
// still go out in the same run, without a myipv6 parameter and with exit 0.
TEST_F(UpdaterTest, ACheckip6ServiceThatNeverAnswersCostsTheAAAARecordOnly)
{
    respondAt("/checkip6", "-silent");
    writeConfig("ipv6 = on\ncheckip6 = https://[::1]:" + std::to_string(port) + "/checkip6\n");
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0].line,
              "GET /nic/update?hostname=home.example.org&myip=203.0.113.7 HTTP/1.1");
    EXPECT_NE(state().find("address=203.0.113.7"), std::string::npos) << state();
}

TEST_F(UpdaterTest, ACheckIpAnswerThatIsNoSuccessNamesNoAddress)
{
    // A redirect's page or an error page may show an address: it is not the machine's.
    for (const int status : {302, 404, 500}) {
        // The body is a well-formed public address, so only the status can disqualify it; a reader
        // that looked at the text alone would register 203.0.113.9.
        respondAt("/checkip",
                  httpResponse(status, "203.0.113.9\n",
                               status == 302 ? "Location: https://x.example/\r\n" : ""));
        std::filesystem::remove(dir.file("vrex.state"));
        const RunResult r = update();
        EXPECT_EQ(r.exitCode, 11) << status << ": " << r.errors;
        EXPECT_TRUE(updates().empty()) << status;
    }
}

TEST_F(UpdaterTest, ARunThatHoldsThePasswordCannotBeReadByOtherProcessesOfItsUser)
{
    // A process that is not dumpable has its /proc files owned by root, out of reach of its own
    // user's other programs (a debugger, or malware that reads its memory). That shows only for a
    // user other than root: the run is made as nobody.
    if (::geteuid() != 0 || !exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "running the updater as another user needs root and setpriv";
    }
    // The silent service keeps the run alive, with vrex.conf already read, for as long as the test
    // looks at it.
    respondAt("/checkip", "-silent");
    writeConfig("address = server\n");
    for (const std::string& path : {dir.path(), dir.file("vrex.conf"), certificates->path(),
                                    certificates->file("cert.pem")}) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
    }
    ::chmod(certificates->file("cert.pem").c_str(), 0644);
    Child run(net.wrap({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                        UpdaterPath, "--host", "home.example.org"}),
              {"DBUS_SESSION_BUS_ADDRESS="}, dir.path());
    // Once the request is on record the run has passed its start-up, by which time the protection
    // must have been set.
    const bool underWay = waitForText(dir.file("requests"), "GET /checkip");
    struct stat status {};
    // Read while the process lives, since its /proc entry goes with it.
    const int statted = ::stat(("/proc/" + std::to_string(run.pid()) + "/status").c_str(), &status);
    run.signal(SIGTERM);
    run.wait();
    ::chown(certificates->path().c_str(), 0, 0);
    ::chown(certificates->file("cert.pem").c_str(), 0, 0);
    // The checks wait until the run is ended and the certificate is root's again, because ASSERT
    // returns at once and would leave both undone.
    ASSERT_TRUE(underWay) << "the run as nobody is under way";
    ASSERT_EQ(statted, 0);
    EXPECT_EQ(status.st_uid, 0u) << "the run's /proc files belong to its user: it is dumpable";
}

TEST_F(UpdaterTest, ARunThatHoldsThePasswordLeavesNoCoreDump)
{
    // A checkip service that never answers keeps the run going while it is looked at.
    respondAt("/checkip", "-silent");
    writeConfig("address = server\n");
    Child run(net.wrap({UpdaterPath, "--host", "home.example.org"}), {"DBUS_SESSION_BUS_ADDRESS="},
              dir.path());
    ASSERT_TRUE(waitForText(dir.file("requests"), "GET /checkip")) << "the run is under way";
    const std::string limits = readFile("/proc/" + std::to_string(run.pid()) + "/limits");
    const std::size_t core = limits.find("Max core file size");
    ASSERT_NE(core, std::string::npos) << limits;
    // The label "Max core file size" has 18 characters, so what follows it is blanks, the soft
    // limit and the hard limit, which >> picks up as words. They are words and not always numbers:
    // "unlimited" is possible too.
    std::istringstream fields(limits.substr(core + 18));
    std::string soft;
    std::string hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, "0");
    EXPECT_EQ(hard, "0");
    run.signal(SIGTERM);
    run.wait();
}

// Without an address there is nothing to send, and the DNS service has failed in nothing, so the
// host gets no back-off. That is also why the loop need not delete vrex.state: each reply is met
// by a run that asks again.
TEST_F(UpdaterTest, ACheckIpFailureSendsNoUpdateAndStartsNoPause)
{
    writeConfig("address = server\n");
    for (const std::string& reply : {httpResponse(500, "203.0.113.7"),
                                     httpResponse(200, "no address here"), std::string("junk")}) {
        respondAt("/checkip", reply);
        const RunResult r = update();
        EXPECT_EQ(r.exitCode, 11) << r.errors;
        EXPECT_NE(r.errors.find("the checkip service " + url("/checkip")), std::string::npos)
            << r.errors;
        EXPECT_EQ(updates().size(), 0u);
        EXPECT_EQ(state().find("pause=backoff"), std::string::npos) << state();
    }
}

// Four runs share one bus before its record is read: a success, an unchanged run, a refusal and a
// run skipped in the pause. They must leave one notice of the new address and one of the refusal.
TEST_F(UpdaterTest, FailuresPausesAndNewAddressesAreShownOnTheDesktop)
{
    NotificationBus bus;
    ASSERT_TRUE(bus.ready);
    const std::vector<std::string> session = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    const RunResult first = update("home.example.org", session);
    ASSERT_EQ(first.exitCode, 0) << first.errors;
    EXPECT_EQ(first.errors, "") << "news of a success is not an error";
    ASSERT_EQ(update("home.example.org", session).exitCode, 0);
    respond(httpResponse(200, "badauth"));
    EXPECT_EQ(update("other.example.org", session).exitCode, 9);
    EXPECT_EQ(update("other.example.org", session).exitCode, 8);
    const std::string shown = bus.shown();
    EXPECT_NE(shown.find("body home.example.org now points to 203.0.113.7\n"), std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("now points to", shown.find("now points to") + 1), std::string::npos)
        << "once: the unchanged run tells nothing";
    EXPECT_NE(shown.find("summary Dynamic DNS: other.example.org"), std::string::npos) << shown;
    const std::string refusal =
        "body The DNS service refused the user name or password; updates of "
        "other.example.org are paused until the configuration changes.";
    EXPECT_NE(shown.find(refusal), std::string::npos) << shown;
    EXPECT_EQ(shown.find(refusal, shown.find(refusal) + 1), std::string::npos)
        << "the run skipped in the pause tells nothing new";
    EXPECT_EQ(shown.find(Password), std::string::npos);

    EXPECT_EQ(update("", session).exitCode, 7);
    EXPECT_NE(bus.shown().find("no host name is set: choose Configuration in VREX Frontend"),
              std::string::npos);
}

TEST_F(UpdaterTest, AServicesWordsAreShownAsTextWhereTheDesktopReadsMarkup)
{
    // A notification service that reads markup would make bold text, a link or a picture of a
    // service's words: there they are escaped, elsewhere sent as they are.
    writeConfig("address = local\n");
    // Pairs what the notification service says it can do with the form in which the words must
    // arrive: with body-markup "<" becomes "&lt;" and "&" becomes "&amp;", without it they pass
    // unchanged.
    for (const auto& [capabilities, expected] : {
             std::pair<std::string, std::string>{"body,body-markup",
                                                 "(\"&lt;b&gt;sign&amp;in&lt;/b&gt;\")"},
             {"body", "(\"<b>sign&in</b>\")"},
         }) {
        NotificationBus bus(capabilities);
        ASSERT_TRUE(bus.ready);
        std::filesystem::remove(dir.file("vrex.state"));
        respond(httpResponse(200, "<b>sign&in</b>"));
        const RunResult r =
            update("home.example.org", {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
        EXPECT_EQ(r.exitCode, 11) << r.errors;
        EXPECT_NE(r.errors.find("(\"<b>sign&in</b>\")"), std::string::npos) << r.errors;
        EXPECT_NE(bus.shown().find(expected), std::string::npos)
            << capabilities << ": " << bus.shown();
    }
}

TEST_F(UpdaterTest, TheFirstSuccessAfterAPauseOrABackOffIsTold)
{
    writeConfig("address = local\n");
    NotificationBus bus;
    ASSERT_TRUE(bus.ready);
    const std::vector<std::string> env{"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    // One reply that starts a pause and one that starts a back-off; both must be followed by the
    // same news of recovery.
    for (const std::string& failure : {httpResponse(200, "911"), httpResponse(500, "")}) {
        std::filesystem::remove(dir.file("vrex.state"));
        respond(failure);
        EXPECT_NE(update("home.example.org", env).exitCode, 0);
        // The user mends the cause and edits vrex.conf, which ends the pause.
        writeConfig("address = local\n# mended\n");
        respond(httpResponse(200, "good"));
        EXPECT_EQ(update("home.example.org", env).exitCode, 0);
        const std::string shown = bus.shown();
        const std::size_t told = shown.rfind("body ");
        ASSERT_NE(told, std::string::npos) << shown;
        // 54 is the length of the expected text; comparing that much leaves open what follows
        // "points".
        EXPECT_EQ(shown.substr(told, 54), "body updates of home.example.org work again: it points")
            << shown;
        // The next success is no news.
        writeConfig("address = local\n");
        // The edit makes the run send a request although nothing changed, so silence here comes
        // from having no news and not from having had no contact.
        const std::size_t before = bus.shown().size();
        EXPECT_EQ(update("home.example.org", env).exitCode, 0);
        EXPECT_EQ(bus.shown().size(), before) << bus.shown();
    }
}

TEST_F(UpdaterTest, AServicesWordsThatAreNoTextAreShownAsText)
{
    // A character that reverses the text after it, a control character, markup: each is shown
    // as text. (Words that are no UTF-8 cannot come this way: JSON that holds them is refused
    // whole; the reading of such bytes is tested on its own.)
    writeConfig("address = local\nprovider = cloudflare\n");
    for (const char* capabilities : {"body", "-fail"}) {
        NotificationBus bus(capabilities);
        ASSERT_TRUE(bus.ready);
        std::filesystem::remove(dir.file("vrex.state"));
        respond(httpResponse(403, "{\"success\":false,\"errors\":[{\"code\":9999,\"message\":"
                                  "\"Bad \\u0007word \\u202eexe.txt <b>x</b>\"}]}"));
        const RunResult r =
            update("home.example.org", {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
        EXPECT_EQ(r.exitCode, 9) << r.errors;
        const std::string shown = bus.shown();
        const std::string replaced = "Bad  word exe.txt";
        EXPECT_NE(shown.find(replaced), std::string::npos) << capabilities << ": " << shown;
        EXPECT_NE(r.errors.find(replaced), std::string::npos) << r.errors;
        // A service that does not say what it reads gets the words escaped, as if it read markup.
        EXPECT_NE(shown.find(std::string(capabilities) == "-fail" ? "&lt;b&gt;x" : "<b>x"),
                  std::string::npos)
            << capabilities << ": " << shown;
    }
}

TEST_F(UpdaterTest, ANotificationServiceThatNeverAnswersIsNotWaitedFor)
{
    writeConfig("address = local\n");
    // The service stops, or the whole bus: then not even the connection is taken.
    for (const bool wholeBus : {true, false}) {
        NotificationBus bus;
        ASSERT_TRUE(bus.ready);
        wholeBus ? bus.freezeBus() : bus.freeze();
        respond(httpResponse(200, "badauth"));
        // The first round left a fatal pause, under which the second would send nothing and have
        // nothing to tell.
        std::filesystem::remove(dir.file("vrex.state"));
        const auto started = std::chrono::steady_clock::now();
        const RunResult r =
            update("home.example.org", {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(r.exitCode, 9) << r.errors;
        // Each call on the bus would wait 25 seconds by default, sd-bus waits 90 for a bus to
        // authenticate, and what is left of the run is more than 4; all of it together waits 1.
        EXPECT_LT(took, std::chrono::milliseconds(2500)) << (wholeBus ? "bus" : "service");
        if (wholeBus) {
            continue;
        }
        // A service that did not say within that time what it reads is not sent the words,
        // which it might read as markup: once it answers again, it shows only what comes after.
        bus.thaw();
        ASSERT_EQ(
            update("other.example.org", {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()}).exitCode, 9);
        const std::string shown = bus.shown();
        EXPECT_NE(shown.find("summary Dynamic DNS: other.example.org"), std::string::npos) << shown;
        // The words held back must be gone for good and not come out late from a queue.
        EXPECT_EQ(shown.find("home.example.org"), std::string::npos) << shown;
    }
}

TEST_F(UpdaterTest, EachRunWritesOneLineToTheSystemLog)
{
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/unshare")) {
        GTEST_SKIP() << "a private /dev/log needs root and unshare";
    }
    // The updater runs with a /dev of its own whose "log" is a socket of this test.
    const int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socketPath = dir.file("log");
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(log, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::mkdir(dir.file("dev").c_str(), 0755);
    const std::string d = dir.file("dev");
    // Builds a small /dev: a tmpfs with four devices bound in and a link "log" to the test's
    // socket. It is bound over the real /dev last, since /dev/$n has to mean the real devices
    // while they are bound in.
    const std::string script =
        "mount -t tmpfs tmpfs " + d + " && for n in null zero urandom random; do touch " + d +
        "/$n && mount --bind /dev/$n " + d + "/$n; done && ln -s " + socketPath + " " + d +
        "/log && mount --bind " + d + " /dev && exec \"$@\"";
    const auto run = [&](const std::string& host) {
        return runProgram(net.wrap({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh",
                                    UpdaterPath, "--host", host}),
                          dir.path(), {"DBUS_SESSION_BUS_ADDRESS="});
    };
    writeConfig("address = local\n");
    ASSERT_EQ(run("home.example.org").exitCode, 0);
    respond(httpResponse(200, "badauth"));
    ASSERT_EQ(run("other.example.org").exitCode, 9);
    std::vector<std::string> lines;
    char buffer[2048];
    // Both runs have ended, so their datagrams are queued already. MSG_DONTWAIT makes recv() fail
    // instead of block once the queue is empty, which ends the loop.
    for (ssize_t n; (n = ::recv(log, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
        lines.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    ::close(log);
    ASSERT_EQ(lines.size(), 2u);
    // The number is facility times 8 plus severity: user is 1 and info is 6, so 14; warning is 4,
    // so the refused run has 12.
    EXPECT_EQ(lines[0].rfind("<14>", 0), 0u) << "user.info: " << lines[0];
    EXPECT_NE(lines[0].find(" vrex.exe["), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("home.example.org: home.example.org now points to 203.0.113.7"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("<12>", 0), 0u) << "user.warning: " << lines[1];
    EXPECT_NE(lines[1].find("other.example.org: The DNS service refused"), std::string::npos);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(Password), std::string::npos);
    }
}

// Behind a router: the machine's own address is 10.9.8.7, the checkip service says the public one.
class BehindARouter : public UpdaterTest {
protected:
    // A skip in SetUp() keeps the test body from running at all, so the tests below may rely on
    // the private network.
    void SetUp() override
    {
        if (!net.isolated()) {
            GTEST_SKIP() << "a network namespace of the test's own needs root and ip(8)";
        }
    }
};

// For each answer of a checkip service, either the one address in it is registered or the run ends
// with 11 and sends no update.
TEST_F(BehindARouter, OnlyOnePublicAddressOfItsFamilyFromCheckIpIsRegistered)
{
    struct Case {
        int family;
        std::string page;
        std::string registered; ///< empty: a checkip failure, no update
    };
    const Case cases[] = {
        {4, "203.0.113.7\n", "203.0.113.7"},
        {4, "Current IP Address: 198.51.100.23 (198.51.100.23)", "198.51.100.23"},
        {4, "10.0.0.1", ""},
        {4, "127.0.0.1", ""},
        {4, "224.0.0.1", ""},
        {4, "0.0.0.0", ""},
        {4, "255.255.255.255", ""},
        {4, "100.64.0.1", ""},
        {4, "192.168.1.1", ""},
        {4, "010.001.002.003", ""},
        {4, "Blocked for 10.1.2.3 by proxy 203.0.113.9", ""},
        {6, "2001:db8:ffff::7\n", "2001:db8:ffff::7"},
        {6, "::1", ""},
        {6, "fe80::1", ""},
        {6, "ff02::1", ""},
        {6, "::", ""},
        {6, "fd00::5", ""},
        {6, "::ffff:10.0.0.1", ""},
        {6, "2001:db8::1 or 2001:db8::2", ""},
    };
    const std::string checkip6 = "checkip6 = https://[::1]:" + std::to_string(port) + "/checkip6\n";
    for (const Case& c : cases) {
        std::filesystem::remove(dir.file("vrex.state"));
        std::filesystem::remove(dir.file("requests"));
        // "ipv6 = only" leaves the IPv4 lookup out, so that the answer from /checkip6 decides
        // alone.
        writeConfig(c.family == 6 ? "ipv6 = only\n" + checkip6 : "");
        respondAt(c.family == 6 ? "/checkip6" : "/checkip", httpResponse(200, c.page));
        const RunResult r = update();
        if (c.registered.empty()) {
            EXPECT_EQ(r.exitCode, 11) << c.page << ": " << r.errors;
            EXPECT_NE(r.errors.find("the checkip service"), std::string::npos) << r.errors;
            EXPECT_TRUE(updates().empty()) << c.page;
            EXPECT_EQ(state().find("pause=backoff"), std::string::npos) << c.page;
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << c.page << ": " << r.errors;
        ASSERT_EQ(updates().size(), 1u) << c.page;
        EXPECT_NE(updates()[0].line.find(c.registered), std::string::npos) << updates()[0].line;
    }
}

TEST_F(BehindARouter, ACheckIpUrlIsShownWithoutItsQueryOrUserInfo)
{
    writeConfig();
    // The same marker serves as password in the user info and as the key in the query, so one
    // search of the error text covers both.
    const std::string secret = "sEcReT-TokEn";
    writeFile(dir.file("vrex.conf"),
              std::regex_replace(readFile(dir.file("vrex.conf")), std::regex("checkip = .*"),
                                 "checkip = https://user:" + secret + "@127.0.0.1:" +
                                     std::to_string(port) + "/checkip?key=" + secret),
              0600);
    respondAt("/checkip", httpResponse(500, ""));
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, 11) << r.errors;
    EXPECT_NE(r.errors.find("the checkip service " + url("/checkip") + " answered with HTTP"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(r.errors.find(secret), std::string::npos) << r.errors;
}

// Four runs, two updates: one in the first run and one when the checkip service names a new
// address, while the machine's own address stays the same throughout.
TEST_F(BehindARouter, TheUpdateFollowsThePublicAddressAndOnlyIt)
{
    ASSERT_EQ(update().exitCode, 0);
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0].line,
              "GET /nic/update?hostname=home.example.org&myip=203.0.113.7 HTTP/1.1");
    ASSERT_EQ(checkipRequests(), 1u);
    // The checkip service has to be asked first, as its answer goes into the update's myip; the
    // first line on record proves the order.
    EXPECT_EQ(requests()[0].line, "GET /checkip HTTP/1.1");
    EXPECT_EQ(requests()[0].headers.count("authorization"), 0u) << "no credentials for checkip";

    ASSERT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().size(), 1u) << "the public address is unchanged";
    EXPECT_EQ(checkipRequests(), 2u);

    // The router got a new address; the LAN address stays as it was.
    respondAt("/checkip", httpResponse(200, "Current IP Address: 198.51.100.23\n"));
    respond(httpResponse(200, "good 198.51.100.23"));
    ASSERT_EQ(update().exitCode, 0);
    ASSERT_EQ(updates().size(), 2u);
    EXPECT_EQ(updates()[1].line,
              "GET /nic/update?hostname=home.example.org&myip=198.51.100.23 HTTP/1.1");
    ASSERT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().size(), 2u);
    EXPECT_NE(state().find("address=198.51.100.23"), std::string::npos) << state();
}

// Without myip the service registers the address the request comes from. The updater still asks
// the checkip service, because it could not tell otherwise when a new request is due.
TEST_F(BehindARouter, InServerModeTheServiceTakesTheAddressButCheckIpJudgesTheChange)
{
    writeConfig("address = server\n");
    ASSERT_EQ(update().exitCode, 0);
    ASSERT_EQ(update().exitCode, 0);
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0].line, "GET /nic/update?hostname=home.example.org HTTP/1.1");
    respondAt("/checkip", httpResponse(200, "198.51.100.23"));
    ASSERT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().size(), 2u) << "a new public address behind an unchanged LAN address";
}

TEST_F(BehindARouter, TheLocalModeSendsTheLanAddressWithoutAskingCheckIp)
{
    writeConfig("address = local\n");
    // The reply confirms the private address that was sent. In this mode that is a success,
    // whereas a private address from the checkip service is refused.
    respond(httpResponse(200, "good 10.9.8.7"));
    ASSERT_EQ(update().exitCode, 0);
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0].line,
              "GET /nic/update?hostname=home.example.org&myip=10.9.8.7 HTTP/1.1");
    EXPECT_EQ(checkipRequests(), 0u);
}

TEST_F(BehindARouter, AMachineWithAPublicAddressNeedsNoCheckIp)
{
    // Gives the loopback interface a public address and makes it the source address of the default
    // route, so that the machine's own address is now a public one.
    ASSERT_EQ(runProgram(net.wrap({"/bin/sh", "-c",
                                   "ip addr add 198.51.100.20/32 dev lo && "
                                   "ip route replace default dev lo src 198.51.100.20"}),
                         "/")
                  .exitCode,
              0);
    respond(httpResponse(200, "good 198.51.100.20"));
    ASSERT_EQ(update().exitCode, 0);
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0].line,
              "GET /nic/update?hostname=home.example.org&myip=198.51.100.20 HTTP/1.1");
    EXPECT_EQ(checkipRequests(), 0u);
    // In server mode the address the service sees counts, which a public LAN address need not be.
    writeConfig("address = server\n");
    ASSERT_EQ(update().exitCode, 0);
    EXPECT_EQ(checkipRequests(), 1u);
    EXPECT_EQ(updates().back().line, "GET /nic/update?hostname=home.example.org HTTP/1.1");
}

TEST_F(BehindARouter, IPv6TakesTheStableGlobalAddressOfTheDefaultRoute)
{
    struct Case {
        std::string config;
        std::string line;
        std::string state;
    };
    const std::string checkip6 = "checkip6 = https://[::1]:" + std::to_string(port) + "/checkip6\n";
    // The first two rows take 2001:db8:1::5 from the interface, the third the answer of the
    // checkip6 service. With a suffix, the prefix bits come from this machine and the rest from
    // the setting: ::5:0:0:0:1234 is 0:0:0:5:0:0:0:1234, and with a prefix of 48 bits its first
    // three groups give way to 2001:db8:1, which makes 2001:db8:1:5::1234.
    for (const Case& c : {
             Case{"ipv6 = on\n",
                  "GET /nic/update?hostname=home.example.org&myip=203.0.113.7&myipv6=2001:db8:1::5",
                  "address=203.0.113.7 updated="},
             Case{"ipv6 = only\n", "GET /nic/update?hostname=home.example.org&myipv6=2001:db8:1::5",
                  "address6=2001:db8:1::5 updated6="},
             Case{"ipv6 = only\n" + checkip6,
                  "GET /nic/update?hostname=home.example.org&myipv6=2001:db8:ffff::7",
                  "address6=2001:db8:ffff::7 updated6="},
             // Another device of the LAN: this machine's prefix and the device's suffix.
             Case{"ipv6 = only\nipv6suffix = ::1234\n",
                  "GET /nic/update?hostname=home.example.org&myipv6=2001:db8:1::1234",
                  "address6=2001:db8:1::1234 updated6="},
             Case{"ipv6 = only\nipv6suffix = ::5:0:0:0:1234\nipv6prefixlength = 48\ninterface = "
                  "lo\n",
                  "GET /nic/update?hostname=home.example.org&myipv6=2001:db8:1:5::1234",
                  "address6=2001:db8:1:5::1234 updated6="},
         }) {
        std::filesystem::remove(dir.file("requests"));
        std::filesystem::remove(dir.file("vrex.state"));
        writeConfig(c.config);
        respond(httpResponse(200, "good"));
        const RunResult r = update();
        EXPECT_EQ(r.exitCode, 0) << c.config << r.errors;
        ASSERT_EQ(updates().size(), 1u) << c.config;
        EXPECT_EQ(updates()[0].line, c.line + " HTTP/1.1");
        EXPECT_NE(state().find(c.state), std::string::npos) << state();
        EXPECT_EQ(update().exitCode, 0);
        EXPECT_EQ(updates().size(), 1u) << "unchanged: " << c.config;
    }
    // The IPv6 address changes and the IPv4 one does not: the update carries both again.
    writeConfig("ipv6 = on\n");
    respond(httpResponse(200, "good"));
    ASSERT_EQ(update().exitCode, 0);
    ASSERT_EQ(runProgram(net.wrap({"/bin/sh", "-c",
                                   "ip -6 addr del 2001:db8:1::5/128 dev lo && "
                                   "ip -6 addr add 2001:db8:1::9/128 dev lo"}),
                         "/")
                  .exitCode,
              0);
    ASSERT_EQ(update().exitCode, 0);
    EXPECT_EQ(updates().back().line, "GET /nic/update?hostname=home.example.org&myip=203.0.113.7"
                                     "&myipv6=2001:db8:1::9 HTTP/1.1");
}

TEST(UpdaterProgram, HelpAndVersionGoToStandardOutput)
{
    TempDir dir;
    const RunResult help = runProgram({UpdaterPath, "--help"}, dir.path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("--host NAME"), std::string::npos) << help.output;
    EXPECT_EQ(help.errors, "");
    const RunResult version = runProgram({UpdaterPath, "--version"}, dir.path());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "vrex.exe 1.0.0\n");
    // "--hots" is a misspelt --host: an unknown option must end with 1 and the usage on standard
    // error, not be passed over.
    const RunResult usage = runProgram({UpdaterPath, "--hots", "x"}, dir.path());
    EXPECT_EQ(usage.exitCode, 1);
    EXPECT_NE(usage.errors.find("usage:"), std::string::npos);
}

TEST(MakeConf, TellsOnTheDesktopWhereTheFileIsAndWhatIsLeftToDo)
{
    TempDir dir;
    NotificationBus bus;
    ASSERT_TRUE(bus.ready);
    const RunResult r = runProgram({UpdaterPath, "--makeconf"}, dir.path(),
                                   {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()}, "u\np\nroot\n");
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    const std::string shown = bus.shown();
    EXPECT_NE(shown.find("summary Dynamic DNS: VREX Frontend"), std::string::npos) << shown;
    // canonical() resolves links in the temporary directory's path, because the path the updater
    // shows is the resolved one.
    EXPECT_NE(shown.find("body " + std::filesystem::canonical(dir.path()).string() +
                         "/vrex.conf written. Choose your service there"),
              std::string::npos)
        << shown;
    EXPECT_TRUE(r.errors.empty()) << "no word on the terminal for a success: " << r.errors;
}

TEST(MakeConf, WritesAPrivateConfigurationOfTheDocumentedForm)
{
    TempDir dir;
    // An old file with mode 0644 lies in the way: if its mode were kept, the new password would be
    // readable by all.
    writeFile(dir.file("vrex.conf"), "old, readable by all", 0644);
    // The answers end in CRLF and the password has blanks at both ends: the line end has to go,
    // the blanks have to stay.
    const RunResult r =
        runProgram({UpdaterPath, "--makeconf"}, dir.path(), {},
                   "alice\r\n  pass with \"quotes\" and blanks \r\nroot, alice\r\n");
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(modeOf(dir.file("vrex.conf")), 0600u);
    EXPECT_EQ(filesStartingWith(dir.path(), "vrex.conf.new"), std::vector<std::string>{})
        << "no temporary file is left";
    const std::string text = readFile(dir.file("vrex.conf"));
    EXPECT_NE(text.find("\nuser = alice\n"), std::string::npos);
    // Blanks at the ends and quotes call for the quoted form, in which a quote within is written
    // as \".
    EXPECT_NE(text.find("\npassword = \"  pass with \\\"quotes\\\" and blanks \"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nusers = root, alice\n"), std::string::npos);
    EXPECT_NE(text.find("\nprotocol = dyndns2\n"), std::string::npos);
    EXPECT_NE(text.find("\n# server = https://"), std::string::npos) << "commented out";
    EXPECT_NE(text.find("\naddress = public\n"), std::string::npos);
    EXPECT_NE(text.find("\nipv6 = off\n"), std::string::npos);
    EXPECT_NE(text.find("\n# checkip = https://api.ipify.org/\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n# cafile = "), std::string::npos);

    const RunResult lf =
        runProgram({UpdaterPath, "--makeconf"}, dir.path(), {}, "bob\nsecret\nbob\n");
    EXPECT_EQ(lf.exitCode, 0);
    EXPECT_NE(readFile(dir.file("vrex.conf")).find("\npassword = secret\n"), std::string::npos);
    // The refusal has to come before anything is replaced: the file must still hold the password
    // of the run before.
    const RunResult tooLong = runProgram({UpdaterPath, "--makeconf"}, dir.path(), {},
                                         "bob\n" + std::string(2000, 'p') + "\nbob\n");
    EXPECT_EQ(tooLong.exitCode, 1) << "an answer the file could not hold is refused";
    EXPECT_NE(readFile(dir.file("vrex.conf")).find("\npassword = secret\n"), std::string::npos);
}

// Walks one directory through the report's exit codes: 15 with no host known, 14 with one paused,
// then 5, 3 and 2 for a vrex.conf without a service, open to others, and missing.
TEST_F(UpdaterTest, StatusSaysWhetherAHostIsPausedAndWhetherVrexConfCanBeUsed)
{
    const auto status = [&] { return runProgram({UpdaterPath, "--status"}, dir.path()); };
    EXPECT_EQ(status().exitCode, 15) << "no host yet";
    respond(httpResponse(200, "badauth"));
    ASSERT_EQ(update().exitCode, 9);
    const RunResult paused = status();
    EXPECT_EQ(paused.exitCode, 14) << paused.output;
    EXPECT_NE(paused.output.find("refused by the service (The DNS service refused the user name "
                                 "or password); paused until vrex.conf changes"),
              std::string::npos)
        << paused.output;
    // A run skipped in the pause says what it is about in words, not a code of the updater's.
    const RunResult skipped = update();
    EXPECT_EQ(skipped.exitCode, 8);
    EXPECT_NE(skipped.errors.find("are paused since \"The DNS service refused the user name or "
                                  "password\"; change vrex.conf to try again"),
              std::string::npos)
        << skipped.errors;
    {
        // A run holds vrex.conf: the report answers anyway, it only reads.
        const UniqueFd held(::open(dir.file("vrex.conf").c_str(), O_RDONLY | O_CLOEXEC));
        // A report that took the lock would wait here for one that this very block holds until
        // status() has returned.
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        EXPECT_EQ(status().exitCode, 14);
    }
    writeFile(dir.file("vrex.conf"),
              std::regex_replace(readFile(dir.file("vrex.conf")), std::regex("server = .*\n"), ""),
              0600);
    EXPECT_EQ(status().exitCode, 5) << "no service chosen";
    ::chmod(dir.file("vrex.conf").c_str(), 0644);
    // The server line is still missing, yet the answer is 3 and not 5: the mode is judged before
    // the content.
    EXPECT_EQ(status().exitCode, 3);
    std::filesystem::remove(dir.file("vrex.conf"));
    EXPECT_EQ(status().exitCode, 2);
}

// Edits one file step by step: a setting that has a line is changed there, an empty value comments
// its line out, a setting without a line gets a new one, and a refused command leaves the file
// byte for byte as it was.
TEST(SetConf, ChangesSettingsInPlaceAndKeepsTheRest)
{
    TempDir dir;
    ASSERT_EQ(
        runProgram({UpdaterPath, "--makeconf"}, dir.path(), {}, "u\nold pass\nroot\n").exitCode, 0);
    std::string text = readFile(dir.file("vrex.conf"));
    text += "server = https://example.org/nic/update   # my own\nzone = example.org\n";
    writeFile(dir.file("vrex.conf"), text, 0600);

    const RunResult r =
        runProgram({UpdaterPath, "--set", "provider=duckdns", "user=my user", "zone="}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // With no setting on the command line, --set reads them from standard input, which is the way
    // a password has to take. Both CRLF and LF end a line.
    const RunResult secret = runProgram({UpdaterPath, "--set"}, dir.path(), {},
                                        "password=new #secret\r\nserver=https://x.test/u\n");
    EXPECT_EQ(secret.exitCode, 0) << secret.errors;
    const std::string changed = readFile(dir.file("vrex.conf"));
    EXPECT_EQ(modeOf(dir.file("vrex.conf")), 0600u);
    EXPECT_NE(changed.find("\nuser = my user\n"), std::string::npos) << changed;
    // A "#" would start a comment in a bare value, so this password has to be put in quotes.
    EXPECT_NE(changed.find("\npassword = \"new #secret\"\n"), std::string::npos) << changed;
    EXPECT_NE(changed.find("\nserver = https://x.test/u  # my own\n"), std::string::npos)
        << "the comment of the line is kept: " << changed;
    EXPECT_NE(changed.find("\n# zone =\n"), std::string::npos) << "an empty value: " << changed;
    EXPECT_NE(changed.find("\nprovider = duckdns\n"), std::string::npos) << changed;
    EXPECT_NE(changed.find("\n# provider = duckdns      # DuckDNS\n"), std::string::npos)
        << "the written file's comments stay: " << changed;
    EXPECT_EQ(changed.find("old pass"), std::string::npos);
    EXPECT_EQ(filesStartingWith(dir.path(), "vrex.conf.new"), std::vector<std::string>{});

    // Nothing changes for a setting that cannot be made; a password never comes as an argument,
    // where other users see it.
    for (const auto& [args, input, code] : {
             // A command is taken whole or not at all: provider=noip falls with the password
             // beside it, and user=a with the broken line after it. A newline inside an argument
             // is refused, as it would write a second setting. The rows with 0 hold values that
             // look broken but can be written.
             std::tuple<std::vector<std::string>, std::string, int>{{"bogus=1"}, "", 4},
             {{"provider=noip", "password=visible"}, "", 1},
             {{}, "user=a\nbroken\n", 1},
             {{}, "user=\"unclosed\n", 0},
             {{}, "ttl=1\x01\n", 0},
             {{"verify=maybe"}, "", 4},
             {{"checkip=https://a b/"}, "", 4},
             {{"user=a\nprovider=noip"}, "", 4},
         }) {
        std::vector<std::string> command{UpdaterPath, "--set"};
        command.insert(command.end(), args.begin(), args.end());
        // Read anew in each round, because the rows with code 0 may change the file.
        const std::string before = readFile(dir.file("vrex.conf"));
        const RunResult refused = runProgram(command, dir.path(), {}, input);
        EXPECT_EQ(refused.exitCode, code) << input << refused.errors;
        if (code != 0) {
            EXPECT_EQ(readFile(dir.file("vrex.conf")), before) << input;
        }
    }
    TempDir empty;
    // --set changes a file and does not make one: with no vrex.conf it ends with 2.
    EXPECT_EQ(runProgram({UpdaterPath, "--set", "user=x"}, empty.path()).exitCode, 2);

    // A key without a line gets one of its own, also after a last line without its end.
    writeFile(dir.file("vrex.conf"), "user = u\npassword = \"a\\\\b\\\"c\"\nusers = root", 0600);
    ASSERT_EQ(runProgram({UpdaterPath, "--set", "zone=example.org"}, dir.path()).exitCode, 0);
    // The missing line end has to be put in first, or the new setting would be glued to "users =
    // root".
    EXPECT_EQ(readFile(dir.file("vrex.conf")),
              "user = u\npassword = \"a\\\\b\\\"c\"\nusers = root\nzone = example.org\n");
    const auto parsed = updater::parseConfig(readFile(dir.file("vrex.conf")));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->password, "a\\b\"c") << "\\\\ and \\\" inside quotes";
}

TEST(SetConf, AVrexConfThroughALinkIsChangedWhereItLies)
{
    TempDir dir;
    writeFile(dir.file("real.conf"), "user = u\npassword = p\nusers = root\n", 0600);
    std::filesystem::create_symlink("real.conf", dir.file("vrex.conf"));
    ASSERT_EQ(runProgram({UpdaterPath, "--set", "zone=example.org"}, dir.path()).exitCode, 0);
    // A new file renamed onto vrex.conf would replace the link and leave real.conf as it was; the
    // two checks together rule that out.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("vrex.conf"))) << "the link stays";
    EXPECT_NE(readFile(dir.file("real.conf")).find("zone = example.org"), std::string::npos);
}

// Each command has to read vrex.conf after it gets the lock. If both read first and then wrote one
// after the other, the second would put the old text back and one of the two settings would be
// lost.
TEST(SetConf, TwoAtOnceBothTakeEffect)
{
    TempDir dir;
    writeFile(dir.file("vrex.conf"), "user = u\npassword = p\nusers = root\n", 0600);
    std::optional<Child> first;
    std::optional<Child> second;
    {
        // A run holds vrex.conf while both wait for it.
        const UniqueFd held(::open(dir.file("vrex.conf").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        first.emplace(std::vector<std::string>{UpdaterPath, "--set", "zone=example.org"},
                      std::vector<std::string>{}, dir.path());
        second.emplace(std::vector<std::string>{UpdaterPath, "--set", "ttl=300"},
                       std::vector<std::string>{}, dir.path());
        // /proc/locks marks a request that waits for a lock with "->", so two marks are expected
        // once both commands are stuck.
        const auto waiting = [] {
            const std::string locks = readFile("/proc/locks");
            std::size_t count = 0;
            for (std::size_t at = locks.find("->"); at != std::string::npos;
                 at = locks.find("->", at + 2)) {
                ++count;
            }
            return count;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The lock is let go only when two waiters are seen, or after ten seconds; the deadline
        // keeps a command that never reaches the lock from hanging the test.
        while (waiting() < 2 && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(first->wait(), 0);
    EXPECT_EQ(second->wait(), 0);
    const std::string text = readFile(dir.file("vrex.conf"));
    EXPECT_NE(text.find("zone = example.org"), std::string::npos) << text;
    EXPECT_NE(text.find("ttl = 300"), std::string::npos) << text;
}

} // namespace
} // namespace vrex::test
