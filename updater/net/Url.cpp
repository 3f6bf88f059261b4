#include "updater/net/Url.h"

#include <cctype>
#include <curl/curl.h>
#include <memory>

namespace vrex::updater {

namespace {

using Handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

/// url read by libcurl; an empty handle when it is no URL.
Handle parsed(std::string_view url)
{
    Handle handle(curl_url(), curl_url_cleanup);
    if (handle &&
        curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        handle.reset();
    }
    return handle;
}

/// A part of a URL read by libcurl; "" when it has none.
std::string part(const Handle& handle, CURLUPart which)
{
    char* text = nullptr;
    if (!handle || curl_url_get(handle.get(), which, &text, 0) != CURLUE_OK) {
        return {};
    }
    std::string result = text;
    curl_free(text);
    return result;
}

} // namespace

std::string withParameters(std::string_view url, const Parameters& parameters)
{
    // The URL's own query is kept as it is; each parameter is added after it, its value as the
    // caller encoded it.
    const Handle handle = parsed(url);
    for (const auto& [name, value] : parameters) {
        const std::string query = std::string(name) + "=" + value;
        if (!handle || curl_url_set(handle.get(), CURLUPART_QUERY, query.c_str(),
                                    CURLU_APPENDQUERY) != CURLUE_OK) {
            return {};
        }
    }
    return part(handle, CURLUPART_URL);
}

std::string shownUrl(std::string_view url)
{
    const Handle handle = parsed(url);
    if (!handle) {
        return "(an unreadable URL)";
    }
    for (const CURLUPart secret : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS,
                                   CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
        curl_url_set(handle.get(), secret, nullptr, 0);
    }
    const std::string shown = part(handle, CURLUPART_URL);
    return shown.empty() ? "(an unreadable URL)" : shown;
}

std::string urlHost(std::string_view url)
{
    std::string host = part(parsed(url), CURLUPART_HOST);
    for (char& c : host) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return host;
}

std::string urlPath(std::string_view url)
{
    return part(parsed(url), CURLUPART_PATH);
}

} // namespace vrex::updater
