// JSON, and the requests and replies of DuckDNS, Namecheap and Cloudflare.

#include "updater/services/Services.h"

#include "updater/model/State.h"
#include "updater/services/Dyndns2.h"
#include "updater/services/Json.h"
#include <optional>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>

namespace vrex::updater {
namespace {

TEST(Json, ReadsWhatWebApisAnswerAndRefusesTheRest)
{
    const auto value = parseJson(
        " {\"success\": true, \"result\": [{\"id\": \"a\\\"b\\u00e9\\ud83d\\ude00\", \"ttl\": 300, "
        "\"proxied\": false, \"x\": null}], \"n\": -1.5e2} ");
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->get("success")->boolean);
    const Json& first = value->get("result")->items.at(0);
    EXPECT_EQ(first.string("id"), "a\"b\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(first.get("ttl")->number, 300);
    EXPECT_FALSE(first.get("proxied")->boolean);
    EXPECT_EQ(first.get("x")->type, Json::Type::Null);
    EXPECT_EQ(value->get("n")->number, -150);
    EXPECT_EQ(first.string("missing"), "");
    for (const std::string& bad : std::vector<std::string>{
             "",    "{",      "{\"a\":}",   "[1,]", "{\"a\" 1}",           "\"\x01\"",
             "tru", "{} {}",  "\"\\x\"",    "01x",  std::string(100, '['), "01",
             "+1",  ".5",     "1.",         "-",    "\"\\ud800\"",         "\"\xff\"",
             "NaN", "[1,2,]", "{\"a\":1,}", "'a'"}) {
        EXPECT_FALSE(parseJson(bad)) << bad;
    }
    EXPECT_TRUE(parseJson(std::string(64, '[') + std::string(64, ']'))) << "64 deep";
    EXPECT_FALSE(parseJson(std::string(65, '[') + std::string(65, ']'))) << "65 deep";
    EXPECT_EQ(parseJson("\"\\ud83d\\ude00\"")->text, "\xF0\x9F\x98\x80") << "a pair is one";
}

TEST(Json, WrittenValuesKeepTheirOrderAndEscapeWhatTheyHold)
{
    const std::string odd = "a\"b\\c\n\x01";
    const JsonWriter record = JsonWriter::object().string("name", odd).number("ttl", 300);
    const std::string text = JsonWriter::object()
                                 .string("z", "first")
                                 .boolean("a", false)
                                 .member("records", JsonWriter::array().item(record).item("x"))
                                 .text();
    EXPECT_EQ(text, "{\"z\":\"first\",\"a\":false,\"records\":[{\"name\":\"a\\\"b\\\\c\\n\\u0001\","
                    "\"ttl\":300},\"x\"]}")
        << "members in the order given";
    const auto back = parseJson(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->array("records").size(), 2u);
    EXPECT_EQ(back->array("records")[0].string("name"), odd);
    EXPECT_EQ(JsonWriter::object().string("bad", "\xff").text(), "{\"bad\":\"\xEF\xBF\xBD\"}")
        << "bytes that are no UTF-8 are written as U+FFFD";
    EXPECT_EQ(JsonWriter::object().string("k", "v").members(record).text(),
              "{\"k\":\"v\",\"name\":\"a\\\"b\\\\c\\n\\u0001\",\"ttl\":300}");
}

TEST(Json, ArrayMembersAreArraysOrNothing)
{
    const auto json = parseJson("{\"list\":[1,2],\"object\":{\"a\":1},\"text\":\"x\"}");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->array("list").size(), 2u);
    EXPECT_TRUE(json->array("object").empty()) << "an object's members are no array";
    EXPECT_TRUE(json->array("text").empty());
    EXPECT_TRUE(json->array("missing").empty());
    EXPECT_TRUE(json->arrayItems().empty()) << "the document itself is an object";
}

TEST(Services, ARecordKeepsItsTimeToLiveOnlyWithinTheServicesRange)
{
    // The range 300 to 86400, 600 when the record says nothing usable.
    for (const auto& [reply, ttl] : std::vector<std::pair<std::string, int>>{
             {"{\"ttl\":300}", 300},
             {"{\"ttl\":3600}", 3600},
             {"{\"ttl\":86400}", 86400},
             {"{\"ttl\":299}", 600},
             {"{\"ttl\":86401}", 600},
             {"{\"ttl\":\"3600\"}", 600},
             {"{}", 600},
         }) {
        const auto json = parseJson(reply);
        ASSERT_TRUE(json) << reply;
        EXPECT_EQ(keptTtl(json->get("ttl"), 300, 86400, 600), ttl) << reply;
    }
}

TEST(Services, AHostsRecordsOfATypeAreMadeToHoldExactlyTheAddress)
{
    struct Case {
        std::vector<std::string> values;
        std::optional<std::size_t> keep, change;
        bool create;
        std::vector<std::size_t> remove;
    };
    const std::string address = "2001:db8::5";
    for (const Case& c : {
             Case{{}, {}, {}, true, {}},
             Case{{"2001:db8::5"}, 0, {}, false, {}},
             Case{{"2001:DB8:0::5"}, 0, {}, false, {}}, // the same address, written otherwise
             Case{{"2001:db8::9"}, {}, 0, false, {}},
             Case{{"2001:db8::9", "2001:db8::5"}, 1, {}, false, {0}},
             Case{{"2001:db8::9", "2001:db8::8", "2001:db8::7"}, {}, 0, false, {1, 2}},
             Case{{"2001:db8::5", "2001:db8::5"}, 0, {}, false, {1}},
             Case{{"garbage"}, {}, 0, false, {}},
         }) {
        const RecordPlan plan = planRecords(c.values, address);
        const std::string what = std::to_string(c.values.size()) + " values, first " +
                                 (c.values.empty() ? "-" : c.values[0]);
        EXPECT_EQ(plan.keep, c.keep) << what;
        EXPECT_EQ(plan.change, c.change) << what;
        EXPECT_EQ(plan.create, c.create) << what;
        EXPECT_EQ(plan.remove, c.remove) << what;
        EXPECT_EQ(plan.writes(), !(c.keep && c.remove.empty())) << what;
    }
}

TEST(Services, RequestsCarryTheirParametersEncoded)
{
    EXPECT_EQ(percentEncoded("a b&c=d/é~"), "a%20b%26c%3Dd%2F%C3%A9~");
    EXPECT_EQ(duckDnsDomain("home.duckdns.org"), "home");
    EXPECT_EQ(duckDnsDomain("home.duckdns.org."), "home");
    EXPECT_EQ(duckDnsDomain("home"), "home");
    EXPECT_EQ(duckDnsUrl("https://d/update", "x.duckdns.org",
                         Addresses{std::nullopt, "2001:db8::1"}, "t&k"),
              "https://d/update?domains=x&token=t%26k&ip=&ipv6=2001:db8::1");
    const std::pair<std::string, std::string> names[][2] = {
        {{"home.example.org", ""}, {"home", "example.org"}},
        {{"example.org", ""}, {"@", "example.org"}},
        {{"a.b.example.co.uk", "example.co.uk"}, {"a.b", "example.co.uk"}},
        {{"example.co.uk", "example.co.uk"}, {"@", "example.co.uk"}},
    };
    for (const auto& [in, out] : names) {
        EXPECT_EQ(namecheapNames(in.first, in.second), out) << in.first;
    }
    EXPECT_EQ(updateUrl("https://s/u?system=dyndns", "h.example", "192.0.2.1", "2001:db8::1",
                        Ipv6Style::InMyip),
              "https://s/u?system=dyndns&hostname=h.example&myip=192.0.2.1,2001:db8::1");
    EXPECT_EQ(updateUrl("https://s/u", "h.example", std::nullopt, "2001:db8::1", Ipv6Style::InMyip),
              "https://s/u?hostname=h.example&myip=2001:db8::1");
    EXPECT_EQ(updateUrl("https://s/u", "h.example", "192.0.2.1", "2001:db8::1", Ipv6Style::None),
              "https://s/u?hostname=h.example&myip=192.0.2.1");
}

TEST(Services, RepliesMapOntoTheClassesOfDyndns2)
{
    const struct {
        Outcome outcome;
        ReplyClass kind;
        std::string words;
    } cases[] = {
        {duckDnsOutcome(200, "OK", "h.duckdns.org"), ReplyClass::Success, ""},
        {duckDnsOutcome(200, "OK\n", "h.duckdns.org"), ReplyClass::Success, ""},
        {duckDnsOutcome(200, "KO", "h.duckdns.org"), ReplyClass::Fatal, "the domain \"h\""},
        {duckDnsOutcome(200, "OKAY", "h.duckdns.org"), ReplyClass::Error, "does not understand"},
        {duckDnsOutcome(502, "OK", "h.duckdns.org"), ReplyClass::Error, "HTTP status 502"},
        {namecheapOutcome(200, "<ErrCount>0</ErrCount><IP>192.0.2.9</IP>", "h"), ReplyClass::Error,
         "does not understand"},
        {namecheapOutcome(200, "<html>", "h"), ReplyClass::Error, "does not understand"},
        {cloudflareFailure(401, readCloudflareReply("{}"), "h", "x"), ReplyClass::Fatal,
         "API token"},
        {cloudflareFailure(400,
                           readCloudflareReply("{\"success\":false,\"errors\":[{\"code\":9109,"
                                               "\"message\":\"Invalid access token\"}]}"),
                           "h", "x"),
         ReplyClass::Fatal, "refused the API token (9109 Invalid access token)"},
        {cloudflareFailure(403, readCloudflareReply("{}"), "h", "x"), ReplyClass::Fatal,
         "permission"},
        {cloudflareFailure(500, readCloudflareReply("oops"), "h", "x"), ReplyClass::Trouble,
         "30 minutes"},
        {cloudflareFailure(429, readCloudflareReply("{}"), "h", "list the zones"),
         ReplyClass::Error, "did not list the zones"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.outcome.kind, c.kind) << c.outcome.message;
        EXPECT_NE(c.outcome.message.find(c.words), std::string::npos) << c.outcome.message;
    }
}

TEST(Services, ANamecheapReplyIsReadAsXml)
{
    const auto reply = [](const std::string& inside) {
        return "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<interface-response>" + inside +
               "</interface-response>";
    };
    const struct {
        std::string body;
        ReplyClass kind;
        std::string words;
    } cases[] = {
        {reply("<ErrCount>0</ErrCount><IP>192.0.2.9</IP>"), ReplyClass::Success, ""},
        {reply("<ErrCount>\n  0\n</ErrCount>"), ReplyClass::Success, ""},
        {reply("<ErrCount><![CDATA[0]]></ErrCount>"), ReplyClass::Success, ""},
        {reply("<ErrCount>10</ErrCount><errors><Err1>Domain name\tnot found</Err1></errors>"),
         ReplyClass::Fatal, "refused the update: Domain name not found"},
        {reply("<ErrCount>2</ErrCount><errors><Err1><![CDATA[Passwords <do> not match]]>"
               "</Err1></errors>"),
         ReplyClass::Fatal, "refused the update: Passwords <do> not match"},
        {reply("<!-- <ErrCount>0</ErrCount> --><ErrCount>1</ErrCount>"), ReplyClass::Fatal,
         "no reason given"},
        {reply("<ErrCount>1</ErrCount><errors><Err1>no<ErrCount>0</ErrCount></Err1></errors>"),
         ReplyClass::Fatal, "refused"},
        {reply("<errors><ErrCount>0</ErrCount></errors>"), ReplyClass::Error,
         "does not understand"},
        {reply("<ErrCount>0x</ErrCount>"), ReplyClass::Error, "does not understand"},
        {reply("<ErrCount>-0</ErrCount>"), ReplyClass::Error, "does not understand"},
        {"<other><ErrCount>0</ErrCount></other>", ReplyClass::Error, "does not understand"},
        {reply("<ErrCount>0</ErrCount>") + "<ErrCount>0</ErrCount>", ReplyClass::Error,
         "does not understand"},
        {"<!DOCTYPE x [<!ENTITY z \"0\">]><interface-response><ErrCount>&z;</ErrCount>"
         "</interface-response>",
         ReplyClass::Error, "does not understand"},
    };
    for (const auto& c : cases) {
        const Outcome o = namecheapOutcome(200, c.body, "h");
        EXPECT_EQ(o.kind, c.kind) << c.body << ": " << o.message;
        EXPECT_NE(o.message.find(c.words), std::string::npos) << o.message;
    }
    EXPECT_EQ(
        namecheapOutcome(200, reply("<ErrCount>0</ErrCount><IP> 192.0.2.9 </IP>"), "h").confirmed4,
        "192.0.2.9");
}

} // namespace
} // namespace vrex::updater
