#include "updater/Run.h"
#include "updater/services/Setup.h"

#include "core/Expected.h"
#include "core/Files.h"
#include "core/UniqueFd.h"
#include "updater/dns/Rfc2136.h"
#include "updater/dns/Verify.h"
#include "updater/model/Address.h"
#include "updater/model/Config.h"
#include "updater/model/DnsName.h"
#include "updater/model/State.h"
#include "updater/model/Status.h"
#include "updater/model/Text.h"
#include "updater/net/CheckIp.h"
#include "updater/net/Https.h"
#include "updater/net/LocalAddress.h"
#include "updater/net/Notify.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace vrex::updater {

namespace {

constexpr std::size_t MaxFileSize = 256 * 1024;

/// The files a run uses: vrex.conf and vrex.state in the current directory, unless --config
/// named others.
std::string configPath = ConfigFileName;
std::string statePath = StateFileName;

/// Whether every host's outcome goes to standard error (--all), successes too.
bool everyLine = false;

/// How long a run's requests may take: the front end waits for the run with its window frozen,
/// and a desktop takes a window that does not answer for 5 seconds for hung, so the whole run,
/// a notification at its end included, stays within 4.5 seconds.
constexpr auto RunBudget = std::chrono::milliseconds(3600);
constexpr auto WholeRun = std::chrono::milliseconds(4000);

/// When the run began (each host's own with --all).
std::chrono::steady_clock::time_point runStarted = std::chrono::steady_clock::now();

/// How long a notification may wait for the notification service: what is left of the whole
/// run, yet long enough for a service that answers at once, and never more than 1 second.
std::chrono::milliseconds notificationTime()
{
    const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - runStarted);
    return std::clamp(WholeRun - used, std::chrono::milliseconds(200),
                      std::chrono::milliseconds(1000));
}

/// Where the user hears of a run's end besides the system log.
enum class Tell {
    Nobody,  ///< the system log only: a success
    Console, ///< also standard error: a skipped run, a failure already told on the desktop
    Notice,  ///< also a desktop notification, not standard error: news of a success
    Desktop, ///< also standard error and a desktop notification
};

/// Ends a run: one line in the system log (the history of updates), and the message where tell
/// says. The password is never part of a message.
int finish(int code, const std::string& host, const std::string& rawMessage, Tell tell)
{
    // A message may hold a service's own words: what leaves the program is always plain text.
    const std::string message = shownText(rawMessage);
    const int priority = code == ExitDone     ? LOG_INFO
                         : code == ExitPaused ? LOG_NOTICE
                                              : LOG_WARNING;
    ::openlog("vrex.exe", LOG_PID, LOG_USER);
    const std::string name = host.empty() ? std::string("(no host)") : shownText(host, 100);
    ::syslog(priority, "%s: %s", name.c_str(), message.c_str());
    ::closelog();
    if (everyLine) {
        std::fprintf(stderr, "vrex.exe: %s: %s\n", name.c_str(), message.c_str());
    } else if (tell == Tell::Console || tell == Tell::Desktop) {
        std::fprintf(stderr, "vrex.exe: %s\n", message.c_str());
    }
    if (tell == Tell::Notice || tell == Tell::Desktop) {
        notifyDesktop("Dynamic DNS: " + (host.empty() ? std::string("VREX Frontend") : name),
                      message, notificationTime());
    }
    return code;
}

std::string stampOf(const struct stat& st)
{
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

std::string localUser()
{
    const passwd* pw = ::getpwuid(::geteuid());
    return pw != nullptr ? pw->pw_name : std::to_string(::geteuid());
}

std::string clockTime(std::int64_t when)
{
    const std::time_t t = static_cast<std::time_t>(when);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

std::string joined(const Addresses& a)
{
    std::string text = a.v4.value_or("");
    if (a.v6) {
        text += (text.empty() ? "" : " and ") + *a.v6;
    }
    return text;
}

/// The addresses to register, learned as the configuration says.
struct Learned {
    Addresses addresses;
    std::string missing6; ///< why there is no IPv6 address, when IPv4 goes ahead without it
};

/// The addresses, or what failed.
Expected<Learned> learnAddresses(const Config& config, const HttpsContext& https, State& state,
                                 std::int64_t now)
{
    Learned result;
    if (config.wantsIPv4()) {
        const auto local = localIPv4(config.interface);
        in_addr parsed{};
        const bool localIsPublic = local && ::inet_pton(AF_INET, local->c_str(), &parsed) == 1 &&
                                   isPublicIPv4(ntohl(parsed.s_addr));
        // "server" always asks checkip: the address the service sees is the public one, which a
        // public LAN address need not be (a second router, a VPN).
        if (config.addressMode() == AddressMode::Local ||
            (config.addressMode() == AddressMode::Public && localIsPublic)) {
            if (!local) {
                return Failed{"this machine has no IPv4 address"};
            }
            result.addresses.v4 = local;
        } else {
            Expected<std::string> learned =
                askCheckIp(effectiveCheckIp(config), 4, https, state, now);
            if (!learned) {
                return Failed{learned.error()};
            }
            result.addresses.v4 = *learned;
        }
    }
    if (config.wantsIPv6()) {
        if (!config.checkip6.empty()) {
            // Asked after IPv4, within what the update of the IPv4 address leaves: a checkip6
            // service that never answers may cost the AAAA record, never the A record.
            const auto left = https.deadline != nullptr ? https.deadline->remaining()
                                                        : std::chrono::milliseconds(3600);
            const auto longest =
                config.wantsIPv4()
                    ? std::clamp(left - std::chrono::milliseconds(1800),
                                 std::chrono::milliseconds(200), std::chrono::milliseconds(1500))
                    : std::chrono::milliseconds(1500);
            Expected<std::string> learned =
                askCheckIp(config.checkip6, 6, https, state, now, longest);
            if (!learned && config.wantsIPv4()) {
                result.missing6 = learned.error();
                return result;
            }
            if (!learned) {
                return Failed{learned.error()};
            }
            result.addresses.v6 = *learned;
        } else if (const auto own = stableIPv6(config.interface)) {
            result.addresses.v6 = own;
        } else if (config.wantsIPv4()) {
            // A network without IPv6 (a laptop away from home) still gets its A record.
            result.missing6 = "no stable global IPv6 address";
        } else {
            return Failed{"this machine has no stable global IPv6 address on the interface of its "
                          "default IPv6 route"};
        }
    }
    // Another device of the LAN: this machine's prefix, that device's interface identifier.
    if (result.addresses.v6 && !config.ipv6suffix.empty()) {
        result.addresses.v6 =
            joinedIPv6(*result.addresses.v6, config.ipv6suffix, config.prefixLength());
    }
    return result;
}

/// The service's name for the user: its preset's (without the words in brackets that the list
/// of services adds), else words for any service.
std::string serviceTitle(const Config& config)
{
    const Preset* preset = findPreset(config.provider);
    if (preset == nullptr) {
        return "the DNS service";
    }
    const std::string_view title = preset->title;
    return std::string(title.substr(0, title.find(" (")));
}

/// The update through a service's HTTPS interface, by the API its preset names.
Outcome updateByHttps(const Config& config, const std::string& host, const Addresses& addresses,
                      const HttpsContext& https)
{
    return apiOf(config)->update({config, host, addresses, https, findPreset(config.provider)});
}

/// Whether a failure that lasts is worth a reminder on the desktop now (once a day at most);
/// when it is, the reminder counts as given.
bool remindNow(HostState& host, std::int64_t now)
{
    if (!isReminderDue(host, now)) {
        return false;
    }
    host.notified = now;
    return true;
}

Expected<void, SystemError> saveState(const State& state)
{
    auto written = replaceFile(statePath.c_str(), stateText(state), 0600);
    if (!written) {
        std::fprintf(stderr, "vrex.exe: cannot write vrex.state: %s\n",
                     written.error().words().c_str());
    }
    return written;
}

} // namespace

namespace {

/// Standard input until its end, 64 KiB at most; false when there is more.
bool readStandardInput(std::string& input)
{
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            input.append(buffer, static_cast<std::size_t>(n));
        }
        if (input.size() > 64 * 1024) {
            explicit_bzero(input.data(), input.size());
            return false;
        }
    }
    return true;
}

} // namespace

int makeConfig()
{
    std::string input;
    if (!readStandardInput(input)) {
        return finish(ExitUsage, "", "the answers on standard input are too long", Tell::Console);
    }
    std::string lines[3];
    std::string_view rest = input;
    for (std::string& line : lines) {
        const std::size_t lf = rest.find('\n');
        line = std::string(rest.substr(0, lf));
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
        if (line.find('\0') != std::string::npos) {
            return finish(ExitUsage, "", "the answers on standard input hold a zero byte",
                          Tell::Console);
        }
        if (line.size() > 1024) {
            return finish(ExitUsage, "", "an answer on standard input is longer than 1024 bytes",
                          Tell::Console);
        }
    }
    const std::string text = newConfigText(lines[0], lines[1], lines[2]);
    explicit_bzero(input.data(), input.size());
    explicit_bzero(lines[1].data(), lines[1].size());
    // A configuration of its own (/etc/vrex/home.conf) may be the first in its directory, which
    // is then made, private to its owner.
    for (std::size_t slash = configPath.find('/', 1); slash != std::string::npos;
         slash = configPath.find('/', slash + 1)) {
        ::mkdir(configPath.substr(0, slash).c_str(), 0700);
    }
    if (const auto written = replaceFile(configPath.c_str(), text, 0600); !written) {
        return finish(ExitConfigMissing, "", "cannot write vrex.conf: " + written.error().words(),
                      Tell::Console);
    }
    // The first run ends right after this: the desktop tells where the file is and the one step
    // left, which is the user's.
    return finish(ExitDone, "",
                  currentDirectory() +
                      "/vrex.conf written. Choose your service there: start VREX Frontend "
                      "again and pick it in the window that opens, or remove the # before its "
                      "\"provider =\" line (vrex --providers lists them).",
                  Tell::Notice);
}

namespace {

/// How a run ends: its exit code, the words for the user, and who hears them.
struct Ending {
    int code = ExitDone;
    std::string message;
    Tell tell = Tell::Nobody;
};

/// A phase's result: what the next phase needs, or how the run ends.
template <typename T> using Phase = Expected<T, Ending>;

/// The exit code of an outcome that is no success.
int outcomeCode(ReplyClass kind)
{
    switch (kind) {
    case ReplyClass::Fatal:
        return ExitRefused;
    case ReplyClass::Trouble:
        return ExitServiceTrouble;
    default:
        return ExitFailed;
    }
}

Ending told(int code, std::string message)
{
    return {code, std::move(message), Tell::Desktop};
}

/// A phase that ends the run, telling the desktop why.
Failed<Ending> stop(int code, std::string message)
{
    return {told(code, std::move(message))};
}

/// vrex.conf, read from the file whose mode was checked and whose stamp the state keeps, and
/// locked so that one run at a time goes on.
struct Loaded {
    UniqueFd file;
    Config config;
    std::string stamp;
};

/// How long a run waits for another one that holds vrex.conf: what is left then is its own.
constexpr auto LockWait = std::chrono::milliseconds(1500);

/// Takes the exclusive lock of fd within wait; whether it was taken.
bool lockWithin(int fd, std::chrono::milliseconds wait)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return true; // a file system without locks: nothing to wait for
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// vrex.conf, its mode, what it says and whether that can be used; with lock, it stays locked
/// until the run is over, so that one run at a time goes on.
Phase<Loaded> readConfigFile(bool lock = true)
{
    Loaded loaded;
    loaded.file = UniqueFd(::open(configPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const int fd = loaded.file.get();
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string why = fd < 0 ? std::strerror(errno) : "not a regular file";
        return stop(ExitConfigMissing,
                    "vrex.conf is missing or cannot be read (" + why +
                        "); start VREX Frontend in an empty directory to create it.");
    }
    if ((st.st_mode & 077) != 0) {
        return stop(ExitConfigExposed,
                    "vrex.conf can be read by other users and holds your password; make it "
                    "private with: chmod 600 vrex.conf");
    }
    // One run at a time: the lock lasts until the run is over. A report only reads, and answers
    // at once even while a run goes on.
    if (lock && !lockWithin(fd, LockWait)) {
        return stop(ExitFailed, "another run of the updater holds " + configPath +
                                    "; this one gives up rather than keep the front end waiting");
    }
    loaded.stamp = stampOf(st);
    const auto text = readRegularFile(fd, MaxFileSize);
    if (!text) {
        return stop(ExitConfigMissing, "vrex.conf cannot be read: " + text.error().words());
    }
    Expected<Config, FileError> parsed = parseConfig(*text);
    if (!parsed) {
        return stop(ExitConfigInvalid, "vrex.conf line " + std::to_string(parsed.error().line) +
                                           ": " + parsed.error().message);
    }
    loaded.config = std::move(*parsed);
    if (const auto fit = checkConfig(loaded.config); !fit) {
        const ConfigProblem& problem = fit.error();
        std::string where = "vrex.conf";
        if (problem.exitCode == ExitNoServer) {
            where = currentDirectory() + "/vrex.conf";
        }
        return stop(problem.exitCode, where + ": " + problem.message);
    }
    return loaded;
}

/// Phase 1: the host name, vrex.conf and its checks, and the local user.
Phase<Loaded> loadConfig(const std::string& name)
{
    if (name.empty()) {
        return stop(ExitBadHostName, "no host name is set: choose Configuration in VREX Frontend");
    }
    Phase<Loaded> loaded = readConfigFile();
    if (!loaded) {
        return loaded;
    }
    const std::string user = localUser();
    const auto allowed = loaded->config.allowedUsers();
    if (std::find(allowed.begin(), allowed.end(), user) == allowed.end()) {
        return stop(ExitUserNotAllowed, "the local user " + user +
                                            " may not use the updater: add " + user +
                                            " to \"users\" in vrex.conf");
    }
    if (!isValidHostName(name)) {
        return stop(ExitBadHostName, "\"" + name.substr(0, 80) +
                                         "\" is not a valid DNS host name; check the host name "
                                         "in the Configuration of VREX Frontend");
    }
    const Config& config = loaded->config;
    if (isWildcard(name) && config.protocolKind() != Protocol::Rfc2136 &&
        !apiOf(config)->wildcards) {
        return stop(ExitBadHostName, serviceTitle(config) + " takes no wildcard host name (" +
                                         name +
                                         "): register a name without \"*\", or use a service "
                                         "whose API takes wildcard records");
    }
    return loaded;
}

/// Phase 2: vrex.state. Only our own file, which nobody else may write, is believed: a pause
/// planted by another user in a shared directory would stop the updates.
Phase<State> loadState(bool onlyShown = false)
{
    State state;
    const UniqueFd fd(::open(statePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            return state;
        }
        return stop(ExitConfigInvalid,
                    errno == ELOOP
                        ? "vrex.state is a symbolic link; remove it to start afresh"
                        : std::string("vrex.state cannot be read: ") + std::strerror(errno));
    }
    struct stat st {};
    // A report only shows the file: the state of a system service, which its own user owns, is
    // shown to the administrator too.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_uid != ::geteuid() && !(onlyShown && ::geteuid() == 0)) || (st.st_mode & 022) != 0) {
        return stop(ExitConfigInvalid,
                    "vrex.state is not a file of your own that only you may change; remove it "
                    "to start afresh");
    }
    const auto saved = readRegularFile(fd.get(), MaxStateSize);
    if (!saved) {
        return stop(ExitConfigInvalid, "vrex.state cannot be read: " + saved.error().words());
    }
    Expected<State, FileError> parsed = parseState(*saved);
    if (!parsed) {
        return stop(ExitConfigInvalid, "vrex.state is damaged (line " +
                                           std::to_string(parsed.error().line) + ": " +
                                           parsed.error().message + "); remove it to start afresh");
    }
    state = std::move(*parsed);
    return state;
}

/// Phase 3: whether a pause holds; a run skipped in a pause tells the desktop once a day at
/// most (the start of the pause did).
Expected<void, Ending> gate(const std::string& name, HostState& host, State& state,
                            std::int64_t now, const std::string& stamp)
{
    std::string message;
    switch (pauseOf(host, now, stamp)) {
    case Decision::PausedFatal:
        message = "updates of " + name + " are paused since " +
                  (host.why.empty() ? "the DNS service answered \"" + host.reason + "\""
                                    : "\"" + host.why + "\"") +
                  "; change vrex.conf to try again";
        break;
    case Decision::PausedTrouble:
        message = "updates of " + name + " are paused until " + clockTime(host.until) +
                  " after trouble at the DNS service";
        break;
    case Decision::BackingOff:
        message = "updates of " + name + " are paused until " + clockTime(host.until) + " after " +
                  std::to_string(host.failures) + " failed attempt" +
                  (host.failures == 1 ? "" : "s");
        break;
    case Decision::Request:
        return {};
    }
    const bool remind = remindNow(host, now);
    if (remind) {
        saveState(state);
    }
    return Failed{Ending{ExitPaused, message, remind ? Tell::Desktop : Tell::Console}};
}

/// Phase 6: the outcome recorded, and the words for it. wasFailing: the host was paused or
/// backing off before, so a success is news.
Ending recordAndTell(const std::string& name, HostState& host, State& state, const Outcome& outcome,
                     const Addresses& sent, const std::string& note, std::int64_t now,
                     const std::string& stamp, const std::string& service)
{
    const bool wasFailing = host.pause != HostState::Pause::None || host.failures > 0;
    const Recorded recorded = recordOutcome(host, outcome, sent, now, stamp);
    // An answer that decides nothing changes no pause: only the daily reminder is kept.
    const bool remind = outcome.kind == ReplyClass::Inconclusive && remindNow(host, now);
    if (const auto saved = saveState(state); !saved) {
        // What was not recorded is not kept: a pause would not hold, a registration would be
        // sent again. The run says so and fails.
        const std::string why = saved.error().words();
        return told(
            outcome.kind == ReplyClass::Success ? ExitFailed : ExitCode(outcomeCode(outcome.kind)),
            (outcome.kind == ReplyClass::Success ? "the update of " + name + " went through, but "
                                                 : outcome.message + " And ") +
                statePath + " cannot be written (" + why +
                "), so the next run asks the service again.");
    }
    switch (outcome.kind) {
    case ReplyClass::Success: {
        Addresses registered;
        registered.v4 = host.v4.address.empty() || !sent.v4 || outcome.left4
                            ? std::nullopt
                            : std::optional(host.v4.address);
        registered.v6 = host.v6.address.empty() || !sent.v6 || outcome.left6
                            ? std::nullopt
                            : std::optional(host.v6.address);
        std::string words = note;
        for (const int family : recorded.newlyDeclined) {
            words += "; " + declinedText(service, name, family == 6 ? *sent.v6 : *sent.v4,
                                         family == 6 ? "AAAA" : "A");
        }
        if (!outcome.note.empty()) {
            words += "; " + outcome.note;
        }
        const std::string points = joined(registered).empty() ? "nothing new" : joined(registered);
        if (wasFailing) {
            return {ExitDone, "updates of " + name + " work again: it points to " + points + words,
                    Tell::Notice};
        }
        if (recorded.newAddresses.empty()) {
            return {ExitDone, "registered again at " + points + words,
                    recorded.newlyDeclined.empty() ? Tell::Nobody : Tell::Notice};
        }
        return {ExitDone, name + " now points to " + points + words, Tell::Notice};
    }
    case ReplyClass::Fatal:
        return told(ExitRefused, outcome.message);
    case ReplyClass::Trouble:
        return told(ExitServiceTrouble, outcome.message);
    case ReplyClass::Error:
        return {ExitFailed,
                outcome.message + " No request for " +
                    std::to_string((host.until - now + 59) / 60) + " minutes.",
                recorded.pauseStarted ? Tell::Desktop : Tell::Console};
    case ReplyClass::Inconclusive:
        break;
    }
    return {ExitFailed, outcome.message, remind ? Tell::Desktop : Tell::Console};
}

/// The update itself, by the protocol vrex.conf names.
Outcome update(const Config& config, const std::string& name, const Addresses& addresses,
               const HttpsContext& https, const Deadline& deadline)
{
    return config.protocolKind() == Protocol::Rfc2136
               ? updateByDnsUpdate(config, name, addresses, deadline)
               : updateByHttps(config, name, addresses, https);
}

/// Reads back what the service holds for each registered family of host, when its API can tell
/// and the run's time allows. A read that fails changes nothing: the registration stands, and the
/// name servers still say what the world sees.
void readBack(const Config& config, const std::string& name, HostState& host,
              const HttpsContext& https, const Deadline& deadline, std::int64_t now)
{
    const ServiceApi* api = config.protocolKind() == Protocol::Rfc2136 ? nullptr : apiOf(config);
    if (api == nullptr || api->held == nullptr) {
        return;
    }
    const Addresses none;
    const UpdateContext context{config, name, none, https, findPreset(config.provider)};
    for (const auto& [family, type] : {std::pair{&host.v4, "A"}, std::pair{&host.v6, "AAAA"}}) {
        if (family->address.empty() || deadline.remaining() < std::chrono::milliseconds(1500)) {
            continue;
        }
        if (const auto values = api->held(context, type)) {
            recordHeld(*family, *values, now);
        }
    }
}

/// What asking the name servers found that the user is to hear of.
struct Checked {
    bool asked = false;   ///< the name servers were asked: the state holds what they said
    std::string mismatch; ///< the registered and the answered addresses, when they differ
    bool refresh = false; ///< the host is to be registered again now
};

/// Phase 7: whether the zone's name servers answer what was registered. Right after an update
/// they are asked again a few times while the run's time allows, since they may lag behind it;
/// an answer that differs once they should have caught up is told once, and registered again
/// once an hour at most.
Checked verifyRegistration(const Config& config, const std::string& name, HostState& host,
                           const HttpsContext& https, const Deadline& deadline, std::int64_t now,
                           bool justUpdated, const std::string& stamp)
{
    Checked checked;
    std::vector<std::pair<FamilyState*, RecordType>> due;
    if (config.wantsIPv4() && isLookupDue(host.v4, now)) {
        due.emplace_back(&host.v4, RecordType::A);
    }
    if (config.wantsIPv6() && isLookupDue(host.v6, now)) {
        due.emplace_back(&host.v6, RecordType::Aaaa);
    }
    if (due.empty()) {
        return checked;
    }
    checked.asked = true;
    const Preset* preset = findPreset(config.provider);
    if (preset != nullptr && !preset->passedOn.empty() && sameDnsName(name, preset->passedOn)) {
        // A name for the services of the account, not one of a zone: nothing to ask.
        for (const auto& [family, type] : due) {
            Verification& v = family->verification;
            v = Verification{};
            v.verdict = Verification::Verdict::Uncheckable;
            v.answer = "passed-on";
            v.checked = now;
            v.ttl = 24 * 60 * 60;
        }
        return checked;
    }
    // A DNS UPDATE is checked at the name server it went to.
    const auto server = parseNameServer(config.server);
    const Expected<ZoneServers> zone =
        config.protocolKind() == Protocol::Rfc2136 && server
            ? givenServer(config.zone, server->host, server->port, deadline)
            : findZoneServers(name, deadline);
    if (zone) {
        host.zoneOnly = namesText(zone->zoneOnly);
        host.parentOnly = namesText(zone->parentOnly);
    }
    const std::int64_t lag =
        std::max<std::int64_t>(VerifyLag, preset != nullptr ? preset->publishLag : std::int64_t{0});
    bool differs = false;
    bool refreshable = true; ///< every difference found may be registered over now
    std::string answered;    ///< the other address the name servers answer
    for (int round = 0;; ++round) {
        bool pending = false;
        for (const auto& [family, type] : due) {
            Looked looked = zone ? askServers(*zone, name, type, deadline) : Looked{};
            looked.throughResolver = config.protocolKind() != Protocol::Rfc2136;
            if (recordLookup(*family, looked, now, lag)) {
                differs = true;
                answered = family->verification.answer;
                refreshable = refreshable && isRefreshDue(host, *family, now);
                checked.mismatch +=
                    (checked.mismatch.empty() ? "" : "; ") +
                    (isAnotherUpdaters(host, *family)
                         ? "another updater writes " + listText(answered) + " for " + name
                         : name + " is registered with " + family->address +
                               ", but its name servers answer " + listText(answered));
            }
            pending = pending || family->verification.verdict == Verification::Verdict::Pending;
        }
        if (!pending || !justUpdated || round == 2 ||
            deadline.remaining() < std::chrono::milliseconds(1200)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (differs && refreshable) {
        // A service that holds the registered address has it: sending it again cannot make its
        // name servers publish it.
        readBack(config, name, host, https, deadline, now);
        for (const auto& [family, type] : due) {
            if (family->verification.verdict == Verification::Verdict::Different &&
                serviceHolds(*family)) {
                refreshable = false;
                checked.mismatch = serviceTitle(config) + " holds " + family->address + " for " +
                                   name + ", but its name servers answer " +
                                   listText(family->verification.answer);
            }
        }
    }
    if (differs && refreshable && pauseOf(host, now, stamp) == Decision::Request) {
        host.refreshed = now;
        host.other = answered.find(',') == std::string::npos ? answered : std::string();
        checked.refresh = true;
    }
    // The user hears of a difference once a day at most, however often the answer flips.
    if (differs) {
        if (host.told != 0 && host.told <= now && now - host.told < ReminderAge) {
            checked.mismatch.clear();
        } else {
            host.told = now;
        }
    }
    return checked;
}

/// One run, phase by phase: load and check the files, gate, learn the addresses, update,
/// record and tell, and verify at the name servers.
Ending registerRun(const std::string& typed)
{
    // One form of the name for every service and for vrex.state: ASCII, lower case, without a
    // final dot ("bücher.example" as "xn--bcher-kva.example").
    const std::string name = asciiName(typed).value_or(typed);
    runStarted = std::chrono::steady_clock::now();
    Phase<Loaded> loaded = loadConfig(name);
    if (!loaded) {
        return std::move(loaded).error();
    }
    Phase<State> state = loadState();
    if (!state) {
        return std::move(state).error();
    }
    const std::string loadedText = stateText(*state);
    const Config& config = loaded->config;
    const std::string& stamp = loaded->stamp;
    const std::int64_t now = std::time(nullptr);
    HostState& host = state->entry(name);
    if (auto open = gate(name, host, *state, now, stamp); !open) {
        return std::move(open).error();
    }

    // The run's time counts from its start: waiting for the lock took part of it.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - runStarted);
    const Deadline deadline(std::max(RunBudget - spent, std::chrono::milliseconds(500)));
    const HttpsContext https{config.cafile, userAgent(), &deadline};
    const Expected<Learned> learned = learnAddresses(config, https, *state, now);
    if (!learned) {
        const bool remind = remindNow(host, now);
        saveState(*state);
        return {ExitFailed, learned.error() + notUpdated(name),
                remind ? Tell::Desktop : Tell::Console};
    }
    const Addresses& addresses = learned->addresses;
    const std::string note = learned->missing6.empty() ? "" : " (" + learned->missing6 + ")";
    Ending ending{ExitDone, "unchanged at " + joined(addresses) + note, Tell::Nobody};
    const bool unchanged = isUnchanged(host, addresses, now, stamp);
    if (!unchanged) {
        // A service whose records are changed one by one through its API is asked only about
        // the families that changed: a family left for later (a rate limit) gets its turn.
        Addresses changed = addresses;
        if (config.protocolKind() == Protocol::Dyndns2 && apiOf(config)->alwaysSendsAddresses &&
            host.configStamp == stamp && host.pause == HostState::Pause::None) {
            if (changed.v4 && changed.v6 && isFresh(host.v4, *changed.v4, now)) {
                changed.v4.reset();
            } else if (changed.v4 && changed.v6 && isFresh(host.v6, *changed.v6, now)) {
                changed.v6.reset();
            }
        }
        // Recorded (and saved) at once, whatever comes after.
        const Outcome outcome = update(config, name, changed, https, deadline);
        ending = recordAndTell(name, host, *state, outcome, changed, note, now, stamp,
                               serviceTitle(config));
        if (outcome.kind != ReplyClass::Success) {
            return ending;
        }
        if (config.verifies()) {
            readBack(config, name, host, https, deadline, now);
        }
    }
    const bool updated = !unchanged;
    const Checked checked = config.verifies() ? verifyRegistration(config, name, host, https,
                                                                   deadline, now, !unchanged, stamp)
                                              : Checked{};
    // One write for what this run learned besides an update (a checkip answer kept, what the
    // name servers said), and only when it changed the state.
    if ((checked.asked || unchanged || updated) && stateText(*state) != loadedText) {
        saveState(*state);
    }
    if (checked.mismatch.empty() && !checked.refresh) {
        return ending;
    }
    std::string message = checked.mismatch.empty() ? ending.message : checked.mismatch;
    if (checked.refresh) {
        const Outcome again = update(config, name, addresses, https, deadline);
        const Ending refreshed = recordAndTell(name, host, *state, again, addresses, note, now,
                                               stamp, serviceTitle(config));
        message += again.kind == ReplyClass::Success
                       ? "; registered it again"
                       : "; registering it again failed: " + refreshed.message;
        if (again.kind == ReplyClass::Success) {
            verifyRegistration(config, name, host, https, deadline, now, true, stamp);
            saveState(*state);
        }
    }
    // The update itself went through: the exit code stays that of the update.
    return {ending.code, message, checked.mismatch.empty() ? ending.tell : Tell::Desktop};
}

} // namespace

int setConfig(const std::vector<std::string>& arguments)
{
    std::string input;
    std::vector<std::string> items = arguments;
    if (items.empty()) {
        if (!readStandardInput(input)) {
            return finish(ExitUsage, "", "the settings on standard input are too long",
                          Tell::Console);
        }
        std::string_view rest = input;
        while (!rest.empty()) {
            const std::size_t lf = rest.find('\n');
            std::string line(rest.substr(0, lf));
            rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty()) {
                items.push_back(std::move(line));
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> changes;
    for (const std::string& item : items) {
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0) {
            return finish(ExitUsage, "", "a setting must be KEY=VALUE", Tell::Console);
        }
        changes.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        // Another user sees a process's arguments: a password comes on standard input only.
        if (!arguments.empty() && changes.back().first == "password") {
            return finish(ExitUsage, "",
                          "give the password on standard input (vrex --set, then password=...)",
                          Tell::Console);
        }
    }
    const auto clear = [&] {
        explicit_bzero(input.data(), input.size());
        for (auto& [key, value] : changes) {
            explicit_bzero(value.data(), value.size());
        }
    };
    // vrex.conf through a link is the file it names: that file is changed, the link stays.
    char resolved[PATH_MAX];
    const std::string path =
        ::realpath(configPath.c_str(), resolved) != nullptr ? resolved : configPath;
    // The file locked must be the one that is read and replaced: another writer may have
    // renamed a new one into place while this one waited for the lock.
    UniqueFd file;
    struct stat st {};
    for (int tries = 0;; ++tries) {
        file = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            clear();
            return finish(ExitConfigMissing, "",
                          "vrex.conf is missing or cannot be read; start VREX Frontend in an "
                          "empty directory to create it",
                          Tell::Console);
        }
        // No run reads the file while it changes.
        ::flock(file.get(), LOCK_EX);
        struct stat now {};
        if ((::stat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
             now.st_dev == st.st_dev) ||
            tries == 20) {
            break;
        }
    }
    auto text = readRegularFile(file.get(), MaxFileSize);
    if (!text) {
        clear();
        return finish(ExitConfigMissing, "", "vrex.conf cannot be read: " + text.error().words(),
                      Tell::Console);
    }
    Expected<std::string, FileError> edited = editConfig(*text, changes);
    clear();
    if (!edited) {
        explicit_bzero(text->data(), text->size());
        return finish(ExitConfigInvalid, "", "vrex.conf not changed: " + edited.error().message,
                      Tell::Console);
    }
    // A value a run would refuse is not written: the next run would stop on it.
    const auto problem = [](const std::string& conf) -> std::optional<ConfigProblem> {
        Expected<Config, FileError> parsed = parseConfig(conf);
        if (!parsed) {
            return std::nullopt;
        }
        const auto fit = checkConfig(*parsed);
        explicit_bzero(parsed->password.data(), parsed->password.size());
        if (fit || fit.error().exitCode != ExitConfigInvalid) {
            return std::nullopt;
        }
        return fit.error();
    };
    const auto before = problem(*text);
    const auto after = problem(*edited);
    explicit_bzero(text->data(), text->size());
    if (after && (!before || before->message != after->message)) {
        explicit_bzero(edited->data(), edited->size());
        return finish(ExitConfigInvalid, "", "vrex.conf not changed: " + after->message,
                      Tell::Console);
    }
    const auto written = replaceFile(path.c_str(), *edited, 0600);
    explicit_bzero(edited->data(), edited->size());
    if (!written) {
        return finish(ExitConfigMissing, "", "cannot write vrex.conf: " + written.error().words(),
                      Tell::Console);
    }
    return ExitDone;
}

int showStatus(const std::string& name)
{
    // Not configured, or not usable, is said first: the state of a file that cannot be used
    // says nothing about what comes next.
    Phase<Loaded> loaded = readConfigFile(false);
    if (!loaded) {
        const Ending ending = std::move(loaded).error();
        std::printf("%s\n", shownText(ending.message).c_str());
        return ending.code;
    }
    Phase<State> state = loadState(true);
    if (!state) {
        const Ending ending = std::move(state).error();
        std::fprintf(stderr, "vrex.exe: %s\n", ending.message.c_str());
        return ending.code;
    }
    Standing worst = Standing::Verified;
    int shown = 0;
    bool anyRegistered = false;
    for (const HostState& host : state->hosts) {
        if (!name.empty() && host.host != asciiName(name).value_or(name)) {
            continue;
        }
        if (shown++ > 0) {
            std::fputc('\n', stdout);
        }
        std::fputs(statusReport(host, serviceTitle(loaded->config)).c_str(), stdout);
        worst = std::min(worst, standingOf(host));
        anyRegistered = anyRegistered || !host.v4.address.empty() || !host.v6.address.empty() ||
                        host.pause != HostState::Pause::None;
    }
    if (shown == 0) {
        std::printf("%s\n", name.empty()
                                ? "vrex.state holds no host yet"
                                : (shownText(name, 100) + " is not in vrex.state").c_str());
        return ExitNotRegistered;
    }
    return anyRegistered ? statusCode(worst) : ExitNotRegistered;
}

void useConfigFile(const std::string& path)
{
    configPath = path;
    std::string base = path.substr(path.rfind('/') + 1);
    if (base.size() > 5 && base.compare(base.size() - 5, 5, ".conf") == 0) {
        base.resize(base.size() - 5);
    }
    const char* stateDirectory = std::getenv("STATE_DIRECTORY");
    if (stateDirectory != nullptr && stateDirectory[0] == '/') {
        // systemd may name several, separated by colons: the first is this service's.
        std::string first(stateDirectory);
        first = first.substr(0, first.find(':'));
        statePath = first + "/" + base + ".state";
    } else {
        statePath = path.substr(0, path.rfind('/') + 1) + base + ".state";
    }
}

namespace {

/// How serious a run's ending is, for the exit code of several: a configuration that cannot be
/// used first, then refusals, trouble, failures, pauses; a success least.
int seriousness(int code)
{
    switch (code) {
    case ExitDone:
        return 0;
    case ExitPaused:
        return 1;
    case ExitFailed:
        return 2;
    case ExitServiceTrouble:
        return 3;
    case ExitRefused:
        return 4;
    default:
        return 5;
    }
}

} // namespace

int registerAll()
{
    Phase<Loaded> loaded = readConfigFile(false);
    if (!loaded) {
        const Ending ending = std::move(loaded).error();
        return finish(ending.code, "", ending.message, Tell::Console);
    }
    const std::vector<std::string> hosts = loaded->config.hostList();
    loaded = Failed{Ending{}}; // unlocked and closed: each host's run reads it again
    if (hosts.empty()) {
        return finish(ExitBadHostName, "",
                      configPath + " names no hosts: add \"hosts = home.example.org, "
                                   "nas.example.org\"",
                      Tell::Console);
    }
    everyLine = true;
    int worst = ExitDone;
    for (const std::string& host : hosts) {
        const int code = registerHost(host);
        worst = seriousness(code) > seriousness(worst) ? code : worst;
    }
    return worst;
}

int registerHost(const std::string& name)
{
    const Ending ending = registerRun(name);
    return finish(ending.code, name, ending.message, ending.tell);
}

} // namespace vrex::updater
