/*
 * Starts an HTTPS server for each test and runs the updater as a separate process against it, with
 * files in a temporary directory as the channel between test, server and updater. The suite makes
 * the certificate first; the constructor then writes the canned reply, starts the server, waits
 * for its port and puts that port into vrex.conf. From there a test may change the reply or the
 * configuration, call update(), and read back what the server saw and what the updater remembered.
 * A second helper brings up a message bus for runs that should show something.
 */
#pragma once

// The real updater against the test's own HTTPS server on a loopback port, with a certificate made
// for the test run and trusted through "cafile".

#include "TestSupport.h"

#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <pwd.h>
#include <unistd.h>

namespace vrex::test {

inline const std::string UpdaterPath = VREX_TEST_UPDATER;

/// One request as the server saw it.
struct Request {
    std::string line;
    std::map<std::string, std::string> headers; ///< names in lower case
};

// The effective user's login name, because vrex.conf must list the account the updater runs under;
// without an account entry it is taken to be root.
inline std::string localUserName()
{
    const passwd* pw = ::getpwuid(::geteuid());
    return pw != nullptr ? pw->pw_name : "root";
}

// Turns three bytes into four characters and pads what is left over: the single byte "a" is 0x61,
// shifted to 0x610000, which gives the indexes 24 and 16 and so "YQ==".
inline std::string base64(const std::string& in)
{
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Adding to i rather than subtracting from the size keeps inputs shorter than two bytes from
    // wrapping the unsigned length.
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
    // Content-Length counts the body's bytes, and extra goes in just before the blank line, so
    // each header in it has to bring its own CRLF.
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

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
             "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
            certificates->path());
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    static void TearDownTestSuite() { certificates.reset(); }

    UpdaterTest()
    {
        respond(httpResponse(200, "good 203.0.113.7"));
        m_server = std::make_unique<Child>(
            std::vector<std::string>{VREX_TEST_HTTPS_SERVER, certificates->file("cert.pem"),
                                     certificates->file("key.pem"), dir.file("port"),
                                     dir.file("requests"), dir.file("response")},
            std::vector<std::string>{}, dir.path());
        EXPECT_TRUE(waitForFile(dir.file("port")));
        // The port is known only now, and writeConfig() puts it into the server line, so this
        // order matters.
        port = std::stoi(readFile(dir.file("port")));
        writeConfig();
    }

    /// Writes vrex.conf: the test account, the test server, plus lines that replace defaults.
    void writeConfig(const std::string& extra = {}, mode_t mode = 0600)
    {
        writeFile(dir.file("vrex.conf"),
                  "user = dyn-user\n"
                  "password = " + Password + "\n"
                  "users = nobody, " + localUserName() + "\n"
                  "server = https://127.0.0.1:" + std::to_string(port) + "/nic/update\n"
                  "cafile = " + certificates->file("cert.pem") + "\n" + extra,
                  mode);
    }

    void respond(const std::string& response) { writeFile(dir.file("response"), response); }

    /// Runs "vrex.exe --host NAME" with no session bus, unless env gives one.
    RunResult update(const std::string& host = "home.example.org",
                     std::vector<std::string> env = {})
    {
        // The defaults go in front, so an env that names a session bus comes after the empty one.
        env.insert(env.begin(), {"DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + dir.file("none")});
        return runProgram({UpdaterPath, "--host", host}, dir.path(), env);
    }

    // Blocks end at "--end--"; a block's first line is the request line, so headers find an entry
    // already in result.
    std::vector<Request> requests() const
    {
        std::vector<Request> result;
        std::istringstream in(readFile(dir.file("requests")));
        std::string line;
        bool first = true;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line == "--end--") {
                first = true;
                continue;
            }
            if (first) {
                result.push_back({line, {}});
                first = false;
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

    std::string state() const { return readFile(dir.file("vrex.state")); }

    static inline const std::string Password = "Sekr1t-Marker pass";
    TempDir dir;
    int port = 0;

private:
    // Declared after dir and so destroyed before it: the server goes while its files still exist.
    std::unique_ptr<Child> m_server;
};

/// A private session bus with a notification service that records what it is shown.
class NotificationBus {
public:
    // dbus-daemon forks away and prints two lines, its address and then its process id, which are
    // needed to reach it and to end it.
    NotificationBus()
    {
        const RunResult daemon = runProgram({"/usr/bin/dbus-daemon", "--session", "--fork",
                                             "--print-address=1", "--print-pid=1"},
                                            m_dir.path());
        std::istringstream out(daemon.output);
        std::string pid;
        std::getline(out, m_address);
        std::getline(out, pid);
        m_daemon = pid.empty() ? -1 : std::stoi(pid);
        m_service = std::make_unique<Child>(
            std::vector<std::string>{VREX_TEST_NOTIFY_SERVER, m_dir.file("shown"), m_dir.file("ready")},
            std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + m_address}, m_dir.path());
        ready = waitForFile(m_dir.file("ready"));
    }
    ~NotificationBus()
    {
        m_service.reset();
        // -1 means that there is no daemon; passed to kill() it would signal every process the
        // user may signal.
        if (m_daemon > 0) {
            ::kill(m_daemon, SIGTERM);
        }
    }
    std::string address() const { return m_address; }
    std::string shown() const { return readFile(m_dir.file("shown")); }

    bool ready = false;

private:
    TempDir m_dir;
    std::string m_address;
    pid_t m_daemon = -1;
    std::unique_ptr<Child> m_service;
};

} // namespace vrex::test
