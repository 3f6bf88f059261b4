#include "HostAddress.h"
#include "UpdaterFixture.h"

#include <filesystem>
#include <sys/stat.h>

namespace vrex::test {
namespace {

std::string localAddress()
{
    return formatHostId(SystemAddressSource().hostId()).str();
}

TEST_F(UpdaterTest, SendsOneAuthenticatedRequestAndRemembersTheAddress)
{
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(r.errors, "") << "success is silent";
    const auto all = requests();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].line, "GET /nic/update?hostname=home.example.org HTTP/1.1");
    EXPECT_EQ(all[0].headers.at("authorization"), "Basic " + base64("dyn-user:" + Password));
    EXPECT_EQ(all[0].headers.at("user-agent").rfind("vrex-updater/1.0.0", 0), 0u);
    EXPECT_NE(state().find("home.example.org address=" + localAddress()), std::string::npos);
    EXPECT_EQ(modeOf(dir.file("vrex.state")), 0600u);
    EXPECT_EQ(state().find(Password), std::string::npos);
}

TEST_F(UpdaterTest, WithTheLocalAddressModeItSendsTheMachinesAddress)
{
    writeConfig("address = local\n");
    ASSERT_EQ(update().exitCode, 0);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].line,
              "GET /nic/update?hostname=home.example.org&myip=" + localAddress() + " HTTP/1.1");
}

TEST_F(UpdaterTest, AnUnchangedRecentAddressSendsNothingUntilTheRefresh)
{
    ASSERT_EQ(update().exitCode, 0);
    ASSERT_EQ(update().exitCode, 0);
    EXPECT_EQ(requests().size(), 1u) << "nothing to do the second time";
    const std::int64_t old = std::time(nullptr) - 29 * 24 * 3600;
    writeFile(dir.file("vrex.state"), "home.example.org address=" + localAddress() +
                                          " updated=" + std::to_string(old) + " pause=none\n",
              0600);
    ASSERT_EQ(update().exitCode, 0);
    EXPECT_EQ(requests().size(), 2u) << "a refresh after 28 days";
    writeFile(dir.file("vrex.state"), "home.example.org address=10.200.200.200 updated=" +
                                          std::to_string(std::time(nullptr)) + " pause=none\n",
              0600);
    ASSERT_EQ(update().exitCode, 0);
    EXPECT_EQ(requests().size(), 3u) << "a changed address";
}

struct ReplyCase {
    const char* name;
    std::string response;
    int exitCode;
    std::string pause; ///< what the state file says afterwards, "" for no entry
    std::string words;  ///< part of the line on standard error
};
void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class Replies : public UpdaterTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, AreSortedIntoSuccessRefusalTroubleAndError)
{
    respond(GetParam().response);
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.errors;
    EXPECT_EQ(requests().size(), 1u);
    if (GetParam().pause.empty()) {
        EXPECT_FALSE(exists(dir.file("vrex.state")));
    } else {
        EXPECT_NE(state().find(GetParam().pause), std::string::npos) << state();
    }
    EXPECT_NE(r.errors.find(GetParam().words), std::string::npos) << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), GetParam().words.empty() ? 0 : 1);
    EXPECT_EQ(r.errors.find(Password), std::string::npos);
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
        ReplyCase{"DnsError", httpResponse(200, "dnserr"), 10, "pause=trouble",
                  "paused for 30 minutes"},
        ReplyCase{"Trouble911", httpResponse(200, "911"), 10, "reason=911", "trouble"},
        ReplyCase{"Unknown", httpResponse(200, "maybe later"), 11, "", "does not understand"},
        ReplyCase{"Empty", httpResponse(200, ""), 11, "", "no usable answer"},
        ReplyCase{"Huge", httpResponse(200, "good " + std::string(200000, 'x')), 11, "",
                  "larger than 64 KiB"},
        ReplyCase{"CutOff", "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\ngood 1.2.3.4", 11, "",
                  "could not be reached"},
        ReplyCase{"Redirect", httpResponse(302, "good 1.2.3.4", "Location: https://evil.example/\r\n"),
                  11, "", "not updated"},
        ReplyCase{"ServerError", httpResponse(500, "good"), 11, "", "not updated"},
        ReplyCase{"NotHttp", "SSH-2.0-OpenSSH\r\n", 11, "", "not updated"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, AFatalReplyPausesTheHostUntilTheConfigurationChanges)
{
    respond(httpResponse(200, "badauth"));
    EXPECT_EQ(update().exitCode, 9);
    const RunResult paused = update();
    EXPECT_EQ(paused.exitCode, 8);
    EXPECT_NE(paused.errors.find("paused"), std::string::npos);
    EXPECT_EQ(requests().size(), 1u) << "no request while paused";
    EXPECT_EQ(update("other.example.org").exitCode, 9) << "other hosts are not paused";
    respond(httpResponse(200, "good 1.2.3.4"));
    writeConfig("# the password was corrected\n");
    EXPECT_EQ(update().exitCode, 0);
    EXPECT_EQ(requests().size(), 3u);
    EXPECT_NE(state().find("home.example.org address="), std::string::npos);
}

TEST_F(UpdaterTest, TroubleAtTheServicePausesFor30Minutes)
{
    respond(httpResponse(200, "911"));
    EXPECT_EQ(update().exitCode, 10);
    EXPECT_EQ(update().exitCode, 8);
    EXPECT_EQ(requests().size(), 1u);
    const std::int64_t started = std::time(nullptr) - 31 * 60;
    writeFile(dir.file("vrex.state"),
              "home.example.org updated=0 pause=trouble until=" + std::to_string(started + 1800) +
                  " reason=911\n",
              0600);
    respond(httpResponse(200, "good 1.2.3.4"));
    EXPECT_EQ(update().exitCode, 0);
    EXPECT_EQ(requests().size(), 2u);
}

struct RefusalCase {
    const char* name;
    std::string config; ///< replaces the whole vrex.conf; "<none>" removes it
    mode_t mode;
    std::string host;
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

const std::string me = localUserName();

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    testing::Values(
        RefusalCase{"Missing", "<none>", 0600, "home.example.org", 2, "vrex.conf is missing"},
        RefusalCase{"ADirectory", "<dir>", 0600, "home.example.org", 2, "vrex.conf is missing"},
        RefusalCase{"ReadableByOthers", "", 0644, "home.example.org", 3, "chmod 600 vrex.conf"},
        RefusalCase{"NoServer", "user = a\npassword = b\nusers = " + me + "\n", 0600,
                    "home.example.org", 5, "no server is set"},
        RefusalCase{"NotAllowed", "user = a\npassword = b\nusers = alice,bob\nserver = https://x/\n",
                    0600, "home.example.org", 6, "may not use the updater"},
        RefusalCase{"BadHostName", "", 0600, "bad_name!.example.org", 7, "not a valid DNS host name"},
        RefusalCase{"EmptyHostName", "", 0600, "", 7, "not a valid DNS host name"},
        RefusalCase{"Garbage", "\x01\x02\x03 garbage\n", 0600, "home.example.org", 4,
                    "vrex.conf line 1"},
        RefusalCase{"UnknownKey", "user = a\npasword = b\n", 0600, "home.example.org", 4,
                    "unknown key \"pasword\""},
        RefusalCase{"HugeLine", "user = " + std::string(10000, 'u') + "\n", 0600,
                    "home.example.org", 4, "too long"},
        RefusalCase{"PlainHttp", "users = " + me + "\nserver = http://127.0.0.1/\n", 0600,
                    "home.example.org", 4, "https://"},
        RefusalCase{"NoUsers", "user = a\npassword = b\nserver = https://x/\n", 0600,
                    "home.example.org", 6, "may not use the updater"},
        RefusalCase{"HugeFile", "# " + std::string(300000, 'x') + "\n", 0600, "home.example.org", 2,
                    "cannot be read"},
        RefusalCase{"UnknownProtocol", "users = " + me + "\nserver = https://x/\nprotocol = ftp\n",
                    0600, "home.example.org", 4, "protocol must be"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, ADamagedStateFileIsAClearRefusal)
{
    for (const std::string& damaged : {std::string("home.example.org pause=maybe\n"),
                                       std::string("not a host name at all\n"),
                                       std::string("x.org updated=") + std::string(5000, '9')}) {
        writeFile(dir.file("vrex.state"), damaged, 0600);
        const RunResult r = update();
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_NE(r.errors.find("vrex.state is damaged"), std::string::npos) << r.errors;
    }
    EXPECT_TRUE(requests().empty());
}

TEST_F(UpdaterTest, CertificatesAreAlwaysVerified)
{
    writeFile(dir.file("vrex.conf"),
              "user = u\npassword = p\nusers = " + me + "\nserver = https://127.0.0.1:" +
                  std::to_string(port) + "/nic/update\n",
              0600);
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, 11);
    EXPECT_NE(r.errors.find("could not be reached"), std::string::npos) << r.errors;
    EXPECT_TRUE(requests().empty()) << "nothing was sent over an unverified connection";
}

TEST_F(UpdaterTest, FailuresAndPausesAreShownOnTheDesktopAndSuccessIsNot)
{
    NotificationBus bus;
    ASSERT_TRUE(bus.ready);
    const std::string session = "DBUS_SESSION_BUS_ADDRESS=" + bus.address();
    ASSERT_EQ(runProgram({UpdaterPath, "--host", "home.example.org"}, dir.path(), {session}).exitCode, 0);
    respond(httpResponse(200, "badauth"));
    EXPECT_EQ(runProgram({UpdaterPath, "--host", "other.example.org"}, dir.path(), {session}).exitCode, 9);
    const std::string shown = bus.shown();
    EXPECT_EQ(shown.find("home.example.org"), std::string::npos) << "no notice of a success";
    EXPECT_NE(shown.find("summary Dynamic DNS: other.example.org"), std::string::npos) << shown;
    EXPECT_NE(shown.find("body The DNS service refused the user name or password; updates of "
                         "other.example.org are paused until the configuration changes."),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find(Password), std::string::npos);
}

TEST(MakeConf, WritesAPrivateConfigurationOfTheDocumentedForm)
{
    TempDir dir;
    writeFile(dir.file("vrex.conf"), "old, readable by all", 0644);
    const RunResult r = runProgram({UpdaterPath, "--makeconf"}, dir.path(), {},
                                   "alice\r\n  pass with \"quotes\" and blanks \r\nroot, alice\r\n");
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(modeOf(dir.file("vrex.conf")), 0600u);
    EXPECT_FALSE(exists(dir.file("vrex.conf.new")));
    const std::string text = readFile(dir.file("vrex.conf"));
    EXPECT_NE(text.find("\nuser = alice\n"), std::string::npos);
    EXPECT_NE(text.find("\npassword = \"  pass with \\\"quotes\\\" and blanks \"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nusers = root, alice\n"), std::string::npos);
    EXPECT_NE(text.find("\nprotocol = dyndns2\n"), std::string::npos);
    EXPECT_NE(text.find("\n# server = https://"), std::string::npos) << "commented out";
    EXPECT_NE(text.find("\naddress = server\n"), std::string::npos);
    EXPECT_NE(text.find("\n# cafile = "), std::string::npos);

    const RunResult lf = runProgram({UpdaterPath, "--makeconf"}, dir.path(), {}, "bob\nsecret\nbob\n");
    EXPECT_EQ(lf.exitCode, 0);
    EXPECT_NE(readFile(dir.file("vrex.conf")).find("\npassword = secret\n"), std::string::npos);
    const RunResult tooLong = runProgram({UpdaterPath, "--makeconf"}, dir.path(), {},
                                         "bob\n" + std::string(2000, 'p') + "\nbob\n");
    EXPECT_EQ(tooLong.exitCode, 1) << "an answer the file could not hold is refused";
    EXPECT_NE(readFile(dir.file("vrex.conf")).find("\npassword = secret\n"), std::string::npos);
    const RunResult usage = runProgram({UpdaterPath, "--hots", "x"}, dir.path());
    EXPECT_EQ(usage.exitCode, 1);
}

} // namespace
} // namespace vrex::test
