// A desktop notification service for the tests: it takes the name org.freedesktop.Notifications
// on the session bus of DBUS_SESSION_BUS_ADDRESS and appends each notification's summary and
// body to LOGFILE. READYFILE is created once the name is owned. NOTIFY_CAPABILITIES, a
// comma-separated list, is what it says it can do ("body" when unset); "-fail" makes it answer
// GetCapabilities with an error.
//
//   notify_server LOGFILE READYFILE

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class Notifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit Notifications(QString log) : m_log(std::move(log)) {}

public slots:
    uint Notify(const QString& app, uint, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int)
    {
        QFile file(m_log);
        if (file.open(QIODevice::Append)) {
            file.write(("app " + app + "\nicon " + icon + "\nsummary " + summary + "\nbody " +
                        body + "\n--end--\n")
                           .toUtf8());
        }
        return ++m_id;
    }
    QStringList GetCapabilities()
    {
        const QString listed = qEnvironmentVariable("NOTIFY_CAPABILITIES", QStringLiteral("body"));
        if (listed == QLatin1String("-fail")) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("no capabilities today"));
            return {};
        }
        return listed.split(QLatin1Char(','), Qt::SkipEmptyParts);
    }

private:
    QString m_log;
    uint m_id = 0;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        return 2;
    }
    Notifications service(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        return 1;
    }
    QFile ready(QString::fromLocal8Bit(argv[2]));
    ready.open(QIODevice::WriteOnly);
    ready.close();
    return app.exec();
}

#include "notify_server.moc"
