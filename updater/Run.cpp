#include "Run.h"

#include "Config.h"
#include "Dyndns2.h"
#include "Files.h"
#include "HostAddress.h"
#include "Https.h"
#include "Notify.h"
#include "Outcome.h"
#include "Rfc2136.h"
#include "State.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrex::updater {

namespace {

constexpr std::size_t MaxFileSize = 256 * 1024;

int fail(int code, const std::string& message)
{
    std::fprintf(stderr, "vrex.exe: %s\n", message.c_str());
    return code;
}

/// A failure the user needs to see on the desktop as well, since the front end shows no output.
int report(int code, const std::string& host, const std::string& message)
{
    notifyDesktop("Dynamic DNS: " + host, message);
    return fail(code, message);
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

} // namespace

int makeConfig()
{
    std::string input;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            input.append(buffer, static_cast<std::size_t>(n));
        }
        if (input.size() > 64 * 1024) {
            return fail(ExitUsage, "the answers on standard input are too long");
        }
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
            return fail(ExitUsage, "the answers on standard input hold a zero byte");
        }
        if (line.size() > 1024) {
            return fail(ExitUsage, "an answer on standard input is longer than 1024 bytes");
        }
    }
    const std::string text = newConfigText(lines[0], lines[1], lines[2]);
    explicit_bzero(input.data(), input.size());
    explicit_bzero(lines[1].data(), lines[1].size());
    if (!replaceFile(ConfigFileName, text, 0600)) {
        return fail(ExitConfigMissing, std::string("cannot write vrex.conf: ") + std::strerror(errno));
    }
    return ExitDone;
}

int registerHost(const std::string& name)
{
    const int configFd = ::open(ConfigFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (configFd < 0 || ::fstat(configFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string why = configFd < 0 ? std::strerror(errno) : "not a regular file";
        return report(ExitConfigMissing, name,
                      "vrex.conf is missing or cannot be read (" + why +
                          "); start VREX Frontend in an empty directory to create it.");
    }
    if ((st.st_mode & 077) != 0) {
        ::close(configFd);
        return report(ExitConfigExposed, name,
                      "vrex.conf can be read by other users and holds your password; make it "
                      "private with: chmod 600 vrex.conf");
    }
    // One run at a time: the lock lasts until the process ends.
    ::flock(configFd, LOCK_EX);
    // The content comes from the file whose mode was checked and whose stamp a pause keeps.
    const auto text = readRegularFile(configFd, MaxFileSize);
    Config config;
    if (!text) {
        return report(ExitConfigMissing, name,
                      std::string("vrex.conf cannot be read: ") + std::strerror(errno));
    }
    if (const auto error = parseConfig(*text, config)) {
        return report(ExitConfigInvalid, name,
                      "vrex.conf line " + std::to_string(error->line) + ": " + error->message);
    }
    if (const auto problem = checkConfig(config)) {
        return report(config.server.empty() ? ExitNoServer : ExitConfigInvalid, name,
                      "vrex.conf: " + *problem);
    }
    const std::string user = localUser();
    const auto allowed = config.allowedUsers();
    if (std::find(allowed.begin(), allowed.end(), user) == allowed.end()) {
        return report(ExitUserNotAllowed, name,
                      "the local user " + user + " may not use the updater: add " + user +
                          " to \"users\" in vrex.conf");
    }
    if (!isValidHostName(name)) {
        return report(ExitBadHostName, name,
                      "\"" + name.substr(0, 80) + "\" is not a valid DNS host name; check the "
                      "host name in the Configuration of VREX Frontend");
    }

    State state;
    if (const auto saved = readRegularFile(StateFileName, MaxFileSize)) {
        if (const auto error = parseState(*saved, state)) {
            return report(ExitConfigInvalid, name,
                          "vrex.state is damaged (line " + std::to_string(error->line) + ": " +
                              error->message + "); remove it to start afresh");
        }
    } else if (errno != ENOENT) {
        return report(ExitConfigInvalid, name,
                      std::string("vrex.state cannot be read: ") + std::strerror(errno));
    }

    const std::int64_t now = std::time(nullptr);
    const std::string stamp = stampOf(st);
    const std::string local = formatHostId(SystemAddressSource().hostId()).str();
    HostState& host = state.entry(name);
    switch (decide(&host, local, now, stamp)) {
    case Decision::Unchanged:
        return ExitDone;
    case Decision::PausedFatal:
        return fail(ExitPaused, "updates of " + name + " are paused since the DNS service answered \"" +
                                    host.reason + "\"; change vrex.conf to try again");
    case Decision::PausedTrouble:
        return fail(ExitPaused, "updates of " + name + " are paused until " +
                                    clockTime(host.until) + " after trouble at the DNS service");
    case Decision::Request:
        break;
    }

    Outcome outcome;
    if (config.protocol == "rfc2136") {
        outcome = updateByDnsUpdate(config, name, local);
    } else {
        const std::optional<std::string_view> myip =
            config.address == "local" ? std::optional<std::string_view>(local) : std::nullopt;
        const HttpsResult reply = httpsGet(updateUrl(config.server, name, myip), config);
        if (!reply.transferred) {
            outcome = {ReplyClass::Error, "", "The DNS service could not be reached (" + reply.error +
                                                  "); " + name + " was not updated."};
        } else {
            const Reply r = classifyReply(reply.status, reply.body);
            outcome = {r.kind, r.code, r.kind == ReplyClass::Success ? "" : replyMessage(r, name)};
        }
    }

    switch (outcome.kind) {
    case ReplyClass::Success:
        host.address = local;
        host.updated = now;
        host.pause = HostState::Pause::None;
        break;
    case ReplyClass::Fatal:
        host.pause = HostState::Pause::Fatal;
        host.until = 0;
        host.reason = outcome.code;
        host.configStamp = stamp;
        break;
    case ReplyClass::Trouble:
        host.pause = HostState::Pause::Trouble;
        host.until = now + TroublePause;
        host.reason = outcome.code;
        break;
    case ReplyClass::Error:
        return report(ExitFailed, name, outcome.message);
    }
    if (!replaceFile(StateFileName, stateText(state), 0600)) {
        fail(ExitDone, std::string("cannot write vrex.state: ") + std::strerror(errno));
    }
    switch (outcome.kind) {
    case ReplyClass::Fatal:
        return report(ExitRefused, name, outcome.message);
    case ReplyClass::Trouble:
        return report(ExitServiceTrouble, name, outcome.message);
    default:
        return ExitDone;
    }
}

} // namespace vrex::updater
