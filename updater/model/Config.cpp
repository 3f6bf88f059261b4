/*
 * Reads "key = value" text into a Config, changes single settings in such text without disturbing
 * the rest, and checks or converts individual values. One table ties key names to fields, and both
 * the parser and the editor look names up there. Values are kept as strings; the accessors turn
 * them into enums, numbers or lists when asked. The reading, comment-finding and quoting helpers
 * share one syntax and must change together, since the editor writes lines that the parser has to
 * read back, and it parses its own result before returning it.
 */
#include "updater/model/Config.h"

#include "updater/model/Address.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vrex::updater {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Drops carriage returns too, so lines ending in CRLF read like those ending in LF. The result is
// a view into the caller's text and lives no longer than that.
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

// A new setting needs a row here, or parseConfig and editConfig refuse it as unknown. Names are
// compared exactly, including case.
constexpr Key keys[] = {
    {"user", &Config::user},
    {"password", &Config::password},
    {"users", &Config::users},
    {"hosts", &Config::hosts},
    {"protocol", &Config::protocol},
    {"provider", &Config::provider},
    {"server", &Config::server},
    {"cafile", &Config::cafile},
    {"address", &Config::address},
    {"checkip", &Config::checkip},
    {"checkip6", &Config::checkip6},
    {"ipv6", &Config::ipv6},
    {"zone", &Config::zone},
    {"ttl", &Config::ttl},
    {"algorithm", &Config::algorithm},
    {"verify", &Config::verify},
    {"ipv6suffix", &Config::ipv6suffix},
    {"ipv6prefixlength", &Config::ipv6prefixlength},
    {"interface", &Config::interface},
};

/// Whether what follows a value is nothing or a comment: blanks, then "#" and anything.
bool isCommentOrNothing(std::string_view rest)
{
    // The "#" needs a blank before it here as well: after a closing quote, " # note" is a comment,
    // but "#note" is stray text and makes the value invalid.
    const std::string_view after = trimmed(rest);
    return after.empty() || (after.front() == '#' && (rest.empty() || isBlank(rest.front())));
}

/// A value after the "=": literal up to a "#" that follows a blank (a comment, as in inadyn.conf
/// and ddclient.conf), or in double quotes with \" and \\ escapes, where "#" is a character
/// like any other. Both are trimmed.
std::optional<std::string> parseValue(std::string_view raw)
{
    raw = trimmed(raw);
    if (raw.empty() || raw.front() != '"') {
        std::size_t comment = 0;
        // With "p#ss # note", the first "#" follows a letter and stays; the second follows a blank
        // and ends the value, which gives "p#ss".
        while (comment < raw.size() &&
               !(raw[comment] == '#' && (comment == 0 || isBlank(raw[comment - 1])))) {
            ++comment;
        }
        return std::string(trimmed(raw.substr(0, comment)));
    }
    std::string value;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        // A backslash before any other character is kept as it stands, so "a\b" in quotes remains
        // a\b.
        if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == '"' || raw[i + 1] == '\\')) {
            value += raw[++i];
        } else if (raw[i] == '"') {
            return isCommentOrNothing(raw.substr(i + 1)) ? std::optional(value) : std::nullopt;
        } else {
            value += raw[i];
        }
    }
    // The text ended before a closing quote came, so there is no value.
    return std::nullopt;
}

/// Where the comment after a value begins in raw (the text after "="): at a "#" that follows a
/// blank, after the closing quote of a quoted value; raw.size() when there is none.
std::size_t commentStart(std::string_view raw)
{
    std::size_t i = 0;
    while (i < raw.size() && isBlank(raw[i])) {
        ++i;
    }
    if (i < raw.size() && raw[i] == '"') {
        // Steps over the character after a backslash, so that an escaped quote does not count as
        // the closing one and a "#" behind it is not mistaken for a comment.
        for (++i; i < raw.size() && raw[i] != '"'; ++i) {
            i += raw[i] == '\\' ? 1 : 0;
        }
        // Passes the closing quote. With an unclosed value i is now beyond the end; the next loop
        // does not run and raw.size() is returned, which keeps the caller's substr in range.
        ++i;
    }
    for (; i < raw.size(); ++i) {
        if (raw[i] == '#' && (i == 0 || isBlank(raw[i - 1]))) {
            return i;
        }
    }
    return raw.size();
}

// The comparison is exact, so "RFC2136" or an empty value gives unknown, which callers can tell
// apart from each real choice.
template <typename Kind, std::size_t N>
Kind kindOf(const std::string& value, const std::pair<std::string_view, Kind> (&names)[N],
            Kind unknown)
{
    for (const auto& [name, kind] : names) {
        if (value == name) {
            return kind;
        }
    }
    return unknown;
}

constexpr std::pair<std::string_view, Protocol> ProtocolNames[] = {{"dyndns2", Protocol::Dyndns2},
                                                                   {"rfc2136", Protocol::Rfc2136}};
constexpr std::pair<std::string_view, AddressMode> AddressNames[] = {
    {"public", AddressMode::Public},
    {"server", AddressMode::Server},
    {"local", AddressMode::Local}};
// The setting speaks about IPv6: "off" leaves IPv4 alone, "only" leaves IPv4 out.
constexpr std::pair<std::string_view, Families> FamilyNames[] = {
    {"off", Families::IPv4}, {"on", Families::Both}, {"only", Families::IPv6}};

/// The names of a comma-separated list, without blanks around them.
std::vector<std::string> listOf(std::string_view rest)
{
    std::vector<std::string> names;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view name = trimmed(rest.substr(0, comma));
        // Empty entries are skipped, so "a, ,b," gives just a and b, and an empty setting gives an
        // empty list.
        if (!name.empty()) {
            names.emplace_back(name);
        }
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
    return names;
}

} // namespace

Protocol Config::protocolKind() const
{
    return kindOf(protocol, ProtocolNames, Protocol::Unknown);
}

AddressMode Config::addressMode() const
{
    return kindOf(address, AddressNames, AddressMode::Unknown);
}

Families Config::families() const
{
    return kindOf(ipv6, FamilyNames, Families::Unknown);
}

std::uint32_t Config::ttlSeconds() const
{
    // from_chars does not write to seconds when it finds no number or one beyond 32 bits, so 0
    // stands for both cases.
    std::uint32_t seconds = 0;
    std::from_chars(ttl.data(), ttl.data() + ttl.size(), seconds);
    return seconds;
}

std::vector<std::string> Config::hostList() const
{
    return listOf(hosts);
}

std::vector<std::string> Config::allowedUsers() const
{
    return listOf(users);
}

// Stops at the first bad line and reports its number, counted from 1. Error texts may name a key
// but never include a value, since that could be the password.
Expected<Config, FileError> parseConfig(std::string_view text)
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
            return Failed{FileError{lineNumber, "the line is too long"}};
        }
        if (line.find('\0') != std::string_view::npos) {
            return Failed{FileError{lineNumber, "the line holds a zero byte"}};
        }
        const std::string_view content = trimmed(line);
        if (content.empty() || content.front() == '#') {
            continue;
        }
        // Splits at the first "=", so a value may itself contain more of them: "password = a=b"
        // gives a=b.
        const std::size_t eq = content.find('=');
        if (eq == std::string_view::npos) {
            return Failed{FileError{lineNumber, "expected \"key = value\""}};
        }
        const std::string name(trimmed(content.substr(0, eq)));
        const Key* key = std::find_if(std::begin(keys), std::end(keys),
                                      [&](const Key& k) { return name == k.name; });
        if (key == std::end(keys)) {
            // The name is shown only when it looks like a key: vrex.conf may be a link to a
            // file whose lines are nobody's business.
            const bool keyLike = name.size() <= 20 && !name.empty() &&
                                 std::all_of(name.begin(), name.end(), [](char c) {
                                     return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                            (c >= '0' && c <= '9') || c == '_' || c == '-';
                                 });
            return Failed{
                FileError{lineNumber, keyLike ? "unknown key \"" + name + "\"" : "unknown key"}};
        }
        // A repeated key is an error, so neither line silently overrides the other.
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            return Failed{FileError{lineNumber, "the key \"" + name + "\" is given twice"}};
        }
        seen.push_back(name);
        const auto value = parseValue(content.substr(eq + 1));
        if (!value) {
            return Failed{
                FileError{lineNumber, "the quoted value of \"" + name + "\" is not closed"}};
        }
        // Only keys present in the text are assigned; the other fields keep what a fresh Config
        // holds.
        result.*(key->field) = *value;
    }
    return result;
}

Expected<std::string, FileError>
editConfig(std::string_view text, const std::vector<std::pair<std::string, std::string>>& changes)
{
    // Each change rewrites the outcome of the one before it, so the later of two changes to the
    // same key wins.
    std::string edited(text);
    for (const auto& change : changes) {
        const std::string& name = change.first;
        const std::string& value = change.second;
        if (std::find_if(std::begin(keys), std::end(keys),
                         [&](const Key& k) { return name == k.name; }) == std::end(keys)) {
            return Failed{FileError{0, "unknown key \"" + name.substr(0, 20) + "\""}};
        }
        // A line break inside a value would start a new line, which could then be read as another
        // setting.
        if (value.find_first_of("\r\n") != std::string::npos ||
            value.find('\0') != std::string::npos) {
            return Failed{FileError{0, "the value of \"" + name + "\" holds a line break"}};
        }
        bool found = false;
        std::string out;
        std::string_view rest = edited;
        while (!rest.empty()) {
            const std::size_t lf = rest.find('\n');
            const std::string_view line =
                rest.substr(0, lf == std::string_view::npos ? rest.size() : lf);
            rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
            const std::string_view content = trimmed(line);
            const std::size_t eq = content.find('=');
            // Comment lines are passed over, so a commented-out "# ttl = 300" is not revived; a
            // new line is added at the end instead.
            if (!content.empty() && content.front() != '#' && eq != std::string_view::npos &&
                trimmed(content.substr(0, eq)) == name) {
                found = true;
                const std::string_view after = content.substr(eq + 1);
                // Changing ttl to 60 in "ttl = 300  # short" finds "# short" as the comment, and
                // the line becomes "ttl = 60  # short".
                const std::string_view comment = after.substr(commentStart(after));
                // An empty value turns the setting into a comment, so the key counts as not given
                // while its place in the file stays visible. The old value is not kept.
                std::string changed =
                    value.empty() ? "# " + name + " =" : name + " = " + configValue(value);
                if (!comment.empty()) {
                    changed += "  " + std::string(comment);
                }
                out += changed;
            } else {
                out += line;
            }
            // Writes a line feed only where there was one, so a last line without it stays that
            // way.
            if (lf != std::string_view::npos) {
                out += '\n';
            }
        }
        // Clearing a key that is not there needs no change. A new setting goes to the end, after a
        // line feed if the last line lacks one, or the two would run together.
        if (!found && !value.empty()) {
            if (!out.empty() && out.back() != '\n') {
                out += '\n';
            }
            out += name + " = " + configValue(value) + "\n";
        }
        edited = std::move(out);
    }
    // Parses the whole result, so an unrelated bad line, or a changed line that is now too long,
    // also fails the edit, and the caller gets no text to save.
    if (auto check = parseConfig(edited); !check) {
        // This buffer can hold the password. explicit_bzero is used because a compiler may drop a
        // plain memset on memory that is not read again.
        explicit_bzero(edited.data(), edited.size());
        return Failed{check.error()};
    }
    return edited;
}

// Takes "host", "host:port", "[address]" and "[address]:port". Without a port in the text, result
// keeps the one NameServer starts with.
std::optional<NameServer> parseNameServer(std::string_view server)
{
    NameServer result;
    std::string_view port;
    if (!server.empty() && server.front() == '[') {
        const std::size_t close = server.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        result.host = std::string(server.substr(1, close - 1));
        const std::string_view rest = server.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            port = rest.substr(1);
        }
    } else if (std::count(server.begin(), server.end(), ':') == 1) {
        const std::size_t colon = server.find(':');
        result.host = std::string(server.substr(0, colon));
        port = server.substr(colon + 1);
    } else {
        result.host = std::string(server);
    }
    if (result.host.empty()) {
        return std::nullopt;
    }
    // The test for a final colon sends "ns.example:" into the number check with an empty port,
    // where it fails instead of passing as if no port were meant.
    if (!port.empty() || server.back() == ':') {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The number must use up the whole text and fit a port: "53x", "0" and "65536" are all
        // refused.
        if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
            return std::nullopt;
        }
        result.port = static_cast<unsigned short>(value);
    }
    return result;
}

bool isHttpsUrl(std::string_view text)
{
    constexpr std::string_view scheme = "https://";
    if (text.substr(0, scheme.size()) != scheme || text.size() <= scheme.size() ||
        text[scheme.size()] == '/') {
        return false;
    }
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u >= 127 ||
            std::string_view("\"<>\\^`{|}#").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Strict Base64: blanks, line breaks and characters outside the alphabet make it fail, and empty
// text decodes to an empty string.
std::optional<std::string> decodeBase64(std::string_view text)
{
    std::string out;
    unsigned bits = 0;
    int count = 0;
    std::size_t padding = 0;
    for (char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=') {
            ++padding;
            continue;
        }
        // Once a "=" has been seen, only more of them may follow.
        if (value < 0 || padding > 0) {
            return std::nullopt;
        }
        // Collects six bits per character and emits a byte as soon as eight are there. For "TWFu",
        // T is 19 and W is 22: 19 * 64 + 22 = 1238, and shifting out the 4 spare bits gives 77,
        // the letter M.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // Padding is required: "TQ==" decodes to M, while "TQ" fails because its length is not a
    // multiple of four.
    if ((text.size() % 4) != 0 || padding > 2 || count >= 6) {
        return std::nullopt;
    }
    return out;
}

// The counterpart of parseValue: quotes a value only when it would otherwise be read back
// differently, through lost outer blanks, a leading quote or a comment mark. So a#b stays bare,
// while a #b is written as "a #b".
std::string configValue(std::string_view value)
{
    // A "#" after a blank (or at the start) would begin a comment: such a value is quoted too.
    const bool comment = value.find(" #") != std::string_view::npos ||
                         value.find("\t#") != std::string_view::npos ||
                         (!value.empty() && value.front() == '#');
    const bool plain = value.empty() || (!isBlank(value.front()) && !isBlank(value.back()) &&
                                         value.front() != '"' && value.back() != '\r' && !comment);
    if (plain) {
        return std::string(value);
    }
    std::string quoted = "\"";
    for (char c : value) {
        // Escapes just the two characters that parseValue unescapes.
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace vrex::updater
