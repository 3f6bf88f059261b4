#pragma once

// The real updater against the test's own HTTPS server on a loopback port, with a certificate made
// for the test run and trusted through "cafile".

#include "NotificationBus.h"
#include "TestSupport.h"

#include <cctype>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <pwd.h>
#include <regex>
#include <unistd.h>

namespace vrex::test {

inline const std::string UpdaterPath = VREX_TEST_UPDATER;

/// One request as the server saw it.
struct Request {
    std::string line;
    std::map<std::string, std::string> headers; ///< names in lower case
    std::string body;
};

inline std::string localUserName()
{
    const passwd* pw = ::getpwuid(::geteuid());
    return pw != nullptr ? pw->pw_name : "root";
}

inline std::string base64(const std::string& in)
{
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
    }
    if (i + 1 == in.size()) {
        const unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8);
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

/// A whole HTTP response.
inline std::string httpResponse(int status, const std::string& body, const std::string& extra = {})
{
    return "HTTP/1.1 " + std::to_string(status) +
           " Status\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

/// A network namespace of the test's own, where this machine has the LAN address 10.9.8.7 and
/// the IPv6 addresses 2001:db8:1::5 (stable), 2001:db8:1::6 (deprecated) and fd00::5 (unique
/// local), with default routes for both; programs started in it reach only its loopback. Making
/// one needs root; without it, isolated() is false and the programs run in the machine's network.
class NetworkNamespace {
public:
    NetworkNamespace()
    {
        if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/ip")) {
            return;
        }
        static int count = 0;
        const std::string name =
            "vrex-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
        if (runProgram({"/usr/sbin/ip", "netns", "add", name}, "/").exitCode != 0) {
            return;
        }
        m_name = name;
        const char* setup =
            "ip link set lo up && ip addr add 10.9.8.7/32 dev lo && "
            "ip route add default dev lo src 10.9.8.7 && "
            "ip -6 addr add 2001:db8:1::6/128 dev lo preferred_lft 0 && "
            "ip -6 addr add fd00::5/128 dev lo && ip -6 addr add 2001:db8:1::5/128 dev lo && "
            "ip -6 route add default dev lo";
        if (runProgram(wrap({"/bin/sh", "-c", setup}), "/").exitCode != 0) {
            runProgram({"/usr/sbin/ip", "netns", "del", m_name}, "/");
            m_name.clear();
        }
    }
    ~NetworkNamespace()
    {
        if (!m_name.empty()) {
            std::filesystem::remove_all("/etc/netns/" + m_name);
            runProgram({"/usr/sbin/ip", "netns", "del", m_name}, "/");
        }
    }

    /// The hosts file that programs started in the namespace from now on see as /etc/hosts
    /// (ip netns exec mounts /etc/netns/NAME/hosts there).
    void useHostsFile(const std::string& text) const { useEtcFile("hosts", text); }
    /// The same for /etc/resolv.conf.
    void useResolvConf(const std::string& text) const { useEtcFile("resolv.conf", text); }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool isolated() const { return !m_name.empty(); }
    /// The command line that runs args in the namespace.
    std::vector<std::string> wrap(std::vector<std::string> args) const
    {
        if (!m_name.empty()) {
            args.insert(args.begin(), {"/usr/sbin/ip", "netns", "exec", m_name});
        }
        return args;
    }

private:
    void useEtcFile(const std::string& name, const std::string& text) const
    {
        std::filesystem::create_directories("/etc/netns/" + m_name);
        writeFile("/etc/netns/" + m_name + "/" + name, text);
    }

    std::string m_name;
};

class UpdaterTest : public testing::Test {
protected:
    static inline std::unique_ptr<TempDir> certificates;

    static void SetUpTestSuite()
    {
        certificates = std::make_unique<TempDir>();
        const RunResult made = runProgram(
            {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", certificates->file("key.pem"),
             "-out", certificates->file("cert.pem"), "-days", "2", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost,DNS:dual-stack.test"},
            certificates->path());
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    static void TearDownTestSuite() { certificates.reset(); }

    UpdaterTest()
    {
        respond(httpResponse(200, "good 203.0.113.7"));
        respondAt("/checkip6", httpResponse(200, "2001:db8:ffff::7\n"));
        respondAt("/checkip", httpResponse(200, "203.0.113.7\n"));
        m_server = std::make_unique<Child>(
            net.wrap({VREX_TEST_HTTPS_SERVER, certificates->file("cert.pem"),
                      certificates->file("key.pem"), dir.file("port"), dir.file("requests"),
                      dir.file("response"), dir.file("routes")}),
            std::vector<std::string>{}, dir.path());
        EXPECT_TRUE(waitForFile(dir.file("port")));
        port = std::stoi(readFile(dir.file("port")));
        writeConfig();
    }

    std::string url(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(port) + path;
    }

    /// Writes vrex.conf: the test account, the test server and checkip service, plus lines that
    /// replace defaults.
    void writeConfig(const std::string& extra = {}, mode_t mode = 0600)
    {
        writeFile(dir.file("vrex.conf"),
                  "user = dyn-user\n"
                  "password = " +
                      Password +
                      "\n"
                      "users = nobody, " +
                      localUserName() +
                      "\n"
                      "server = " +
                      url("/nic/update") +
                      "\n"
                      "checkip = " +
                      url("/checkip") +
                      "\n"
                      "cafile = " +
                      certificates->file("cert.pem") + "\n" + (verifying ? "" : "verify = off\n") +
                      extra,
                  mode);
    }

    /// The response to every request that no other route answers.
    void respond(const std::string& response) { writeFile(dir.file("response"), response); }

    /// The response to the requests whose target starts with prefix (for any method, or the one
    /// given) where no longer prefix matches: a file named after the route, and a line in the
    /// routes file. A response "-silent" never answers.
    void respondAt(const std::string& prefix, const std::string& response,
                   const std::string& method = "*")
    {
        std::string file = "route" + method + prefix;
        for (char& c : file) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        writeFile(dir.file(file), response);
        const std::string routes = exists(dir.file("routes")) ? readFile(dir.file("routes")) : "";
        const std::string line =
            method + " " + prefix + " " + (response == "-silent" ? response : file) + "\n";
        if (routes.find(line) == std::string::npos) {
            writeFile(dir.file("routes"), line + routes);
        }
    }

    /// Runs "vrex.exe --host NAME" with no session bus, unless env gives one.
    RunResult update(const std::string& host = "home.example.org",
                     std::vector<std::string> env = {})
    {
        env.insert(env.begin(),
                   {"DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + dir.file("none")});
        return runProgram(net.wrap({UpdaterPath, "--host", host}), dir.path(), env);
    }

    std::vector<Request> requests() const
    {
        std::vector<Request> result;
        std::istringstream in(readFile(dir.file("requests")));
        std::string line;
        enum { First, Head, Body } part = First;
        while (std::getline(in, line)) {
            if (line == "--end--") {
                part = First;
                continue;
            }
            if (part == Body) {
                result.back().body += (result.back().body.empty() ? "" : "\n") + line;
                continue;
            }
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (part == First) {
                result.push_back({line, {}, {}});
                part = Head;
            } else if (line.empty()) {
                part = Body;
            } else if (const std::size_t colon = line.find(": "); colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (char& c : name) {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                result.back().headers[name] = line.substr(colon + 2);
            }
        }
        return result;
    }

    /// The requests to the update URL, without those to the checkip service.
    std::vector<Request> updates() const
    {
        std::vector<Request> result;
        for (const Request& r : requests()) {
            if (r.line.find(" /checkip") == std::string::npos) {
                result.push_back(r);
            }
        }
        return result;
    }

    std::size_t checkipRequests() const { return requests().size() - updates().size(); }

    std::string state() const { return readFile(dir.file("vrex.state")); }

    /// Moves each "key=SECONDS" of vrex.state by seconds into the past.
    void movePast(const std::string& key, std::int64_t seconds)
    {
        const std::string text = state();
        const std::regex item(" " + key + "=([0-9]+)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, item)) << key << " in " << text;
        const std::string moved = std::regex_replace(
            text, item, " " + key + "=" + std::to_string(std::stoll(m[1]) - seconds));
        writeFile(dir.file("vrex.state"), moved, 0600);
    }

    /// Starts a Knot server of zone on address (port 53), with the given records.
    void startKnot(const std::string& name, const std::string& address, const std::string& zone,
                   const std::string& records)
    {
        const std::string d = dir.file(name);
        std::filesystem::create_directories(d + "/db");
        writeFile(d + "/" + zone + ".zone", "$TTL 60\n" + records);
        writeFile(d + "/knot.conf",
                  "server:\n    listen: " + address + "@53\n    rundir: " + d +
                      "\n    pidfile: " + d + "/knot.pid\nlog:\n  - target: " + d +
                      "/server.log\n    any: info\ndatabase:\n    storage: " + d +
                      "/db\ntemplate:\n  - id: default\n    storage: " + d +
                      "\n    file: \"%s.zone\"\nzone:\n  - domain: " + zone + "\n");
        servers.push_back(std::make_unique<Child>(
            net.wrap({"/usr/sbin/knotd", "-c", d + "/knot.conf"}), std::vector<std::string>{}, d));
        ASSERT_TRUE(waitForText(d + "/server.log", "control, binding"))
            << readFile(d + "/server.log");
    }

    /// What `vrex --status` says, of every host or of host.
    RunResult status(const std::string& host = {}) const
    {
        std::vector<std::string> args{UpdaterPath, "--status"};
        if (!host.empty()) {
            args.insert(args.end(), {"--host", host});
        }
        return runProgram(args, dir.path());
    }

    static inline const std::string Password = "Sekr1t-Marker pass";
    /// Whether vrex.conf leaves the name servers to be asked (the default of vrex.conf); the
    /// tests of other things turn it off, so that no run asks the machine's resolver.
    bool verifying = false;
    TempDir dir;
    NetworkNamespace net;
    std::vector<std::unique_ptr<Child>> servers; ///< name servers a test started, in net
    int port = 0;

private:
    std::unique_ptr<Child> m_server;
};

} // namespace vrex::test
