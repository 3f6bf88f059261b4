#pragma once

// The seam between a run and the services: each interface a service can speak is one
// ServiceApi, defined in its own file; a preset names the one its service speaks.

#include "updater/model/Outcome.h"

#include <string>
#include <string_view>
#include <vector>

namespace vrex::updater {

struct Addresses;
struct Config;
struct HttpsContext;
struct HttpsRequest;
struct Preset;

/// What an update is about.
struct UpdateContext {
    const Config& config;
    const std::string& host;
    const Addresses& addresses; ///< as learned; "address = server" is the service's to honour
    const HttpsContext& https;
    const Preset* preset; ///< nullptr for a plain dyndns2 server
};

/// How a service takes an update.
struct ServiceApi {
    /// Sends the update and reads its reply.
    Outcome (*update)(const UpdateContext& context);
    /// Basic authentication with user and password, so the user name may hold no ":".
    bool basicAuthentication;
    /// The addresses are always sent, so "address = server" does not limit the families.
    bool alwaysSendsAddresses;
};

extern const ServiceApi Dyndns2Api;    ///< services/Dyndns2.cpp
extern const ServiceApi DuckDnsApi;    ///< services/DuckDns.cpp
extern const ServiceApi NamecheapApi;  ///< services/Namecheap.cpp
extern const ServiceApi CloudflareApi; ///< services/Cloudflare.cpp

/// How a service's reply to one request reads.
using ReplyReader = Outcome (*)(long httpStatus, std::string_view body, std::string_view host,
                                const Preset* preset);

/// Sends the requests one after another, each read by read: the first that is no success
/// decides; else each confirms its own family. The URLs, which may hold a token, are wiped.
Outcome sendEach(const UpdateContext& context, std::vector<HttpsRequest>& requests,
                 ReplyReader read);

} // namespace vrex::updater
