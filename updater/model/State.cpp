#include "updater/model/State.h"

#include "updater/model/Address.h"
#include "updater/model/Text.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <utility>

namespace vrex::updater {

HostState& State::entry(const std::string& host)
{
    for (HostState& h : hosts) {
        if (h.host == host) {
            return h;
        }
    }
    hosts.push_back({});
    hosts.back().host = host;
    return hosts.back();
}

CheckIpAnswer& State::checkip(const std::string& url)
{
    for (CheckIpAnswer& a : checkips) {
        if (a.url == url) {
            return a;
        }
    }
    checkips.push_back({url, "", 0});
    return checkips.back();
}

bool isValidHostName(std::string_view name)
{
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    if (name.empty() || name.size() > 253) {
        return false;
    }
    if (name.size() > 2 && name.substr(0, 2) == "*.") {
        name.remove_prefix(2); // a wildcard: "*" as the whole first label
    }
    while (true) {
        const std::size_t dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (char c : label) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-';
            if (!ok) {
                return false;
            }
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        name.remove_prefix(dot + 1);
    }
}

namespace {

/// The most bytes of a pause's words that the state keeps.
constexpr std::size_t MostWhy = 200;

/// Words as one value of the state: every byte that is no printable ASCII, and blank, "=" and
/// "%", as %XX.
std::string encoded(std::string_view text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u >= 127 || c == '=' || c == '%') {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string decoded(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string hex(text.substr(i + 1, 2));
            out += static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

/// The part of a run's message that says what happened, without what it means for the host
/// ("; updates of ... are paused ...", "; ... was not updated."), at most MostWhy bytes.
std::string whyOf(std::string_view message)
{
    std::size_t end = message.size();
    for (const std::string_view tail :
         {std::string_view("; updates of "), std::string_view(" was not updated")}) {
        if (const std::size_t at = message.find(tail); at != std::string_view::npos) {
            end = std::min(end, at);
        }
    }
    std::string why(message.substr(0, end));
    if (const std::size_t host = why.rfind("; "); host != std::string::npos &&
                                                  end < message.size() &&
                                                  message.substr(end, 16) == " was not updated") {
        why.resize(host); // "...; HOST" before " was not updated"
    }
    return shownText(why, MostWhy);
}

constexpr std::string_view StateHeader =
    "# State of the VREX updater, one line per host; written by vrex.exe.\n"
    "# Removing this file makes the next run ask the service again.\n";

/// The line that holds a checkip service's last answer: "@checkip URL address=A at=T".
constexpr std::string_view CheckIpLine = "@checkip ";

bool parseNumber(std::string_view text, std::int64_t& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

bool parseCount(std::string_view text, int& out)
{
    std::int64_t value = 0;
    if (!parseNumber(text, value) || value > 1000) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

/// A value without blanks, "=" or control characters, of 1 to maxLength characters.
bool isToken(std::string_view s, std::size_t maxLength = 64)
{
    if (s.empty() || s.size() > maxLength) {
        return false;
    }
    for (char c : s) {
        if (c <= ' ' || c == '=' || static_cast<unsigned char>(c) > 126) {
            return false;
        }
    }
    return true;
}

bool isUrlToken(std::string_view s)
{
    return !s.empty() && s.size() <= 1024 && std::find_if(s.begin(), s.end(), [](char c) {
                                                 return c <= ' ' ||
                                                        static_cast<unsigned char>(c) > 126;
                                             }) == s.end();
}

constexpr std::pair<HostState::Pause, std::string_view> PauseNames[] = {
    {HostState::Pause::None, "none"},
    {HostState::Pause::Fatal, "fatal"},
    {HostState::Pause::Trouble, "trouble"},
    {HostState::Pause::Backoff, "backoff"},
};

std::string_view pauseName(HostState::Pause p)
{
    for (const auto& [pause, name] : PauseNames) {
        if (pause == p) {
            return name;
        }
    }
    return "none";
}

bool parsePause(std::string_view text, HostState::Pause& out)
{
    for (const auto& [pause, name] : PauseNames) {
        if (name == text) {
            out = pause;
            return true;
        }
    }
    return false;
}

/// Hands each blank-separated "key=value" item of line to take; false at the first item that is
/// no such pair or that take refuses, with the item in bad.
template <class Take> bool forEachItem(std::string_view line, std::string_view& bad, Take take)
{
    while (!line.empty()) {
        const std::size_t end = line.find(' ');
        const std::string_view item = line.substr(0, end);
        line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos || !take(item.substr(0, eq), item.substr(eq + 1))) {
            bad = item;
            return false;
        }
    }
    return true;
}

constexpr std::pair<Verification::Verdict, std::string_view> VerdictNames[] = {
    {Verification::Verdict::None, "none"},
    {Verification::Verdict::Verified, "verified"},
    {Verification::Verdict::Pending, "pending"},
    {Verification::Verdict::Different, "different"},
    {Verification::Verdict::Unverified, "unverified"},
    {Verification::Verdict::Uncheckable, "uncheckable"},
};

/// A comma-separated list in the state: addresses or host names, "-" for an empty answer. Long
/// enough for what recordLookup writes: MostListed names of DNS's longest with their addresses.
bool isList(std::string_view value)
{
    return isToken(value, MostListed * (253 + 1 + 45 + 1) + 8) &&
           value.find('=') == std::string_view::npos;
}

/// What a name server or the resolver says is bounded before it is kept: a round-robin set, a
/// forgery of a hundred records or names of DNS's longest never make a line the next run cannot
/// read. At most the first most items that fit, comma-separated; what is left out is counted
/// ("+146"). "" for no items.
std::string keptList(const std::vector<std::string>& items, std::size_t most)
{
    std::string text;
    std::size_t kept = 0;
    for (const std::string& item : items) {
        if (kept == most) {
            break;
        }
        if (isToken(item, 253 + 1 + 45) && item.find_first_of("=,") == std::string::npos) {
            text += (text.empty() ? "" : ",") + item;
            ++kept;
        }
    }
    if (kept < items.size()) {
        text += (text.empty() ? "+" : ",+") + std::to_string(items.size() - kept);
    }
    return text;
}

/// The verification items of a family: "verify", "answer", "by", "checked", "ttl", "since",
/// each with the family's suffix ("" or "6").
bool takeVerificationItem(Verification& v, std::string_view key, std::string_view value)
{
    if (key == "verify") {
        for (const auto& [verdict, name] : VerdictNames) {
            if (name == value) {
                v.verdict = verdict;
                return true;
            }
        }
        return false;
    }
    if (key == "answer") {
        v.answer = value;
        return isList(value);
    }
    if (key == "by") {
        v.servers = value;
        return isList(value);
    }
    if (key == "checked") {
        return parseNumber(value, v.checked);
    }
    if (key == "ttl") {
        return parseNumber(value, v.ttl);
    }
    if (key == "since") {
        return parseNumber(value, v.since);
    }
    if (key == "serial" || key == "before") {
        std::int64_t& serial = key == "serial" ? v.serial : v.before;
        return parseNumber(value, serial) && serial <= 0xFFFFFFFF;
    }
    if (key == "behind") {
        v.behind = value;
        return isToken(value, MostListed * 2) &&
               value.find_first_not_of("0123456789,") == std::string_view::npos;
    }
    return false;
}

void putVerification(std::string& text, const Verification& v, std::string_view suffix)
{
    if (v.verdict == Verification::Verdict::None) {
        return;
    }
    const std::string s(suffix);
    for (const auto& [verdict, name] : VerdictNames) {
        if (verdict == v.verdict) {
            text += " verify" + s + "=" + std::string(name);
        }
    }
    if (!v.answer.empty()) {
        text += " answer" + s + "=" + v.answer;
    }
    if (!v.servers.empty()) {
        text += " by" + s + "=" + v.servers;
    }
    text +=
        " checked" + s + "=" + std::to_string(v.checked) + " ttl" + s + "=" + std::to_string(v.ttl);
    if (v.since > 0) {
        text += " since" + s + "=" + std::to_string(v.since);
    }
    if (v.serial >= 0) {
        text += " serial" + s + "=" + std::to_string(v.serial);
    }
    if (v.before >= 0) {
        text += " before" + s + "=" + std::to_string(v.before);
    }
    if (!v.behind.empty()) {
        text += " behind" + s + "=" + v.behind;
    }
}

bool takeHostItem(HostState& host, std::string_view key, std::string_view value)
{
    if (key == "declined" || key == "declined6") {
        (key == "declined" ? host.v4 : host.v6).declined = value == "1";
        return value == "1";
    }
    if (key == "held" || key == "held6") {
        (key == "held" ? host.v4 : host.v6).held = value;
        return isList(value);
    }
    if (key == "heldat" || key == "heldat6") {
        return parseNumber(value, (key == "heldat" ? host.v4 : host.v6).heldAt);
    }
    if (key == "proxied" || key == "proxied6") {
        (key == "proxied" ? host.v4 : host.v6).proxied = value == "1";
        return value == "1";
    }
    if (key.size() > 1 && key.back() == '6' && key != "address6" && key != "seen6" &&
        key != "updated6") {
        return takeVerificationItem(host.v6.verification, key.substr(0, key.size() - 1), value);
    }
    if (key == "verify" || key == "answer" || key == "by" || key == "checked" || key == "ttl" ||
        key == "since" || key == "serial" || key == "before" || key == "behind") {
        return takeVerificationItem(host.v4.verification, key, value);
    }
    if (key == "refreshed") {
        return parseNumber(value, host.refreshed);
    }
    if (key == "told") {
        return parseNumber(value, host.told);
    }
    if (key == "other") {
        host.other = value;
        return isToken(value, 45);
    }
    if (key == "zoneonly" || key == "parentonly") {
        (key == "zoneonly" ? host.zoneOnly : host.parentOnly) = value;
        return isToken(value, MostNamed * (253 + 1) + 8) &&
               value.find('=') == std::string_view::npos;
    }
    if (key == "address") {
        host.v4.address = value;
        return isToken(value, 15);
    }
    if (key == "address6") {
        host.v6.address = value;
        return isToken(value, 45);
    }
    if (key == "seen") {
        host.v4.seen = value;
        return isToken(value, 15);
    }
    if (key == "seen6") {
        host.v6.seen = value;
        return isToken(value, 45);
    }
    if (key == "updated") {
        return parseNumber(value, host.v4.updated);
    }
    if (key == "updated6") {
        return parseNumber(value, host.v6.updated);
    }
    if (key == "until") {
        return parseNumber(value, host.until);
    }
    if (key == "notified") {
        return parseNumber(value, host.notified);
    }
    if (key == "failures") {
        return parseCount(value, host.failures);
    }
    if (key == "why") {
        host.why =
            shownText(decoded(value), MostWhy); // words for a terminal, whatever the file says
        return !value.empty() && value.size() <= 3 * MostWhy;
    }
    if (key == "reason") {
        host.reason = value;
        return isToken(value);
    }
    if (key == "config") {
        host.configStamp = value;
        return isToken(value);
    }
    if (key == "pause") {
        return parsePause(value, host.pause);
    }
    return false;
}

bool takeCheckIpItem(CheckIpAnswer& answer, std::string_view key, std::string_view value)
{
    if (key == "address") {
        answer.address = value;
        return isToken(value, 45);
    }
    if (key == "at") {
        return parseNumber(value, answer.at);
    }
    return false;
}

} // namespace

Expected<State, FileError> parseState(std::string_view text)
{
    State result;
    // Where each host's entry is, so that a file of many hosts is read in one pass; a host given
    // twice keeps its last line.
    std::unordered_map<std::string, std::size_t> hostAt;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (line.size() > MaxLineLength) {
            return Failed{FileError{lineNumber, "the line is too long"}};
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::string_view bad;
        if (line.substr(0, CheckIpLine.size()) == CheckIpLine) {
            line.remove_prefix(CheckIpLine.size());
            const std::size_t space = line.find(' ');
            CheckIpAnswer answer;
            answer.url = std::string(line.substr(0, space));
            line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
            if (!isUrlToken(answer.url)) {
                return Failed{FileError{lineNumber, "not a checkip URL"}};
            }
            if (!forEachItem(line, bad, [&](auto key, auto value) {
                    return takeCheckIpItem(answer, key, value);
                })) {
                return Failed{FileError{lineNumber,
                                        "cannot read \"" + std::string(bad.substr(0, 40)) + "\""}};
            }
            result.checkip(answer.url) = answer;
            continue;
        }
        const std::size_t space = line.find(' ');
        HostState host;
        host.host = std::string(line.substr(0, space));
        if (!isValidHostName(host.host)) {
            return Failed{FileError{lineNumber, "not a host name"}};
        }
        line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
        if (!forEachItem(line, bad,
                         [&](auto key, auto value) { return takeHostItem(host, key, value); })) {
            return Failed{
                FileError{lineNumber, "cannot read \"" + std::string(bad.substr(0, 40)) + "\""}};
        }
        if (const auto [at, fresh] = hostAt.emplace(host.host, result.hosts.size()); fresh) {
            result.hosts.push_back(std::move(host));
        } else {
            result.hosts[at->second] = std::move(host);
        }
    }
    return result;
}

std::string stateText(const State& state)
{
    std::string text(StateHeader);
    for (const HostState& h : state.hosts) {
        const std::size_t lineStart = text.size();
        text += h.host;
        if (!h.v4.address.empty()) {
            text += " address=" + h.v4.address;
        }
        if (!h.v4.seen.empty()) {
            text += " seen=" + h.v4.seen;
        }
        text += " updated=" + std::to_string(h.v4.updated);
        if (!h.v6.address.empty()) {
            text += " address6=" + h.v6.address + " updated6=" + std::to_string(h.v6.updated);
        }
        if (!h.v6.seen.empty()) {
            text += " seen6=" + h.v6.seen;
        }
        if (h.v6.address.empty() && !h.v6.seen.empty()) {
            text += " updated6=" + std::to_string(h.v6.updated); // a declined address's time
        }
        for (const auto& [family, suffix] : {std::pair{&h.v4, ""}, std::pair{&h.v6, "6"}}) {
            text += family->declined ? std::string(" declined") + suffix + "=1" : "";
            text += family->proxied ? std::string(" proxied") + suffix + "=1" : "";
            if (!family->held.empty()) {
                text += std::string(" held") + suffix + "=" + family->held + " heldat" + suffix +
                        "=" + std::to_string(family->heldAt);
            }
        }
        text += " pause=";
        text += pauseName(h.pause);
        if (h.pause != HostState::Pause::None) {
            text += " until=" + std::to_string(h.until);
            if (!h.reason.empty()) {
                text += " reason=" + h.reason;
            }
            if (!h.why.empty()) {
                text += " why=" + encoded(h.why);
            }
        }
        if (h.failures > 0) {
            text += " failures=" + std::to_string(h.failures);
        }
        if (!h.configStamp.empty()) {
            text += " config=" + h.configStamp;
        }
        if (h.notified > 0) {
            text += " notified=" + std::to_string(h.notified);
        }
        putVerification(text, h.v4.verification, "");
        putVerification(text, h.v6.verification, "6");
        if (h.refreshed > 0) {
            text += " refreshed=" + std::to_string(h.refreshed);
        }
        if (h.told > 0) {
            text += " told=" + std::to_string(h.told);
        }
        if (!h.other.empty()) {
            text += " other=" + h.other;
        }
        if (!h.zoneOnly.empty()) {
            text += " zoneonly=" + h.zoneOnly;
        }
        if (!h.parentOnly.empty()) {
            text += " parentonly=" + h.parentOnly;
        }
        text += "\n";
        if (text.size() - lineStart > MaxLineLength) {
            // Never written what the next run would refuse: the line without what the name
            // servers said, which the next run asks again.
            HostState plain = h;
            plain.v4.verification = {};
            plain.v6.verification = {};
            text.resize(lineStart);
            text += stateText(State{{plain}, {}}).substr(StateHeader.size());
        }
    }
    for (const CheckIpAnswer& a : state.checkips) {
        // An answer the file could not hold (a URL too long for it) is asked for again instead:
        // a state file the next run refuses would stop every update.
        if (!isUrlToken(a.url)) {
            continue;
        }
        text += std::string(CheckIpLine) + a.url;
        if (!a.address.empty()) {
            text += " address=" + a.address;
        }
        text += " at=" + std::to_string(a.at) + "\n";
    }
    if (text.size() > MaxStateSize) {
        // More hosts than the file can hold with all the name servers said: without it.
        State plain = state;
        for (HostState& h : plain.hosts) {
            h.v4.verification = {};
            h.v6.verification = {};
        }
        plain.checkips.clear();
        return stateText(plain);
    }
    return text;
}

namespace {

/// Whether a pause that ends at until still holds at now; a pause that would end further ahead
/// than it can last was written under another clock and holds no more.
bool holds(std::int64_t until, std::int64_t longest, std::int64_t now)
{
    return now < until && until - now <= longest;
}

constexpr std::int64_t LongestBackoff = 2 * 60 * 60;

} // namespace

Decision pauseOf(const HostState& state, std::int64_t now, std::string_view configStamp)
{
    if (state.configStamp != configStamp) {
        return Decision::Request;
    }
    switch (state.pause) {
    case HostState::Pause::Fatal:
        return Decision::PausedFatal;
    case HostState::Pause::Trouble:
        return holds(state.until, TroublePause, now) ? Decision::PausedTrouble : Decision::Request;
    case HostState::Pause::Backoff:
        return holds(state.until, std::max(LongestBackoff, LongestRetryAfter), now)
                   ? Decision::BackingOff
                   : Decision::Request;
    case HostState::Pause::None:
        break;
    }
    return Decision::Request;
}

bool isUnchanged(const HostState& state, const Addresses& now, std::int64_t time,
                 std::string_view configStamp)
{
    if (state.configStamp != configStamp || (!now.v4 && !now.v6)) {
        return false;
    }
    const auto fresh = [time](const FamilyState& family,
                              const std::optional<std::string>& address) {
        return !address || isFresh(family, *address, time);
    };
    return fresh(state.v4, now.v4) && fresh(state.v6, now.v6);
}

bool isFresh(const FamilyState& family, const std::string& address, std::int64_t now)
{
    const bool same = (!family.address.empty() && family.address == address) ||
                      (!family.seen.empty() && family.seen == address);
    return same && family.updated <= now && now - family.updated < RefreshAge;
}

std::int64_t backoffDelay(int failures)
{
    std::int64_t delay = 5 * 60;
    for (int i = 1; i < failures && delay < LongestBackoff; ++i) {
        delay *= 2;
    }
    return std::min(delay, LongestBackoff);
}

namespace {

/// Records the families of an outcome that the service took: with whole, a success, each family
/// sent (its confirmed address, else the one sent), else only those it confirmed.
void keepConfirmed(HostState& state, const Outcome& outcome, const Addresses& sent,
                   std::int64_t now, Recorded& recorded, bool whole)
{
    const auto registered = [&](FamilyState& family, const std::optional<std::string>& address,
                                const std::optional<std::string>& confirmed, bool declined,
                                bool left, bool proxied, int ipVersion) {
        if (!address || left || (!whole && !confirmed)) {
            return;
        }
        if (declined) {
            // Not registered: the service kept what it had, which nobody here knows.
            if (!family.declined) {
                recorded.newlyDeclined.push_back(ipVersion);
            }
            family = FamilyState{};
            family.seen = *address;
            family.declined = true;
            family.updated = now;
            return;
        }
        // The service's own text counts only as an address of the family; anything else
        // (empty, garbled, more than an address) leaves the one sent.
        const std::string now4or6 =
            (confirmed ? addressLiteral(*confirmed, ipVersion) : std::nullopt).value_or(*address);
        const std::int64_t serial = family.verification.serial;
        if (now4or6 != family.address) {
            recorded.newAddresses.push_back(now4or6);
            family.verification = {};
        }
        // The name servers are asked about the registration; a difference they showed before is
        // still the one the user was told of. The zone's version they served last is the one
        // before this registration: the service has published it once they serve a newer one.
        family.verification.checked = 0;
        family.verification.serial = serial;
        family.verification.before = serial;
        family.address = now4or6;
        family.seen = now4or6 == *address ? std::string() : *address;
        family.updated = now;
        family.declined = false;
        family.proxied = proxied;
        family.held.clear(); // read back after this registration, if at all
        family.heldAt = 0;
    };
    registered(state.v4, sent.v4, outcome.confirmed4, outcome.declined4, outcome.left4,
               outcome.proxied4, 4);
    registered(state.v6, sent.v6, outcome.confirmed6, outcome.declined6, outcome.left6,
               outcome.proxied6, 6);
}

} // namespace

Recorded recordOutcome(HostState& state, const Outcome& outcome, const Addresses& sent,
                       std::int64_t now, std::string_view configStamp)
{
    Recorded recorded;
    const auto startPause = [&](HostState::Pause pause, std::int64_t until, bool tell) {
        recorded.pauseStarted = tell;
        state.pause = pause;
        state.until = until;
        // The code is the service's first word: one the file cannot hold is not kept.
        state.reason = isToken(outcome.code) ? outcome.code : "failure";
        state.why = whyOf(outcome.message);
        state.configStamp = std::string(configStamp);
        if (tell) {
            state.notified = now;
        }
    };
    switch (outcome.kind) {
    case ReplyClass::Success:
        keepConfirmed(state, outcome, sent, now, recorded, true);
        state.pause = HostState::Pause::None;
        state.until = 0;
        state.reason.clear();
        state.why.clear();
        state.failures = 0;
        state.notified = 0;
        state.configStamp = std::string(configStamp);
        break;
    case ReplyClass::Fatal:
        keepConfirmed(state, outcome, sent, now, recorded, false);
        startPause(HostState::Pause::Fatal, 0, true);
        break;
    case ReplyClass::Trouble:
        keepConfirmed(state, outcome, sent, now, recorded, false);
        startPause(HostState::Pause::Trouble, now + TroublePause, true);
        break;
    case ReplyClass::Error:
        keepConfirmed(state, outcome, sent, now, recorded, false);
        // The first failure starts the back-off; the longer ones after it continue it and remind
        // the user once a day.
        if (state.configStamp != configStamp) {
            state.failures = 0; // an edit of vrex.conf ended the earlier back-off
        }
        state.failures = std::min(state.failures + 1, 1000);
        // A service that asked to be left alone longer (a 429's Retry-After) is, up to a day.
        startPause(HostState::Pause::Backoff,
                   now + std::max(backoffDelay(state.failures),
                                  std::min(outcome.retryAfter, LongestRetryAfter)),
                   state.failures == 1 || isReminderDue(state, now));
        break;
    case ReplyClass::Inconclusive:
        break;
    }
    return recorded;
}

bool isLookupDue(const FamilyState& family, std::int64_t now)
{
    const Verification& v = family.verification;
    // A record behind a proxy is answered with the proxy's addresses: asking tells nothing.
    if (family.address.empty() || family.proxied) {
        return false;
    }
    return v.verdict == Verification::Verdict::None ||
           v.verdict == Verification::Verdict::Pending || v.checked == 0 || now < v.checked ||
           now - v.checked >= v.ttl;
}

namespace {

/// Whether address is one of the comma-separated list.
bool listHolds(std::string_view list, const std::string& address)
{
    std::string_view rest = list;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (rest.substr(0, comma) == address) {
            return true;
        }
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
    return false;
}

} // namespace

bool isAnotherUpdaters(const HostState& host, const FamilyState& family)
{
    return !host.other.empty() && host.other == family.verification.answer;
}

bool isRefreshDue(const HostState& host, const FamilyState& family, std::int64_t now)
{
    const bool hourPassed =
        host.refreshed == 0 || now - host.refreshed >= RefreshInterval || now < host.refreshed;
    return hourPassed && !isAnotherUpdaters(host, family) &&
           !someAnswer(family.verification, family.address);
}

bool recordLookup(FamilyState& family, const Looked& looked, std::int64_t now, std::int64_t lag)
{
    using Verdict = Verification::Verdict;
    Verification& v = family.verification;
    v.checked = now;
    if (looked.servers.empty()) {
        // Nobody could be asked: ask again in five minutes, keep what was seen before.
        v.verdict = v.verdict == Verdict::Different ? Verdict::Different : Verdict::Unverified;
        v.ttl = 5 * 60;
        return false;
    }
    const auto joinedList = [](const std::vector<std::string>& items) {
        const std::string text = keptList(items, MostListed);
        return text.empty() ? std::string("-") : text;
    };
    const bool holds = std::find(looked.addresses.begin(), looked.addresses.end(),
                                 family.address) != looked.addresses.end();
    // The registered address first, so that it is kept among the few an answer keeps.
    std::vector<std::string> answered = looked.addresses;
    std::stable_partition(answered.begin(), answered.end(),
                          [&](const std::string& a) { return a == family.address; });
    v.answer = joinedList(answered);
    v.servers = joinedList(looked.servers);
    v.ttl = std::clamp<std::int64_t>(looked.ttl, 30, 24 * 60 * 60);
    const auto notCheckable = [&](std::string answer) {
        v.verdict = Verdict::Uncheckable;
        v.answer = std::move(answer);
        v.since = 0;
        return false;
    };
    if (!looked.alias.empty() && isToken(looked.alias, 253)) {
        return notCheckable("alias:" + looked.alias);
    }
    const int family6 = family.address.find(':') != std::string::npos ? 6 : 4;
    if (looked.throughResolver && !holds && !looked.addresses.empty() &&
        isPublicAddress(family.address, family6) &&
        std::none_of(looked.addresses.begin(), looked.addresses.end(),
                     [&](const std::string& a) { return isPublicAddress(a, family6); })) {
        return notCheckable("internal:" + v.answer);
    }
    // The newest version of the zone any server served; the servers that serve an older one,
    // and whether every other server answers the registered address.
    std::optional<std::uint32_t> newest;
    for (const std::int64_t serial : looked.serials) {
        if (serial >= 0 &&
            (!newest || isOlderSerial(*newest, static_cast<std::uint32_t>(serial)))) {
            newest = static_cast<std::uint32_t>(serial);
        }
    }
    v.serial = newest ? std::int64_t{*newest} : -1;
    std::string behind;
    bool newestHold = false;
    bool newestDiffer = false;
    for (std::size_t i = 0; i < looked.servers.size() && i < looked.each.size(); ++i) {
        const std::int64_t serial = i < looked.serials.size() ? looked.serials[i] : -1;
        if (newest && serial >= 0 && isOlderSerial(static_cast<std::uint32_t>(serial), *newest)) {
            if (i < MostListed) {
                behind += (behind.empty() ? "" : ",") + std::to_string(i);
            }
            continue;
        }
        const auto& each = looked.each[i];
        (std::find(each.begin(), each.end(), family.address) != each.end() ? newestHold
                                                                           : newestDiffer) = true;
    }
    v.behind.clear();
    if (looked.agreed && holds) {
        v.verdict = Verdict::Verified;
        v.since = 0;
        return false;
    }
    if (v.since == 0 || now < v.since) {
        v.since = now;
    }
    if (newestHold && !newestDiffer && !behind.empty()) {
        // The servers with the zone's newest version answer the registered address; the others
        // have not caught up with it yet. Registering again cannot make them.
        v.verdict = Verdict::Pending;
        v.behind = behind;
        return false;
    }
    if (v.verdict == Verdict::Different) {
        return false;
    }
    const std::int64_t waited = now - v.since;
    if (v.verdict != Verdict::Verified && v.unpublished() &&
        waited < std::max({lag, UnpublishedWait, 3 * v.ttl})) {
        v.verdict = Verdict::Pending; // the service has not published its zone since
        return false;
    }
    if (v.verdict == Verdict::Verified || waited >= std::max(lag, 3 * v.ttl)) {
        v.verdict = Verdict::Different;
        return true;
    }
    v.verdict = Verdict::Pending;
    return false;
}

bool someAnswer(const Verification& verification, const std::string& address)
{
    return listHolds(verification.answer, address);
}

bool serviceHolds(const FamilyState& family)
{
    return !family.address.empty() && listHolds(family.held, family.address);
}

void recordHeld(FamilyState& family, const std::vector<std::string>& values, std::int64_t now)
{
    // The registered address first, so that it is kept among the few the state keeps.
    std::vector<std::string> held = values;
    std::stable_partition(held.begin(), held.end(),
                          [&](const std::string& a) { return a == family.address; });
    family.held = keptList(held, MostListed);
    if (family.held.empty()) {
        family.held = "-";
    }
    family.heldAt = now;
}

std::string namesText(const std::vector<std::string>& names)
{
    return keptList(names, MostNamed);
}

bool isOlderSerial(std::uint32_t a, std::uint32_t b)
{
    // Serial number arithmetic: b is newer when it lies less than half the space ahead of a.
    return a != b && static_cast<std::uint32_t>(b - a) < 0x80000000u;
}

bool isReminderDue(const HostState& state, std::int64_t now)
{
    return now - state.notified >= ReminderAge || state.notified > now;
}

} // namespace vrex::updater
