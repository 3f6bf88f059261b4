// vrex.conf: its reading, its checks, the name server and the presets it names.

#include "updater/model/Config.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"
#include "updater/services/Setup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <set>

namespace vrex::updater {
namespace {

/// text read as vrex.conf; a text that does not read fails the test.
Config readConfig(std::string_view text)
{
    auto config = parseConfig(text);
    EXPECT_TRUE(config) << text << ": " << (config ? "" : config.error().message);
    // The failed expectation above does not end the test, so a default Config is returned instead
    // of reading a value that isn't there.
    return config ? *config : Config{};
}

TEST(ConfigFile, ValuesReadBackAsTheyWereWritten)
{
    // These are values that trimming, comments, quotes or backslashes would change if they were
    // written bare; configValue has to protect them so that parseConfig returns the same bytes.
    for (const std::string& value :
         {std::string("plain"), std::string(""), std::string(" leading"), std::string("trailing "),
          std::string("\"quoted\""), std::string("back\\slash\" mix"), std::string("a # b = c"),
          std::string("\t"), std::string("#start"), std::string("pass #word"),
          std::string("tab\t#x"), std::string("a#b")}) {
        const auto config = parseConfig("password = " + configValue(value) + "\n");
        // An ASSERT, because the next line dereferences the result; an EXPECT would go on without
        // a value.
        ASSERT_TRUE(config) << value;
        EXPECT_EQ(config->password, value);
    }
}

TEST(ConfigFile, AHashAfterABlankStartsAComment)
{
    // Both a space and a tab make the # a comment, and the blanks before it are dropped from the
    // value. Without a blank the # belongs to the value, as in pa#ss, and inside quotes it does so
    // even after a blank.
    const std::pair<std::string, std::string> cases[] = {
        {"provider = duckdns      # DuckDNS", "duckdns"},
        {"provider = duckdns\t# DuckDNS", "duckdns"},
        {"provider = pa#ss", "pa#ss"},
        {"provider = pa #ss", "pa"},
        {"provider = # nothing", ""},
        {"provider = \"pa #ss\"   # quoted, then a comment", "pa #ss"},
    };
    for (const auto& [line, value] : cases) {
        const auto config = parseConfig(line + "\n");
        ASSERT_TRUE(config) << line;
        EXPECT_EQ(config->provider, value) << line;
    }
    EXPECT_FALSE(parseConfig("password = \"closed\"#joined\n"))
        << "a # right after the closing quote is no comment: the line is unclear";

    // The one step after the first run: the # before a provider line removed, nothing else.
    std::string text = newConfigText("u", "my #secret", "root");
    const std::size_t line = text.find("# provider = duckdns");
    // Must stop the test here: erase throws when it is given npos as its position.
    ASSERT_NE(line, std::string::npos) << text;
    // Removes two characters, the # and the blank after it, so that the provider line starts in
    // the first column.
    text.erase(line, 2);
    const auto config = parseConfig(text);
    ASSERT_TRUE(config) << text;
    EXPECT_EQ(config->provider, "duckdns");
    // The password holds a # after a blank, so it comes back whole only if newConfigText wrote it
    // in quotes.
    EXPECT_EQ(config->password, "my #secret");
    EXPECT_TRUE(checkConfig(*config)) << checkConfig(*config).error().message;
}

TEST(ConfigFile, DefaultsAndListOfUsers)
{
    // One line tries several liberties at once: blanks around the key and the names, an empty
    // entry between two commas, and a CRLF line end. The settings left out must get their
    // defaults.
    Config config = readConfig("# comment\n\n  users =  root , test,,this  \r\n");
    EXPECT_EQ(config.protocol, "dyndns2");
    EXPECT_EQ(config.address, "public");
    EXPECT_EQ(config.ipv6, "off");
    // The default service comes from effectiveCheckIp, which fills in what neither checkip nor a
    // provider has set.
    EXPECT_EQ(effectiveCheckIp(config), "https://api.ipify.org/");
    EXPECT_EQ(config.checkip6, "");
    EXPECT_EQ(config.ttl, "60");
    EXPECT_EQ(config.protocolKind(), Protocol::Dyndns2);
    EXPECT_EQ(config.addressMode(), AddressMode::Public);
    EXPECT_EQ(config.families(), Families::IPv4);
    EXPECT_EQ(config.ttlSeconds(), 60u);
    EXPECT_EQ(config.allowedUsers(), (std::vector<std::string>{"root", "test", "this"}));
    // A fresh Config replaces the first one, so nothing set above carries over into these checks.
    config = readConfig("protocol = rfc2136\naddress = local\nipv6 = only\nttl = 3600\n");
    EXPECT_EQ(config.protocolKind(), Protocol::Rfc2136);
    EXPECT_EQ(config.addressMode(), AddressMode::Local);
    EXPECT_EQ(config.families(), Families::IPv6);
    // With ipv6 = only, IPv4 is switched off and not merely joined by IPv6.
    EXPECT_FALSE(config.wantsIPv4());
    EXPECT_EQ(config.ttlSeconds(), 3600u);
}

TEST(ConfigFile, IsUsedWholeOrNotAtAll)
{
    // The number is the line the error must name, counted from 1; a key set twice is reported at
    // its second line. The text with a NUL gives its length of 11, since a string built from the
    // bare literal would end at the NUL and lose the case.
    const std::pair<std::string, int> bad[] = {
        {"user = a\nuser = b\n", 2},
        {"no equals sign\n", 1},
        {"password = \"open\n", 1},
        {"password = \"closed\" trailing\n", 1},
        {std::string("user = a\0b\n", 11), 1},
    };
    for (const auto& [text, line] : bad) {
        const auto config = parseConfig(text);
        ASSERT_FALSE(config) << text;
        EXPECT_EQ(config.error().line, line) << text;
    }
}

TEST(ConfigFile, ChecksGiveTheExitCodeOfTheirProblem)
{
    // A start for the rfc2136 cases that lacks password and server, so that each case can add
    // them, spoil one or leave the server out.
    const std::string dns = "protocol = rfc2136\nzone = example.test\nuser = key\n";
    // Code 4 stands for a setting with an unusable value, 5 for a missing server or provider. When
    // both apply the wrong value wins: protocol = ftp alone gives 4, although no server is set
    // either. IPv6 with address = server depends on the service: it is accepted for cloudflare and
    // refused for a plain server. The last ipv6suffix cases show that the prefix length is taken
    // as 64 unless ipv6prefixlength says otherwise.
    const struct {
        std::string text;
        int exitCode; // 0: fine
        std::string words;
    } cases[] = {
        {"server = https://s.example/u\n", 0, ""},
        {"", 5, "no server or provider is set"},
        {"provider = duckdns\npassword = t\n", 0, ""},
        {"provider = DuckDNS\npassword = t\n", 0, ""},
        {"provider = noip\n", 0, ""},
        {"provider = cloudflare\n", 4, "password must be an API token"},
        {"provider = namecheap\npassword = \"a\rb\"\n", 4, "password must be"},
        {"provider = nosuch\n", 4, "provider must be one of noip, dynu"},
        {"provider = noip\nprotocol = rfc2136\nzone = z\nuser = k\npassword = c2VjcmV0\n", 4,
         "do not go together"},
        {"protocol = ftp\n", 4, "protocol must be"},
        {"protocol = ftp\nserver = https://s/\n", 4, "protocol must be"},
        {"address = router\nserver = https://s/\n", 4, "address must be"},
        {"address = server\nserver = https://s/\n", 0, ""},
        {"address = local\nserver = https://s/\n", 0, ""},
        {"ipv6 = yes\nserver = https://s/\n", 4, "ipv6 must be"},
        {"ipv6 = only\nserver = https://s/\n", 0, ""},
        {"ipv6 = on\nprovider = he\n", 0, ""},
        {"ipv6 = on\nprovider = changeip\n", 4, "provider changeip (ChangeIP) registers IPv4 only"},
        {"ipv6 = only\nprovider = namecheap\npassword = p\n", 4, "registers IPv4 only"},
        {"ipv6 = off\nprovider = freedns\n", 0, ""},
        {"ipv6 = on\naddress = server\nserver = https://s/\n", 4,
         "address = server registers IPv4 only"},
        {"ipv6 = on\naddress = server\nprovider = cloudflare\npassword = t\n", 0, ""},
        {"checkip = http://checkip.example/\nserver = https://s/\n", 4, "checkip must be"},
        {"checkip6 = ftp://x/\nserver = https://s/\n", 4, "checkip6 must be"},
        {"server = http://s.example/\n", 4, "https://"},
        {"server = https://s.example/a b\n", 4, "https://"},
        {"user = a:b\nserver = https://s/\n", 4, "must not contain"},
        {dns + "password = c2VjcmV0\nserver = 127.0.0.1:5353\n", 0, ""},
        {dns + "password = not base64!\nserver = 127.0.0.1\n", 4, "base64"},
        {dns + "password = c2VjcmV0\nserver = ns.example:domain\n", 4, "name server"},
        {dns + "password = c2VjcmV0\nserver = ns.example\nttl = soon\n", 4, "ttl"},
        {dns + "password = c2VjcmV0\n", 5, "no server"},
        {"protocol = rfc2136\npassword = c2VjcmV0\nserver = ns\n", 4, "zone"},
        {"ipv6suffix = ::1234\nserver = https://s/\n", 0, ""},
        {"ipv6suffix = ::1:0:0:0:1234\nipv6prefixlength = 56\nserver = https://s/\n", 0, ""},
        {"ipv6suffix = ::1:0:0:0:1234\nserver = https://s/\n", 4, "fits the host part of a /64"},
        {"ipv6suffix = 1234\nserver = https://s/\n", 4, "ipv6suffix must be"},
        {"ipv6prefixlength = 128\nserver = https://s/\n", 4, "ipv6prefixlength must be"},
        {"interface = eth0\nserver = https://s/\n", 0, ""},
        {"interface = ../x\nserver = https://s/\n", 4, "interface must be"},
    };
    for (const auto& c : cases) {
        const auto config = parseConfig(c.text);
        // Each text has to parse, even those with bad values: parseConfig judges the form of the
        // lines, and checkConfig judges what they say.
        ASSERT_TRUE(config) << c.text;
        const auto fit = checkConfig(*config);
        if (c.exitCode == 0) {
            // The message after << is evaluated only when the expectation fails, so error() is not
            // called on a result that has none.
            EXPECT_TRUE(fit) << c.text << fit.error().message;
            // The checks below read fit.error(), which exists only for a refused configuration.
            continue;
        }
        ASSERT_FALSE(fit) << c.text;
        EXPECT_EQ(fit.error().exitCode, c.exitCode) << c.text;
        // Only part of the message is compared, so its wording can change around these words.
        EXPECT_NE(fit.error().message.find(c.words), std::string::npos) << fit.error().message;
    }
}

TEST(ConfigFile, Base64)
{
    EXPECT_EQ(decodeBase64("c2VjcmV0"), "secret");
    EXPECT_EQ(decodeBase64("YQ=="), "a");
    EXPECT_EQ(decodeBase64("YWI="), "ab");
    EXPECT_EQ(decodeBase64(""), "");
    // Padding is required and the length must be a multiple of four. Four characters may hold at
    // most two = signs, nothing may follow them, and blanks are not skipped.
    EXPECT_FALSE(decodeBase64("YQ"));
    EXPECT_FALSE(decodeBase64("Y==="));
    EXPECT_FALSE(decodeBase64("YQ==YQ=="));
    EXPECT_FALSE(decodeBase64("c2Vj cmV0"));
}

TEST(NameServers, TakeAnOptionalPort)
{
    struct Case {
        std::string text;
        std::optional<std::pair<std::string, int>> parsed;
    };
    // A bare ::1 is taken whole as the host, with port 53, because its colons cannot be told from
    // one before a port; brackets are needed to add a port, and they are not part of the host.
    // Ports must be numbers from 1 to 65535, so 0, 70000, dns and an empty port are refused.
    const Case cases[] = {
        {"ns.example.org", {{"ns.example.org", 53}}},
        {"127.0.0.1:5353", {{"127.0.0.1", 5353}}},
        {"[::1]:5300", {{"::1", 5300}}},
        {"[::1]", {{"::1", 53}}},
        {"::1", {{"::1", 53}}},
        {"host:0", std::nullopt},
        {"host:70000", std::nullopt},
        {"host:", std::nullopt},
        {"host:dns", std::nullopt},
        {"[::1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto ns = parseNameServer(c.text);
        // Both sides must agree on whether there is a result, so the block below can read c.parsed
        // as soon as ns has a value.
        ASSERT_EQ(ns.has_value(), c.parsed.has_value()) << c.text;
        if (ns) {
            EXPECT_EQ(ns->host, c.parsed->first);
            EXPECT_EQ(ns->port, c.parsed->second);
        }
    }
}

TEST(Providers, PresetsSupplyTheUrlsThatServerAndCheckipOverride)
{
    Config config = readConfig("provider = desec\n");
    EXPECT_EQ(effectiveServer(config), "https://update.dedyn.io/");
    EXPECT_EQ(effectiveCheckIp(config), "https://checkipv4.dedyn.io/");
    EXPECT_EQ(apiOf(config), &Dyndns2Api);
    // The provider stays set, so these lines show that an explicit server or checkip wins over its
    // preset.
    config.server = "https://127.0.0.1:1/x";
    config.checkip = "https://127.0.0.1:1/ip";
    EXPECT_EQ(effectiveServer(config), "https://127.0.0.1:1/x");
    EXPECT_EQ(effectiveCheckIp(config), "https://127.0.0.1:1/ip");
    // The capital letter is deliberate: the preset must be found as if it were written in lower
    // case.
    config.provider = "Cloudflare";
    EXPECT_EQ(apiOf(config), findPreset("cloudflare")->api);
    // Rules out that the comparison above passes merely because both sides are the default
    // interface.
    EXPECT_NE(apiOf(config), &Dyndns2Api);
    config.provider = "";
    // checkip has to be emptied as well, or the override set earlier would still win over the
    // built-in default.
    config.checkip = "";
    EXPECT_EQ(effectiveCheckIp(config), "https://api.ipify.org/");
    EXPECT_EQ(apiOf(config), &Dyndns2Api);
    std::set<std::string_view> names;
    for (const Preset& p : presets()) {
        // Each preset comes from the file of the interface it names, once.
        const auto own = p.api->presets();
        // The interface a preset points to must list that preset itself, or the two would disagree
        // about who serves the provider.
        EXPECT_TRUE(std::any_of(own.begin(), own.end(), [&](const Preset& o) {
            return o.name == p.name;
        })) << p.name;
        // insert reports false in second when the name is already in the set, which is how a
        // duplicate shows up.
        EXPECT_TRUE(names.insert(p.name).second) << p.name << " twice";
        EXPECT_EQ(std::string(p.server).rfind("https://", 0), 0u) << p.name;
        // A preset may leave checkip empty, but the server test above lets no empty URL through.
        EXPECT_TRUE(p.checkip.empty() || std::string(p.checkip).rfind("https://", 0) == 0)
            << p.name;
    }
}

} // namespace
} // namespace vrex::updater
