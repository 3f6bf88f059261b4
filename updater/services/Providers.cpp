#include "updater/services/Providers.h"

#include "updater/services/Service.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vrex::updater {

namespace {

// Each entry follows the service's own published documentation of its update interface.
constexpr Preset Presets[] = {
    {"noip", "No-IP", &Dyndns2Api, "https://dynupdate.no-ip.com/nic/update", "", Ipv6Style::InMyip,
     "the DDNS key's user name (or your e-mail address)", "the DDNS key's password", true},
    {"dynu", "Dynu", &Dyndns2Api, "https://api.dynu.com/nic/update", "", Ipv6Style::Parameter,
     "your Dynu user name", "your Dynu password (or its IP update password)", false, "no"},
    {"desec", "deSEC (dedyn.io)", &Dyndns2Api, "https://update.dedyn.io/",
     "https://checkipv4.dedyn.io/", Ipv6Style::Parameter, "the domain (home.dedyn.io)",
     "a token of the domain", false, "preserve"},
    {"he", "Hurricane Electric (dns.he.net)", &Dyndns2Api, "https://dyn.dns.he.net/nic/update", "",
     Ipv6Style::PerRequest, "the host name itself", "the host's dynamic DNS key"},
    {"strato", "Strato", &Dyndns2Api, "https://dyndns.strato.com/nic/update", "", Ipv6Style::InMyip,
     "your domain", "the domain's dynamic DNS password"},
    {"ovh", "OVH DynHost", &Dyndns2Api, "https://dns.eu.ovhapis.com/nic/update?system=dyndns", "",
     Ipv6Style::PerRequest, "the DynHost login (domain-suffix)", "the DynHost login's password"},
    {"changeip", "ChangeIP", &Dyndns2Api, "https://nic.changeip.com/nic/update", "",
     Ipv6Style::None, "your ChangeIP user name", "your ChangeIP password"},
    {"freedns", "FreeDNS (afraid.org)", &Dyndns2Api, "https://freedns.afraid.org/nic/update", "",
     Ipv6Style::None, "your FreeDNS user name", "your FreeDNS password"},
    {"dyn", "Dyn", &Dyndns2Api, "https://members.dyndns.org/v3/update", "", Ipv6Style::InMyip,
     "your Dyn user name", "an updater client key of your account"},
    {"spdyn", "Securepoint DynDNS (spdyn.de)", &Dyndns2Api, "https://update.spdyn.de/nic/update",
     "", Ipv6Style::PerRequest, "your spdyn user name (or the host name, with its token)",
     "your spdyn password (or the host's update token)"},
    {"ipv64", "IPv64.net", &Dyndns2Api, "https://ipv64.net/nic/update", "", Ipv6Style::Parameter,
     "anything (not used)", "your domain update token"},
    {"dnsomatic",
     "DNS-O-Matic",
     &Dyndns2Api,
     "https://updates.dnsomatic.com/nic/update",
     "",
     Ipv6Style::None,
     "your DNS-O-Matic user name",
     "your DNS-O-Matic password (host all.dnsomatic.com updates every service)",
     false,
     {},
     0,
     "all.dnsomatic.com"},
    {"nsupdate", "nsupdate.info", &Dyndns2Api, "https://nsupdate.info/nic/update", "",
     Ipv6Style::PerRequest, "the host name itself", "the host's update secret"},
    {"variomedia", "Variomedia", &Dyndns2Api, "https://dyndns.variomedia.de/nic/update", "",
     Ipv6Style::InMyip, "the e-mail address of your customer account",
     "the DynDNS password of the DNS settings"},
    {"duckdns", "DuckDNS", &DuckDnsApi, "https://www.duckdns.org/update", "", Ipv6Style::Parameter,
     "anything (not used)", "your DuckDNS token"},
    {"dynv6", "dynv6", &Dynv6Api, "https://dynv6.com/api/update", "", Ipv6Style::Parameter,
     "anything (not used)", "the zone's HTTP token"},
    {"cloudflare", "Cloudflare", &CloudflareApi, "https://api.cloudflare.com/client/v4",
     "https://cloudflare.com/cdn-cgi/trace", Ipv6Style::Parameter, "anything (not used)",
     "an API token with the permissions Zone Read and DNS Edit for the zone"},
    {"digitalocean", "DigitalOcean", &DigitalOceanApi, "https://api.digitalocean.com/v2", "",
     Ipv6Style::Parameter, "anything (not used)",
     "a personal access token with write access to the domain"},
    {"gandi", "Gandi LiveDNS", &GandiApi, "https://api.gandi.net/v5/livedns", "",
     Ipv6Style::Parameter, "anything (not used)",
     "a personal access token that may manage the domain's DNS records"},
    {"godaddy", "GoDaddy (10+ domains or a Discount Domain Club plan)", &GoDaddyApi,
     "https://api.godaddy.com", "", Ipv6Style::Parameter, "the API key", "its secret"},
    {"hetzner", "Hetzner DNS (Hetzner Console)", &HetznerApi, "https://api.hetzner.cloud/v1", "",
     Ipv6Style::Parameter, "anything (not used)",
     "an API token of the project, with read and write rights"},
    {"ionos", "IONOS", &IonosApi, "https://api.hosting.ionos.com/dns", "", Ipv6Style::Parameter,
     "anything (not used)", "the API key, as prefix.secret"},
    {"netcup",
     "netcup",
     &NetcupApi,
     "https://ccp.netcup.net/run/webservice/servers/endpoint.php?JSON",
     "",
     Ipv6Style::Parameter,
     "your customer number",
     "the API key and the API password, as KEY:PASSWORD",
     false,
     {},
     30 * 60},
    {"inwx", "INWX", &InwxApi, "https://api.domrobot.com/jsonrpc/", "", Ipv6Style::Parameter,
     "your INWX user name", "its password (the account must not ask for a second factor)"},
    {"porkbun", "Porkbun", &PorkbunApi, "https://api.porkbun.com/api/json/v3", "",
     Ipv6Style::Parameter, "the API key (pk1_...)", "its secret API key (sk1_...)"},
    {"route53", "Amazon Route 53", &Route53Api, "https://route53.amazonaws.com", "",
     Ipv6Style::Parameter, "an access key ID", "its secret access key"},
    {"namecheap", "Namecheap", &NamecheapApi, "https://dynamicdns.park-your-domain.com/update", "",
     Ipv6Style::None, "anything (not used)", "the domain's Dynamic DNS password"},
};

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

std::string familiesText(const Preset& preset)
{
    switch (preset.ipv6) {
    case Ipv6Style::None:
        return "IPv4 only";
    case Ipv6Style::Parameter:
        if (preset.api != &Dyndns2Api) {
            return "IPv4 and IPv6";
        }
        return preset.keep.empty()
                   ? "IPv4 (myip) and IPv6 (myipv6)"
                   : "IPv4 (myip) and IPv6 (myipv6), the family not registered sent as \"" +
                         std::string(preset.keep) + "\"";
    case Ipv6Style::InMyip:
        return "IPv4 and IPv6, comma-separated in myip";
    case Ipv6Style::PerRequest:
        return "IPv4 and IPv6, one request each";
    }
    return {};
}

std::string presetTable()
{
    // Each column as wide as its widest cell, so that no long name pushes the next one out.
    std::size_t widths[3] = {std::string_view("provider").size(),
                             std::string_view("service").size(),
                             std::string_view("registers").size()};
    for (const Preset& p : Presets) {
        widths[0] = std::max(widths[0], p.name.size());
        widths[1] = std::max(widths[1], p.title.size());
        widths[2] = std::max(widths[2], familiesText(p).size());
    }
    const auto padded = [](std::string_view text, std::size_t width) {
        std::string out(text);
        out.resize(width + 2, ' ');
        return out;
    };
    std::string table = padded("provider", widths[0]) + padded("service", widths[1]) +
                        padded("registers", widths[2]) + "user / password\n";
    for (const Preset& p : Presets) {
        table += padded(p.name, widths[0]) + padded(p.title, widths[1]) +
                 padded(familiesText(p), widths[2]) + std::string(p.user) + " / " +
                 std::string(p.password) + "\n";
    }
    return table;
}

std::string presetNames()
{
    std::string names;
    for (const Preset& p : Presets) {
        names += (names.empty() ? "" : ", ") + std::string(p.name);
    }
    return names;
}

std::string presetRecords()
{
    std::string records;
    for (const Preset& p : Presets) {
        records += std::string(p.name) + "\t" + std::string(p.title) + "\t" + familiesText(p) +
                   "\t" + std::string(p.user) + "\t" + std::string(p.password) + "\n";
    }
    return records;
}

std::string presetMarkdown()
{
    std::string rows = "| `provider` | service | registers | `user` | `password` |\n"
                       "| --- | --- | --- | --- | --- |\n";
    for (const Preset& p : Presets) {
        rows += "| `" + std::string(p.name) + "` | " + std::string(p.title) + " | " +
                familiesText(p) + " | " + std::string(p.user) + " | " + std::string(p.password) +
                " |\n";
    }
    return rows;
}

std::string presetManPage()
{
    // troff reads a "-" as a hyphen; a minus sign, as in "domain-suffix" or "e-mail", is "\-".
    const auto roff = [](std::string_view text) {
        std::string out;
        for (const char c : text) {
            out += c == '-' ? std::string("\\-") : std::string(1, c);
        }
        return out;
    };
    std::string entries;
    for (const Preset& p : Presets) {
        entries += ".TP\n.B " + std::string(p.name) + "\n" + roff(p.title) +
                   ". registers: " + roff(familiesText(p)) + "; user: " + roff(p.user) +
                   "; password: " + roff(p.password) + ".\n";
    }
    return entries;
}

} // namespace vrex::updater
