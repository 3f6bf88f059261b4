/*
 * Gathers the presets of the registered services into one list, looks them up by name and prints
 * them in several formats. One macro list is expanded twice, first to declare the services'
 * ServiceApi objects and then to fill an array with their addresses. The first call that needs
 * presets walks that array, calls each service's presets() and copies the rows into a vector that
 * the other functions share and only read. A new service therefore shows up in the lookup and in
 * the listings once its line is in the macro list.
 */
#include "updater/services/Providers.h"

#include "updater/services/Service.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace vrex::updater {

// The registry: each service, one line, in the order the list of services shows its presets.
// A service is its file (its ServiceApi, its presets, the reading of its replies) and its line.
#define VREX_SERVICES(X)                                                                           \
    X(Dyndns2Api)                                                                                  \
    X(DuckDnsApi)                                                                                  \
    X(Dynv6Api)                                                                                    \
    X(CloudflareApi)                                                                               \
    X(DigitalOceanApi)                                                                             \
    X(GandiApi)                                                                                    \
    X(GoDaddyApi)                                                                                  \
    X(HetznerApi)                                                                                  \
    X(IonosApi)                                                                                    \
    X(NetcupApi)                                                                                   \
    X(InwxApi)                                                                                     \
    X(PorkbunApi)                                                                                  \
    X(Route53Api)                                                                                  \
    X(DnsimpleApi)                                                                                 \
    X(LinodeApi)                                                                                   \
    X(VultrApi)                                                                                    \
    X(NameComApi)                                                                                  \
    X(LuaDnsApi)                                                                                   \
    X(ClouDnsApi)                                                                                  \
    X(DreamHostApi)                                                                                \
    X(MythicBeastsApi)                                                                             \
    X(DnsExitApi)                                                                                  \
    X(AzureApi)                                                                                    \
    X(GoogleCloudApi)                                                                              \
    X(NamecheapApi)

// The objects are defined in the services' own files, so a name in the list without a matching
// definition compiles here but fails at link time.
#define VREX_DECLARE(api) extern const ServiceApi api;
VREX_SERVICES(VREX_DECLARE)
#undef VREX_DECLARE

namespace {

#define VREX_ENTRY(api) &api,
// Holds addresses only, which are compile-time constants, so the array is ready before any
// constructor runs, whatever order the files are initialised in.
constexpr const ServiceApi* Registry[] = {VREX_SERVICES(VREX_ENTRY)};
#undef VREX_ENTRY
#undef VREX_SERVICES

/// Every preset of every service, in the registry's order; made once.
const std::vector<Preset>& allPresets()
{
    // A local static is filled on the first call, under the language's guard against two threads
    // doing it at once. The vector is not changed afterwards, so pointers and spans into it stay
    // valid until the program exits.
    static const std::vector<Preset> all = [] {
        std::vector<Preset> presets;
        for (const ServiceApi* api : Registry) {
            const std::span<const Preset> own = api->presets();
            presets.insert(presets.end(), own.begin(), own.end());
        }
        return presets;
    }();
    return all;
}

// Compares byte by byte with case folded, so "PorkBun" equals "porkbun". The length check comes
// first because the loop indexes b with a's length. The casts are needed because std::tolower is
// undefined for a negative char.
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

// The span views the shared vector and owns nothing; callers may keep it.
std::span<const Preset> presets()
{
    return allPresets();
}

// A linear search in registry order: if two presets had names that differ only in case, the
// earlier would win. The result points into the shared vector, so it must not be freed.
const Preset* findPreset(std::string_view name)
{
    for (const Preset& preset : allPresets()) {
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
        // The service is recognised by the address of its ServiceApi. Porkbun and Route 53 also
        // use Parameter, but their calls have no myip, so they get the plain wording.
        if (preset.api != &Dyndns2Api) {
            return "IPv4 and IPv6";
        }
        // With keep set to "no", the text ends in: the family not registered sent as "no".
        return preset.keep.empty()
                   ? "IPv4 (myip) and IPv6 (myipv6)"
                   : "IPv4 (myip) and IPv6 (myipv6), the family not registered sent as \"" +
                         std::string(preset.keep) + "\"";
    case Ipv6Style::InMyip:
        return "IPv4 and IPv6, comma-separated in myip";
    case Ipv6Style::PerRequest:
        return "IPv4 and IPv6, one request each";
    }
    // Reached only by a value outside the enumeration; a new style needs its own case above, or
    // its text is empty.
    return {};
}

// Works in two passes, since the widths must be known before the first row is written.
std::string presetTable()
{
    // Each column as wide as its widest cell, so that no long name pushes the next one out.
    std::size_t widths[3] = {std::string_view("provider").size(),
                             std::string_view("service").size(),
                             std::string_view("registers").size()};
    for (const Preset& p : allPresets()) {
        widths[0] = std::max(widths[0], p.name.size());
        widths[1] = std::max(widths[1], p.title.size());
        widths[2] = std::max(widths[2], familiesText(p).size());
    }
    // The resize pads and never cuts, because width is at least the text's size. The 2 is the gap
    // between columns: with a widest name of 12 bytes, "porkbun" is filled from 7 to 14. Sizes
    // count bytes, not characters.
    const auto padded = [](std::string_view text, std::size_t width) {
        std::string out(text);
        out.resize(width + 2, ' ');
        return out;
    };
    std::string table = padded("provider", widths[0]) + padded("service", widths[1]) +
                        padded("registers", widths[2]) + "user / password\n";
    // The last column stays unpadded, as nothing follows it.
    for (const Preset& p : allPresets()) {
        table += padded(p.name, widths[0]) + padded(p.title, widths[1]) +
                 padded(familiesText(p), widths[2]) + std::string(p.user) + " / " +
                 std::string(p.password) + "\n";
    }
    return table;
}

std::string presetNames()
{
    std::string names;
    for (const Preset& p : allPresets()) {
        // The separator goes before each name but the first, so none trails at the end.
        names += (names.empty() ? "" : ", ") + std::string(p.name);
    }
    return names;
}

std::string presetRecords()
{
    std::string records;
    for (const Preset& p : allPresets()) {
        // Fields are written unescaped and without a heading line, so a preset's text must hold no
        // tab or line break.
        records += std::string(p.name) + "\t" + std::string(p.title) + "\t" + familiesText(p) +
                   "\t" + std::string(p.user) + "\t" + std::string(p.password) + "\n";
    }
    return records;
}

std::string presetMarkdown()
{
    std::string rows = "| `provider` | service | registers | `user` | `password` |\n"
                       "| --- | --- | --- | --- | --- |\n";
    for (const Preset& p : allPresets()) {
        // A "|" inside a preset's text would start a new cell, as nothing is escaped here.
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
    for (const Preset& p : allPresets()) {
        // .TP takes the next line as the entry's tag and what follows as its indented text, so the
        // line breaks matter. A title must not start with a dot, which troff would read as a
        // request.
        entries += ".TP\n.B " + std::string(p.name) + "\n" + roff(p.title) +
                   ". registers: " + roff(familiesText(p)) + "; user: " + roff(p.user) +
                   "; password: " + roff(p.password) + ".\n";
    }
    return entries;
}

} // namespace vrex::updater
