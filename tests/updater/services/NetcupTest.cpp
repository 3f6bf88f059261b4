// netcup's CCP API.

#include "ServiceFixture.h"

#include <regex>

namespace vrex::test {
namespace {

/// The test server plays netcup's CCP API, where every action is a POST to one URL: a hook of the
/// server answers each request with the file of the action its body names.
class NetcupApi : public ApiFixture {
protected:
    // Sets up a whole session: the login gives the session id "s-1", the list gives the records,
    // the update changes them and the logout ends it. One URL serves all four, so the answers are
    // kept by action name.
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("netcup", "/run/webservice/servers/endpoint.php?JSON", "ipv6 = on\n");
        // The password setting holds two values, the API key and the API password, joined by a
        // colon. It is rewritten after the provider is chosen because the rewrite edits the
        // configuration file already in place.
        writeConfigPassword("the-key:the-password");
        answerTo("login", "{\"status\":\"success\",\"statuscode\":2000,\"shortmessage\":"
                          "\"Login successful\",\"responsedata\":{\"apisessionid\":\"s-1\"}}");
        // Record ids are strings here, and the www record of the same type must not be touched.
        // The list has no AAAA record for home, so that one has to be added.
        answerTo("infoDnsRecords",
                 "{\"status\":\"success\",\"statuscode\":2000,\"responsedata\":{\"dnsrecords\":"
                 "[{\"id\":\"7\",\"hostname\":\"www\",\"type\":\"A\",\"destination\":"
                 "\"192.0.2.1\"},{\"id\":\"8\",\"hostname\":\"home\",\"type\":\"A\","
                 "\"destination\":\"198.51.100.1\"}]}}");
        answerTo("updateDnsRecords", "{\"status\":\"success\",\"statuscode\":2000}");
        answerTo("logout", "{\"status\":\"success\",\"statuscode\":2000}");
        answerByBodyMember("action");
    }

    // Replaces the password in the configuration file and leaves the other lines alone, since "."
    // in the pattern stops at the end of a line. The new text is used as a replacement format in
    // which "$" has a meaning, so the passwords given here must not contain one.
    void writeConfigPassword(const std::string& password)
    {
        writeFile(dir.file("vrex.conf"),
                  std::regex_replace(readFile(dir.file("vrex.conf")), std::regex("password = .*"),
                                     "password = " + password),
                  0600);
    }
};

// Both families share one session, so a run makes four requests whatever number of records it
// changes: login, list, update and logout.
TEST_F(NetcupApi, ChangesTheRecordAddsTheMissingOneAndLogsOut)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    const auto all = updates();
    ASSERT_EQ(all.size(), 4u);
    // The customer number is the user name of the configuration, and the password setting
    // "the-key:the-password" is split at the colon into the last two members.
    EXPECT_EQ(all[0].body, "{\"action\":\"login\",\"param\":{\"customernumber\":\"dyn-user\","
                           "\"apikey\":\"the-key\",\"apipassword\":\"the-password\"}}");
    // From here on the session id from the login stands in for the API password, which is not sent
    // again.
    EXPECT_EQ(all[1].body, "{\"action\":\"infoDnsRecords\",\"param\":{\"customernumber\":"
                           "\"dyn-user\",\"apikey\":\"the-key\",\"domainname\":\"example.org\","
                           "\"apisessionid\":\"s-1\"}}");
    // An entry with an id changes that record, and one without an id adds a record. Here id 8 gets
    // the IPv4 address and the AAAA entry is new, both in a single set.
    EXPECT_EQ(all[2].body,
              "{\"action\":\"updateDnsRecords\",\"param\":{\"customernumber\":\"dyn-user\","
              "\"apikey\":\"the-key\",\"domainname\":\"example.org\",\"dnsrecordset\":{"
              "\"dnsrecords\":[{\"id\":\"8\",\"hostname\":\"home\",\"type\":\"A\","
              "\"destination\":\"203.0.113.7\"},{\"hostname\":\"home\",\"type\":\"AAAA\","
              "\"destination\":\"2001:db8:1::5\"}]},\"apisessionid\":\"s-1\"}}")
        << "the www record is left alone";
    EXPECT_NE(all[3].body.find("\"action\":\"logout\""), std::string::npos);
    EXPECT_EQ(r.errors.find("the-password"), std::string::npos);
}

// Record 9 holds the current address already and record 8 an old one. The updater keeps 9 as it is
// and sends 8 with "deleterecord", rather than changing 8 and ending up with two equal records.
TEST_F(NetcupApi, TheOtherRecordsOfTheTypeAreDeleted)
{
    useProvider("netcup", "/run/webservice/servers/endpoint.php?JSON");
    writeConfigPassword("the-key:the-password");
    answerTo("infoDnsRecords",
             "{\"status\":\"success\",\"statuscode\":2000,\"responsedata\":{\"dnsrecords\":"
             "[{\"id\":\"8\",\"hostname\":\"home\",\"type\":\"A\",\"destination\":"
             "\"198.51.100.1\"},{\"id\":\"9\",\"hostname\":\"home\",\"type\":\"A\","
             "\"destination\":\"203.0.113.7\"}]}}");
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    ASSERT_EQ(updates().size(), 4u);
    EXPECT_NE(updates()[2].body.find("\"dnsrecords\":[{\"id\":\"8\",\"hostname\":\"home\",\"type\":"
                                     "\"A\",\"destination\":\"198.51.100.1\",\"deleterecord\":"
                                     "true}]"),
              std::string::npos)
        << updates()[2].body;
}

TEST_F(NetcupApi, OnlyAFailedLoginAndAnUnknownDomainPauseTheHost)
{
    // netcup answers every error with HTTP 200, "status": "error" and a code.
    const auto error = [](int code, const std::string& shortMessage,
                          const std::string& longMessage) {
        // Builds an error answer from the code and both messages. The expected words show how they
        // are put together again: code, short message, colon, long message.
        return "{\"status\":\"error\",\"statuscode\":" + std::to_string(code) +
               ",\"shortmessage\":\"" + shortMessage + "\",\"longmessage\":\"" + longMessage +
               "\",\"responsedata\":\"\"}";
    };
    const std::string loggedIn =
        "{\"status\":\"success\",\"statuscode\":2000,\"responsedata\":{\"apisessionid\":\"s-1\"}}";
    // One run: the answers to the login and to the list, the exit code and the words expected.
    // "records" is left empty where the login fails, as the list is not reached then, and "words"
    // is not looked at when the exit code is 0.
    struct Case {
        std::string login, records;
        int exitCode;
        std::string words;
    };
    // The code alone does not decide the outcome. 5029 appears twice: with "Domain not found." it
    // ends in 9, and with a zone that has no records it is no failure at all, and the run goes on
    // to add them. 4013 at the login is a limit and ends in 11, unlike 4011.
    for (const Case& c : {
             Case{error(4011, "login failed", "The login to the API failed."), "", 9,
                  "netcup refused the customer number, API key or API password (4011 login "
                  "failed: The login to the API failed.)"},
             Case{error(4013, "Validation Error.",
                        "More than 180 requests per minute. Please wait and retry later."),
                  "", 11, "netcup did not log in (4013 Validation Error.: More than 180 requests"},
             Case{loggedIn,
                  error(5029, "Getting DNS records failed",
                        "Can not get DNS records for zone. Domain not found."),
                  9, "netcup has no domain for home.example.org in this account"},
             Case{loggedIn,
                  error(4001, "Validation Error.", "The session id is not in a valid format."), 11,
                  "netcup did not read the domain's records (4001"},
             Case{loggedIn,
                  error(5029, "Getting DNS records failed",
                        "Can not get DNS records for zone. The zone does not contain any DNS "
                        "records."),
                  0, ""},
         }) {
        answerTo("login", c.login);
        answerTo("infoDnsRecords", c.records);
        const RunResult r = freshUpdate();
        // The logout is the last request of a successful run, so the update is the one before it,
        // at size minus 2.
        if (c.exitCode == 0) {
            EXPECT_EQ(r.exitCode, 0) << r.errors;
            EXPECT_NE(updates()[updates().size() - 2].body.find(
                          "\"dnsrecords\":[{\"hostname\":\"home\",\"type\":\"A\",\"destination\":"
                          "\"203.0.113.7\"},"),
                      std::string::npos)
                << "an empty domain gets the record: " << updates()[updates().size() - 2].body;
        } else {
            expectEnding(r, c.exitCode, c.words);
        }
        // A session exists only where the login succeeded. It must then be closed even if the list
        // failed, so the logout is expected after errors too.
        if (c.login == loggedIn) {
            EXPECT_NE(updates().back().body.find("\"action\":\"logout\""), std::string::npos)
                << "the session ends";
        }
    }

    // Without a colon the key and the password cannot be told apart. This is found while the
    // configuration is read, hence exit code 4 before a single request.
    writeConfigPassword("no-colon");
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 4) << "vrex.conf cannot be used: " << r.errors;
    EXPECT_NE(r.errors.find("separated by \":\""), std::string::npos) << r.errors;
    EXPECT_TRUE(updates().empty()) << "nothing is sent";
}

} // namespace
} // namespace vrex::test
