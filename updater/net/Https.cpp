/*
 * Sends one HTTPS request through libcurl and returns the reply's status, body, wait time and
 * cookies, or a text saying why there is no reply. httpsRequest sets up a handle of its own for
 * each call; while it runs, curl hands the body to collect, which fills the Sink, and may call
 * addCertificates. The headers are read from the same handle afterwards, before it is released. An
 * HTTP error status is still a reply, so callers have to check it.
 */
#include "updater/net/Https.h"

#include "updater/model/Text.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <curl/curl.h>
#include <curl/header.h>
#include <dirent.h>
#include <memory>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace vrex::updater {

namespace {

struct Sink {
    std::string body;
    std::size_t limit = 0;
    bool keepStart = false;
    bool overflow = false;
};

// Returning less than n makes curl stop with CURLE_WRITE_ERROR. The body never grows beyond limit,
// so the subtraction cannot wrap: with a limit of 1024 and 1000 bytes held, a chunk of 100 adds 24
// and sets overflow. A reply of exactly limit bytes is no overflow.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->body.size() + n > sink->limit) {
        sink->overflow = true;
        sink->body.append(data, sink->limit - sink->body.size());
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

/// The value of the reply's last header called name, "" when it has none.
std::string replyHeader(CURL* curl, const char* name)
{
    curl_header* header = nullptr;
    if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
        header->value == nullptr) {
        return {};
    }
    // The text belongs to the curl handle, so it is copied into the returned string.
    return header->value;
}

/// The cookies the reply sets, each as "name=value" without its attributes.
std::vector<std::string> replyCookies(CURL* curl)
{
    std::vector<std::string> cookies;
    curl_header* header = nullptr;
    for (std::size_t i = 0;
         curl_easy_header(curl, "Set-Cookie", i, CURLH_HEADER, -1, &header) == CURLHE_OK; ++i) {
        const std::string_view value = header->value == nullptr ? "" : header->value;
        cookies.emplace_back(value.substr(0, value.find(';')));
        if (i + 1 >= header->amount) {
            break;
        }
    }
    return cookies;
}

/// Adds the CA certificates of the file named by user to those the TLS library already trusts.
CURLcode addCertificates(CURL*, void* sslContext, void* user)
{
    // The store still belongs to the TLS context and must not be freed here. A file that cannot be
    // loaded fails the whole transfer.
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    const auto* cafile = static_cast<const std::string*>(user);
    return X509_STORE_load_file(store, cafile->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

/// The system's directory of trusted certificates, where each is found by the hash of its
/// subject ("1a2b3c4d.0"), when it is there. Looking a certificate up there reads the one or two a
/// connection needs; the bundle file holds them all, and parsing it costs most of a run.
const char* hashedCertificateDirectory()
{
    // The directory is searched once per process and the result kept. One matching name is enough,
    // and without one the null result leaves curl's own certificate settings in place.
    static const char* const directory = [] {
        const char* path = "/etc/ssl/certs";
        const auto close = [](DIR* d) { ::closedir(d); };
        const std::unique_ptr<DIR, decltype(close)> dir(::opendir(path), close);
        if (!dir) {
            return static_cast<const char*>(nullptr);
        }
        bool hashed = false;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            hashed = name.size() == 10 && name.substr(8) == ".0" &&
                     std::all_of(name.begin(), name.begin() + 8, [](char c) {
                         return std::isxdigit(static_cast<unsigned char>(c));
                     });
            if (hashed) {
                break;
            }
        }
        return hashed ? path : static_cast<const char*>(nullptr);
    }();
    return directory;
}

} // namespace

std::int64_t retryAfterSeconds(std::string_view value, std::int64_t now)
{
    value = trimmed(value);
    if (value.empty()) {
        return 0;
    }
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // More than nine digits are capped, which also keeps std::stoll from throwing on a number
        // too large for it.
        return value.size() > 9 ? 999999999 : std::stoll(std::string(value));
    }
    // An HTTP date: "Wed, 21 Oct 2015 07:28:00 GMT".
    std::tm when{};
    const std::string text(value);
    const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &when);
    if (end == nullptr || *end != '\0') {
        return 0;
    }
    // timegm reads the fields as UTC, whatever the local time zone. A date 60 seconds after now
    // gives 60, a past one 0.
    const std::int64_t at = ::timegm(&when);
    return at > now ? at - now : 0;
}

std::string userAgent(bool withContact)
{
    if (withContact) {
        return "VREXFront vrex-updater/Linux-" VREX_VERSION " https://vrexfront.github.io";
    }
    return "vrex-updater/" VREX_VERSION " (VREX Frontend for Linux)";
}

HttpsResult httpsRequest(const HttpsRequest& request, const HttpsContext& context)
{
    // The shorter limit wins: 1500 ms allowed with 400 ms remaining gives 400. Zero must not reach
    // curl, where a timeout of 0 means no limit.
    const long timeout =
        context.deadline == nullptr
            ? static_cast<long>(request.longest.count())
            : static_cast<long>(std::min(request.longest, context.deadline->remaining()).count());
    if (timeout <= 0) {
        return Failed{"no time was left for the request"};
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                     curl_easy_cleanup);
    CURL* const curl = handle.get();
    if (curl == nullptr) {
        return Failed{"the HTTPS library could not be started"};
    }
    char errorText[CURL_ERROR_SIZE] = "";
    Sink sink{{}, request.maxReply, request.keepStartOfReply, false};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        curl_slist_free_all);
    for (const std::string& header : request.headers) {
        curl_slist* longer = curl_slist_append(headers.get(), header.c_str());
        if (longer == nullptr) {
            return Failed{"the HTTPS library could not be started"};
        }
        // curl_slist_append returns the head of the same list, so ownership is given up before
        // reset; otherwise reset would free the list it is about to hold. On failure the old list
        // is still owned and freed.
        static_cast<void>(headers.release());
        headers.reset(longer);
    }
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A redirect is returned as the reply with its 3xx status, so credentials and body go to no
    // other address.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* directory = hashedCertificateDirectory()) {
        // Clearing the bundle file keeps curl from parsing it beside the directory.
        curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(curl, CURLOPT_CAPATH, directory);
    }
    if (!context.cafile.empty()) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, addCertificates);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &context.cafile);
    }
    if (request.basicAuth) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(curl, CURLOPT_USERNAME, request.basicAuth->first.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, request.basicAuth->second.c_str());
    }
    if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // curl does not copy this body, so request must stay alive until the transfer ends. The
        // explicit size lets it hold NUL bytes, and the method set above replaces the POST that
        // this option implies.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, context.userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE,
                     request.ipVersion == 4   ? CURL_IPRESOLVE_V4
                     : request.ipVersion == 6 ? CURL_IPRESOLVE_V6
                                              : CURL_IPRESOLVE_WHATEVER);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A name lookup that outlives the request's time is left behind, not waited for at the
    // cleanup: the run's budget holds whatever the system's resolver does.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode code = curl_easy_perform(curl);
    // Overflow is tested ahead of the curl code, because stopping in collect also yields a write
    // error. With keepStart that error is expected, and the part collected so far counts as the
    // reply.
    if (sink.overflow && !sink.keepStart) {
        return Failed{"the reply is larger than " + std::to_string(request.maxReply / 1024) +
                      " KiB"};
    }
    if (code != CURLE_OK && !(sink.overflow && code == CURLE_WRITE_ERROR)) {
        return Failed{std::string(code == CURLE_OPERATION_TIMEDOUT ? "no answer in time"
                                  : errorText[0] != '\0'           ? errorText
                                                                   : curl_easy_strerror(code))};
    }
    HttpsReply reply;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(sink.body);
    const std::string retryAfter = replyHeader(curl, "Retry-After");
    // A longer value is not parsed, and retryAfter keeps its initial value.
    if (retryAfter.size() < 256) {
        reply.retryAfter = retryAfterSeconds(retryAfter, std::time(nullptr));
    }
    reply.cookies = replyCookies(curl);
    return reply;
}

} // namespace vrex::updater
