#pragma once

#include "core/UpdaterContract.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vrex::updater {

/// How the answer to an update is taken.
enum class ReplyClass {
    Success,      ///< registered
    Fatal,        ///< the service refuses this host or account until the configuration changes
    Trouble,      ///< the service is in trouble: no request for 30 minutes
    Error,        ///< a failure that is no code of the protocol: the host backs off
    Inconclusive, ///< nothing to go by (an answer that cannot be trusted): no pause, no success
};

/// How long a service in trouble is left alone, in seconds.
inline constexpr std::int64_t TroublePause = 30 * 60;

/// The ends of the messages for the user: what the run did to the host.
inline std::string notUpdated(std::string_view host)
{
    return "; " + std::string(host) + " was not updated.";
}
inline std::string pausedUntilEdited(std::string_view host)
{
    return "; updates of " + std::string(host) + " are paused until the configuration changes.";
}
inline std::string pausedForTrouble(std::string_view host)
{
    return "; updates of " + std::string(host) + " are paused for " +
           std::to_string(TroublePause / 60) + " minutes.";
}

/// What one update came to, whatever the protocol.
struct Outcome {
    ReplyClass kind = ReplyClass::Error;
    std::string code;    ///< the service's answer in short ("badauth", "REFUSED", ...)
    std::string message; ///< plain words for the user when it is not a success
    std::optional<std::string> confirmed4; ///< the IPv4 address the service says it registered
    std::optional<std::string> confirmed6; ///< the IPv6 address the service says it registered
    /// How long the service asked to be left alone, in seconds (a 429's Retry-After); 0: no word.
    std::int64_t retryAfter = 0;
    /// A family the request carried that the service did not register: its reply named the other
    /// family's address alone. Such a family is not recorded as registered.
    bool declined4 = false;
    bool declined6 = false;
    /// A family left for the next run, since the service's rate limit left no room for it in
    /// this one: nothing is recorded for it.
    bool left4 = false;
    bool left6 = false;
    /// The service answers for the record through its proxy (Cloudflare's orange cloud): the
    /// world sees the proxy's addresses, not the registered one.
    bool proxied4 = false;
    bool proxied6 = false;
    /// Words about a success that the user should read with it (a family left for the next run).
    std::string note = {};

    /// Registered; code is the service's word for it.
    static Outcome success(std::string code) { return make(ReplyClass::Success, std::move(code)); }
    /// Refused until the configuration changes.
    static Outcome refusal(std::string code, std::string message)
    {
        return make(ReplyClass::Fatal, std::move(code), std::move(message));
    }
    /// Trouble at the service: a pause of TroublePause.
    static Outcome trouble(std::string code, std::string message)
    {
        return make(ReplyClass::Trouble, std::move(code), std::move(message));
    }
    /// A failure that is no word of the service's protocol: the host backs off.
    static Outcome failure(std::string code, std::string message)
    {
        return make(ReplyClass::Error, std::move(code), std::move(message));
    }
    /// An answer that cannot be trusted: it changes nothing.
    static Outcome unverified(std::string code, std::string message)
    {
        return make(ReplyClass::Inconclusive, std::move(code), std::move(message));
    }

private:
    static Outcome make(ReplyClass kind, std::string code, std::string message = {})
    {
        Outcome outcome;
        outcome.kind = kind;
        outcome.code = std::move(code);
        outcome.message = std::move(message);
        return outcome;
    }
};

} // namespace vrex::updater
