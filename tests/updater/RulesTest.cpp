#include "Config.h"
#include "Dyndns2.h"
#include "Rfc2136.h"
#include "State.h"

#include <gtest/gtest.h>

namespace vrex::updater {
namespace {

TEST(ConfigFile, ValuesReadBackAsTheyWereWritten)
{
    for (const std::string& value :
         {std::string("plain"), std::string(""), std::string(" leading"), std::string("trailing "),
          std::string("\"quoted\""), std::string("back\\slash\" mix"), std::string("a # b = c"),
          std::string("\t")}) {
        Config config;
        const auto error = parseConfig("password = " + configValue(value) + "\n", config);
        ASSERT_FALSE(error) << value;
        EXPECT_EQ(config.password, value);
    }
}

TEST(ConfigFile, DefaultsAndListOfUsers)
{
    Config config;
    ASSERT_FALSE(parseConfig("# comment\n\n  users =  root , test,,this  \r\n", config));
    EXPECT_EQ(config.protocol, "dyndns2");
    EXPECT_EQ(config.address, "server");
    EXPECT_EQ(config.ttl, "60");
    EXPECT_EQ(config.allowedUsers(), (std::vector<std::string>{"root", "test", "this"}));
}

TEST(ConfigFile, IsUsedWholeOrNotAtAll)
{
    const std::pair<std::string, int> bad[] = {
        {"user = a\nuser = b\n", 2},
        {"no equals sign\n", 1},
        {"password = \"open\n", 1},
        {"password = \"closed\" trailing\n", 1},
        {std::string("user = a\0b\n", 11), 1},
    };
    for (const auto& [text, line] : bad) {
        Config config;
        config.user = "kept";
        const auto error = parseConfig(text, config);
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(error->line, line) << text;
        EXPECT_EQ(config.user, "kept") << "nothing of a bad file is taken";
    }
}

TEST(HostNames, FollowTheRulesOfTheDns)
{
    const std::string label63(63, 'a');
    for (const std::string& good : {std::string("home.example.org"), std::string("a"),
                                    std::string("x-1.example.org."), label63 + ".org"}) {
        EXPECT_TRUE(isValidHostName(good)) << good;
    }
    for (const std::string& bad :
         {std::string(""), std::string("."), std::string("-a.org"), std::string("a-.org"),
          std::string("a..org"), std::string("a_b.org"), std::string("a b.org"),
          std::string("$(id).org"), label63 + "a.org", std::string(254, 'a'),
          std::string("h\xC3\xA4.org")}) {
        EXPECT_FALSE(isValidHostName(bad)) << bad;
    }
}

TEST(Replies, OnlyGoodAndNochgWithA2xxStatusAreSuccess)
{
    EXPECT_EQ(classifyReply(200, "good 1.2.3.4\n").kind, ReplyClass::Success);
    EXPECT_EQ(classifyReply(200, "good 1.2.3.4").address, "1.2.3.4");
    EXPECT_EQ(classifyReply(200, "  nochg\r\n").kind, ReplyClass::Success);
    EXPECT_EQ(classifyReply(301, "good").kind, ReplyClass::Error);
    EXPECT_EQ(classifyReply(500, "nochg").kind, ReplyClass::Error);
    EXPECT_EQ(classifyReply(200, "goodish").kind, ReplyClass::Error);
    EXPECT_EQ(classifyReply(200, "").kind, ReplyClass::Error);
    EXPECT_EQ(classifyReply(200, "\nbadauth").kind, ReplyClass::Error);
    EXPECT_EQ(classifyReply(403, "abuse").kind, ReplyClass::Fatal);
    EXPECT_EQ(classifyReply(200, "911").kind, ReplyClass::Trouble);
}

TEST(Replies, TheUpdateUrlAddsToTheServersQuery)
{
    EXPECT_EQ(updateUrl("https://s/nic/update", "h.org", std::nullopt),
              "https://s/nic/update?hostname=h.org");
    EXPECT_EQ(updateUrl("https://s/u?system=dyndns", "h.org", "1.2.3.4"),
              "https://s/u?system=dyndns&hostname=h.org&myip=1.2.3.4");
}

TEST(State, ReadsBackWhatItWrote)
{
    State state;
    HostState& a = state.entry("a.example.org");
    a.address = "10.0.0.1";
    a.updated = 1000;
    HostState& b = state.entry("b.example.org");
    b.pause = HostState::Pause::Fatal;
    b.reason = "!donator";
    b.configStamp = "1:2:3.4";
    State back;
    ASSERT_FALSE(parseState(stateText(state), back));
    ASSERT_EQ(back.hosts.size(), 2u);
    EXPECT_EQ(back.hosts[0].address, "10.0.0.1");
    EXPECT_EQ(back.hosts[0].updated, 1000);
    EXPECT_EQ(back.hosts[1].pause, HostState::Pause::Fatal);
    EXPECT_EQ(back.hosts[1].reason, "!donator");
    EXPECT_EQ(back.hosts[1].configStamp, "1:2:3.4");
}

TEST(State, DecidesWhetherToAsk)
{
    const std::int64_t now = 10'000'000;
    HostState fresh{"h", "10.0.0.1", now - 60, HostState::Pause::None, 0, "", ""};
    EXPECT_EQ(decide(nullptr, "10.0.0.1", now, "s"), Decision::Request);
    EXPECT_EQ(decide(&fresh, "10.0.0.1", now, "s"), Decision::Unchanged);
    EXPECT_EQ(decide(&fresh, "10.0.0.2", now, "s"), Decision::Request);
    HostState old = fresh;
    old.updated = now - RefreshAge;
    EXPECT_EQ(decide(&old, "10.0.0.1", now, "s"), Decision::Request);
    HostState future = fresh;
    future.updated = now + 3600;
    EXPECT_EQ(decide(&future, "10.0.0.1", now, "s"), Decision::Request) << "a clock set back";
    HostState fatal = fresh;
    fatal.pause = HostState::Pause::Fatal;
    fatal.configStamp = "s";
    EXPECT_EQ(decide(&fatal, "10.0.0.9", now, "s"), Decision::PausedFatal);
    EXPECT_EQ(decide(&fatal, "10.0.0.1", now, "changed"), Decision::Unchanged);
    HostState trouble = fresh;
    trouble.address = "";
    trouble.pause = HostState::Pause::Trouble;
    trouble.until = now + 60;
    EXPECT_EQ(decide(&trouble, "10.0.0.1", now, "s"), Decision::PausedTrouble);
    trouble.until = now;
    EXPECT_EQ(decide(&trouble, "10.0.0.1", now, "s"), Decision::Request);
    trouble.until = now + 10 * TroublePause;
    EXPECT_EQ(decide(&trouble, "10.0.0.1", now, "s"), Decision::Request) << "a clock set back";
}

TEST(NameServers, TakeAnOptionalPort)
{
    struct Case {
        std::string text;
        std::optional<std::pair<std::string, int>> parsed;
    };
    const Case cases[] = {
        {"ns.example.org", {{"ns.example.org", 53}}},
        {"127.0.0.1:5353", {{"127.0.0.1", 5353}}},
        {"[::1]:5300", {{"::1", 5300}}},
        {"[::1]", {{"::1", 53}}},
        {"::1", {{"::1", 53}}},
        {"host:0", std::nullopt},
        {"host:70000", std::nullopt},
        {"host:", std::nullopt},
        {"[::1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto ns = parseNameServer(c.text);
        ASSERT_EQ(ns.has_value(), c.parsed.has_value()) << c.text;
        if (ns) {
            EXPECT_EQ(ns->host, c.parsed->first);
            EXPECT_EQ(ns->port, c.parsed->second);
        }
    }
}

} // namespace
} // namespace vrex::updater
