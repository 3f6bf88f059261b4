// What the front end reads from the updater and writes through it, beside the update runs.

#include "core/UpdaterStatus.h"
#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace vrex {
namespace {

TEST(UpdaterStatus, TheStatusExitCodeGivesTheTraysState)
{
    struct Case {
        int code;
        bool startFailed;
        TrayState state;
    };
    for (const Case& c :
         {Case{0, false, TrayState::Verified}, Case{12, false, TrayState::Working},
          Case{14, false, TrayState::Paused}, Case{13, false, TrayState::Failing},
          Case{2, false, TrayState::NotConfigured}, Case{5, false, TrayState::NotConfigured},
          Case{3, false, TrayState::Failing}, Case{4, false, TrayState::Failing},
          Case{137, false, TrayState::Failing}, Case{0, true, TrayState::Failing}}) {
        EXPECT_EQ(trayStateOf(c.code, c.startFailed), c.state) << c.code;
    }
}

TEST(UpdaterStatus, ServicesAreReadFromTheUpdatersList)
{
    const auto services = parseServiceList("duckdns\tDuckDNS\tIPv4 and IPv6\tnot used\tthe token\n"
                                           "broken line\n"
                                           "\tno name\tx\ty\tz\n"
                                           "six\tfields\ta\tb\tc\td\n"
                                           "he\tHurricane Electric\tIPv4\tthe host\tits key");
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[0].name, "duckdns");
    EXPECT_EQ(services[0].password, "the token");
    EXPECT_EQ(services[1].title, "Hurricane Electric");
    EXPECT_EQ(services[1].password, "its key") << "the last line needs no line end";
}

TEST(UpdaterStatus, ChoosingAServiceSetsItAndClearsTheOther)
{
    EXPECT_EQ(serviceSettings("duckdns", "", "", "tok en"),
              "provider=duckdns\nserver=\npassword=tok en\n");
    EXPECT_EQ(serviceSettings("", "https://dyn.example/nic/update", "me", ""),
              "provider=\nserver=https://dyn.example/nic/update\nuser=me\n");
    EXPECT_EQ(serviceSettings("noip", "", "me\nserver=evil", ""), "")
        << "a line break would smuggle in another setting";
    EXPECT_EQ(serviceSettings("noip", "", "", "pw\r"), "");
}

TEST(UpdaterStatus, TheAutostartEntryStartsTheProgramInItsDirectory)
{
    test::TempDir dir;
    const std::string program = "/opt/my \"vrex\" $HOME/bin\\x/100%/vrex-front-desktop";
    const std::string entry = autostartEntry(program, "/home/u/dyn dns\\x");
    EXPECT_NE(
        entry.find(
            "\nExec=\"/opt/my \\\\\"vrex\\\\\" \\\\$HOME/bin\\\\\\\\x/100%%/vrex-front-desktop\" "
            "\"/home/u/dyn dns\\\\\\\\x\"\n"),
        std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nPath=/home/u/dyn dns\\\\x\n"), std::string::npos) << entry;
    test::writeFile(dir.file("vrex-front.desktop"), entry);
    if (std::filesystem::exists("/usr/bin/desktop-file-validate")) {
        const test::RunResult valid = test::runProgram(
            {"/usr/bin/desktop-file-validate", dir.file("vrex-front.desktop")}, dir.path());
        EXPECT_EQ(valid.exitCode, 0) << valid.output << valid.errors;
    }
    EXPECT_EQ(autostartEntry("/usr/bin/vrex-front", "/home/u\nExec=evil"), "");

    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(autostartPath(), "/tmp/cfg/autostart/vrex-front.desktop");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(autostartPath(), "/home/u/.config/autostart/vrex-front.desktop")
        << "a relative XDG_CONFIG_HOME is ignored: only an absolute one names a directory";
    ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace vrex
