#pragma once

// A session bus of the test's own for the programs that notify the desktop. The including test
// program defines VREX_TEST_NOTIFY_SERVER, the path of the test's notification service.

#include "TestSupport.h"

#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vrex::test {

/// A private session bus with a notification service that records what it is shown (or, with
/// withService false, a bus without one).
class NotificationBus {
public:
    /// capabilities: what the service says it can do, comma-separated.
    explicit NotificationBus(const std::string& capabilities = "body", bool withService = true)
    {
        // A configuration of its own: a socket path, not an abstract name, so that programs in
        // another network namespace reach it too, and a service directory of its own, empty, so
        // that no notification daemon installed on the machine (dunst, a desktop's own) is
        // started on it in place of the test's.
        std::filesystem::create_directory(m_dir.file("services"));
        writeFile(m_dir.file("bus.conf"),
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                  "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><keep_umask/><listen>unix:path=" +
                      m_dir.file("bus") + "</listen><servicedir>" + m_dir.file("services") +
                      "</servicedir><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                      "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                      "<allow own=\"*\"/></policy></busconfig>\n");
        const RunResult daemon =
            runProgram({"/usr/bin/dbus-daemon", "--config-file=" + m_dir.file("bus.conf"), "--fork",
                        "--print-address=1", "--print-pid=1"},
                       m_dir.path());
        std::istringstream out(daemon.output);
        std::string pid;
        std::getline(out, m_address);
        std::getline(out, pid);
        m_daemon = pid.empty() ? -1 : std::stoi(pid);
        if (!withService) {
            ready = !m_address.empty();
            return;
        }
        m_service = std::make_unique<Child>(
            std::vector<std::string>{VREX_TEST_NOTIFY_SERVER, m_dir.file("shown"),
                                     m_dir.file("ready")},
            std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + m_address,
                                     "NOTIFY_CAPABILITIES=" + capabilities},
            m_dir.path());
        ready = waitForFile(m_dir.file("ready"));
    }
    ~NotificationBus()
    {
        if (m_daemon > 0) {
            ::kill(m_daemon, SIGCONT);
        }
        m_service.reset();
        if (m_daemon > 0) {
            ::kill(m_daemon, SIGTERM);
        }
    }
    std::string address() const { return m_address; }
    std::string shown() const { return readFile(m_dir.file("shown")); }
    /// The service stops answering: its calls wait until their callers give up.
    void freeze() { m_service->signal(SIGSTOP); }
    /// The service answers again, first what it was sent while frozen.
    void thaw() { m_service->signal(SIGCONT); }
    /// The bus itself stops: it takes connections and never answers, not even to authenticate.
    void freezeBus() { ::kill(m_daemon, SIGSTOP); }

    bool ready = false;

private:
    TempDir m_dir;
    std::string m_address;
    pid_t m_daemon = -1;
    std::unique_ptr<Child> m_service;
};

} // namespace vrex::test
