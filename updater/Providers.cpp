#include "updater/Providers.h"

#include "updater/Config.h"

#include <array>
#include <cctype>

namespace vrex::updater {

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr std::array<Preset, 12> Presets{{
    {"noip", "No-IP", Api::Dyndns2, "https://dynupdate.no-ip.com/nic/update", "",
     Ipv6Style::Parameter, "the DDNS key's user name (or your e-mail address)",
     "the DDNS key's password", true},
    {"dynu", "Dynu", Api::Dyndns2, "https://api.dynu.com/nic/update", "", Ipv6Style::Parameter,
     "your Dynu user name", "your Dynu password (or its IP update password)"},
    {"desec", "deSEC (dedyn.io)", Api::Dyndns2, "https://update.dedyn.io/",
     "https://checkipv4.dedyn.io/", Ipv6Style::Parameter, "the domain (home.dedyn.io)",
     "a token of the domain"},
    {"he", "Hurricane Electric (dns.he.net)", Api::Dyndns2, "https://dyn.dns.he.net/nic/update", "",
     Ipv6Style::None, "the host name itself", "the host's dynamic DNS key"},
    {"strato", "Strato", Api::Dyndns2, "https://dyndns.strato.com/nic/update", "",
     Ipv6Style::InMyip, "your domain", "the domain's dynamic DNS password"},
    {"ovh", "OVH DynHost", Api::Dyndns2, "https://www.ovh.com/nic/update?system=dyndns", "",
     Ipv6Style::None, "the DynHost login (domain-suffix)", "the DynHost login's password"},
    {"changeip", "ChangeIP", Api::Dyndns2, "https://nic.changeip.com/nic/update", "",
     Ipv6Style::None, "your ChangeIP user name", "your ChangeIP password"},
    {"freedns", "FreeDNS (afraid.org)", Api::Dyndns2, "https://freedns.afraid.org/nic/update", "",
     Ipv6Style::None, "your FreeDNS user name", "your FreeDNS password"},
    {"dyn", "Dyn", Api::Dyndns2, "https://members.dyndns.org/v3/update", "", Ipv6Style::None,
     "your Dyn user name", "an updater client key of your account"},
    {"duckdns", "DuckDNS", Api::DuckDns, "https://www.duckdns.org/update", "", Ipv6Style::Parameter,
     "anything (not used)", "your DuckDNS token"},
    {"cloudflare", "Cloudflare", Api::Cloudflare, "https://api.cloudflare.com/client/v4",
     "https://cloudflare.com/cdn-cgi/trace", Ipv6Style::Parameter, "anything (not used)",
     "an API token with the permission Zone DNS Edit for the zone"},
    {"namecheap", "Namecheap", Api::Namecheap, "https://dynamicdns.park-your-domain.com/update", "",
     Ipv6Style::None, "anything (not used)", "the domain's Dynamic DNS password"},
}};

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

std::span<const Preset> presets()
{
    return Presets;
}

const Preset* findPreset(std::string_view name)
{
    for (const Preset& preset : Presets) {
        if (sameName(preset.name, name)) {
            return &preset;
        }
    }
    return nullptr;
}

std::string presetTable()
{
    const auto padded = [](std::string_view text, std::size_t width) {
        std::string out(text);
        out.resize(std::max(width, text.size() + 1), ' ');
        return out;
    };
    std::string table =
        padded("provider", 12) + padded("service", 33) + padded("IPv6", 6) + "user / password\n";
    for (const Preset& p : Presets) {
        table += padded(p.name, 12) + padded(p.title, 33) +
                 padded(p.ipv6 == Ipv6Style::None ? "no" : "yes", 6) + std::string(p.user) + " / " +
                 std::string(p.password) + "\n";
    }
    return table;
}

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
    return preset != nullptr && !preset->checkip.empty() ? std::string(preset->checkip)
                                                         : std::string(Config::DefaultCheckIp);
}

Api apiOf(const Config& config)
{
    const Preset* preset = findPreset(config.provider);
    return preset != nullptr ? preset->api : Api::Dyndns2;
}

} // namespace vrex::updater
