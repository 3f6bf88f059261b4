/*
 * Starts a private Xvfb server and drives the windows on it with command-line X tools. The
 * constructor returns only once the server has reported its display number, and the destructor
 * ends the server, so programs shown on it have to be finished within the object's lifetime. The
 * tools get the same environment() that tests hand to their programs, which brings both to one
 * display. Windows are passed around as the id strings xdotool prints, usually obtained from
 * waitForWindow. The input methods ignore their command's result, so a click that failed shows
 * only in what the test checks next.
 */
#include "XSession.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace vrex::test {

XSession::XSession(int width, int height)
{
    // The child's writing end becomes descriptor 3, the one named to -displayfd; the parent reads
    // the other end.
    int ready[2];
    if (::pipe(ready) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::dup2(ready[1], 3);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten",
                 "tcp", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    // Xvfb writes its display number to the descriptor once it accepts clients.
    std::string number;
    char c = 0;
    pollfd pfd{ready[0], POLLIN, 0};
    // Ends at the newline, at end of file, or after 30 seconds without a byte. End of file can
    // arrive only because the parent has closed its own writing end; a server that fails to start
    // is then noticed at once. "99" and a newline give the display ":99".
    while (::poll(&pfd, 1, 30000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    ::close(ready[0]);
    // The destructor does not run when a constructor throws, so the child is killed and reaped
    // here.
    if (number.empty()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("Xvfb did not start");
    }
    m_display = ":" + number;
    m_serverPid = pid;
}

XSession::~XSession()
{
    ::kill(m_serverPid, SIGTERM);
    int status = 0;
    ::waitpid(m_serverPid, &status, 0);
}

std::vector<std::string> XSession::environment() const
{
    // xcb makes Qt use X11 even in a Wayland session, and the empty authority file keeps the
    // user's own X cookies out.
    return {"DISPLAY=" + m_display, "QT_QPA_PLATFORM=xcb", "XAUTHORITY=/dev/null"};
}

RunResult XSession::run(const std::vector<std::string>& args)
{
    return runProgram(args, "/", environment());
}

std::optional<std::string> XSession::waitForWindow(const std::string& titleRegex,
                                                   int timeoutSeconds)
{
    const RunResult r = run({"/usr/bin/timeout", std::to_string(timeoutSeconds), "xdotool",
                             "search", "--sync", "--onlyvisible", "--name", titleRegex});
    // A timeout and a failed search both end here, as timeout exits with 124 when it stops
    // xdotool.
    if (r.exitCode != 0) {
        return std::nullopt;
    }
    // When several windows match, the first one listed is taken.
    return r.output.substr(0, r.output.find('\n'));
}

std::vector<std::string> XSession::visibleWindows(pid_t pid)
{
    // With --all a window must meet both conditions; by default xdotool accepts either, and ".*"
    // would let in other processes' windows.
    const RunResult r = run({"/usr/bin/xdotool", "search", "--all", "--onlyvisible", "--pid",
                             std::to_string(pid), "--name", ".*"});
    std::vector<std::string> windows;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            windows.push_back(line);
        }
    }
    return windows;
}

std::string XSession::title(const std::string& window)
{
    std::string name = run({"/usr/bin/xdotool", "getwindowname", window}).output;
    // Removes just the newline xdotool adds: a space at the end belongs to the title, as in "VREX
    // Frontend ".
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

std::pair<int, int> XSession::size(const std::string& window)
{
    const std::string out = run({"/usr/bin/xdotool", "getwindowgeometry", window}).output;
    const std::size_t at = out.find("Geometry: ");
    int width = 0, height = 0;
    if (at != std::string::npos) {
        std::sscanf(out.c_str() + at, "Geometry: %dx%d", &width, &height);
    }
    return {width, height};
}

std::pair<int, int> XSession::position(const std::string& window)
{
    const std::string out = run({"/usr/bin/xdotool", "getwindowgeometry", window}).output;
    const std::size_t at = out.find("Position: ");
    // Stays -1,-1 when no position is reported, which a caller can tell from a window at 0,0.
    int left = -1, top = -1;
    if (at != std::string::npos) {
        std::sscanf(out.c_str() + at, "Position: %d,%d", &left, &top);
    }
    return {left, top};
}

void XSession::setWorkArea(int x, int y, int width, int height)
{
    const std::string info = run({"/usr/bin/xwininfo", "-root"}).output;
    const std::size_t at = info.find("Window id: ");
    // Skips the 11 characters of "Window id: " and reads up to the next space: "Window id: 0x1d3
    // (the root window)" gives "0x1d3".
    const std::string root =
        at == std::string::npos ? "0x0" : info.substr(at + 11, info.find(' ', at + 11) - at - 11);
    // The root window names itself here, so a client that follows the id finds the same property
    // on the window it reaches.
    run({"/usr/bin/xprop", "-root", "-f", "_NET_SUPPORTING_WM_CHECK", "32x", "-set",
         "_NET_SUPPORTING_WM_CHECK", root});
    run({"/usr/bin/xprop", "-root", "-f", "_NET_SUPPORTED", "32a", "-set", "_NET_SUPPORTED",
         "_NET_WORKAREA,_NET_SUPPORTING_WM_CHECK"});
    run({"/usr/bin/xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
         std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," +
             std::to_string(height)});
}

void XSession::click(const std::string& window, int x, int y)
{
    // One command moves and clicks; --sync holds the click back until the pointer has moved.
    run({"/usr/bin/xdotool", "mousemove", "--sync", "--window", window, std::to_string(x),
         std::to_string(y), "click", "1"});
}

void XSession::type(const std::string& text)
{
    run({"/usr/bin/xdotool", "type", "--delay", "20", text});
}

void XSession::key(const std::string& keys)
{
    run({"/usr/bin/xdotool", "key", keys});
}

void XSession::answerAccountDialog(const std::string& dialog, const std::string& user,
                                   const std::string& password, const std::string& users)
{
    // The fields' and the button's places, from the dialog's definition.
    click(dialog, 186, 33);
    // Text goes to whatever has the focus, so each field is clicked before its answer is typed.
    type(user);
    click(dialog, 186, 65);
    type(password);
    click(dialog, 186, 97);
    type(users);
    click(dialog, 170, 175);
}

void XSession::screenshot(const std::string& path)
{
    run({"/usr/bin/import", "-window", "root", path});
}

} // namespace vrex::test
