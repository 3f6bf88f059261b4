#pragma once

#include "core/UpdaterStatus.h"

#include <QFileSystemWatcher>
#include <QMenu>
#include <QObject>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QWidget;

namespace vrex {

class ServiceChooser;

/// The tray icon beside the main window: it shows what "vrex.exe --status" says (verified,
/// working, paused, failing, not configured), with that report as its tooltip, and refreshes
/// when vrex.state or vrex.conf changes. Its menu: Show the window, Open vrex.conf, Choose
/// service..., Start at login, Quit.
class StatusTray : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> showWindow;
        std::function<void()> quit; ///< closes the main window by its close rule
        /// Whether the program updates the name now (after START, until STOP); none: always.
        std::function<bool()> updating = {};
        /// The main window, beside which the chooser opens.
        std::function<QWidget*()> window = {};
        /// The host name registered, and how the chooser applies a new one.
        std::function<std::string()> hostName = {};
        std::function<void(const std::string&)> applyHost = {};
    };

    /// updater: the path of vrex.exe; own: it is the updater that ships with the program. A
    /// user's own program of that name is never asked anything: the tray then shows no status and
    /// offers no chooser. The icon is shown only where the desktop has a tray; it says what the
    /// updater's status is from atStart on.
    StatusTray(std::string updater, bool own, Actions actions, QObject* parent = nullptr);

    /// Asks the updater for the status, without waiting for it: the answer is shown when it
    /// comes (one question at a time; one asked meanwhile follows it).
    void refresh();
    /// How many answers have been shown so far.
    int answers() const { return m_answers; }
    ~StatusTray() override;

    /// Opens the service chooser, and returns; refreshes after its OK.
    void chooseService();
    /// At start, once the window is up: the status, and the service chooser when vrex.conf
    /// names no service.
    void atStart();

    TrayState state() const { return m_state; }
    QSystemTrayIcon& icon() { return m_icon; }
    QMenu& menu() { return m_menu; }

private:
    void setStartAtLogin(bool on);
    /// Turns the session's timer (vrex.timer) on or off.
    void keepUpdating(bool on);
    /// The autostart entry for this program and its directory.
    static std::string loginEntry();
    void answered(int exitCode, bool failed);
    /// Shows the last answer, as updating is now on or off.
    void show();

    std::string m_updater;
    bool m_own = true;
    QProcess m_status;
    QTimer m_limit;
    bool m_again = false;
    bool m_atStart = false;
    int m_answers = 0;
    TrayState m_reported = TrayState::NotConfigured; ///< what the updater said last
    std::string m_report;
    bool m_wasUpdating = true;
    std::string m_seen; ///< vrex.state and vrex.conf as they were at the last question
    QTimer m_updatingWatch;
    Actions m_actions;
    TrayState m_state = TrayState::NotConfigured;
    QSystemTrayIcon m_icon;
    QMenu m_menu;
    QAction* m_startAtLogin = nullptr;
    QAction* m_keepUpdating = nullptr;
    QProcess m_systemctl;
    bool m_asked = false; ///< the timer's state was asked for, not changed
    QFileSystemWatcher m_watcher;
    QTimer m_soon;
    std::unique_ptr<ServiceChooser> m_chooser;
};

} // namespace vrex
