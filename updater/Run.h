#pragma once

#include <string>

namespace vrex::updater {

/// The exit codes of the updater.
enum ExitCode : int {
    ExitDone = 0,             ///< registered, or nothing to do (address unchanged and recent)
    ExitUsage = 1,            ///< wrong arguments
    ExitConfigMissing = 2,    ///< vrex.conf is missing or cannot be read
    ExitConfigExposed = 3,    ///< vrex.conf can be read by other users
    ExitConfigInvalid = 4,    ///< vrex.conf or the state file cannot be understood
    ExitNoServer = 5,         ///< vrex.conf names no server
    ExitUserNotAllowed = 6,   ///< the local user is not among those allowed
    ExitBadHostName = 7,      ///< the name is not a valid DNS host name
    ExitPaused = 8,           ///< the host is paused: no request was made
    ExitRefused = 9,          ///< the service refused the host or account; now paused
    ExitServiceTrouble = 10,  ///< the service reported trouble; paused for 30 minutes
    ExitFailed = 11,          ///< the service could not be reached, or its answer is not a success
};

inline constexpr const char* ConfigFileName = "vrex.conf";
inline constexpr const char* StateFileName = "vrex.state";

/// "--makeconf": reads user name, password and allowed users from standard input and writes a
/// new vrex.conf, private to its owner from its creation on.
int makeConfig();

/// "--host NAME": registers NAME once, unless the state says there is nothing to do or the host
/// is paused.
int registerHost(const std::string& name);

} // namespace vrex::updater
