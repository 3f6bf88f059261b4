// A small HTTPS server for the updater's tests. It listens on a free loopback port, writes the
// port number to PORTFILE, and answers each request, one after another, with the bytes of
// RESPONSEFILE as they are at that moment (a whole HTTP response, written by the test). Each
// request's head is appended to LOGFILE, followed by a line "--end--".
//
//   https_server CERT KEY PORTFILE LOGFILE RESPONSEFILE

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: https_server CERT KEY PORTFILE LOGFILE RESPONSEFILE\n");
        return 2;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx, argv[1]) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, argv[2], SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("listen");
        return 1;
    }
    const std::string portFile = argv[3];
    std::ofstream(portFile + ".tmp") << ntohs(addr.sin_port) << "\n";
    std::rename((portFile + ".tmp").c_str(), portFile.c_str());

    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                head.append(buffer, static_cast<std::size_t>(n));
            }
            std::ofstream(argv[4], std::ios::app) << head << "--end--\n";
            const std::string response = readFile(argv[5]);
            std::size_t done = 0;
            while (done < response.size()) {
                const int n = SSL_write(ssl, response.data() + done,
                                        static_cast<int>(std::min<std::size_t>(response.size() - done, 16384)));
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(client);
    }
}
