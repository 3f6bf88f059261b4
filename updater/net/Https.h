#pragma once

#include "core/Expected.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrex::updater {

/// The moment by which a run must have ended, so that the front end, which waits for the run with
/// its window frozen, is never held long.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds budget)
        : m_end(std::chrono::steady_clock::now() + budget)
    {
    }
    /// The time left, never below zero.
    std::chrono::milliseconds remaining() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_end - std::chrono::steady_clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    }
    /// The moment itself.
    std::chrono::steady_clock::time_point end() const { return m_end; }

private:
    std::chrono::steady_clock::time_point m_end;
};

/// One HTTPS request.
struct HttpsRequest {
    std::string method = "GET";
    std::string url;
    std::optional<std::pair<std::string, std::string>> basicAuth; ///< user name and password
    std::vector<std::string> headers;                             ///< "Name: value"
    std::string body;                                             ///< sent with PUT and POST
    std::size_t maxReply = 64 * 1024;
    bool keepStartOfReply = false; ///< a longer reply is cut to maxReply, not an error
    int ipVersion = 0;             ///< 4 or 6 to use only that family, 0 for either
    std::chrono::milliseconds longest{std::chrono::hours(1)}; ///< at most this, within the deadline
};

/// A whole reply to one HTTPS request.
struct HttpsReply {
    long status = 0;
    std::string body;
    /// The seconds a Retry-After header asks for (as a number or an HTTP date); 0 when none.
    std::int64_t retryAfter = 0;
    std::vector<std::string> cookies; ///< each cookie the reply sets, as "name=value"
};

/// The reply, or why no whole reply arrived, in words.
using HttpsResult = Expected<HttpsReply>;

/// The seconds a Retry-After header's value asks for, at the time now (seconds since 1970); 0 for
/// a value that is neither a number of seconds nor an HTTP date in the future.
std::int64_t retryAfterSeconds(std::string_view value, std::int64_t now);

/// What every request of a run shares.
struct HttpsContext {
    std::string cafile; ///< CA certificates to trust besides the system's, when not empty
    std::string userAgent;
    const Deadline* deadline = nullptr;
};

/// The User-Agent the updater sends; withContact gives the form that names the maker and a
/// contact, which some services ask for.
std::string userAgent(bool withContact = false);

/// Sends one request. Only HTTPS is spoken, certificates and host names are always verified,
/// redirects are not followed, and the request ends at the deadline.
HttpsResult httpsRequest(const HttpsRequest& request, const HttpsContext& context);

} // namespace vrex::updater
