// The program as the Debian package installs it, unpacked into a scratch root: the files are
// where a desktop looks for them, and a first run through the desktop launcher finds the shipped
// command processor and updater in the installed helper directory.

#include "TestSupport.h"
#include "XSession.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace vrex::test {
namespace {

// SetUp fills usr with the root's usr directory, and the tests build their paths from it. A skip
// in SetUp keeps GoogleTest from running the test body, so no test goes on with an empty prefix.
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
          "share/man/man1/vrex-front.1.gz", "share/man/man1/vrex.exe.1.gz",
          "share/man/man1/vrex.1.gz", "lib/systemd/user/vrex.service",
          "lib/systemd/user/vrex.timer", "lib/systemd/system/vrex@.service",
          "lib/systemd/system/vrex@.timer"}) {
        // An expectation, not an assertion, so that one run names every file that is absent.
        EXPECT_TRUE(std::filesystem::exists(usr + "/" + file)) << file;
    }
    const std::string entry = readFile(usr + "/share/applications/vrex-front.desktop");
    // The newlines on both sides make this a match of the whole line: an added argument or a full
    // path would fail it.
    EXPECT_NE(entry.find("\nExec=vrex-front-desktop\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=vrex-front\n"), std::string::npos);
}

TEST_F(InstalledPackage, TheUpdaterIsACommandOnThePath)
{
    // What the README and vrex.conf tell the user to type works as it stands.
    const RunResult providers =
        runProgram({"/bin/sh", "-c", "PATH=\"" + usr + "/bin:$PATH\" vrex --providers"}, "/");
    EXPECT_EQ(providers.exitCode, 0) << providers.errors;
    // The newline and the space pin the name as the first word of a line; a mention inside another
    // line does not count.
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
        // This has to stop the test: the empty output of a failed readelf would pass the two
        // checks for absent entries.
        ASSERT_EQ(dynamic.exitCode, 0) << program;
        EXPECT_EQ(dynamic.output.find("RUNPATH"), std::string::npos) << program;
        // Needs its own search, since "RUNPATH" does not contain "RPATH".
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
    // The unpacked bin directory is not on this path, so the launcher has to find its programs
    // without that help.
    env.push_back("PATH=/usr/bin:/bin");
    Child program({usr + "/bin/vrex-front-desktop"}, env, "/");
    const auto dialog = x.waitForWindow("^VREX - MakeConf$");
    ASSERT_TRUE(dialog);
    x.answerAccountDialog(*dialog, "carol", "s3cret", "root,carol");
    // The files are read only after the program has ended, when nothing is still being written.
    ASSERT_EQ(program.wait(), 0);
    const std::string data = home.file("data/vrex-front");
    EXPECT_EQ(modeOf(data), 0700u);
    const std::string conf = readFile(data + "/vrex.conf");
    EXPECT_NE(conf.find("\nuser = carol\n"), std::string::npos) << conf;
    EXPECT_EQ(modeOf(data + "/vrex.conf"), 0600u);
    EXPECT_EQ(readFile(data + "/vrex-front.cfg").size(), 54u);
    EXPECT_FALSE(exists(data + "/246makeconf.txt"));
}

TEST_F(InstalledPackage, ItsSystemdUnitsAreValidAndTheServerOneSandboxed)
{
    if (!std::filesystem::exists("/usr/bin/systemd-analyze")) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    // The units name the installed program; here it lies in the unpacked root.
    TempDir units;
    // Writes a copy of a unit that points into the unpacked root and returns the copy's path.
    const auto copy = [&](const std::string& from, const std::string& to) {
        std::string text = readFile(usr + "/lib/systemd/" + from);
        // The search takes in the slash after bin, but only the 8 characters before it are
        // replaced. With usr "/r/usr", "/usr/bin/vrex" becomes "/r/usr/bin/vrex", which contains
        // "/usr/bin/" again at offset 2. The next search therefore starts usr.size() = 6
        // characters on, behind that match; from an earlier place the loop would never end.
        for (std::size_t at = text.find("/usr/bin/"); at != std::string::npos;
             at = text.find("/usr/bin/", at + usr.size())) {
            text.replace(at, 8, usr + "/bin");
        }
        writeFile(units.file(to), text);
        return units.file(to);
    };
    // The @ keeps the system units' names apart from the user units', so all four fit in one
    // directory.
    const std::string system = copy("system/vrex@.service", "vrex@.service");
    copy("system/vrex@.timer", "vrex@.timer");
    copy("user/vrex.service", "vrex.service");
    copy("user/vrex.timer", "vrex.timer");
    std::filesystem::create_directory(units.file("run"));
    ::chmod(units.file("run").c_str(), 0700);
    // The first element spells out the pair type because the list's type is deduced from it.
    // "home" is a sample instance: systemd finds the template vrex@.service beside the path given.
    for (const auto& [args, env] :
         {std::pair<std::vector<std::string>, std::vector<std::string>>{
              {"/usr/bin/systemd-analyze", "verify", "--man=no", units.file("vrex@home.service"),
               units.file("vrex@home.timer")},
              {}},
          {{"/usr/bin/systemd-analyze", "--user", "verify", "--man=no", units.file("vrex.service"),
            units.file("vrex.timer")},
           {"XDG_RUNTIME_DIR=" + units.file("run")}}}) {
        const RunResult verified = runProgram(args, units.path(), env);
        EXPECT_EQ(verified.exitCode, 0) << verified.errors;
        // systemd-analyze can warn and still exit with 0, so its output has to be empty too.
        EXPECT_EQ(verified.output + verified.errors, "") << "no warning either";
    }
    const RunResult security =
        runProgram({"/usr/bin/systemd-analyze", "security", "--offline=yes", system}, units.path());
    std::smatch level;
    // Must be a named string that outlives level: the match holds iterators into it, which are
    // read again below.
    const std::string said = security.output + security.errors;
    ASSERT_TRUE(
        std::regex_search(said, level, std::regex("Overall exposure level for [^:]*: ([0-9.]+)")))
        << said;
    // The scale runs from 0 to 10 and lower means more tightly confined: 2.5 still passes, 2.6
    // does not.
    EXPECT_LE(std::stod(level[1]), 2.5) << said;
}

} // namespace
} // namespace vrex::test
