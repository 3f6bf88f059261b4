#pragma once

// URLs, read and written by libcurl's URL API.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrex::updater {

/// The parameters of a query, in order: names and values already encoded as they are sent.
using Parameters = std::vector<std::pair<std::string_view, std::string>>;

/// url with the parameters added to its query; "" when url cannot be read as a URL.
std::string withParameters(std::string_view url, const Parameters& parameters);

/// url as it may be shown: without user name, password, query and fragment, which may hold a
/// token; "(an unreadable URL)" when it cannot be read as one.
std::string shownUrl(std::string_view url);

/// The host of url in lower case, and its path without query; "" when url cannot be read.
std::string urlHost(std::string_view url);
std::string urlPath(std::string_view url);

} // namespace vrex::updater
