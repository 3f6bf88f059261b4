// A small HTTPS server for the updater's tests. It listens on a free port of 127.0.0.1, and on
// the same port of ::1 where the machine has IPv6, writes the port number to PORTFILE, and
// answers each request, one after another. Each request (head, then body) is appended to LOGFILE,
// followed by a line "--end--"; a header "X-Test-Peer: ADDRESS" after the request line names the
// address the request came from.
//
// The answer is the bytes of a file as it is at that moment (a whole HTTP response, written by the
// test): RESPONSEFILE, unless ROUTESFILE exists and one of its lines "METHOD PREFIX FILE" matches
// the request (METHOD or "*", and the start of the request target), in which case FILE, relative
// to the routes file's directory; the longest matching start wins. A FILE named "-silent" answers
// nothing and waits until the client gives up. A script "on-request" in the routes file's
// directory, while it exists, is run with /bin/sh before each answer (a service that changes a
// zone, say).
//
//   https_server CERT KEY PORTFILE LOGFILE RESPONSEFILE [ROUTESFILE]

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

/// The file that answers a request whose first line is requestLine.
std::string responseFileFor(const std::string& requestLine, const std::string& fallback,
                            const std::string& routes)
{
    std::istringstream request(requestLine);
    std::string method;
    std::string target;
    request >> method >> target;
    std::ifstream in(routes);
    const std::string base = routes.substr(0, routes.rfind('/') + 1);
    std::string best = fallback;
    std::size_t bestLength = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream route(line);
        std::string m;
        std::string prefix;
        std::string file;
        if (route >> m >> prefix >> file && (m == "*" || m == method) &&
            target.compare(0, prefix.size(), prefix) == 0 && prefix.size() > bestLength) {
            best = file == "-silent" ? file : base + file;
            bestLength = prefix.size();
        }
    }
    return best;
}

std::size_t contentLength(const std::string& head)
{
    std::string lower = head;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
}

void serve(SSL* ssl, char** argv, const std::string& routes, const std::string& peer)
{
    std::string data;
    char buffer[4096];
    while (data.find("\r\n\r\n") == std::string::npos && data.size() < 65536) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t headEnd = data.find("\r\n\r\n") + 4;
    const std::size_t length =
        std::min<std::size_t>(contentLength(data.substr(0, headEnd)), 1 << 20);
    while (data.size() < headEnd + length) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t firstLineEnd = data.find("\r\n") + 2;
    std::ofstream(argv[4], std::ios::app)
        << data.substr(0, firstLineEnd) << "X-Test-Peer: " << peer << "\r\n"
        << data.substr(firstLineEnd) << (data.back() == '\n' ? "" : "\n") << "--end--\n";
    const std::string file = responseFileFor(data.substr(0, data.find("\r\n")), argv[5], routes);
    const std::string hook = routes.substr(0, routes.rfind('/') + 1) + "on-request";
    if (!routes.empty() && ::access(hook.c_str(), R_OK) == 0) {
        std::system(("/bin/sh '" + hook + "'").c_str());
    }
    if (file == "-silent") {
        while (SSL_read(ssl, buffer, sizeof buffer) > 0) {
        }
        return;
    }
    const std::string response = readFile(file);
    std::size_t done = 0;
    while (done < response.size()) {
        const int n =
            SSL_write(ssl, response.data() + done,
                      static_cast<int>(std::min<std::size_t>(response.size() - done, 16384)));
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    SSL_shutdown(ssl);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr,
                     "usage: https_server CERT KEY PORTFILE LOGFILE RESPONSEFILE [ROUTESFILE]\n");
        return 2;
    }
    const std::string routes = argc == 7 ? argv[6] : "";
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx, argv[1]) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, argv[2], SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    pollfd listeners[2] = {{::socket(AF_INET, SOCK_STREAM, 0), POLLIN, 0}, {-1, POLLIN, 0}};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listeners[0].fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listeners[0].fd, 8) != 0 ||
        ::getsockname(listeners[0].fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("listen");
        return 1;
    }
    sockaddr_in6 addr6{};
    addr6.sin6_family = AF_INET6;
    addr6.sin6_addr = in6addr_loopback;
    addr6.sin6_port = addr.sin_port;
    listeners[1].fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listeners[1].fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (listeners[1].fd >= 0 &&
        (::bind(listeners[1].fd, reinterpret_cast<sockaddr*>(&addr6), sizeof addr6) != 0 ||
         ::listen(listeners[1].fd, 8) != 0)) {
        ::close(listeners[1].fd);
        listeners[1].fd = -1;
    }
    const std::string portFile = argv[3];
    std::ofstream(portFile + ".tmp") << ntohs(addr.sin_port) << "\n";
    std::rename((portFile + ".tmp").c_str(), portFile.c_str());

    for (;;) {
        if (::poll(listeners, 2, -1) <= 0) {
            continue;
        }
        for (const pollfd& listener : listeners) {
            if ((listener.revents & POLLIN) == 0) {
                continue;
            }
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const int client =
                ::accept(listener.fd, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (client < 0) {
                continue;
            }
            char peer[INET6_ADDRSTRLEN] = "";
            if (from.ss_family == AF_INET6) {
                ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr, peer,
                            sizeof peer);
            } else {
                ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, peer,
                            sizeof peer);
            }
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) == 1) {
                serve(ssl, argv, routes, peer);
            }
            SSL_free(ssl);
            ::close(client);
        }
    }
}
