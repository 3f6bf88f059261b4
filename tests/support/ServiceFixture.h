#pragma once

// The fixtures of the services' tests: the updater against the test HTTPS server, which plays
// each service's interface as its documentation describes; "server" points the preset at it.
// Behind a router in the test's own network namespace, the public IPv4 address is 203.0.113.7
// (from checkip) and the stable IPv6 address 2001:db8:1::5.

#include "UpdaterFixture.h"

#include <filesystem>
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

    /// The JSON reply, with further headers, to the calls that name name (see answerByBodyMember).
    void answerTo(const std::string& name, const std::string& body, const std::string& headers = {})
    {
        writeFile(dir.file("answer-" + name),
                  httpResponse(200, body, "Content-Type: application/json\r\n" + headers));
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
};

} // namespace vrex::test
