/* The floor of the updater's own stack: the same two requests as one update (the checkip service,
 * then the update with Basic authentication) made with libcurl and OpenSSL and nothing else, with
 * the options vrex.exe sets: HTTPS only, verification on, no redirects, a time limit, the system's
 * hashed CA directory (one certificate read per lookup, not the whole bundle) and the extra CA
 * file added to the store, as vrex.exe's cafile is.
 *
 *   updater_floor CA-FILE CHECKIP-URL UPDATE-URL USER:PASSWORD */
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdio.h>

static size_t keep(char* data, size_t size, size_t count, void* out)
{
    (void)data;
    (void)out;
    return size * count;
}

static CURLcode addCertificates(CURL* curl, void* context, void* file)
{
    (void)curl;
    X509_STORE* store = SSL_CTX_get_cert_store((SSL_CTX*)context);
    return X509_STORE_load_file(store, (const char*)file) == 1 ? CURLE_OK
                                                               : CURLE_SSL_CACERT_BADFILE;
}

static int get(const char* ca, const char* url, const char* credentials)
{
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, NULL);
    curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, addCertificates);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, (void*)ca);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 4000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
    if (credentials) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, (long)CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERPWD, credentials);
    }
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code == CURLE_OK ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: updater_floor CA-FILE CHECKIP-URL UPDATE-URL USER:PASSWORD\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return get(argv[1], argv[2], NULL) || get(argv[1], argv[3], argv[4]);
}
