/*
 * Judges whether a configuration can be used, writes the text of a new one, and works out which
 * server, address check URL and service API a configuration leads to. The preset table ties these
 * together: a provider name is looked up there, and what the preset holds fills in what the user
 * left out. The three lookups at the end report no error for an unknown provider but fall back to
 * a default or an empty string, so checkConfig has to run first for their answers to be
 * meaningful.
 */
#include "updater/services/Setup.h"

#include "updater/dns/DnsMessage.h"
#include "updater/model/Address.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"

#include <algorithm>
#include <string>

namespace vrex::updater {

// Stops at the first problem, so the user sees one message per run. The order matters: later
// checks use preset and the API without testing again what earlier ones have settled.
Expected<void, ConfigProblem> checkConfig(const Config& config)
{
    // Every problem found through this helper carries ExitConfigInvalid; only the missing server
    // at the end has an exit code of its own.
    const auto invalid = [](std::string message) {
        return Failed{ConfigProblem{ExitConfigInvalid, std::move(message)}};
    };
    if (config.protocolKind() == Protocol::Unknown) {
        return invalid("protocol must be dyndns2 or rfc2136");
    }
    if (config.addressMode() == AddressMode::Unknown) {
        return invalid("address must be public, server or local");
    }
    if (config.families() == Families::Unknown) {
        return invalid("ipv6 must be off, on or only");
    }
    // Compared as written, so "On" or an empty value is refused.
    if (config.verify != "on" && config.verify != "off") {
        return invalid("verify must be on or off");
    }
    // Empty is fine here, because effectiveCheckIp then takes the preset's URL or the default.
    if (!config.checkip.empty() && !isHttpsUrl(config.checkip)) {
        return invalid("checkip must be an https:// URL");
    }
    if (!config.checkip6.empty() && !isHttpsUrl(config.checkip6)) {
        return invalid("checkip6 must be an https:// URL");
    }
    const std::string& length = config.ipv6prefixlength;
    // The text is tested before the number, so prefixLength is asked only about one to three
    // digits. "128" passes the text tests and fails the range; "64" passes both.
    if (length.empty() || length.size() > 3 ||
        length.find_first_not_of("0123456789") != std::string::npos || config.prefixLength() < 1 ||
        config.prefixLength() > 127) {
        return invalid("ipv6prefixlength must be a number from 1 to 127");
    }
    // 2000:: is just a sample prefix: the joined address is thrown away, and only whether the
    // suffix fits beside a prefix of this length counts.
    if (!config.ipv6suffix.empty() &&
        !joinedIPv6("2000::", config.ipv6suffix, config.prefixLength())) {
        return invalid("ipv6suffix must be an interface identifier such as ::1234 that fits the "
                       "host part of a /" +
                       length + " (set ipv6prefixlength for another)");
    }
    // Linux allows 15 characters in an interface name, and neither a slash nor a blank. An empty
    // name passes.
    if (config.interface.size() > 15 ||
        config.interface.find_first_of("/ \t") != std::string::npos) {
        return invalid("interface must be the name of a network interface, such as eth0");
    }
    // Once the next check is passed, a null preset means that no provider was set, not that its
    // name was unknown.
    const Preset* preset = config.provider.empty() ? nullptr : findPreset(config.provider);
    if (!config.provider.empty() && preset == nullptr) {
        std::string names;
        for (const Preset& p : presets()) {
            names += (names.empty() ? "" : ", ") + std::string(p.name);
        }
        return invalid("provider must be one of " + names + " (vrex --providers lists them)");
    }
    // Leaves preset null for rfc2136 from here on, which is why that protocol always needs a
    // server of its own.
    if (preset != nullptr && config.protocolKind() != Protocol::Dyndns2) {
        return invalid("provider and protocol = " + config.protocol + " do not go together");
    }
    if (config.wantsIPv6() && preset != nullptr && !preset->registersIPv6()) {
        return invalid("provider " + std::string(preset->name) + " (" + std::string(preset->title) +
                       ") registers IPv4 only: set ipv6 = off");
    }
    // Cloudflare is always sent the addresses, whatever "address" says: only the others take the
    // connection's.
    if (config.wantsIPv6() && config.addressMode() == AddressMode::Server &&
        config.protocolKind() == Protocol::Dyndns2 && !apiOf(config)->alwaysSendsAddresses) {
        return invalid("address = server registers IPv4 only (the service takes the address the "
                       "request comes from over IPv4): set ipv6 = off, or address = public");
    }
    if (config.protocolKind() == Protocol::Dyndns2) {
        if (!config.server.empty() && !isHttpsUrl(config.server)) {
            return invalid("server must be an https:// URL for the dyndns2 protocol");
        }
        const ServiceApi* api = apiOf(config);
        // Basic authentication joins user and password with a colon, and the first colon ends the
        // user: "a:b" with password "c" would arrive as user "a" with password "b:c".
        if (api->basicAuthentication && config.user.find(':') != std::string::npos) {
            return invalid("user must not contain \":\" for the dyndns2 protocol");
        }
        // The message reads preset, so this relies on Dyndns2Api, the API in use without a preset,
        // having basicAuthentication set. Line breaks are refused because they would split a
        // header that carries the password.
        if (!api->basicAuthentication &&
            (config.password.empty() ||
             config.password.find_first_of("\r\n") != std::string::npos)) {
            return invalid("password must be " + std::string(preset->password) + " for provider " +
                           std::string(preset->name));
        }
        // The check is optional for an API; it returns the message to show, or nullptr when the
        // credentials will do.
        if (api->credentialProblem != nullptr) {
            if (const char* problem = api->credentialProblem(config)) {
                return invalid(problem);
            }
        }
    } else {
        if (config.zone.empty()) {
            return invalid("zone must be set for the rfc2136 protocol");
        }
        // Nine digits at most keep the value at 999999999 or below, which fits a 32-bit integer.
        if (config.ttl.empty() || config.ttl.size() > 9 ||
            config.ttl.find_first_not_of("0123456789") != std::string::npos) {
            return invalid("ttl must be a number of seconds");
        }
        // Text that is not base64 and text that decodes to no bytes are both refused, as neither
        // gives a key to sign with.
        const auto secret = decodeBase64(config.password);
        if (!secret || secret->empty()) {
            return invalid(
                "password must be the TSIG key's secret in base64 for the rfc2136 protocol");
        }
        if (config.user.empty()) {
            return invalid("user must be the TSIG key's name for the rfc2136 protocol");
        }
        if (!isTsigAlgorithm(config.algorithm)) {
            return invalid("algorithm must be hmac-sha256 or hmac-sha512 for the rfc2136 protocol");
        }
        // An empty server is let through here so that the last check can report it with its own
        // exit code.
        if (!config.server.empty() && !parseNameServer(config.server)) {
            return invalid("server must be a name server, as host or host:port, for the rfc2136 "
                           "protocol");
        }
    }
    // Comes last, so ExitNoServer means that the server is all that is missing. A file from
    // newConfigText can end here, since its provider and server lines are all commented out.
    if (config.server.empty() && preset == nullptr) {
        return Failed{ConfigProblem{
            ExitNoServer, config.protocolKind() == Protocol::Rfc2136
                              ? "no server is set: put your name server into vrex.conf as "
                                "\"server = HOST:PORT\""
                              : "no server or provider is set: remove the # before your "
                                "service's \"provider =\" line in vrex.conf (vrex "
                                "--providers lists them), or put its update URL there as "
                                "\"server = https://...\""}};
    }
    return {};
}

namespace {

/// One commented "provider =" line per preset, with what user and password must be.
std::string presetLines()
{
    std::string lines;
    for (const Preset& p : presets()) {
        std::string line = "# provider = " + std::string(p.name);
        // Pads to 26 characters, but by at least one blank: a 7-letter name makes 20 characters
        // and gets 6 blanks, a 13-letter name makes 26 and gets one. That blank is needed, because
        // once the user uncomments the line, the title is a comment only if its # follows a blank.
        line.resize(std::max<std::size_t>(line.size() + 1, 26), ' ');
        lines += line + "# " + std::string(p.title) + "\n";
    }
    return lines;
}

} // namespace

// Only returns the text; writing it is the caller's job. The three arguments go through
// configValue because a raw value with " #" in it would be cut short when read back. The settings
// left active must stay ones that checkConfig accepts.
std::string newConfigText(std::string_view user, std::string_view password, std::string_view users)
{
    return "# Configuration of the VREX updater, written by \"vrex.exe --makeconf\".\n"
           "# One \"key = value\" per line; a line that starts with # is a comment, and so is\n"
           "# everything from a # that follows a blank. Put a value that holds \" #\" or starts\n"
           "# with # in double quotes: password = \"my #secret\".\n"
           "# Keep this file readable by you only (chmod 600 vrex.conf).\n"
           "\n"
           "# The account at the dynamic DNS service.\n"
           "user = " +
           configValue(user) +
           "\n"
           "password = " +
           configValue(password) +
           "\n"
           "\n"
           "# The local users who may run the updater, separated by commas.\n"
           "users = " +
           configValue(users) +
           "\n"
           "\n"
           "# dyndns2: the update protocol most services speak, over HTTPS.\n"
           "# rfc2136: DNS UPDATE signed with TSIG, for your own name server (then also set zone,\n"
           "# and ttl if 60 seconds is not right; user is the key name, password its secret).\n"
           "protocol = dyndns2\n"
           "\n"
           "# Your service: remove the # before its line (user and password above must then be\n"
           "# what the service asks for: vrex --providers shows it).\n" +
           presetLines() +
           "# Or any other dyndns2 service: its full update URL, for example\n"
           "# server = https://members.dyndns.org/nic/update\n"
           "\n"
           "# A file of CA certificates to trust besides the system's, for a private server.\n"
           "# cafile = /etc/ssl/private/my-ca.pem\n"
           "\n"
           "# Which address to register. public: the address the internet sees, asked of the\n"
           "# checkip service when this machine's own address is a private one (behind a router);\n"
           "# server: the service takes the address the request comes from; local: this machine's\n"
           "# own address.\n"
           "address = public\n"
           "# checkip = https://api.ipify.org/\n"
           "\n"
           "# IPv6: off, on (also the AAAA record) or only (the AAAA record alone). The address "
           "is\n"
           "# this machine's stable global one, or the one checkip6 answers when it is set.\n"
           "ipv6 = off\n"
           "# checkip6 = https://api6.ipify.org/\n"
           "\n"
           "# After an update, ask the zone's own name servers whether they answer the address\n"
           "# registered (on), or believe the service (off).\n"
           "verify = on\n";
}

// A server set by the user wins over the preset's. The result is empty when there is neither,
// which checkConfig refuses.
std::string effectiveServer(const Config& config)
{
    if (!config.server.empty()) {
        return config.server;
    }
    const Preset* preset = findPreset(config.provider);
    return preset != nullptr ? std::string(preset->server) : std::string();
}

std::string effectiveCheckIp(const Config& config)
{
    if (!config.checkip.empty()) {
        return config.checkip;
    }
    const Preset* preset = findPreset(config.provider);
    // A preset may leave its checkip empty, and then the default serves as it does without a
    // preset.
    return preset != nullptr && !preset->checkip.empty() ? std::string(preset->checkip)
                                                         : std::string(Config::DefaultCheckIp);
}

// Looks at the provider alone, so an rfc2136 configuration gets Dyndns2Api too; callers must test
// the protocol first, as checkConfig does.
const ServiceApi* apiOf(const Config& config)
{
    const Preset* preset = findPreset(config.provider);
    return preset != nullptr ? preset->api : &Dyndns2Api;
}

} // namespace vrex::updater
