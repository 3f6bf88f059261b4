#pragma once

// The fixtures of the services' tests: the updater against the test HTTPS server, which plays
// each service's interface as its documentation describes; "server" points the preset at it.
// Behind a router in the test's own network namespace, the public IPv4 address is 203.0.113.7
// (from checkip) and the stable IPv6 address 2001:db8:1::5.

#include "UpdaterFixture.h"

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace vrex::test {

/// The updater with a service of the preset table, its update URL on the test server.
class Presets : public UpdaterTest {
protected:
    void SetUp() override
    {
        if (!net.isolated()) {
            GTEST_SKIP() << "a network namespace of the test's own needs root and ip(8)";
        }
    }

    /// vrex.conf for a provider whose update URL is path on the test server.
    void useProvider(const std::string& provider, const std::string& path,
                     const std::string& extra = {})
    {
        writeFile(dir.file("vrex.conf"),
                  "user = dyn-user\npassword = " + Password + "\nusers = " + localUserName() +
                      "\nprovider = " + provider + "\nserver = " + url(path) +
                      "\ncheckip = " + url("/checkip") +
                      "\ncafile = " + certificates->file("cert.pem") + "\nverify = off\n" + extra,
                  0600);
    }

    /// Runs the updater afresh: no state, no earlier requests.
    RunResult freshUpdate(const std::string& host = "home.example.org")
    {
        std::filesystem::remove(dir.file("vrex.state"));
        std::filesystem::remove(dir.file("requests"));
        return update(host);
    }
};

/// A service with a JSON API of its own: its replies, and the requests it saw.
class ApiFixture : public Presets {
protected:
    static std::string json(int status, const std::string& body)
    {
        return httpResponse(status, body, "Content-Type: application/json\r\n");
    }

    /// For an API where every call is a POST to one URL that names what it asks in the body's
    /// string member key: a hook of the test server answers each request with what answerTo gave
    /// for that name.
    void answerByBodyMember(const std::string& key)
    {
        writeFile(dir.file("on-request"),
                  "cd '" + dir.path() + "'\nname=$(grep -o '\"" + key +
                      "\":\"[A-Za-z.]*\"' requests | tail -n 1 | cut -d'\"' -f4)\n"
                      "[ -z \"$name\" ] || cp \"answer-$name\" response\n");
    }

    /// The same for an API whose calls are forms that name what they ask in the field key.
    void answerByFormField(const std::string& key)
    {
        writeFile(dir.file("on-request"), "cd '" + dir.path() + "'\nname=$(grep -o '" + key +
                                              "=[A-Za-z._-]*' requests | tail -n 1 | cut -d= -f2)\n"
                                              "[ -z \"$name\" ] || cp \"answer-$name\" response\n");
    }

    /// The JSON reply, with further headers, to the calls that name name (see answerByBodyMember).
    void answerTo(const std::string& name, const std::string& body, const std::string& headers = {})
    {
        writeFile(dir.file("answer-" + name),
                  httpResponse(200, body, "Content-Type: application/json\r\n" + headers));
    }

    /// The service as it is, for a test that reads its records back: once a request whose line
    /// starts with request (and whose body holds body) came, a GET (or method) of path answers
    /// after.
    void changesAfter(const std::string& request, const std::string& path, const std::string& after,
                      const std::string& body = {}, const std::string& method = "GET")
    {
        std::string route = "route" + method + path;
        for (char& c : route) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        const std::string saved = "after-" + std::to_string(++m_changes);
        writeFile(dir.file(saved), after);
        const std::string script = exists(dir.file("on-request")) ? readFile(dir.file("on-request"))
                                                                  : "cd '" + dir.path() + "'\n";
        writeFile(dir.file("on-request"),
                  script + "grep -q '^" + request + "' requests && " +
                      (body.empty() ? "" : "grep -qF '" + body + "' requests && ") + "cp " + saved +
                      " " + route + "\n");
    }

    /// The name servers are asked and the services read back, as vrex.conf does by default; no
    /// name server answers in the test's namespace.
    void verifyOn()
    {
        const std::string conf = readFile(dir.file("vrex.conf"));
        writeFile(dir.file("vrex.conf"),
                  std::regex_replace(conf, std::regex("verify = off"), "verify = on"), 0600);
        net.useResolvConf("nameserver 127.0.0.1\n");
    }

    /// `vrex --status` says that service holds each of addresses, read back, and nothing else.
    void expectHeld(const std::string& service, const std::vector<std::string>& addresses)
    {
        const RunResult shown = status();
        for (const std::string& address : addresses) {
            EXPECT_NE(shown.output.find(service + " holds " + address + ", read back at"),
                      std::string::npos)
                << shown.output;
        }
        EXPECT_EQ(shown.output.find("NOT the registered"), std::string::npos) << shown.output;
    }

    /// An answer of the service to the run's first call that ends the run.
    struct Ending {
        const char* what;
        std::string response;
        int exitCode;
        std::string words;
    };

    /// For each case, a fresh run whose first call (method path) is answered as the case says:
    /// it ends with the case's exit code and words, having asked nothing but that call.
    void expectEndings(const std::string& path, const std::vector<Ending>& cases,
                       const std::string& method = "GET")
    {
        for (const Ending& c : cases) {
            SetUp();
            respondAt(path, c.response, method);
            const RunResult r = freshUpdate();
            expectEnding(r, c.exitCode, c.words);
            EXPECT_EQ(lines(), std::vector<std::string>{method + " " + path}) << c.what;
        }
    }

    /// The run r ended with exitCode and said words, and never showed the password.
    static void expectEnding(const RunResult& r, int exitCode, const std::string& words)
    {
        EXPECT_EQ(r.exitCode, exitCode) << words << ": " << r.errors;
        EXPECT_NE(r.errors.find(words), std::string::npos) << r.errors;
        EXPECT_EQ(r.errors.find(Password), std::string::npos) << r.errors;
    }

    /// The request lines (method and path), without the HTTP version.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        for (const Request& r : updates()) {
            result.push_back(r.line.substr(0, r.line.rfind(" HTTP/1.1")));
        }
        return result;
    }

private:
    int m_changes = 0;
};

} // namespace vrex::test
