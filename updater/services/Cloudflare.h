#pragma once

#include "updater/model/Outcome.h"

#include <string>

namespace vrex::updater {

struct Addresses;
struct Config;
struct HttpsContext;

/// Registers the addresses of host through Cloudflare's API v4 with the API token in "password":
/// finds the zone (the "zone" key, else the nearest parent of host that is a zone of the
/// account), then for each address its A or AAAA record by name, and changes the record's content
/// in place (its proxied flag and TTL stay as they are), or creates it when it is missing.
Outcome updateByCloudflare(const Config& config, const std::string& host,
                           const Addresses& addresses, const HttpsContext& https);

} // namespace vrex::updater
