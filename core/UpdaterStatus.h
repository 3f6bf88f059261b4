#pragma once

// What the front end learns from the updater and tells it, beside the update runs: the
// status its tray shows, the services it offers, the settings it has the updater write, and the
// entry that starts the program at login.

#include <string>
#include <string_view>
#include <vector>

namespace vrex {

/// What the tray shows.
enum class TrayState {
    Verified,      ///< registered, and the name servers answer that address
    Working,       ///< registered, not yet confirmed by the name servers
    Paused,        ///< a pause or a back-off holds
    Failing,       ///< the name servers answer another address, or the updater cannot be used
    NotConfigured, ///< no vrex.conf, or it names no service
    NotRegistered, ///< nothing registered yet
    Stopped,       ///< updating is off (STOP): nothing keeps the name right now
};

/// The tray's state for the exit code of "vrex.exe --status" (startFailed: it did not run).
TrayState trayStateOf(int statusExitCode, bool startFailed);

/// A service the updater knows by name, as "--providers --tsv" lists it.
struct ServiceChoice {
    std::string name;
    std::string title;
    std::string families;
    std::string user;
    std::string password;
};

/// The services of "--providers --tsv"; lines that are not five fields are left out.
std::vector<ServiceChoice> parseServiceList(std::string_view tsv);

/// The lines for "vrex.exe --set" that choose a service: a preset by name (then the update URL
/// of vrex.conf is cleared, so that the preset's applies), or an own update URL when name is
/// empty; the user and the password only when given. Empty when a value holds a line break.
std::string serviceSettings(std::string_view name, std::string_view ownUrl, std::string_view user,
                            std::string_view password);

/// The XDG autostart entry that starts the menu launcher (launcher) for directory at login, so
/// that a start at login and one from the menu make one program per directory; empty when
/// either holds a line break.
std::string autostartEntry(std::string_view program, std::string_view directory);

/// Where that entry lies: $XDG_CONFIG_HOME/autostart (by default ~/.config/autostart).
std::string autostartPath();

} // namespace vrex
