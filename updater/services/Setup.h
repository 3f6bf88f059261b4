#pragma once

// What a configuration means with the services known by name: whether a run can use it, the
// text of a new one that lists the services, and the URLs and interface a run takes from it.

#include "core/Expected.h"
#include "updater/model/Config.h"

#include <optional>
#include <string>
#include <string_view>

namespace vrex::updater {

struct ServiceApi;

/// What is wrong with a configuration, and the exit code that says so.
struct ConfigProblem {
    int exitCode = 0;
    std::string message;
};

/// Checks what a run with this configuration needs: known values of protocol, address and ipv6,
/// URLs that are https://, a zone, a ttl, a name server and a base64 secret for rfc2136, and a
/// user name fit for the protocol (exit code 4 when one is wrong), then a server (exit code 5).
/// Fit for a run, or the problem.
Expected<void, ConfigProblem> checkConfig(const Config& config);

/// The text of a new vrex.conf for the three answers of the first-run dialog. It lists the
/// provider presets as comments, so that the user's one step after it is to uncomment one line.
std::string newConfigText(std::string_view user, std::string_view password, std::string_view users);

/// The update URL a run uses: "server" when it is set, else the preset's.
std::string effectiveServer(const Config& config);

/// The checkip URL a run uses: "checkip" when set, else the preset's, else the default service.
std::string effectiveCheckIp(const Config& config);

/// The interface the configured service speaks: the preset's, else plain dyndns2.
const ServiceApi* apiOf(const Config& config);

} // namespace vrex::updater
