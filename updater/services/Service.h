#pragma once

// The seam between a run and the services: each interface a service can speak is one
// ServiceApi, defined in its own file together with the presets that speak it and the reading of
// its replies; the registry in services/Providers.cpp names each once.

#include "core/Expected.h"
#include "updater/model/Address.h"
#include "updater/model/Outcome.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vrex::updater {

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
    /// What is wrong with the credentials of vrex.conf for this service before anything is sent;
    /// nullptr when nothing is.
    const char* (*credentialProblem)(const Config& config) = nullptr;
    /// The service documents wildcard records ("*.example.org").
    bool wildcards = false;
    /// Reads back what the host's records of type ("A" or "AAAA") hold at the service, as the
    /// service itself answers; nullptr when the service offers no way to read them. What the
    /// service holds and what its name servers publish are two things: a record behind a proxy
    /// is seen only this way, and a service that holds the address does not get it again.
    Expected<std::vector<std::string>> (*held)(const UpdateContext& context,
                                               std::string_view type) = nullptr;
    /// The presets of the services that speak this interface, from the service's own file; the
    /// registry in services/Providers.cpp lists each ServiceApi once.
    std::span<const Preset> (*presets)() = nullptr;
};

/// Plain dyndns2, the interface of a server given by URL and of most presets.
extern const ServiceApi Dyndns2Api; ///< services/Dyndns2.cpp

/// What the requests of a run carry: with "address = server" no IPv4 address, which the service
/// then takes from the connection.
struct Sending {
    Addresses addresses;
    bool ipv4FromConnection = false;
    /// The family a request must go over: 4 when it carries the IPv4 address, which a service
    /// may check against the connection's, or has the service take it from there; else 0.
    int ipVersion() const { return addresses.v4 || ipv4FromConnection ? 4 : 0; }
};
Sending sendingOf(const UpdateContext& context);

/// How a service's reply to one request reads.
using ReplyReader = std::function<Outcome(long httpStatus, std::string_view body,
                                          std::string_view host, const Preset* preset)>;

/// Sends the requests one after another, each read by read: the first that is no success
/// decides; else each confirms its own family. The URLs, which may hold a token, are wiped.
Outcome sendEach(const UpdateContext& context, std::vector<HttpsRequest>& requests,
                 const ReplyReader& read);

/// One request to url over the family ipVersion (see Sending), read by read.
Outcome sendOne(const UpdateContext& context, std::string url, int ipVersion,
                Outcome (*read)(long httpStatus, std::string_view body, std::string_view host));

} // namespace vrex::updater
