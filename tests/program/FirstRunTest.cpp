// A new user's whole first day with the real program, the shipped command processor and updater:
// the first-run dialog creates vrex.conf, the user adds the service's URL, sets the host name in
// the settings dialog and presses START, and the host is registered.

#include "UpdaterFixture.h"
#include "XSession.h"

#include <csignal>
#include <filesystem>

namespace vrex::test {
namespace {

class FirstDay : public UpdaterTest {
protected:
    std::unique_ptr<Child> startFrontEnd()
    {
        std::vector<std::string> env = x.environment();
        env.push_back("DBUS_SESSION_BUS_ADDRESS=");
        env.push_back("XDG_RUNTIME_DIR=" + dir.file("none"));
        return std::make_unique<Child>(net.wrap({FrontEndPath}), env, dir.path());
    }
    XSession x;
};

TEST_F(FirstDay, FromTheFirstRunDialogToARegisteredHost)
{
    std::filesystem::remove(dir.file("vrex.conf"));
    auto first = startFrontEnd();
    const auto dialog = x.waitForWindow("^VREX - MakeConf$");
    ASSERT_TRUE(dialog);
    x.answerAccountDialog(*dialog, "alice", "wonder land", localUserName());
    ASSERT_EQ(first->wait(), 0);

    const std::string created = readFile(dir.file("vrex.conf"));
    EXPECT_EQ(modeOf(dir.file("vrex.conf")), 0600u);
    EXPECT_NE(created.find("\nuser = alice\n"), std::string::npos) << created;
    EXPECT_NE(created.find("\npassword = wonder land\n"), std::string::npos);
    EXPECT_NE(created.find("\n# server = https://"), std::string::npos);
    EXPECT_FALSE(exists(dir.file("246makeconf.txt")));
    EXPECT_FALSE(exists(dir.file("246makeconf.cmd")));

    writeFile(dir.file("vrex.conf"),
              created + "server = " + url("/nic/update") + "\ncheckip = " + url("/checkip") +
                  "\ncafile = " + certificates->file("cert.pem") + "\n",
              0600);
    auto second = startFrontEnd();
    const auto main = x.waitForWindow("^VREX Frontend $");
    ASSERT_TRUE(main);
    x.click(*main, 40, 10); // the menu entry "Configuration"
    const auto settings = x.waitForWindow("^Configuration$");
    ASSERT_TRUE(settings);
    x.click(*settings, 190, 19);
    x.type("home.example.org");
    x.click(*settings, 122, 196); // OK
    const int height = x.size(*main).second;
    x.click(*main, 60, height - 15); // START
    ASSERT_TRUE(waitForText(dir.file("requests"), "GET /nic/update"));
    const auto all = updates();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].line.rfind("GET /nic/update?hostname=home.example.org&myip=", 0), 0u)
        << all[0].line;
    EXPECT_EQ(all[0].headers.at("authorization"), "Basic " + base64("alice:wonder land"));
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait(), 0);
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")).substr(0, 17), "\x10home.example.org");
}

} // namespace
} // namespace vrex::test
