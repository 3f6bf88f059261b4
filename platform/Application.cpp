#include "platform/Application.h"

#include "platform/Component.h"
#include "platform/Form.h"
#include "platform/Graphics.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace vrex {

TApplication* Application = nullptr;

std::vector<AutoCreateEntry>& autoCreateList()
{
    static std::vector<AutoCreateEntry> list;
    return list;
}

namespace {

/// The requests from outside to end the program: each is taken as a quit message addressed to
/// the main window's frame.
constexpr std::array quitSignals{SIGTERM, SIGINT, SIGHUP};

int quitPipe[2] = {-1, -1};

/// The handling of each quit signal before the program took it, given back at the end.
struct sigaction previousActions[quitSignals.size()];
bool taken[quitSignals.size()] = {};

void onQuitSignal(int signal)
{
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = ::write(quitPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TApplication::TApplication() : m_loop(std::make_unique<QEventLoop>())
{
    Application = this;
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(applicationIcon());
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, m_loop.get(),
                     [this](QSessionManager&) { quitMainWindow(); });
    // From the start on, so that a request that comes while the main window is being created
    // (an autostart update may be running) is kept until the loop takes it.
    listenForQuitRequests();
}

TApplication::~TApplication()
{
    if (m_quitNotifier != nullptr) {
        for (std::size_t i = 0; i < quitSignals.size(); ++i) {
            if (taken[i]) {
                ::sigaction(quitSignals[i], &previousActions[i], nullptr);
                taken[i] = false;
            }
        }
        m_quitNotifier.reset();
        ::close(quitPipe[0]);
        ::close(quitPipe[1]);
        quitPipe[0] = quitPipe[1] = -1;
    }
    for (std::unique_ptr<TForm>& form : m_forms) {
        form.reset(); // in the order of creation
    }
    if (Application == this) {
        Application = nullptr;
    }
}

void TApplication::addForm(const std::function<TForm*()>& make, const std::function<void()>& clear)
{
    TForm* form = nullptr;
    try {
        form = make();
        m_forms.emplace_back(form);
        if (m_mainForm == nullptr) {
            m_mainForm = form;
        }
        form->buildFromDefinition();
    } catch (const std::exception& error) {
        if (form != nullptr) {
            if (m_mainForm == form) {
                m_mainForm = nullptr;
            }
            m_forms.pop_back();
        }
        clear();
        handleException(error.what());
    }
}

void TApplication::run()
{
    std::vector<AutoCreateEntry> list = std::move(autoCreateList());
    autoCreateList().clear();
    // Without a main window (its creation failed) nothing else is created and no loop runs.
    if (m_mainForm == nullptr) {
        return;
    }
    for (AutoCreateEntry& entry : list) {
        if (!entry.isMainForm()) {
            entry.create(*this);
        }
    }
    if (m_mainForm == nullptr) {
        return;
    }
    m_mainForm->showWindow();
    // A loop of its own, not QApplication::exec(): terminate() ends exactly this loop, after the
    // handler that asked for it (and any box it opened) has returned, and the tests run one
    // application object after another in one process, which a QApplication loop that has once
    // quit would not allow.
    if (!m_terminated) {
        m_loop->exec();
    }
}

void TApplication::terminate()
{
    m_terminated = true;
    m_loop->exit(0);
}

void TApplication::quitMainWindow()
{
    // The program is ending already (a box opened while the main window was being created may
    // still be up): a further request has nothing more to close.
    if (m_terminated) {
        return;
    }
    if (m_mainForm != nullptr) {
        m_mainForm->closeWindow();
    } else {
        postQuitMessage();
    }
}

void TApplication::closeMainWindow()
{
    if (m_mainForm != nullptr) {
        m_mainForm->closeWindow();
    }
}

void TApplication::postQuitMessage()
{
    terminate();
}

void TApplication::listenForQuitRequests()
{
    if (m_quitNotifier != nullptr || ::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    m_quitNotifier = std::make_unique<QSocketNotifier>(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(m_quitNotifier.get(), &QSocketNotifier::activated, m_quitNotifier.get(),
                     [this] {
                         char bytes[16];
                         while (::read(quitPipe[0], bytes, sizeof bytes) > 0) {
                         }
                         quitMainWindow();
                     });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < quitSignals.size(); ++i) {
        const int sig = quitSignals[i];
        ::sigaction(sig, nullptr, &previousActions[i]);
        // A hang-up or interrupt that the program was started to ignore (nohup, a background
        // job) stays ignored, as Unix programs do; a request to terminate is always taken.
        if (sig != SIGTERM && previousActions[i].sa_handler == SIG_IGN) {
            continue;
        }
        taken[i] = ::sigaction(sig, &action, nullptr) == 0;
    }
}

void TApplication::handleException(const std::string& message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QString::fromStdString(message) + QStringLiteral("\n\nTerminate the program?"),
                    QMessageBox::Yes | QMessageBox::No);
    box.setObjectName(QStringLiteral("ExceptionBox"));
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() == QMessageBox::Yes) {
        terminateWithError(message);
    }
}

void guarded(const std::function<void()>& code)
{
    try {
        code();
    } catch (const std::exception& error) {
        if (Application == nullptr) {
            terminateWithError(error.what());
        }
        Application->handleException(error.what());
    }
}

void dispatch(const NotifyEvent& handler, TComponent* sender)
{
    if (handler) {
        guarded([&] { handler(sender); });
    }
}

void terminateWithError(const std::string& message)
{
    if (qApp != nullptr) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                        QString::fromStdString(message) +
                            QStringLiteral("\n\nThe program is terminated."),
                        QMessageBox::Ok);
        box.setObjectName(QStringLiteral("TerminatedBox"));
        box.exec();
    } else {
        std::fprintf(stderr, "vrex-front: %s\n", message.c_str());
    }
    std::_Exit(0);
}

} // namespace vrex
