#pragma once

#include "core/UpdaterStatus.h"

#include <QFileSystemWatcher>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

class QAction;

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
    };

    /// updater: the path of vrex.exe. The icon is shown only where the desktop has a tray; it
    /// says what the updater's status is from atStart on.
    StatusTray(std::string updater, Actions actions, QObject* parent = nullptr);

    /// Asks the updater for the status now.
    void refresh();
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

    std::string m_updater;
    Actions m_actions;
    TrayState m_state = TrayState::NotConfigured;
    QSystemTrayIcon m_icon;
    QMenu m_menu;
    QAction* m_startAtLogin = nullptr;
    QFileSystemWatcher m_watcher;
    QTimer m_soon;
    std::unique_ptr<ServiceChooser> m_chooser;
};

} // namespace vrex
