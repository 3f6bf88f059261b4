#include "core/UpdaterStatus.h"

#include "core/UpdaterContract.h"

#include <cstdlib>

namespace vrex {

namespace {

bool hasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos ||
           text.find('\0') != std::string_view::npos;
}

/// An argument of an Exec line: in double quotes, with ", `, $ and \ escaped, and a % written
/// as %%, since a single one starts a field code.
std::string execArgument(std::string_view argument)
{
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';
        }
    }
    return quoted + "\"";
}

/// A string value of a desktop entry: a backslash is written as two.
std::string entryValue(std::string_view value)
{
    std::string out;
    for (char c : value) {
        out += c;
        if (c == '\\') {
            out += '\\';
        }
    }
    return out;
}

} // namespace

TrayState trayStateOf(int statusExitCode, bool startFailed)
{
    if (startFailed) {
        return TrayState::Failing;
    }
    switch (statusExitCode) {
    case ExitDone:
        return TrayState::Verified;
    case ExitNotVerified:
        return TrayState::Working;
    case ExitStatusPaused:
        return TrayState::Paused;
    case ExitNotRegistered:
        return TrayState::NotRegistered;
    case ExitConfigMissing:
    case ExitNoServer:
        return TrayState::NotConfigured;
    default:
        return TrayState::Failing;
    }
}

std::vector<ServiceChoice> parseServiceList(std::string_view tsv)
{
    std::vector<ServiceChoice> services;
    while (!tsv.empty()) {
        const std::size_t lf = tsv.find('\n');
        std::string_view line = tsv.substr(0, lf);
        tsv.remove_prefix(lf == std::string_view::npos ? tsv.size() : lf + 1);
        std::vector<std::string> fields;
        while (fields.size() < 6) {
            const std::size_t tab = line.find('\t');
            fields.emplace_back(line.substr(0, tab));
            if (tab == std::string_view::npos) {
                break;
            }
            line.remove_prefix(tab + 1);
        }
        if (fields.size() == 5 && !fields[0].empty()) {
            services.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
        }
    }
    return services;
}

std::string serviceSettings(std::string_view name, std::string_view ownUrl, std::string_view user,
                            std::string_view password)
{
    if (hasLineBreak(name) || hasLineBreak(ownUrl) || hasLineBreak(user) ||
        hasLineBreak(password)) {
        return {};
    }
    std::string lines = name.empty() ? "provider=\nserver=" + std::string(ownUrl) + "\n"
                                     : "provider=" + std::string(name) + "\nserver=\n";
    if (!user.empty()) {
        lines += "user=" + std::string(user) + "\n";
    }
    if (!password.empty()) {
        lines += "password=" + std::string(password) + "\n";
    }
    return lines;
}

std::string autostartEntry(std::string_view program, std::string_view directory)
{
    if (hasLineBreak(program) || hasLineBreak(directory)) {
        return {};
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=VREX Frontend\n"
           "Comment=Keeps a host name registered with a dynamic DNS service\n"
           "Exec=" +
           entryValue(execArgument(program) + " " + execArgument(directory)) +
           "\nPath=" + entryValue(directory) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::string autostartPath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/autostart/vrex-front.desktop";
}

} // namespace vrex
