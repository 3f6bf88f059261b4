// INWX's JSON-RPC API.

#include "ServiceFixture.h"

namespace vrex::test {
namespace {

/// The test server plays INWX's JSON-RPC API, where every method is a POST to one URL: a hook of
/// the server answers each request with the file of the method its body names. The login sets
/// the session's cookie.
class InwxApi : public ApiFixture {
protected:
    void SetUp() override
    {
        Presets::SetUp();
        if (IsSkipped()) {
            return;
        }
        useProvider("inwx", "/jsonrpc/", "ipv6 = on\n");
        answerAsUsual();
        answerByBodyMember("method");
    }

    void answerAsUsual()
    {
        answerTo("account.login",
                 "{\"code\":1000,\"msg\":\"Command completed successfully\","
                 "\"resData\":{\"customerId\":1,\"tfa\":\"0\"}}",
                 "Set-Cookie: domrobot=s-1; path=/; secure; HttpOnly\r\n");
        answerTo("nameserver.info",
                 "{\"code\":1000,\"msg\":\"Command completed successfully\",\"resData\":{"
                 "\"roId\":5,\"domain\":\"example.org\",\"record\":[{\"id\":11,\"name\":"
                 "\"www.example.org\",\"type\":\"A\",\"content\":\"192.0.2.1\",\"ttl\":3600},"
                 "{\"id\":12,\"name\":\"home.example.org\",\"type\":\"A\",\"content\":"
                 "\"198.51.100.1\",\"ttl\":300}]}}");
        answerTo("nameserver.updateRecord", "{\"code\":1000,\"msg\":\"Command completed\"}");
        answerTo("nameserver.createRecord", "{\"code\":1000,\"resData\":{\"id\":13}}");
        answerTo("account.logout", "{\"code\":1500,\"msg\":\"Command completed successfully; "
                                   "ending session\"}");
    }

    std::vector<std::string> methods() const
    {
        std::vector<std::string> result;
        for (const Request& r : updates()) {
            const std::size_t at = r.body.find("\"method\":\"");
            result.push_back(at == std::string::npos
                                 ? r.body
                                 : r.body.substr(at + 10, r.body.find('"', at + 10) - at - 10));
        }
        return result;
    }
};

TEST_F(InwxApi, ChangesTheRecordAddsTheMissingOneInTheSessionAndLogsOut)
{
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(methods(), (std::vector<std::string>{"account.login", "nameserver.info",
                                                   "nameserver.updateRecord",
                                                   "nameserver.createRecord", "account.logout"}));
    const auto all = updates();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].body, "{\"method\":\"account.login\",\"params\":{\"lang\":\"en\",\"user\":"
                           "\"dyn-user\",\"pass\":\"" +
                               Password + "\"}}");
    EXPECT_EQ(all[0].headers.count("cookie"), 0u);
    EXPECT_EQ(all[1].body, "{\"method\":\"nameserver.info\",\"params\":{\"domain\":"
                           "\"example.org\"}}");
    EXPECT_EQ(all[2].body, "{\"method\":\"nameserver.updateRecord\",\"params\":{\"id\":12,"
                           "\"content\":\"203.0.113.7\"}}")
        << "only the address changes: the record keeps its time to live; www is left alone";
    EXPECT_EQ(all[3].body, "{\"method\":\"nameserver.createRecord\",\"params\":{\"domain\":"
                           "\"example.org\",\"type\":\"AAAA\",\"name\":\"home\",\"content\":"
                           "\"2001:db8:1::5\"}}");
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_EQ(all[i].headers.at("cookie"), "domrobot=s-1") << all[i].body;
    }
    EXPECT_EQ(r.errors.find(Password), std::string::npos);
}

TEST_F(InwxApi, ARecordThatHoldsTheAddressIsLeftAlone)
{
    useProvider("inwx", "/jsonrpc/");
    answerTo("nameserver.info",
             "{\"code\":1000,\"resData\":{\"record\":[{\"id\":12,\"name\":\"home.example.org\","
             "\"type\":\"A\",\"content\":\"203.0.113.7\",\"ttl\":300}]}}");
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(methods(),
              (std::vector<std::string>{"account.login", "nameserver.info", "account.logout"}));
}

TEST_F(InwxApi, TheOtherRecordsOfTheTypeAreDeleted)
{
    useProvider("inwx", "/jsonrpc/");
    answerTo("nameserver.info",
             "{\"code\":1000,\"resData\":{\"record\":[{\"id\":12,\"name\":\"home.example.org\","
             "\"type\":\"A\",\"content\":\"198.51.100.1\"},{\"id\":14,\"name\":"
             "\"home.example.org\",\"type\":\"A\",\"content\":\"198.51.100.2\"}]}}");
    answerTo("nameserver.deleteRecord", "{\"code\":1000,\"msg\":\"Command completed\"}");
    const RunResult r = freshUpdate();
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(methods(), (std::vector<std::string>{"account.login", "nameserver.info",
                                                   "nameserver.updateRecord",
                                                   "nameserver.deleteRecord", "account.logout"}));
    EXPECT_EQ(updates()[3].body, "{\"method\":\"nameserver.deleteRecord\",\"params\":{\"id\":14}}");
}

TEST_F(InwxApi, RefusalsPauseTheHostAndOtherErrorsBackOff)
{
    struct Case {
        std::string method;
        std::string body;
        int exitCode;
        std::string words;
        std::vector<std::string> asked;
    };
    const std::vector<std::string> all = {"account.login", "nameserver.info",
                                          "nameserver.updateRecord", "nameserver.createRecord",
                                          "account.logout"};
    for (const Case& c : {
             Case{"account.login",
                  "{\"code\":2200,\"msg\":\"Authentication error\"}",
                  9,
                  "INWX refused the user name or the password (2200 Authentication error)",
                  {"account.login"}},
             Case{"account.login",
                  "{\"code\":2201,\"msg\":\"Authorization failed\"}",
                  9,
                  "INWX refused the user name or the password (2201 Authorization failed)",
                  {"account.login"}},
             Case{"account.login",
                  "{\"code\":1e300,\"msg\":\"Authentication error\"}",
                  11,
                  "INWX did not log in",
                  {"account.login"}},
             Case{"account.login",
                  "{\"code\":1000,\"resData\":{\"tfa\":\"GOOGLE-AUTH\"}}",
                  9,
                  "INWX asks this account for a second factor",
                  {"account.login", "account.logout"}},
             Case{"nameserver.info",
                  "{\"code\":2303,\"msg\":\"Object does not exist\"}",
                  9,
                  "INWX has no name server domain for home.example.org",
                  {"account.login", "nameserver.info", "account.logout"}},
             Case{"nameserver.info",
                  "{\"code\":2400,\"msg\":\"Command failed\"}",
                  11,
                  "INWX did not read the domain's records (2400 Command failed)",
                  {"account.login", "nameserver.info", "account.logout"}},
             Case{
                 "nameserver.updateRecord",
                 "{\"code\":2308,\"msg\":\"Data management policy "
                 "violation\"}",
                 11,
                 "INWX did not change the A record (2308 Data management policy violation)",
                 {"account.login", "nameserver.info", "nameserver.updateRecord", "account.logout"}},
             Case{"nameserver.createRecord", "not json", 11,
                  "INWX did not create the AAAA record (HTTP 200)", all},
         }) {
        answerAsUsual();
        answerTo(c.method, c.body,
                 c.method == "account.login" ? "Set-Cookie: domrobot=s-2; path=/\r\n" : "");
        const RunResult r = freshUpdate();
        expectEnding(r, c.exitCode, c.words);
        EXPECT_EQ(methods(), c.asked) << c.body;
    }
}

} // namespace
} // namespace vrex::test
