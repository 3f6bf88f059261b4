#include "platform/SingleInstance.h"

#include "core/UniqueFd.h"

#include <QCryptographicHash>
#include <QDir>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vrex {

namespace {

constexpr const char* LockFileName = ".vrex-front.lock";
constexpr int AnswerWaitMs = 2000;

/// The local socket of the program that holds the directory, named after the data directory:
/// in the user's runtime directory when there is one, else in a directory of the user's own in
/// the temporary directory (made private, and used only while it is the user's and private, so
/// that another user cannot take the name first). Empty when there is no such place.
std::string socketPath()
{
    const QByteArray dir = QDir::currentPath().toUtf8();
    const std::string name =
        "vrex-front-" +
        QCryptographicHash::hash(dir, QCryptographicHash::Sha256).toHex().left(24).toStdString();
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) {
        return runtime.toStdString() + "/" + name;
    }
    const std::string own = "/tmp/vrex-front-" + std::to_string(::getuid());
    ::mkdir(own.c_str(), 0700);
    struct stat st {};
    if (::lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        return {};
    }
    return own + "/" + name;
}

/// Whether the other end of a local connection is a program of this user's.
bool isOwnPeer(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

/// The socket address of path; false when the path is too long for one.
bool addressOf(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

/// Asks the program that holds the directory to raise its window; whether it did.
bool askToRaise()
{
    sockaddr_un address{};
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || !addressOf(socketPath(), address) ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !isOwnPeer(fd.get()) || ::send(fd.get(), "raise\n", 6, MSG_NOSIGNAL) != 6) {
        return false;
    }
    // A program that waits for an updater run answers only when the run has returned.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerWaitMs);
    std::string answer;
    char buffer[64];
    while (waitReady(fd.get(), POLLIN, until)) {
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
        if (answer.find("raised") != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

/// The listening socket and the connections of the programs that ask to raise the window, each
/// watched by the message loop.
struct SingleInstance::Listener {
    UniqueFd socket;
    std::string path;
    std::unique_ptr<QSocketNotifier> incoming;
    std::map<int, std::pair<UniqueFd, std::unique_ptr<QSocketNotifier>>> clients;
};

std::unique_ptr<SingleInstance> SingleInstance::claim(std::function<void()> raise)
{
    UniqueFd lock(::open(LockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.valid()) {
        // No lock can be taken here (a read-only directory, a foreign file in the way): that
        // says nothing about another program, so this one starts, unguarded.
        const int why = errno;
        std::fprintf(stderr, "vrex-front: cannot lock %s/%s (%s); not checking for another copy\n",
                     QDir::currentPath().toLocal8Bit().constData(), LockFileName,
                     std::strerror(why));
        return std::unique_ptr<SingleInstance>(new SingleInstance(UniqueFd(), std::move(raise)));
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        return std::unique_ptr<SingleInstance>(
            new SingleInstance(std::move(lock), std::move(raise)));
    }
    lock.reset();
    if (askToRaise()) {
        return nullptr;
    }
    const QString where = QDir::currentPath();
    std::fprintf(stderr, "vrex-front: VREX Frontend is already running in %s\n",
                 where.toLocal8Bit().constData());
    QMessageBox box(QMessageBox::Information, QStringLiteral("VREX Frontend"),
                    QStringLiteral("VREX Frontend is already running in %1.").arg(where),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("AlreadyRunningBox"));
    box.exec();
    return nullptr;
}

SingleInstance::SingleInstance(UniqueFd lockFd, std::function<void()> raise)
    : m_lockFd(std::move(lockFd)), m_raise(std::move(raise))
{
    if (!m_lockFd.valid()) {
        return;
    }
    auto listener = std::make_unique<Listener>();
    listener->path = socketPath();
    if (listener->path.empty()) {
        return;
    }
    sockaddr_un address{};
    listener->socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener->socket.valid() || !addressOf(listener->path, address)) {
        return;
    }
    // The lock is ours: a socket of that name is a leftover of a program that ended abruptly.
    ::unlink(listener->path.c_str());
    // Only this user may connect: the socket is made with no rights for anybody else.
    const mode_t mask = ::umask(077);
    const bool bound = ::bind(listener->socket.get(), reinterpret_cast<const sockaddr*>(&address),
                              sizeof address) == 0;
    ::umask(mask);
    if (!bound || ::listen(listener->socket.get(), 4) != 0) {
        return;
    }
    Listener* l = listener.get();
    l->incoming = std::make_unique<QSocketNotifier>(l->socket.get(), QSocketNotifier::Read);
    QObject::connect(l->incoming.get(), &QSocketNotifier::activated, [this, l] {
        for (;;) {
            UniqueFd client(
                ::accept4(l->socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!client.valid()) {
                return;
            }
            if (!isOwnPeer(client.get())) {
                continue; // only this user's programs may ask
            }
            const int fd = client.get();
            auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, l, fd] {
                char buffer[64];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n > 0 && std::string_view(buffer, static_cast<std::size_t>(n)).find("raise") !=
                                 std::string_view::npos) {
                    if (m_raise) {
                        m_raise();
                    }
                    ::send(fd, "raised\n", 7, MSG_NOSIGNAL);
                } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    return;
                }
                // Answered, or gone: the connection ends (later, outside its own signal).
                auto found = l->clients.find(fd);
                if (found != l->clients.end()) {
                    found->second.second->setEnabled(false);
                    found->second.second.release()->deleteLater();
                    l->clients.erase(found);
                }
            });
            l->clients.emplace(fd, std::make_pair(std::move(client), std::move(notifier)));
        }
    });
    m_listener = std::move(listener);
}

SingleInstance::~SingleInstance()
{
    if (m_listener) {
        m_listener->incoming.reset();
        m_listener->clients.clear();
        ::unlink(m_listener->path.c_str());
    }
    m_listener.reset();
}

} // namespace vrex
