// dyndns2 replies and requests, and what an HTTP reply asks of the next one.

#include "updater/services/Dyndns2.h"
#include "updater/model/State.h"
#include "updater/net/Https.h"
#include "updater/services/Providers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>

namespace vrex::updater {
namespace {

TEST(Replies, AreSortedByTheirCode)
{
    const struct {
        long status;
        std::string body;
        ReplyClass kind;
        std::optional<std::string> v4;
        std::optional<std::string> v6;
    } cases[] = {
        {200, "good 1.2.3.4\n", ReplyClass::Success, "1.2.3.4", std::nullopt},
        {200, "  nochg\r\n", ReplyClass::Success, std::nullopt, std::nullopt},
        {200, "good 2001:db8::7", ReplyClass::Success, std::nullopt, "2001:db8::7"},
        {200, "good 1.2.3.4,2001:db8::7", ReplyClass::Success, "1.2.3.4", "2001:db8::7"},
        {200, "nochg 1.2.3.4 2001:db8::7", ReplyClass::Success, "1.2.3.4", "2001:db8::7"},
        {200, "good 127.0.0.1", ReplyClass::Fatal, std::nullopt, std::nullopt},
        {200, "!yours", ReplyClass::Fatal, std::nullopt, std::nullopt},
        {200, "badsys", ReplyClass::Fatal, std::nullopt, std::nullopt},
        {403, "abuse", ReplyClass::Fatal, std::nullopt, std::nullopt},
        {200, "911", ReplyClass::Trouble, std::nullopt, std::nullopt},
        {200, "dnserr", ReplyClass::Trouble, std::nullopt, std::nullopt},
        {301, "good", ReplyClass::Error, std::nullopt, std::nullopt},
        {500, "nochg", ReplyClass::Error, std::nullopt, std::nullopt},
        {404, "", ReplyClass::Error, std::nullopt, std::nullopt},
        {200, "goodish", ReplyClass::Error, std::nullopt, std::nullopt},
        {200, "", ReplyClass::Error, std::nullopt, std::nullopt},
        {200, "\nbadauth", ReplyClass::Error, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const Outcome o = replyOutcome(c.status, c.body, "h.example.org");
        EXPECT_EQ(o.kind, c.kind) << c.status << " " << c.body;
        EXPECT_EQ(o.confirmed4, c.v4) << c.body;
        EXPECT_EQ(o.confirmed6, c.v6) << c.body;
        EXPECT_EQ(o.message.empty(), c.kind == ReplyClass::Success) << c.body;
    }
    EXPECT_NE(replyOutcome(200, "good 127.0.0.1", "h.org").message.find("good 127.0.0.1"),
              std::string::npos);
    EXPECT_NE(replyOutcome(503, "", "h.org").message.find("HTTP status 503"), std::string::npos);
}

TEST(Replies, TheUpdateUrlAddsToTheServersQuery)
{
    EXPECT_EQ(updateUrl("https://s/nic/update", "h.org", std::nullopt, std::nullopt),
              "https://s/nic/update?hostname=h.org");
    EXPECT_EQ(updateUrl("https://s/u?system=dyndns", "h.org", "1.2.3.4", std::nullopt),
              "https://s/u?system=dyndns&hostname=h.org&myip=1.2.3.4");
    EXPECT_EQ(updateUrl("https://s/u", "h.org", "1.2.3.4", "2001:db8::7"),
              "https://s/u?hostname=h.org&myip=1.2.3.4&myipv6=2001:db8::7");
    EXPECT_EQ(updateUrl("https://s/u", "h.org", std::nullopt, "2001:db8::7"),
              "https://s/u?hostname=h.org&myipv6=2001:db8::7");
    // A service that deletes a family left out is told to keep it, unless the service takes the
    // IPv4 address from the connection.
    EXPECT_EQ(updateUrl("https://s/", "h.org", std::nullopt, "2001:db8::7", Ipv6Style::Parameter,
                        "preserve"),
              "https://s/?hostname=h.org&myip=preserve&myipv6=2001:db8::7");
    EXPECT_EQ(
        updateUrl("https://s/", "h.org", "1.2.3.4", std::nullopt, Ipv6Style::Parameter, "preserve"),
        "https://s/?hostname=h.org&myip=1.2.3.4&myipv6=preserve");
    EXPECT_EQ(updateUrl("https://s/", "h.org", std::nullopt, std::nullopt, Ipv6Style::Parameter,
                        "no", true),
              "https://s/?hostname=h.org&myipv6=no");

    // One request per family; over IPv4 where the request carries IPv4 or takes it from there.
    const auto urls = [](const std::vector<Dyndns2Request>& requests) {
        std::vector<std::pair<std::string, int>> out;
        for (const Dyndns2Request& r : requests) {
            out.emplace_back(r.url, r.ipVersion);
        }
        return out;
    };
    using Urls = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(urls(dyndns2Requests("https://s/u", "h.org", Addresses{"1.2.3.4", "2001:db8::7"},
                                   false, Ipv6Style::PerRequest, "")),
              (Urls{{"https://s/u?hostname=h.org&myip=1.2.3.4", 4},
                    {"https://s/u?hostname=h.org&myip=2001:db8::7", 0}}));
    EXPECT_EQ(urls(dyndns2Requests("https://s/u", "h.org", Addresses{std::nullopt, "2001:db8::7"},
                                   false, Ipv6Style::PerRequest, "")),
              (Urls{{"https://s/u?hostname=h.org&myip=2001:db8::7", 0}}));
    EXPECT_EQ(
        urls(dyndns2Requests("https://s/u", "h.org", Addresses{}, true, Ipv6Style::InMyip, "")),
        (Urls{{"https://s/u?hostname=h.org", 4}}));
}

TEST(Replies, RetryAfterIsSecondsOrAnHttpDate)
{
    const std::int64_t now = 1445412000; // Wed, 21 Oct 2015 07:20:00 GMT
    EXPECT_EQ(retryAfterSeconds(" 120\r\n", now), 120);
    EXPECT_EQ(retryAfterSeconds("Wed, 21 Oct 2015 07:28:00 GMT\r\n", now), 480);
    EXPECT_EQ(retryAfterSeconds("Wed, 21 Oct 2015 07:00:00 GMT", now), 0) << "in the past";
    EXPECT_EQ(retryAfterSeconds("soon", now), 0);
    EXPECT_EQ(retryAfterSeconds("-5", now), 0);
    EXPECT_EQ(retryAfterSeconds("", now), 0);
    EXPECT_EQ(retryAfterSeconds("123456789012345678901234567890", now), 999999999);
}

} // namespace
} // namespace vrex::updater
