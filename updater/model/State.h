#pragma once

#include "updater/model/Address.h"
#include "updater/model/Config.h"
#include "updater/model/Outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrex::updater {

/// Whether serial a is an older version of a zone than b, as serials compare (they wrap).
bool isOlderSerial(std::uint32_t a, std::uint32_t b);

/// What the zone's name servers answered for one address family of a host.
struct Verification {
    enum class Verdict {
        None,       ///< not asked since the last registration
        Verified,   ///< every name server that answered gives the registered address
        Pending,    ///< they gave another; they may lag behind the update
        Different,  ///< they still give another, or changed to another: the user was told
        Unverified, ///< none of them could be asked
        /// What they answer says nothing about the registration: the name is an alias (CNAME)
        /// of another ("alias:TARGET" in answer), or the resolver that named the servers gives an
        /// internal view, with private addresses only ("internal:" and what they answered).
        Uncheckable,
    };
    Verdict verdict = Verdict::None;
    std::string answer;       ///< the addresses they answered, comma-separated; "-" for none
    std::string servers;      ///< the name servers that answered, comma-separated
    std::int64_t checked = 0; ///< when they were asked
    std::int64_t ttl = 0;     ///< how long, in seconds, their answer holds
    std::int64_t since = 0;   ///< when they were first found to give another address
    std::int64_t serial = -1; ///< the newest version (SOA serial) of the zone they served; -1: none
    std::int64_t before = -1; ///< that version when the address was last registered
    /// The servers (their places in servers, comma-separated) that serve an older version of the
    /// zone than one that answers the registered address: it has not reached them yet.
    std::string behind;
    /// Whether the newest version of the zone the servers serve is the one from before the last
    /// registration: the service has not yet published it.
    bool unpublished() const
    {
        return before >= 0 && serial >= 0 &&
               !isOlderSerial(static_cast<std::uint32_t>(before),
                              static_cast<std::uint32_t>(serial));
    }
};

/// The registration of one address family of a host.
struct FamilyState {
    std::string address;      ///< the address the service confirmed at the last registration
    std::int64_t updated = 0; ///< when that registration succeeded (seconds since 1970)
    /// The address this machine learned at that registration, when the service confirmed
    /// another: asking again while it is unchanged could only repeat the same answer.
    std::string seen;
    Verification verification;
    /// The service did not take the address sent ("seen"), which is therefore not registered;
    /// it is not sent again while it stays the same.
    bool declined = false;
    /// The service answers for the record through its proxy: the world sees the proxy's
    /// addresses, and the name servers cannot confirm the registered one.
    bool proxied = false;
    /// What the host's records of the family hold at the service, as its API answered when they
    /// were last read back (comma-separated, "-" for none), and when; "" when never read.
    std::string held = {};
    std::int64_t heldAt = 0;
};

/// What the updater remembers of one host between runs. The password is never part of it.
struct HostState {
    enum class Pause { None, Fatal, Trouble, Backoff };

    std::string host;
    FamilyState v4;
    FamilyState v6;
    Pause pause = Pause::None;
    std::int64_t until = 0; ///< the end of a pause after trouble or a failure
    std::string reason;     ///< the reply that started the pause, in short
    /// What the pause is about, in words: the first part of the run's message (a service's own
    /// short word in reason may be an updater's code, which is no answer of the service's).
    std::string why;
    std::string configStamp;    ///< vrex.conf as it was at the last success or pause
    int failures = 0;           ///< failures in a row that made the host back off
    std::int64_t notified = 0;  ///< when the user was last told of a pause or a failure
    std::int64_t refreshed = 0; ///< when the name servers' other answer last made it update again
    std::int64_t told = 0;      ///< when the user was last told that the name servers differ
    /// The address the name servers answered when it was last registered again over it: one that
    /// comes back after that is another updater's, and is not fought.
    std::string other;
    /// Name servers of the host's zone listed by the zone but not by its parent's delegation, and
    /// the other way round (comma-separated, "+N" for those left out): a delegation to mend.
    std::string zoneOnly;
    std::string parentOnly;
};

/// The last answer of a checkip service whose published limit says how often it may be asked.
struct CheckIpAnswer {
    std::string url;
    std::string address;
    std::int64_t at = 0;
};

struct State {
    std::vector<HostState> hosts;
    std::vector<CheckIpAnswer> checkips;
    /// The entry of host, made when there is none yet.
    HostState& entry(const std::string& host);
    /// The remembered answer of url, made when there is none yet.
    CheckIpAnswer& checkip(const std::string& url);
};

/// The most addresses and name servers of one answer that the state keeps.
inline constexpr std::size_t MostListed = 4;
/// The most name servers kept of those the zone and its parent disagree on.
inline constexpr std::size_t MostNamed = 2;
/// The largest state file a run reads: room for many thousands of hosts.
inline constexpr std::size_t MaxStateSize = 64 * 1024 * 1024;

/// Parses the state file; a damaged file is an error, never half read.
Expected<State, FileError> parseState(std::string_view text);
std::string stateText(const State& state);

/// Whether name is a valid DNS host name: labels of letters, digits and hyphens, 1 to 63
/// characters each, not starting or ending with a hyphen, at most 253 characters in all; one
/// trailing dot is allowed, and "*" as the whole first label (a wildcard).
bool isValidHostName(std::string_view name);

/// Whether the host may be asked for now, or why not.
enum class Decision {
    Request,       ///< no pause holds
    PausedFatal,   ///< the service refused this host or account, and vrex.conf is unchanged
    PausedTrouble, ///< the service reported trouble less than 30 minutes ago
    BackingOff,    ///< the last requests failed, and the back-off after them has not passed
};

inline constexpr std::int64_t RefreshAge = 28 * 24 * 60 * 60;
inline constexpr std::int64_t ReminderAge = 24 * 60 * 60;
/// The longest wait a service's Retry-After can impose: a longer one would let a wrong or hostile
/// reply stop the updates for good.
inline constexpr std::int64_t LongestRetryAfter = 24 * 60 * 60;

/// Which pause holds for the host now. An edit of vrex.conf (another stamp) ends every pause.
Decision pauseOf(const HostState& state, std::int64_t now, std::string_view configStamp);

/// Whether there is nothing to register: vrex.conf is the one of the last registration, and
/// every wanted family holds the address registered (or seen at that registration) less than 28
/// days ago.
bool isUnchanged(const HostState& state, const Addresses& now, std::int64_t time,
                 std::string_view configStamp);

/// Whether one family of a host holds address (the one registered, or seen at that
/// registration) from less than 28 days ago.
bool isFresh(const FamilyState& family, const std::string& address, std::int64_t now);

/// How long a host backs off after its failures-th failure in a row: 5 minutes, doubling up to
/// two hours.
std::int64_t backoffDelay(int failures);

/// What recording an outcome changed that the user should hear of.
struct Recorded {
    /// A pause or a back-off begins with this outcome, or a back-off goes on and the daily
    /// reminder is due: the user should hear of it.
    bool pauseStarted = false;
    std::vector<std::string> newAddresses; ///< addresses the host points to now and did not before
    /// Families (4, 6) whose address the service did not take, and had taken (or not been sent)
    /// before: the user hears of it once.
    std::vector<int> newlyDeclined;
};

/// Records the outcome of a request that registered sent: a success keeps, per family, the
/// address the service confirmed (else the one sent) and ends any pause; a family the service
/// declined is kept as not registered, one left for the next run as it was. A refusal, trouble
/// or failure starts its pause, and keeps the families the service confirmed before it came to
/// that (a record changed before another failed). An inconclusive outcome changes nothing.
Recorded recordOutcome(HostState& state, const Outcome& outcome, const Addresses& sent,
                       std::int64_t now, std::string_view configStamp);

/// How long a different answer of the name servers is waited for after an update before the
/// user is told, and how often at most it makes the updater register again.
inline constexpr std::int64_t VerifyLag = 10 * 60;
/// How long a zone that still serves its version from before an update is waited for: a
/// service that publishes its zones in batches does so within it.
inline constexpr std::int64_t UnpublishedWait = 60 * 60;
inline constexpr std::int64_t RefreshInterval = 60 * 60;

/// Whether the name servers are to be asked about a registered family now: after a
/// registration, while their answer differs, and when the time to live of their last answer
/// is over.
bool isLookupDue(const FamilyState& family, std::int64_t now);

/// What the name servers' answer means for a family.
struct Looked {
    std::vector<std::string> addresses; ///< what they answered, agreed by all that answered
    bool agreed = true;                 ///< they all answered the same
    std::vector<std::string> servers;   ///< those that answered
    std::int64_t ttl = 0;
    std::string alias = {};       ///< the CNAME's target, when the name is an alias
    bool throughResolver = false; ///< the servers were named by the local resolver
    /// What each of servers answered, in the same order, and the version (SOA serial) of the zone
    /// it served then, -1 when it named none.
    std::vector<std::vector<std::string>> each = {};
    std::vector<std::int64_t> serials = {};
};

/// Records what the name servers answered for a family: verified when all that answered agree
/// on a set that holds the registered address (a round-robin set among them). Servers that
/// serve an older version of the zone than one that answers the registered address are behind
/// it (propagating, never different); when every server still serves the version of the zone
/// from before the registration, the service has not yet published it (pending for
/// UnpublishedWait). Any other different answer is pending for lag (at least VerifyLag, and
/// three of the record's times to live) after an update, and different at once when it had been
/// verified before. An alias, or an internal view of a public name, is not checkable. Returns
/// whether the verdict became Different now.
bool recordLookup(FamilyState& family, const Looked& looked, std::int64_t now,
                  std::int64_t lag = VerifyLag);

/// Whether the other address the name servers answer for family came back after the host was
/// registered over it once: another updater writes it.
bool isAnotherUpdaters(const HostState& host, const FamilyState& family);

/// Whether the difference the name servers show for family is to be registered over now: once
/// an hour at most, never while some of them answer the registered address (the others lag
/// behind), and never over another updater's address (fighting it would only flap the name).
bool isRefreshDue(const HostState& host, const FamilyState& family, std::int64_t now);

/// Names as vrex.state keeps a list of them: the first few valid ones, comma-separated, and "+N"
/// for those left out; "" for none.
std::string namesText(const std::vector<std::string>& names);

/// Whether the service, read back, holds the family's registered address.
bool serviceHolds(const FamilyState& family);

/// Keeps what the service answered when its records of family were read back at now.
void recordHeld(FamilyState& family, const std::vector<std::string>& values, std::int64_t now);

/// Whether servers answered the registered address (some of them may lag behind the others).
bool someAnswer(const Verification& verification, const std::string& address);

/// Whether a run skipped while paused should remind the user: once a day at most.
bool isReminderDue(const HostState& state, std::int64_t now);

} // namespace vrex::updater
