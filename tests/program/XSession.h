#pragma once

// An X server of the test's own (Xvfb) and the few window operations the whole-program tests need,
// done through xdotool as a user's input would arrive.

#include "TestSupport.h"

#include <optional>
#include <string>
#include <vector>

namespace vrex::test {

inline const std::string FrontEndPath = VREX_TEST_FRONT_END;

class XSession {
public:
    explicit XSession(int width = 1024, int height = 768);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    const std::string& display() const { return m_display; }
    /// The environment a program needs to show its windows on this server.
    std::vector<std::string> environment() const;

    /// Waits until a visible window whose title matches the regular expression exists.
    std::optional<std::string> waitForWindow(const std::string& titleRegex,
                                             int timeoutSeconds = 30);
    /// The visible windows of a process (by the process id the window carries).
    std::vector<std::string> visibleWindows(pid_t pid);
    std::string title(const std::string& window);
    /// The window's width and height.
    std::pair<int, int> size(const std::string& window);
    /// The window's position on the screen.
    std::pair<int, int> position(const std::string& window);
    /// Announces a desktop work area smaller than the screen, as a window manager does for a
    /// panel: the root window's _NET_WORKAREA, and the hints that say a manager supports it.
    void setWorkArea(int x, int y, int width, int height);
    /// Clicks at a point of the window, measured from its upper-left corner.
    void click(const std::string& window, int x, int y);
    /// Types text into the window that has the keyboard focus.
    void type(const std::string& text);
    void key(const std::string& keys);
    /// Types the three answers into the first-run dialog and presses its OK, as a user would.
    void answerAccountDialog(const std::string& dialog, const std::string& user,
                             const std::string& password, const std::string& users);
    /// Saves the whole screen as a PNG file.
    void screenshot(const std::string& path);

    /// Runs an X client of this server to its end.
    RunResult run(const std::vector<std::string>& args);

private:
    pid_t m_serverPid = -1;
    std::string m_display;
};

} // namespace vrex::test
