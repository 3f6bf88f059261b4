/* The floor of the updater's own stack: the same two requests as one update (the checkip service,
 * then the update with Basic authentication) made with libcurl and OpenSSL and nothing else.
 *
 *   updater_floor CA-BUNDLE CHECKIP-URL UPDATE-URL USER:PASSWORD */
#include <curl/curl.h>
#include <stdio.h>

static size_t keep(char* data, size_t size, size_t count, void* out)
{
    (void)data;
    (void)out;
    return size * count;
}

static int get(const char* ca, const char* url, const char* credentials)
{
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
    if (credentials) {
        curl_easy_setopt(curl, CURLOPT_USERPWD, credentials);
    }
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code == CURLE_OK ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: updater_floor CA-BUNDLE CHECKIP-URL UPDATE-URL USER:PASSWORD\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return get(argv[1], argv[2], NULL) || get(argv[1], argv[3], argv[4]);
}
