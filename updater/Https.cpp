#include "Https.h"

#include "Config.h"

#include <curl/curl.h>

namespace vrex::updater {

namespace {

constexpr std::size_t MaxReply = 64 * 1024;

struct Sink {
    std::string body;
    bool overflow = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->body.size() + n > MaxReply) {
        sink->overflow = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

} // namespace

std::string userAgent()
{
    return "vrex-updater/" VREX_VERSION " (VREX Frontend for Linux)";
}

HttpsResult httpsGet(const std::string& url, const Config& config)
{
    HttpsResult result;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        result.error = "the HTTPS library could not be started";
        return result;
    }
    char errorText[CURL_ERROR_SIZE] = "";
    Sink sink;
    const std::string agent = userAgent();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config.cafile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, config.cafile.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, config.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, config.password.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_cleanup(curl);
    if (sink.overflow) {
        result.error = "the reply is larger than 64 KiB";
    } else if (code != CURLE_OK) {
        result.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    } else {
        result.transferred = true;
        result.body = std::move(sink.body);
    }
    return result;
}

} // namespace vrex::updater
