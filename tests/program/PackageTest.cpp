// The program as the Debian package installs it, unpacked into a scratch root: the files are
// where a desktop looks for them, and a first run through the desktop launcher finds the shipped
// command processor and updater in the installed helper directory.

#include "TestSupport.h"
#include "XSession.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace vrex::test {
namespace {

class InstalledPackage : public testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("VREX_PACKAGE_ROOT");
        if (root == nullptr) {
            GTEST_SKIP() << "runs on the unpacked package (the test package.first-run)";
        }
        usr = std::string(root) + "/usr";
    }
    std::string usr;
};

TEST_F(InstalledPackage, PutsEveryFileWhereTheDesktopLooks)
{
    for (const char* file :
         {"bin/vrex-front", "bin/vrex-front-desktop", "libexec/vrex-front/cmd.exe",
          "libexec/vrex-front/vrex.exe", "share/applications/vrex-front.desktop",
          "share/icons/hicolor/32x32/apps/vrex-front.png",
          "share/icons/hicolor/48x48/apps/vrex-front.png",
          "share/icons/hicolor/256x256/apps/vrex-front.png",
          "share/metainfo/io.github.vrexfront.VrexFront.metainfo.xml",
          "share/man/man1/vrex-front.1.gz", "share/man/man1/vrex.exe.1.gz"}) {
        EXPECT_TRUE(std::filesystem::exists(usr + "/" + file)) << file;
    }
    const std::string entry = readFile(usr + "/share/applications/vrex-front.desktop");
    EXPECT_NE(entry.find("\nExec=vrex-front-desktop\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=vrex-front\n"), std::string::npos);
}

TEST_F(InstalledPackage, TheUpdaterIsACommandOnThePath)
{
    // What the README and vrex.conf tell the user to type works as it stands.
    const RunResult providers =
        runProgram({"/bin/sh", "-c", "PATH=\"" + usr + "/bin:$PATH\" vrex --providers"}, "/");
    EXPECT_EQ(providers.exitCode, 0) << providers.errors;
    EXPECT_NE(providers.output.find("\nduckdns "), std::string::npos) << providers.output;
    EXPECT_EQ(runProgram({usr + "/bin/vrex", "--version"}, "/").output, "vrex.exe 1.0.0\n");
}

TEST_F(InstalledPackage, ItsProgramsFindTheirLibrariesAsEveryPackagesDo)
{
    // No RUNPATH: a library in some directory of the user's (or the one the program is started
    // in) is never loaded in place of the system's; and the C++ library is the shared one, whose
    // security fixes arrive with the system's.
    for (const char* program :
         {"bin/vrex-front", "libexec/vrex-front/cmd.exe", "libexec/vrex-front/vrex.exe"}) {
        const RunResult dynamic = runProgram({"/usr/bin/readelf", "-d", usr + "/" + program}, "/");
        ASSERT_EQ(dynamic.exitCode, 0) << program;
        EXPECT_EQ(dynamic.output.find("RUNPATH"), std::string::npos) << program;
        EXPECT_EQ(dynamic.output.find("RPATH"), std::string::npos) << program;
        EXPECT_NE(dynamic.output.find("libstdc++.so"), std::string::npos) << program;
    }
}

TEST_F(InstalledPackage, AFirstRunFromTheDesktopLauncherCreatesTheUpdatersConfiguration)
{
    TempDir home;
    XSession x;
    std::vector<std::string> env = x.environment();
    env.push_back("HOME=" + home.path());
    env.push_back("XDG_DATA_HOME=" + home.file("data"));
    env.push_back("DBUS_SESSION_BUS_ADDRESS=");
    env.push_back("PATH=/usr/bin:/bin");
    Child program({usr + "/bin/vrex-front-desktop"}, env, "/");
    const auto dialog = x.waitForWindow("^VREX - MakeConf$");
    ASSERT_TRUE(dialog);
    x.answerAccountDialog(*dialog, "carol", "s3cret", "root,carol");
    ASSERT_EQ(program.wait(), 0);
    const std::string data = home.file("data/vrex-front");
    EXPECT_EQ(modeOf(data), 0700u);
    const std::string conf = readFile(data + "/vrex.conf");
    EXPECT_NE(conf.find("\nuser = carol\n"), std::string::npos) << conf;
    EXPECT_EQ(modeOf(data + "/vrex.conf"), 0600u);
    EXPECT_EQ(readFile(data + "/vrex-front.cfg").size(), 54u);
    EXPECT_FALSE(exists(data + "/246makeconf.txt"));
}

} // namespace
} // namespace vrex::test
