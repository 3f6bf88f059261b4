#include "app/StatusTray.h"

#include "app/ServiceChooser.h"
#include "core/Files.h"
#include "core/ProgramLookup.h"
#include "core/UpdaterContract.h"

#include <QDesktopServices>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace vrex {

namespace {

/// --status reads one small file; the limit only keeps a broken updater from freezing the
/// window.
constexpr auto StatusLimit = std::chrono::milliseconds(2000);

/// A round icon in the colour of the state, drawn once for each state.
QIcon drawIcon(TrayState state);

const QIcon& iconOf(TrayState state)
{
    static std::map<TrayState, QIcon> drawn;
    auto found = drawn.find(state);
    if (found == drawn.end()) {
        found = drawn.emplace(state, drawIcon(state)).first;
    }
    return found->second;
}

/// What tells whether vrex.state or vrex.conf changed: their inode, size and modification time.
std::string filesStamp()
{
    std::string stamp;
    for (const char* name : {UpdaterConfigFile, UpdaterStateFile}) {
        struct stat st {};
        if (::stat(name, &st) == 0) {
            stamp += std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        }
        stamp += ";";
    }
    return stamp;
}

QIcon drawIcon(TrayState state)
{
    QColor colour;
    switch (state) {
    case TrayState::Verified:
        colour = QColor(0x2e, 0x9d, 0x3a);
        break;
    case TrayState::Working:
        colour = QColor(0x2f, 0x6f, 0xd0);
        break;
    case TrayState::Paused:
        colour = QColor(0xe0, 0x9a, 0x10);
        break;
    case TrayState::Failing:
        colour = QColor(0xd0, 0x2b, 0x2b);
        break;
    case TrayState::NotConfigured:
    case TrayState::NotRegistered:
        colour = QColor(0x8a, 0x8a, 0x8a);
        break;
    case TrayState::Stopped:
        colour = QColor(0x5a, 0x5a, 0x70);
        break;
    }
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour.darker(140), 2));
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(3, 3, 26, 26));
    if (state == TrayState::Stopped) {
        // Two bars: updating is paused by the user.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(11, 9, 4, 14));
        painter.drawRect(QRectF(18, 9, 4, 14));
    }
    return QIcon(pixmap);
}

const char* wordsOf(TrayState state)
{
    switch (state) {
    case TrayState::Verified:
        return "verified";
    case TrayState::Working:
        return "registered, not yet verified";
    case TrayState::Paused:
        return "paused";
    case TrayState::Failing:
        return "not right";
    case TrayState::NotConfigured:
        return "not configured";
    case TrayState::NotRegistered:
        return "not registered yet";
    case TrayState::Stopped:
        return "updating is off (STOP)";
    }
    return "";
}

} // namespace

StatusTray::StatusTray(std::string updater, bool own, Actions actions, QObject* parent)
    : QObject(parent), m_updater(std::move(updater)), m_own(own), m_actions(std::move(actions))
{
    setObjectName("StatusTray");
    m_icon.setObjectName("TrayIcon");
    m_menu.setObjectName("TrayMenu");
    const auto add = [this](const char* name, const QString& caption, auto handler) {
        QAction* action = m_menu.addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    add("A_Show", "Show the window", [this] { m_actions.showWindow(); });
    add("A_OpenConf", "Open vrex.conf", [this] {
        const QString path = QDir::current().absoluteFilePath(UpdaterConfigFile);
        if (!fileExists(UpdaterConfigFile)) {
            m_icon.showMessage("VREX Frontend", path + " does not exist yet.",
                               QSystemTrayIcon::Warning);
        } else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
            m_icon.showMessage("VREX Frontend",
                               "No program for text files could open " + path +
                                   "; open it in your text editor.",
                               QSystemTrayIcon::Warning);
        }
    });
    add("A_ChooseService", "Choose service...", [this] { chooseService(); })->setVisible(m_own);
    m_startAtLogin =
        add("A_StartAtLogin", "Start at login", [this](bool on) { setStartAtLogin(on); });
    m_startAtLogin->setCheckable(true);
    m_startAtLogin->setChecked(std::filesystem::exists(autostartPath()));
    // An entry written by another build or place of the program is renewed for this one.
    if (m_startAtLogin->isChecked()) {
        const auto written = readRegularFile(autostartPath().c_str(), 64 * 1024);
        const std::string entry = loginEntry();
        if (written && *written != entry &&
            written->find("\nPath=" + QDir::currentPath().toStdString() + "\n") !=
                std::string::npos) {
            replaceFile(autostartPath().c_str(), entry, 0644);
        }
    }
    m_keepUpdating = add("A_KeepUpdating", "Keep updating without the window",
                         [this](bool on) { keepUpdating(on); });
    m_keepUpdating->setCheckable(true);
    m_keepUpdating->setVisible(false);
    connect(&m_systemctl, &QProcess::finished, this, [this](int code, QProcess::ExitStatus how) {
        const std::string said = m_systemctl.readAllStandardOutput().toStdString();
        if (m_asked) {
            // Offered once the session knows the timer: enabled, or disabled (its words).
            m_asked = false;
            const bool known =
                how == QProcess::NormalExit && (code == 0 || said.rfind("disabled", 0) == 0);
            m_keepUpdating->setVisible(known);
            m_keepUpdating->setChecked(known && code == 0);
            return;
        }
        if (how != QProcess::NormalExit || code != 0) {
            m_keepUpdating->setChecked(!m_keepUpdating->isChecked());
            m_icon.showMessage("VREX Frontend", "systemctl could not change vrex.timer.",
                               QSystemTrayIcon::Warning);
        }
    });
    // The session's timer runs the updater in the menu's data directory: it is offered there.
    const char* data = std::getenv("XDG_DATA_HOME");
    const QString dataDir =
        (data != nullptr && data[0] == '/' ? QString(data) : QDir::homePath() + "/.local/share") +
        "/vrex-front";
    if (m_own && QDir(dataDir).canonicalPath() == QDir::current().canonicalPath()) {
        m_asked = true;
        m_systemctl.start("systemctl", {"--user", "is-enabled", "vrex.timer"});
    }
    m_menu.addSeparator();
    add("A_Quit", "Quit", [this] { m_actions.quit(); });
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
                if (r == QSystemTrayIcon::Trigger) {
                    m_actions.showWindow();
                }
            });

    m_icon.setIcon(iconOf(m_state));
    if (!m_own) {
        m_icon.setToolTip("VREX Frontend: status comes from VREX Frontend's own updater only");
    } else {
        // vrex.state and vrex.conf are replaced by renaming, so the directory is watched.
        m_soon.setSingleShot(true);
        m_soon.setInterval(300);
        connect(&m_soon, &QTimer::timeout, this, [this] { refresh(); });
        m_watcher.addPath(QDir::currentPath());
        // Only a change of vrex.state or vrex.conf asks the updater again, not any other file
        // of the directory (an updater's temporary file, the settings file).
        connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
            if (filesStamp() != m_seen) {
                m_soon.start();
            }
        });
        // START and STOP change what the tray says without any file changing.
        m_updatingWatch.setInterval(1000);
        connect(&m_updatingWatch, &QTimer::timeout, this, [this] {
            if (m_answers > 0 && m_actions.updating && m_actions.updating() != m_wasUpdating) {
                show();
            }
        });
        m_updatingWatch.start();
        m_limit.setSingleShot(true);
        m_limit.setInterval(static_cast<int>(StatusLimit.count()));
        connect(&m_limit, &QTimer::timeout, this, [this] { m_status.kill(); });
        m_status.setProcessChannelMode(QProcess::SeparateChannels);
        m_status.setStandardInputFile(QProcess::nullDevice());
        m_status.setStandardErrorFile(QProcess::nullDevice());
        connect(&m_status, &QProcess::finished, this, [this](int code, QProcess::ExitStatus how) {
            answered(code, how != QProcess::NormalExit);
        });
        connect(&m_status, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                answered(0, true);
            }
        });
    }
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_icon.show();
    }
}

StatusTray::~StatusTray() = default;

void StatusTray::refresh()
{
    if (!m_own) {
        return; // a user's own updater is started only as the windows start it
    }
    if (m_status.state() != QProcess::NotRunning) {
        m_again = true;
        return;
    }
    m_seen = filesStamp();
    m_status.start(QString::fromStdString(m_updater), {"--status"});
    m_limit.start();
}

void StatusTray::answered(int exitCode, bool failed)
{
    m_limit.stop();
    m_reported = trayStateOf(exitCode, failed);
    m_report = failed ? std::string() : m_status.readAllStandardOutput().toStdString();
    show();
    ++m_answers;
    if (m_atStart) {
        m_atStart = false;
        if (m_state == TrayState::NotConfigured && fileExists(UpdaterConfigFile)) {
            chooseService();
        }
    }
    if (m_again) {
        m_again = false;
        refresh();
    }
}

void StatusTray::show()
{
    // While updating is off, a name that was right may go wrong unseen: that is said first.
    const bool stopped =
        m_actions.updating && !m_actions.updating() && m_reported != TrayState::NotConfigured;
    m_state = stopped ? TrayState::Stopped : m_reported;
    std::string tip = "VREX Frontend: " + std::string(wordsOf(m_state)) + "\n" + m_report;
    while (!tip.empty() && tip.back() == '\n') {
        tip.pop_back();
    }
    m_icon.setIcon(iconOf(m_state));
    m_icon.setToolTip(QString::fromStdString(tip.substr(0, 2000)));
    m_wasUpdating = !stopped;
}

void StatusTray::chooseService()
{
    // Opened without a loop of its own: a request to end the program (a logout) is taken while
    // the window is open, and ends it with the program.
    if (m_chooser != nullptr && m_chooser->isVisible()) {
        m_chooser->raise();
        m_chooser->activateWindow();
        return;
    }
    ServiceChooser::Host host;
    if (m_actions.hostName && m_actions.applyHost) {
        host = {m_actions.hostName(), m_actions.applyHost};
    }
    m_chooser = std::make_unique<ServiceChooser>(m_updater, host,
                                                 m_actions.window ? m_actions.window() : nullptr);
    connect(m_chooser.get(), &QDialog::accepted, this, [this] { refresh(); });
    m_chooser->open();
}

void StatusTray::atStart()
{
    m_atStart = m_own;
    refresh();
}

std::string StatusTray::loginEntry()
{
    // The menu launcher asks for one program per directory; installed, it is found by name, so
    // that the entry holds after an update.
    const std::string here = executableDirectory();
    const std::string launcher =
        here == "/usr/bin" ? std::string("vrex-front-desktop") : here + "/vrex-front-desktop";
    return autostartEntry(launcher, QDir::currentPath().toStdString());
}

void StatusTray::keepUpdating(bool on)
{
    if (m_systemctl.state() != QProcess::NotRunning) {
        m_keepUpdating->setChecked(!on);
        return;
    }
    m_systemctl.start("systemctl", {"--user", on ? "enable" : "disable", "--now", "vrex.timer"});
}

void StatusTray::setStartAtLogin(bool on)
{
    const std::string path = autostartPath();
    std::error_code ignored;
    if (!on) {
        std::filesystem::remove(path, ignored);
        return;
    }
    const std::string entry = loginEntry();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    if (entry.empty() || !replaceFile(path.c_str(), entry, 0644)) {
        m_startAtLogin->setChecked(false);
    }
}

} // namespace vrex
