#include "Config.h"

#include <algorithm>
#include <cstring>

namespace vrex::updater {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (isBlank(s.front()) || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

struct Key {
    const char* name;
    std::string Config::*field;
};

constexpr Key keys[] = {
    {"user", &Config::user},         {"password", &Config::password},
    {"users", &Config::users},       {"protocol", &Config::protocol},
    {"server", &Config::server},     {"cafile", &Config::cafile},
    {"address", &Config::address},   {"zone", &Config::zone},
    {"ttl", &Config::ttl},
};

/// A value after the "=": literal, or in double quotes with \" and \\ escapes.
std::optional<std::string> parseValue(std::string_view raw)
{
    raw = trimmed(raw);
    if (raw.empty() || raw.front() != '"') {
        return std::string(raw);
    }
    std::string value;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == '"' || raw[i + 1] == '\\')) {
            value += raw[++i];
        } else if (raw[i] == '"') {
            return i + 1 == raw.size() ? std::optional(value) : std::nullopt;
        } else {
            value += raw[i];
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string> Config::allowedUsers() const
{
    std::vector<std::string> names;
    std::string_view rest = users;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view name = trimmed(rest.substr(0, comma));
        if (!name.empty()) {
            names.emplace_back(name);
        }
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
    return names;
}

std::optional<FileError> parseConfig(std::string_view text, Config& config)
{
    Config result;
    std::vector<std::string> seen;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t lf = text.find('\n');
        const std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (line.size() > MaxLineLength) {
            return FileError{lineNumber, "the line is too long"};
        }
        if (line.find('\0') != std::string_view::npos) {
            return FileError{lineNumber, "the line holds a zero byte"};
        }
        const std::string_view content = trimmed(line);
        if (content.empty() || content.front() == '#') {
            continue;
        }
        const std::size_t eq = content.find('=');
        if (eq == std::string_view::npos) {
            return FileError{lineNumber, "expected \"key = value\""};
        }
        const std::string name(trimmed(content.substr(0, eq)));
        const Key* key = std::find_if(std::begin(keys), std::end(keys),
                                      [&](const Key& k) { return name == k.name; });
        if (key == std::end(keys)) {
            return FileError{lineNumber, "unknown key \"" + name.substr(0, 40) + "\""};
        }
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            return FileError{lineNumber, "the key \"" + name + "\" is given twice"};
        }
        seen.push_back(name);
        const auto value = parseValue(content.substr(eq + 1));
        if (!value) {
            return FileError{lineNumber, "the quoted value of \"" + name + "\" is not closed"};
        }
        result.*(key->field) = *value;
    }
    config = std::move(result);
    return std::nullopt;
}

std::optional<std::string> checkConfig(const Config& config)
{
    if (config.protocol != "dyndns2" && config.protocol != "rfc2136") {
        return "protocol must be dyndns2 or rfc2136";
    }
    if (config.address != "server" && config.address != "local") {
        return "address must be server or local";
    }
    if (config.server.empty()) {
        return "no server is set: put your service's update URL into vrex.conf as "
               "\"server = https://...\"";
    }
    if (config.protocol == "dyndns2") {
        if (config.server.rfind("https://", 0) != 0 || config.server.size() <= 8) {
            return "server must be an https:// URL for the dyndns2 protocol";
        }
        if (config.server.find_first_of(" \t\"<>\\^`{|}#") != std::string::npos) {
            return "server is not a valid URL";
        }
        if (config.user.find(':') != std::string::npos) {
            return "user must not contain \":\" for the dyndns2 protocol";
        }
    } else {
        if (config.zone.empty()) {
            return "zone must be set for the rfc2136 protocol";
        }
        if (config.ttl.empty() || config.ttl.size() > 9 ||
            config.ttl.find_first_not_of("0123456789") != std::string::npos) {
            return "ttl must be a number of seconds";
        }
    }
    return std::nullopt;
}

std::string configValue(std::string_view value)
{
    const bool plain = value.empty() ||
                       (!isBlank(value.front()) && !isBlank(value.back()) &&
                        value.front() != '"' && value.back() != '\r');
    if (plain) {
        return std::string(value);
    }
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string newConfigText(std::string_view user, std::string_view password, std::string_view users)
{
    return "# Configuration of the VREX updater, written by \"vrex.exe --makeconf\".\n"
           "# One \"key = value\" per line; a line that starts with # is a comment.\n"
           "# Keep this file readable by you only (chmod 600 vrex.conf).\n"
           "\n"
           "# The account at the dynamic DNS service.\n"
           "user = " + configValue(user) + "\n"
           "password = " + configValue(password) + "\n"
           "\n"
           "# The local users who may run the updater, separated by commas.\n"
           "users = " + configValue(users) + "\n"
           "\n"
           "# dyndns2: the update protocol most services speak, over HTTPS.\n"
           "# rfc2136: DNS UPDATE signed with TSIG, for your own name server (then also set zone,\n"
           "# and ttl if 60 seconds is not right; user is the key name, password its secret).\n"
           "protocol = dyndns2\n"
           "\n"
           "# The service's full update URL. There is no default provider: put your service's\n"
           "# address here and remove the #, for example\n"
           "# server = https://members.dyndns.org/nic/update\n"
           "\n"
           "# A file of CA certificates to trust besides the system's, for a private server.\n"
           "# cafile = /etc/ssl/private/my-ca.pem\n"
           "\n"
           "# server: the service registers the address it sees the request come from, which is\n"
           "# right behind a router (NAT); local: send this machine's own address.\n"
           "address = server\n";
}

} // namespace vrex::updater
