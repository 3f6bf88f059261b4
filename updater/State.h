#pragma once

#include "Config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrex::updater {

/// What the updater remembers of one host between runs. The password is never part of it.
struct HostState {
    enum class Pause { None, Fatal, Trouble };

    std::string host;
    std::string address;      ///< the local address at the last registration
    std::int64_t updated = 0; ///< when the last registration succeeded (seconds since 1970)
    Pause pause = Pause::None;
    std::int64_t until = 0;   ///< the end of a pause after service trouble
    std::string reason;       ///< the reply that started the pause
    std::string configStamp;  ///< the configuration file a fatal pause belongs to
};

struct State {
    std::vector<HostState> hosts;
    /// The entry of host, made when there is none yet.
    HostState& entry(const std::string& host);
};

/// Parses the state file; a damaged file is an error, never half read.
std::optional<FileError> parseState(std::string_view text, State& state);
std::string stateText(const State& state);

/// Whether name is a valid DNS host name: labels of letters, digits and hyphens, 1 to 63
/// characters each, not starting or ending with a hyphen, at most 253 characters in all; one
/// trailing dot is allowed.
bool isValidHostName(std::string_view name);

/// What a run does for a host.
enum class Decision {
    Request,       ///< ask the service
    Unchanged,     ///< the address is the one registered, and not long ago: nothing to do
    PausedFatal,   ///< the service refused this host or account; the configuration is unchanged
    PausedTrouble, ///< the service reported trouble less than 30 minutes ago
};

inline constexpr std::int64_t TroublePause = 30 * 60;
inline constexpr std::int64_t RefreshAge = 28 * 24 * 60 * 60;

Decision decide(const HostState* state, std::string_view localAddress, std::int64_t now,
                std::string_view configStamp);

} // namespace vrex::updater
