/*
 * Keeps the updater's memory of each host as text, one line of "key=value" items per host, and
 * decides from it whether a run has to ask the service. parseState and stateText are counterparts:
 * a key or word changed in one must change in the other, or the next run rejects the file. decide
 * only reads an entry; recording what came of a request is left to the caller.
 */
#include "State.h"

#include <charconv>

namespace vrex::updater {

// The match is exact, so the same name in another case gets its own entry. The reference points
// into the vector and is invalid once a later call adds a host.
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

bool isValidHostName(std::string_view name)
{
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    // The length is checked after the final dot is gone, so that dot is not counted; "." alone
    // becomes empty and fails.
    if (name.empty() || name.size() > 253) {
        return false;
    }
    while (true) {
        const std::size_t dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        // Two dots in a row show up here as an empty label, so "a..b" is refused.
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

bool parseNumber(std::string_view text, std::int64_t& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be a number: "12x", an empty value and one too big for 64 bits fail, and
    // so does "-1", although it parses.
    return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

// Space and '=' separate items and keys in a state line, so a value containing either could not be
// read back.
bool isToken(std::string_view s)
{
    if (s.empty() || s.size() > 64) {
        return false;
    }
    for (char c : s) {
        if (c <= ' ' || c == '=' || static_cast<unsigned char>(c) > 126) {
            return false;
        }
    }
    return true;
}

const char* pauseName(HostState::Pause p)
{
    switch (p) {
    case HostState::Pause::Fatal:
        return "fatal";
    case HostState::Pause::Trouble:
        return "trouble";
    case HostState::Pause::None:
        break;
    }
    return "none";
}

} // namespace

std::optional<FileError> parseState(std::string_view text, State& state)
{
    // Everything is collected in result and moved to state only at the end, so after an error the
    // caller's state is as it was.
    State result;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (line.size() > MaxLineLength) {
            return FileError{lineNumber, "the line is too long"};
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const std::size_t space = line.find(' ');
        HostState host;
        host.host = std::string(line.substr(0, space));
        if (!isValidHostName(host.host)) {
            return FileError{lineNumber, "not a host name"};
        }
        line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
        while (!line.empty()) {
            const std::size_t end = line.find(' ');
            const std::string_view item = line.substr(0, end);
            line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
            const std::size_t eq = item.find('=');
            const std::string_view key = item.substr(0, eq);
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
            // An item without '=' fails whatever its key, and so does an unknown key. Two spaces
            // in a row make an empty item, which fails as well.
            bool ok = eq != std::string_view::npos;
            if (key == "address") {
                ok = ok && isToken(value) && value.size() <= 15;
                host.address = value;
            } else if (key == "updated") {
                ok = ok && parseNumber(value, host.updated);
            } else if (key == "until") {
                ok = ok && parseNumber(value, host.until);
            } else if (key == "reason") {
                ok = ok && isToken(value);
                host.reason = value;
            } else if (key == "config") {
                ok = ok && isToken(value);
                host.configStamp = value;
            } else if (key == "pause") {
                host.pause = value == "fatal"     ? HostState::Pause::Fatal
                             : value == "trouble" ? HostState::Pause::Trouble
                                                  : HostState::Pause::None;
                ok = ok && (value == "fatal" || value == "trouble" || value == "none");
            } else {
                ok = false;
            }
            if (!ok) {
                return FileError{lineNumber, "cannot read \"" + std::string(item.substr(0, 40)) + "\""};
            }
        }
        // A host listed twice keeps one entry, with the content of its last line.
        result.entry(host.host) = host;
    }
    state = std::move(result);
    return std::nullopt;
}

std::string stateText(const State& state)
{
    std::string text = "# State of the VREX updater, one line per host; written by vrex.exe.\n"
                       "# Removing this file makes the next run ask the service again.\n";
    for (const HostState& h : state.hosts) {
        text += h.host;
        // An empty value is left out, because parseState does not accept "address=" with nothing
        // behind it.
        if (!h.address.empty()) {
            text += " address=" + h.address;
        }
        text += " updated=" + std::to_string(h.updated);
        text += std::string(" pause=") + pauseName(h.pause);
        // The pause details are written only during a pause; for any other host they come back as
        // their defaults.
        if (h.pause != HostState::Pause::None) {
            text += " until=" + std::to_string(h.until);
            if (!h.reason.empty()) {
                text += " reason=" + h.reason;
            }
            if (!h.configStamp.empty()) {
                text += " config=" + h.configStamp;
            }
        }
        text += "\n";
    }
    return text;
}

Decision decide(const HostState* state, std::string_view localAddress, std::int64_t now,
                std::string_view configStamp)
{
    if (state == nullptr) {
        return Decision::Request;
    }
    // This pause has no end in time: it holds until the configuration stamp differs.
    if (state->pause == HostState::Pause::Fatal && state->configStamp == configStamp) {
        return Decision::PausedFatal;
    }
    // With until at 10000 the pause covers 8200 to 9999. The lower bound ends it when the clock
    // was set back, which could otherwise stretch it far beyond 30 minutes.
    if (state->pause == HostState::Pause::Trouble && now < state->until &&
        now >= state->until - TroublePause) {
        return Decision::PausedTrouble;
    }
    // A registration dated in the future is not relied on, and one exactly 28 days old is already
    // renewed.
    if (!state->address.empty() && state->address == localAddress && state->updated <= now &&
        now - state->updated < RefreshAge) {
        return Decision::Unchanged;
    }
    return Decision::Request;
}

} // namespace vrex::updater
