#pragma once

#include "core/Expected.h"

#include "updater/model/Outcome.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrex::updater {

/// The update protocol of "protocol".
enum class Protocol { Dyndns2, Rfc2136, Unknown };
/// Which IPv4 address a run registers ("address").
enum class AddressMode { Public, Server, Local, Unknown };
/// Which families a run registers ("ipv6").
enum class Families { IPv4, Both, IPv6, Unknown };

/// The updater's configuration, "vrex.conf": one "key = value" per line, "#" starts a comment line.
/// A value in double quotes is taken literally, with \" and \\ inside.
struct Config {
    std::string user;
    std::string password;
    std::string users; ///< the local users who may run the updater, comma-separated
    std::string hosts; ///< the hosts that "--all" registers, comma-separated
    std::string protocol = "dyndns2";
    std::string provider; ///< a service known by name, which supplies the update URL and its rules
    std::string
        server; ///< the update URL (or, for rfc2136, the name server); overrides the preset's
    std::string cafile;
    /// "public": the address the internet sees, learned from checkip unless the machine's own
    /// address is public; "server": the service takes the address it sees, "unchanged" is judged
    /// by the one checkip gives; "local": the machine's own address.
    std::string address = "public";
    std::string checkip;  ///< an https:// URL whose reply holds the public IPv4; "" for the default
    std::string checkip6; ///< an https:// URL whose reply holds the public IPv6
    /// The interface identifier of another device of the LAN ("::1234"): the AAAA registered is
    /// this machine's prefix (ipv6prefixlength bits of its address) joined with it.
    std::string ipv6suffix;
    std::string ipv6prefixlength = "64";
    std::string interface;    ///< the interface the local addresses come from; "" for the default
    std::string ipv6 = "off"; ///< "off", "on" (A and AAAA) or "only" (AAAA only)
    std::string zone;       ///< rfc2136, cloudflare, namecheap: the zone (domain) the host lies in
    std::string ttl = "60"; ///< rfc2136: the time to live of the record, in seconds
    std::string algorithm = "hmac-sha256"; ///< rfc2136: the TSIG key's HMAC algorithm
    /// "on": after an update, and later while the record's time to live allows, the zone's name
    /// servers are asked whether they answer the registered address; "off": they are not.
    std::string verify = "on";

    /// The default checkip service: ipify's IPv4-only endpoint, which answers with the bare
    /// address over HTTPS and publishes no limit on how often it may be asked.
    static constexpr const char* DefaultCheckIp = "https://api.ipify.org/";

    /// The values of protocol, address and ipv6 as the updater uses them; Unknown for a value
    /// that checkConfig refuses.
    Protocol protocolKind() const;
    AddressMode addressMode() const;
    Families families() const;
    /// The ttl in seconds; checkConfig has made sure that it is a number.
    std::uint32_t ttlSeconds() const;
    bool verifies() const { return verify == "on"; }
    /// ipv6prefixlength as a number; checkConfig has made sure that it is one from 1 to 127.
    int prefixLength() const { return std::atoi(ipv6prefixlength.c_str()); }

    bool wantsIPv4() const { return families() != Families::IPv6; }
    bool wantsIPv6() const { return families() == Families::Both || families() == Families::IPv6; }

    /// The local users who may run the updater.
    std::vector<std::string> allowedUsers() const;
    /// The hosts of "hosts", in their order.
    std::vector<std::string> hostList() const;
};

/// A problem in a file, by its line (0 when it is about the file as a whole).
struct FileError {
    int line = 0;
    std::string message;
};

/// The longest line a configuration or state file may have.
inline constexpr std::size_t MaxLineLength = 4096;

/// Parses the text of vrex.conf. Unknown keys, keys given twice, lines without "=", overlong lines
/// and unterminated quotes are errors: a configuration is used whole or not at all.
Expected<Config, FileError> parseConfig(std::string_view text);

/// Makes each change (key, value) in the text of vrex.conf: the value on the key's line is
/// replaced, its comment kept; a key without a line gets one at the end; an empty value makes
/// the key's line a comment. Everything else stays as it was. An unknown key, a value with a
/// line break, or a result that would not read is an error. The text as changed, or the error.
Expected<std::string, FileError>
editConfig(std::string_view text, const std::vector<std::pair<std::string, std::string>>& changes);

/// A name server as "host", "host:port", "address", "[v6 address]:port"; port 53 by default.
struct NameServer {
    std::string host;
    unsigned short port = 53;
};
std::optional<NameServer> parseNameServer(std::string_view server);

/// Whether text is an https:// URL with a host and without characters that do not belong in one.
bool isHttpsUrl(std::string_view text);

/// The bytes of a base64 text; nullopt when it is not base64.
std::optional<std::string> decodeBase64(std::string_view text);

/// A value as written into vrex.conf: quoted when it would not read back as it is otherwise.
std::string configValue(std::string_view value);

} // namespace vrex::updater
