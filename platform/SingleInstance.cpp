#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vrex {

namespace {

constexpr const char* LockFileName = ".vrex-front.lock";
constexpr int AnswerWaitMs = 2000;

/// The local socket of the program that holds the directory: in the user's runtime directory
/// when there is one, named after the directory.
QString socketName()
{
    const QByteArray dir = QDir::currentPath().toUtf8();
    const QString name =
        QStringLiteral("vrex-front-") +
        QString::fromLatin1(
            QCryptographicHash::hash(dir, QCryptographicHash::Sha256).toHex().left(24));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() || !QDir(runtime).exists() ? name : runtime + QLatin1Char('/') + name;
}

/// Asks the program that holds the directory to raise its window; whether it did.
bool askToRaise()
{
    QLocalSocket socket;
    socket.connectToServer(socketName());
    if (!socket.waitForConnected(AnswerWaitMs)) {
        return false;
    }
    socket.write("raise\n");
    socket.flush();
    while (socket.waitForReadyRead(AnswerWaitMs)) {
        if (socket.readAll().contains("raised")) {
            return true;
        }
    }
    return false;
}

} // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(std::function<void()> raise)
{
    const int fd = ::open(LockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // No lock can be taken here (a read-only directory, a foreign file in the way): that
        // says nothing about another program, so this one starts, unguarded.
        const int why = errno;
        std::fprintf(stderr, "vrex-front: cannot lock %s/%s (%s); not checking for another copy\n",
                     QDir::currentPath().toLocal8Bit().constData(), LockFileName,
                     std::strerror(why));
        return std::unique_ptr<SingleInstance>(new SingleInstance(-1, std::move(raise)));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return std::unique_ptr<SingleInstance>(new SingleInstance(fd, std::move(raise)));
    }
    ::close(fd);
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

SingleInstance::SingleInstance(int lockFd, std::function<void()> raise)
    : m_lockFd(lockFd), m_raise(std::move(raise))
{
    if (m_lockFd < 0) {
        return;
    }
    m_server = std::make_unique<QLocalServer>();
    const QString name = socketName();
    // The lock is ours: a socket of that name is a leftover of a program that ended abruptly.
    QLocalServer::removeServer(name);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name)) {
        return;
    }
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] {
        while (QLocalSocket* client = m_server->nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(client, &QLocalSocket::readyRead, client, [this, client] {
                if (client->readAll().contains("raise")) {
                    if (m_raise) {
                        m_raise();
                    }
                    client->write("raised\n");
                    client->flush();
                }
            });
        }
    });
}

SingleInstance::~SingleInstance()
{
    m_server.reset();
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
    }
}

} // namespace vrex
