#pragma once

#include <string>

namespace vrex::updater {

struct Config;

/// The outcome of one HTTPS request.
struct HttpsResult {
    bool transferred = false; ///< a whole reply arrived
    std::string error;        ///< why not, in words
    long status = 0;
    std::string body;
};

/// The User-Agent the updater sends.
std::string userAgent();

/// Sends one GET to url with HTTP Basic authentication from the configuration. Only HTTPS is
/// spoken, certificates are always verified (the configuration's cafile adds a CA), redirects are
/// not followed, and a reply is cut off at 64 KiB as an error.
HttpsResult httpsGet(const std::string& url, const Config& config);

} // namespace vrex::updater
