// The one table of services: --providers, the first configuration, README and man page.

#include "ServiceFixture.h"

#include "updater/services/Providers.h"

namespace vrex::test {
namespace {

TEST(UpdaterProviders, AreListedByTheUpdaterAndInANewConfiguration)
{
    TempDir dir;
    const RunResult list = runProgram({UpdaterPath, "--providers"}, dir.path());
    EXPECT_EQ(list.exitCode, 0);
    for (const char* name : {"noip", "dynu", "desec", "he", "strato", "ovh", "changeip", "freedns",
                             "dyn", "spdyn", "ipv64", "dnsomatic", "nsupdate", "duckdns",
                             "cloudflare", "digitalocean", "gandi", "porkbun", "namecheap"}) {
        EXPECT_NE(list.output.find(std::string("\n") + name + " "), std::string::npos) << name;
    }
    EXPECT_NE(list.output.find("your DuckDNS token"), std::string::npos) << list.output;

    ASSERT_EQ(runProgram({UpdaterPath, "--makeconf"}, dir.path(), {}, "u\np\nroot\n").exitCode, 0);
    const std::string text = readFile(dir.file("vrex.conf"));
    const std::size_t duck = text.find("\n# provider = duckdns ");
    EXPECT_NE(duck, std::string::npos) << text;
    EXPECT_LT(duck, text.find("\n# server = https://")) << "the presets come first";
}

TEST(UpdaterProviders, TheReadmeAndTheManPageShowTheUpdatersOwnTable)
{
    // Both documents hold the table the updater makes of its presets, word for word, so that
    // neither can drift from what the updater does. "cmake --build build --target docs" writes
    // them there.
    const std::string source = VREX_TEST_SOURCE_DIR;
    EXPECT_NE(readFile(source + "/README.md").find(updater::presetMarkdown()), std::string::npos)
        << "README.md must hold:\n"
        << updater::presetMarkdown();
    EXPECT_NE(readFile(source + "/dist/vrex.exe.1")
                  .find(".SH PROVIDERS\n" + updater::presetManPage() + ".SH "),
              std::string::npos)
        << "dist/vrex.exe.1 must hold:\n"
        << updater::presetManPage();
    EXPECT_NE(readFile(source + "/dist/vrex.exe.1")
                  .find("(a service known by name: " + updater::presetNames() + "), "),
              std::string::npos)
        << "the man page's list of names must be: " << updater::presetNames();
}

} // namespace
} // namespace vrex::test
