#pragma once

#include "updater/model/Outcome.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vrex::updater {

struct ServiceApi;

/// Which address families a service registers, and how a dyndns2 service takes them.
enum class Ipv6Style {
    None,       ///< IPv4 only: the preset cannot register an AAAA record
    Parameter,  ///< IPv4 in myip, IPv6 in a parameter of its own ("myipv6"), in one request
    InMyip,     ///< both in myip, comma-separated ("myip=v4,v6"), or either alone
    PerRequest, ///< one request per family, each with its address in myip
};

/// A service known by name: what "provider = NAME" in vrex.conf supplies.
/// A reply a preset's service documents outside the protocol's own codes.
struct PresetReply {
    long status;               ///< the HTTP status, or 0 for any 2xx status
    std::string_view start;    ///< how the body starts ("" for any body)
    std::string_view contains; ///< what else the body's first line holds ("" for anything)
    ReplyClass kind;
    std::string_view code;         ///< the reply in short, kept as the reason of a pause
    std::string_view words;        ///< for the user; %s is the host; "" for a success
    bool withServiceWords = false; ///< the first line of the service's own words follows
};

struct Preset {
    std::string_view name;   ///< what goes after "provider ="
    std::string_view title;  ///< the service's own name
    const ServiceApi* api;   ///< the interface the service speaks
    std::string_view server; ///< the update URL (Cloudflare: the API's base URL)
    /// The service's own checkip URL for IPv4, if it has one. There is none for IPv6: the
    /// machine's stable address is the one to register, not the temporary one a checkip
    /// service would see.
    std::string_view checkip;
    Ipv6Style ipv6;
    std::string_view user;     ///< what goes into "user"
    std::string_view password; ///< what goes into "password"
    /// The service asks for a User-Agent that names the program, its version and a contact.
    bool contactInUserAgent = false;
    /// The value a dyndns2 request gives a family it does not register, for a service that
    /// would otherwise delete that record or fill it from the connection ("preserve" at deSEC,
    /// "no" at Dynu); empty where leaving the parameter out keeps the record.
    std::string_view keep = {};
    /// How long, in seconds, the service documents that a change takes to reach its name
    /// servers, when that is longer than the usual lag (netcup reloads its zones every 10 to 20
    /// minutes); 0 for the usual.
    std::int64_t publishLag = 0;
    /// A host name that stands for the services the account passes an update on to
    /// (DNS-O-Matic's all.dnsomatic.com): no name server answers for it.
    std::string_view passedOn = {};
    /// The replies the service documents outside its protocol's own codes.
    std::span<const PresetReply> replies = {};

    bool registersIPv6() const { return ipv6 != Ipv6Style::None; }
};

/// Every preset, in the order they are listed.
std::span<const Preset> presets();

/// The preset of that name (case ignored); nullptr when there is none.
const Preset* findPreset(std::string_view name);

/// How a preset registers the address families, in a few words ("IPv4 and IPv6, both in myip").
std::string familiesText(const Preset& preset);

/// The table of presets as text, one per line: name, service, families, user, password.
std::string presetTable();

/// The same table for programs: one line per preset, its fields separated by tabs.
std::string presetRecords();

/// The presets' names, in order, separated by a comma and a blank.
std::string presetNames();

/// The same table as the rows of a Markdown table, and as the entries of a man page.
std::string presetMarkdown();
std::string presetManPage();

} // namespace vrex::updater
