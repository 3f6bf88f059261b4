#pragma once

// What the front end and the updater it ships agree on: the updater's name, its files, and what
// its exit codes mean. Both sides take them from here.

#include <string_view>

namespace vrex {

/// The updater's program name, as the front end looks it up, and the names of its files.
inline constexpr std::string_view UpdaterProgram = "VREX.exe";
inline constexpr const char* UpdaterConfigFile = "vrex.conf";
inline constexpr const char* UpdaterStateFile = "vrex.state";

/// The exit codes of the updater.
enum ExitCode : int {
    ExitDone = 0,            ///< registered, or nothing to do (address unchanged and recent)
    ExitUsage = 1,           ///< wrong arguments
    ExitConfigMissing = 2,   ///< vrex.conf is missing or cannot be read
    ExitConfigExposed = 3,   ///< vrex.conf can be read by other users
    ExitConfigInvalid = 4,   ///< vrex.conf or the state file cannot be understood
    ExitNoServer = 5,        ///< vrex.conf names no server
    ExitUserNotAllowed = 6,  ///< the local user is not among those allowed
    ExitBadHostName = 7,     ///< the name is not a valid DNS host name
    ExitPaused = 8,          ///< the host is paused: no request was made
    ExitRefused = 9,         ///< the service refused the host or account; now paused
    ExitServiceTrouble = 10, ///< the service reported trouble; paused for 30 minutes
    ExitFailed = 11,         ///< the service could not be reached, or its answer is not a success
    /// --status: a host is not known to be right: not registered yet, or its name servers are
    /// not yet or cannot be asked
    ExitNotVerified = 12,
    ExitAnswersDiffer = 13, ///< --status: the name servers answer another address for a host
    ExitStatusPaused = 14,  ///< --status: a host is paused or backing off
    ExitNotRegistered = 15, ///< --status: no host (or not the one asked about) is registered yet
};

} // namespace vrex
