// DreamHost's API: forms posted to one URL, the command in the form.

#include "ServiceFixture.h"

namespace vrex::test {
namespace {

/// The test server plays DreamHost's API: the account's records hold an A record of home
/// among another name's, and none of type AAAA; adding and removing succeed.
class DreamHostApi : public ApiFixture {
protected:
    // The requests all go to the same URL, so answers are kept by command, not by path.
    // answerByFormField then makes the cmd field of the form choose between them.
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("dreamhost", "/", "ipv6 = on\n");
        answerTo("dns-list_records", Records);
        answerTo("dns-add_record", "{\"result\":\"success\",\"data\":\"record_added\"}");
        answerTo("dns-remove_record", "{\"result\":\"success\",\"data\":\"record_removed\"}");
        answerByFormField("cmd");
    }

    // Three records, of which one is to be replaced. The first has the right type but another
    // host, the last has the right host but type MX. Both must stay, so host and type have to
    // match together. With no AAAA entry, that family takes the path of a missing record.
    static constexpr const char* Records =
        "{\"result\":\"success\",\"data\":[{\"account_id\":\"1\",\"zone\":\"example.org\","
        "\"record\":\"www.example.org\",\"type\":\"A\",\"value\":\"192.0.2.1\",\"comment\":\"\","
        "\"editable\":\"1\"},{\"account_id\":\"1\",\"zone\":\"example.org\",\"record\":"
        "\"home.example.org\",\"type\":\"A\",\"value\":\"198.51.100.1\",\"comment\":\"\","
        "\"editable\":\"1\"},{\"account_id\":\"1\",\"zone\":\"example.org\",\"record\":"
        "\"home.example.org\",\"type\":\"MX\",\"value\":\"10 mail.example.org.\",\"comment\":"
        "\"\",\"editable\":\"1\"}]}";
};

TEST_F(DreamHostApi, ReplacesTheRecordNewOneFirstAndAddsAMissingOne)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    const auto all = updates();
    // The key as it looks in the form, with its space encoded as %20.
    const std::string key = "key=Sekr1t-Marker%20pass";
    std::vector<std::string> bodies;
    for (const Request& request : all) {
        EXPECT_EQ(request.line, "POST / HTTP/1.1") << "the key is in the body, not the URL";
        EXPECT_EQ(request.headers.at("content-type"), "application/x-www-form-urlencoded");
        // Makes sure that the body begins with the key before that part is cut off below.
        EXPECT_EQ(request.body.rfind(key + "&", 0), 0u) << request.body;
        // Cuts the key but leaves the & after it, which is why the expected bodies start with one.
        bodies.push_back(request.body.substr(key.size()));
    }
    // A record is replaced in two steps: the new value is added, then the old one is removed by
    // host, type and old value. In between the host has both addresses, never none. The list is
    // fetched anew for AAAA, where nothing is found, so an add without a remove follows.
    EXPECT_EQ(
        bodies,
        (std::vector<std::string>{
            "&cmd=dns-list_records&format=json",
            "&cmd=dns-add_record&format=json&record=home.example.org&type=A&value=203.0.113.7",
            "&cmd=dns-remove_record&format=json&record=home.example.org&type=A&value=198.51."
            "100.1",
            "&cmd=dns-list_records&format=json",
            "&cmd=dns-add_record&format=json&record=home.example.org&type=AAAA&value="
            "2001%3Adb8%3A1%3A%3A5",
        }));
    EXPECT_NE(state().find("address6=2001:db8:1::5"), std::string::npos) << state();
}

TEST_F(DreamHostApi, ItsErrorsComeWithStatus200AndAreReadFromItsWords)
{
    // Holds the answer to the list command, the first request of a run.
    struct Case {
        const char* what;
        std::string answer;
        int exitCode;
        std::string words;
    };
    // The first three cases fail at the list. The fourth gets an empty list, so it goes on to the
    // add and fails there. Where the answer has a reason, the message joins it to the data with a
    // colon, as in slow_down_bucko: dns-list_records.
    for (const Case& c : {
             Case{"a wrong key", "{\"result\":\"error\",\"data\":\"invalid_api_key\"}", 9,
                  "DreamHost refused the API key (invalid_api_key"},
             Case{"a key without the command",
                  "{\"result\":\"error\",\"data\":\"this_key_cannot_access_this_cmd\"}", 9,
                  "DreamHost refused the API key"},
             Case{"the rate limit",
                  "{\"result\":\"error\",\"data\":\"slow_down_bucko\",\"reason\":\"dns-list_"
                  "records: 300 per hour\"}",
                  11, "DreamHost asks for fewer requests (slow_down_bucko: dns-list_records"},
             Case{"no record of the host, and the add refused",
                  "{\"result\":\"success\",\"data\":[]}", 11,
                  "DreamHost did not create the A record (no_such_zone)"},
         }) {
        SetUp();
        answerTo("dns-list_records", c.answer);
        // Set for all the cases, but it comes into play in the fourth, where the list succeeds.
        answerTo("dns-add_record", "{\"result\":\"error\",\"data\":\"no_such_zone\"}");
        const RunResult r = freshUpdate();
        expectEnding(r, c.exitCode, c.words);
        EXPECT_EQ(state().find("address="), std::string::npos) << c.what << ": " << state();
    }
    // The old record stays when the new one could not be added: the host is never left with none.
    SetUp();
    // SetUp has brought back the list with home's A record, so this add is part of a replacement.
    // The message therefore says that the record was not changed, where the fourth case above says
    // not created.
    answerTo("dns-add_record", "{\"result\":\"error\",\"data\":\"record_already_exists\"}");
    expectEnding(freshUpdate(), 11,
                 "DreamHost did not change the A record (record_already_exists)");
    for (const Request& request : updates()) {
        EXPECT_EQ(request.body.find("dns-remove_record"), std::string::npos) << request.body;
    }
    // Its trouble is an HTTP status of its own.
    SetUp();
    respond(httpResponse(502, "Bad Gateway"));
    // Empties the script that picks an answer by command, so that the 502 set just before is what
    // the updater gets.
    writeFile(dir.file("on-request"), "");
    expectEnding(freshUpdate(), 10, "DreamHost reported trouble on its side (HTTP 502)");
}

TEST_F(DreamHostApi, WhatItHoldsIsReadBackAfterTheChange)
{
    const std::string after =
        "{\"result\":\"success\",\"data\":[{\"record\":\"home.example.org\",\"type\":\"A\","
        "\"value\":\"203.0.113.7\"},{\"record\":\"home.example.org\",\"type\":\"AAAA\","
        "\"value\":\"2001:db8:1::5\"}]}";
    // Stored under a name that is no command, so it is not served until the script below copies it
    // over the list answer.
    answerTo("after", after);
    // Adds a step to the script: once the request log contains type=AAAA, the list answer is
    // replaced. A list request carries no type, so the AAAA add is the first to match. It is also
    // the last write of the run, so the new list, with both addresses, is there for the read back.
    writeFile(dir.file("on-request"),
              readFile(dir.file("on-request")) +
                  "grep -q 'type=AAAA' requests && cp answer-after answer-dns-list_records\n");
    verifyOn();
    ASSERT_EQ(freshUpdate().exitCode, 0);
    expectHeld("DreamHost", {"203.0.113.7", "2001:db8:1::5"});
}

} // namespace
} // namespace vrex::test
